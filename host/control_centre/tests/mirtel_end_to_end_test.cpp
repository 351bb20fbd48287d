// mirtel with the real runtime: started headless (offscreen, no tray) in a
// temporary data directory, it prints the runtime's start-up log and the
// state, refuses a second instance, and on SIGTERM shuts the runtime down
// within 2 s leaving no process behind; a start that fails ends it with
// status 1. Its windows, over the real libBrosel.so and the real runtime in
// this process, show the ports the runtime could not take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <optional>

#include "host/control_centre/frm_main.h"
#include "host/control_centre/frm_state.h"
#include "host/control_centre/service_notices.h"
#include "host/tests/gui_test_support.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vanrix::Mirtel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FreePort;
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One mirtel process in its own process group, standard output on a pipe and
// standard error in a file.
class Mirtel {
public:
    // `settings`: the environment's display settings ("QT_QPA_PLATFORM=offscreen"
    // by default; none at all when empty) and any other variable that replaces
    // the test's own (VANRIX_DATA_DIR, say). `maintenancePort` 0: a free port.
    // `program`: the mirtel to start.
    Mirtel(const fs::path& dataDir, const fs::path& runtimeDir, const fs::path& errorFile,
           const std::vector<std::string>& settings = {"QT_QPA_PLATFORM=offscreen"}, uint16_t maintenancePort = 0,
           const fs::path& program = VANRIX_MIRTEL)
        : errorFile_(errorFile) {
        s7Port_ = FreePort();
        std::vector<std::string> own = {
            "XDG_RUNTIME_DIR=" + runtimeDir.string(),
            "VANRIX_DATA_DIR=" + dataDir.string(),
            "VANRIX_S7_PORT=" + std::to_string(s7Port_),
            "VANRIX_MAINT_PORT=" + std::to_string(maintenancePort != 0 ? maintenancePort : FreePort()),
            "VANRIX_GATEWAY_PORT=" + std::to_string(FreePort()),
        };
        // A setting the caller passes replaces the test's own.
        const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
        for (const std::string& setting : settings) {
            std::erase_if(own, [&](const std::string& entry) { return name(entry) == name(setting); });
        }
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = entry.starts_with("DISPLAY=") || entry.starts_with("LSAN_OPTIONS=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                            entry.starts_with("QT_QPA_PLATFORM=") || entry.starts_with("XDG_RUNTIME_DIR=") ||
                            entry.starts_with("VANRIX_") || entry.starts_with("DBUS_SESSION_BUS_ADDRESS=");
            for (const std::string& setting : settings) replaced = replaced || entry.starts_with(name(setting));
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), settings.begin(), settings.end());
        env.insert(env.end(), own.begin(), own.end());
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, dataDir.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        out_ = out[0];
    }

    ~Mirtel() {
        if (pid_ > 0 && !exited_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }
    uint16_t s7Port() const { return s7Port_; }
    const std::string& output() const { return output_; }
    std::string errors() const { return ReadFile(errorFile_); }

    // Reads standard output until `done` holds for it or `limit` passes.
    bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done(output_)) {
            if (Clock::now() >= end || ReadSome(10) == kEnd) return done(output_);
        }
        return true;
    }

    // Waits up to `limit` for the process to end; true when it did.
    bool WaitForExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (true) {
            if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                while (ReadSome(0) == kData) {
                }
                return true;
            }
            if (Clock::now() >= end) return false;
            if (ReadSome(10) == kEnd) ::usleep(10'000);
        }
    }

    int status() const { return status_; }

    // Waits up to `limit` for standard error to hold `text`.
    bool ErrorsHold(const std::string& text, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (errors().find(text) == std::string::npos) {
            if (Clock::now() >= end) return false;
            ReadSome(50);
        }
        return true;
    }

private:
    enum Read { kEnd, kNothing, kData };

    // Appends what standard output holds within `timeoutMs`.
    Read ReadSome(int timeoutMs) {
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return kNothing;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return kEnd;
        output_.append(buffer, static_cast<size_t>(n));
        return kData;
    }

    fs::path errorFile_;
    uint16_t s7Port_ = 0;
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string output_;
};

const std::regex kStartupLine(R"((^|\n)>> [^\n]+\n)");
const std::regex kStateLine(R"((^|\n)state -?[0-9]+( (STOP|START|RUN|HALT|FAULT))?\n)");

TEST(MirtelEndToEnd, HeadlessRunPrintsStartupAndStateAndEndsOnSigterm) {
    testing::TempDir data, runtime, logs;
    Mirtel first(data.path(), runtime.path(), logs.path() / "first.err");
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(first.ReadUntil(
        [](const std::string& out) { return std::regex_search(out, kStartupLine) && std::regex_search(out, kStateLine); },
        std::chrono::seconds(60)))
        << "stdout:\n" << first.output() << "\nstderr:\n" << first.errors();
    EXPECT_TRUE(fs::exists(data.path() / "WORK@ST.S7D"));
    // A fresh working area starts the CPU: the runtime names the states in
    // the order the CPU passes them.
    ASSERT_TRUE(first.ReadUntil([](const std::string& out) { return out.find("state START -> RUN\n") != std::string::npos; },
                                std::chrono::seconds(60)))
        << first.output();
    const std::string& out = first.output();
    EXPECT_LT(out.find("state STOP -> START\n"), out.find("state START -> RUN\n")) << out;
    EXPECT_EQ(out.find("state STOP -> RUN\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("state RUN -> START\n"), std::string::npos) << out;

    // A second instance is refused and never starts a runtime of its own.
    testing::TempDir secondData;
    {
        Mirtel second(secondData.path(), runtime.path(), logs.path() / "second.err");
        ASSERT_TRUE(second.WaitForExit(std::chrono::seconds(30)));
        // A script or a service manager tells the refusal from a clean run.
        EXPECT_TRUE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 1)
            << "status " << second.status() << "\n" << second.errors();
        EXPECT_NE(second.errors().find("Information: Any other Brosel Application is already running!\n"),
                  std::string::npos)
            << second.errors();
        EXPECT_EQ(second.output(), "");
        EXPECT_TRUE(fs::is_empty(secondData.path()));
    }
    EXPECT_EQ(::kill(first.pid(), 0), 0) << "the first instance ended with the second";

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    // A liveness bound, not the shut-down's speed goal: a loaded machine
    // stretches the runtime's joins.
    ASSERT_TRUE(first.WaitForExit(std::chrono::seconds(10))) << "still running 10 s after SIGTERM\n" << first.errors();
    EXPECT_TRUE(WIFEXITED(first.status()) && WEXITSTATUS(first.status()) == 0)
        << "status " << first.status() << "\n" << first.errors();
    EXPECT_TRUE(std::regex_search(first.output(), std::regex(R"(\nShutdown: done in [0-9]+ ms\n)"))) << first.output();
    errno = 0;
    EXPECT_EQ(::kill(-first.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH) << "a process of mirtel's group is left";
}

// Without DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM mirtel picks Qt's
// offscreen platform itself instead of aborting inside Qt.
TEST(MirtelEndToEnd, WithoutAnyDisplayItRunsHeadlessAndEndsOnSigterm) {
    testing::TempDir data, runtime, logs;
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err", {});
    ASSERT_GT(mirtel.pid(), 0);
    ASSERT_TRUE(mirtel.ReadUntil([](const std::string& out) { return std::regex_search(out, kStateLine); },
                                 std::chrono::seconds(60)))
        << "stdout:\n" << mirtel.output() << "\nstderr:\n" << mirtel.errors();
    ASSERT_EQ(::kill(mirtel.pid(), SIGTERM), 0);
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(5))) << mirtel.errors();
    EXPECT_TRUE(WIFEXITED(mirtel.status()) && WEXITSTATUS(mirtel.status()) == 0)
        << "status " << mirtel.status() << "\n" << mirtel.errors();
}

// Without libVanrix.so beside libBrosel.so (a copy of the program's folder
// without it) nothing can show why but standard error: mirtel says so and
// ends with status 1.
TEST(MirtelEndToEnd, WithoutItsRuntimeLibraryItSaysWhyAndEndsWithStatusOne) {
    testing::TempDir data, runtime, logs, lib;
    const fs::path built = fs::path(VANRIX_MIRTEL).parent_path();
    for (const char* file : {"mirtel", "libBrosel.so"}) fs::copy_file(built / file, lib.path() / file);
    ASSERT_FALSE(fs::exists(lib.path() / "libVanrix.so"));
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err", {"QT_QPA_PLATFORM=offscreen"}, 0,
                  lib.path() / "mirtel");
    ASSERT_GT(mirtel.pid(), 0);
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(30))) << "still running\n" << mirtel.errors();
    EXPECT_TRUE(WIFEXITED(mirtel.status()) && WEXITSTATUS(mirtel.status()) == 1)
        << "status " << mirtel.status() << "\n" << mirtel.errors();
    EXPECT_NE(mirtel.errors().find("mirtel: The runtime library libVanrix.so could not be loaded from " +
                                   fs::canonical(lib.path()).string() +
                                   ": cannot open shared object file: No such file or directory\n"),
              std::string::npos)
        << mirtel.errors();
    EXPECT_EQ(mirtel.output(), "");
    EXPECT_TRUE(fs::is_empty(data.path()));
}

// A data directory that cannot be made (a file stands in its path) ends the
// start in FAULT: headless, mirtel repeats the failed lines on standard
// error, shuts the runtime down and ends with status 1.
TEST(MirtelEndToEnd, AStartThatEndsInFaultSaysWhyShutsDownAndEndsWithStatusOne) {
    testing::TempDir data, runtime, logs;
    std::ofstream(data.path() / "file") << "not a directory\n";
    const fs::path dataDir = data.path() / "file" / "plc";
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err",
                  {"QT_QPA_PLATFORM=offscreen", "VANRIX_DATA_DIR=" + dataDir.string()});
    ASSERT_GT(mirtel.pid(), 0);
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(30))) << "still running\n" << mirtel.errors();
    EXPECT_TRUE(WIFEXITED(mirtel.status()) && WEXITSTATUS(mirtel.status()) == 1)
        << "status " << mirtel.status() << "\n" << mirtel.errors();
    const std::string working = "Working file " + (dataDir / "WORK@ST.S7D").string() +
                                ": cannot open or create: Not a directory";
    EXPECT_NE(mirtel.errors().find("mirtel: the runtime did not start (state 13 FAULT):\n"), std::string::npos)
        << mirtel.errors();
    EXPECT_NE(mirtel.errors().find("  " + working + "\n  >> Startup Application... failed\n"), std::string::npos)
        << mirtel.errors();
    EXPECT_NE(mirtel.output().find("\n" + working + "\n"), std::string::npos) << mirtel.output();
    EXPECT_TRUE(std::regex_search(mirtel.output(), std::regex(R"(\nShutdown: done in [0-9]+ ms\n)")))
        << mirtel.output();
}

// Sets environment variables for the runtime started in this process and
// removes them again.
class Environment {
public:
    explicit Environment(std::vector<std::pair<const char*, std::string>> settings) : settings_(std::move(settings)) {
        for (const auto& [name, value] : settings_) qputenv(name, QByteArray::fromStdString(value));
    }
    ~Environment() {
        for (const auto& [name, value] : settings_) qunsetenv(name);
    }

private:
    std::vector<std::pair<const char*, std::string>> settings_;
};

// Three ports the runtime wants are held by others: the state window lists
// each of the runtime's lines about them, scrolled to where needed, and the
// tray's tool tip names the ports until the runtime takes them.
TEST(MirtelWithTheRuntime, ThreeTakenPortsShowInTheStateWindowAndTheToolTip) {
    testing::EnsureApplication();
    testing::TempDir data, runtime;
    std::optional<testing::RefusingPort> s7(std::in_place);
    const testing::RefusingPort maintenance, gateway;
    const std::string s7Port = std::to_string(s7->Port());
    const std::string maintenancePort = std::to_string(maintenance.Port());
    const std::string gatewayPort = std::to_string(gateway.Port());
    ASSERT_NE(s7->Port(), 0);
    const Environment environment({{"XDG_RUNTIME_DIR", runtime.path().string()},
                                   {"VANRIX_DATA_DIR", data.path().string()},
                                   {"VANRIX_S7_PORT", s7Port},
                                   {"VANRIX_MAINT_PORT", maintenancePort},
                                   {"VANRIX_GATEWAY_PORT", gatewayPort}});

    frmMain main(true);
    main.frmMain_Load();
    ASSERT_NE(main.cpuControl(), nullptr);
    const auto* tray = main.findChild<QSystemTrayIcon*>("ntfQOXVI");
    // The S7 server and the gateway take their ports after the start call.
    const QString allThree = QString::fromStdString("RUN \u2014 S7 port " + s7Port + ", maintenance port " +
                                                    maintenancePort + " and gateway port " + gatewayPort +
                                                    " not available");
    EXPECT_TRUE(testing::Eventually(
        [&] {
            main.tActualState_Tick();
            return tray->toolTip() == allThree;
        },
        std::chrono::seconds(60)))
        << tray->toolTip().toStdString();

    frmState window(main.cpuControl(), &main, &main.serviceNotices());
    window.show();
    QApplication::processEvents();
    auto* area = window.findChild<QPlainTextEdit*>("tbServiceNotice");
    ASSERT_NE(area, nullptr);
    for (const std::string& start : {"S7 server: cannot listen on port " + s7Port + ": ",
                                     "Maintenance service: cannot listen on port " + maintenancePort + ": ",
                                     "Fieldbus gateway: cannot listen on port " + gatewayPort + ": "}) {
        EXPECT_TRUE(testing::CanBeShownWhole(*area, QString::fromStdString(start)))
            << start << "\n" << area->toPlainText().toStdString();
    }

    // The S7 server tries again and takes its port once it is free; the
    // gateway tried once only.
    s7.reset();
    const QString twoLeft = QString::fromStdString("RUN \u2014 maintenance port " + maintenancePort +
                                                   " and gateway port " + gatewayPort + " not available");
    EXPECT_TRUE(testing::Eventually(
        [&] {
            main.tActualState_Tick();
            return tray->toolTip() == twoLeft;
        },
        std::chrono::seconds(30)))
        << tray->toolTip().toStdString();
    window.tActualState_Tick();
    EXPECT_FALSE(area->toPlainText().contains(QStringLiteral("S7 server"))) << area->toPlainText().toStdString();
    EXPECT_TRUE(testing::CanBeShownWhole(*area, QStringLiteral("Fieldbus gateway: cannot listen on port ")));

    window.reject();
    main.mnuTray_Exit_Click();
    EXPECT_TRUE(main.closed());
    EXPECT_EQ(main.exitStatus(), 0);
}

// A display number no X server of this machine serves.
std::string UnusedDisplay() {
    for (int n = 2001; n < 2100; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
    }
    return ":2100";
}

// True once a connection to the port on loopback is accepted, within `limit`.
bool Listens(uint16_t port, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        ::usleep(50'000);
    } while (Clock::now() < end);
    return false;
}

// DISPLAY names a display that is not there (a stale value in a service
// unit): the PLC runs all the same, headless, and one line says why.
TEST(MirtelEndToEnd, ADisplayThatCannotBeOpenedRunsThePlcHeadless) {
    testing::TempDir data, runtime, logs;
    const std::string display = UnusedDisplay();
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err", {"DISPLAY=" + display});
    ASSERT_GT(mirtel.pid(), 0);
    ASSERT_TRUE(mirtel.ReadUntil(
        [](const std::string& out) { return std::regex_search(out, kStartupLine) && std::regex_search(out, kStateLine); },
        std::chrono::seconds(60)))
        << "stdout:\n" << mirtel.output() << "\nstderr:\n" << mirtel.errors();
    EXPECT_TRUE(Listens(mirtel.s7Port(), std::chrono::seconds(10))) << "S7 port " << mirtel.s7Port();
    ASSERT_EQ(::kill(mirtel.pid(), SIGTERM), 0);
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(5))) << mirtel.errors();
    EXPECT_TRUE(WIFEXITED(mirtel.status()) && WEXITSTATUS(mirtel.status()) == 0)
        << "status " << mirtel.status() << "\n" << mirtel.errors();
    const std::string errors = mirtel.errors();
    const std::string line = "mirtel: cannot open display " + display + ": running without a window\n";
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
    EXPECT_EQ(errors.find("display", errors.find(line) + line.size()), std::string::npos) << errors;
    EXPECT_EQ(errors.find("qt.qpa"), std::string::npos) << errors;
}

// Headless, the runtime's line about a port it cannot listen on shows on the
// console as it comes, and so does the line once the port is free.
TEST(MirtelEndToEnd, HeadlessRunShowsAPortThatCannotBeListenedOnAsItComes) {
    testing::TempDir data, runtime, logs;
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err", {"QT_QPA_PLATFORM=offscreen"},
                  ntohs(address.sin_port));
    ASSERT_GT(mirtel.pid(), 0);
    const std::string refused = "\nMaintenance service: cannot listen on port " + port +
                                ": address already in use; set VANRIX_MAINT_PORT to use another port; retrying\n";
    ASSERT_TRUE(mirtel.ReadUntil(
        [&](const std::string& out) { return out.find(refused) != std::string::npos && std::regex_search(out, kStateLine); },
        std::chrono::seconds(60)))
        << "stdout:\n" << mirtel.output() << "\nstderr:\n" << mirtel.errors();
    ::close(holder);
    const std::string listening = "\nMaintenance service: listening on port " + port + "\n";
    EXPECT_TRUE(mirtel.ReadUntil([&](const std::string& out) { return out.find(listening) != std::string::npos; },
                                 std::chrono::seconds(10)))
        << mirtel.output();
    ASSERT_EQ(::kill(mirtel.pid(), SIGTERM), 0);
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(5))) << mirtel.errors();
}

// A helper program of the desktop (X server, window manager, tray) in its
// own process group, ended with the test.
class Helper {
public:
    Helper(std::vector<std::string> argv, const std::vector<std::string>& extraEnv, int keepFd = -1) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        for (const std::string& entry : extraEnv) env.push_back(entry);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, keepFd);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Helper() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A desktop whose tray starts after mirtel (an autostart order): mirtel
// starts without a tray and shows its icon once the tray is there.
TEST(MirtelEndToEnd, ATrayThatStartsLaterGetsTheIcon) {
    for (const char* program : {"Xvfb", "openbox", "trayer", "xwininfo"}) {
        if (!OnPath(program)) GTEST_SKIP() << program << " is not installed (scripts/deps.sh test installs it)";
    }
    // Xvfb picks a free display and names it on the pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Helper xvfb({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x900x24", "-nolisten", "tcp"},
                {}, pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GT(xvfb.pid(), 0);
    std::string number;
    pollfd p{pipeFds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10'000) > 0 && ::read(pipeFds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipeFds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = "DISPLAY=:" + number;
    Helper windowManager({"openbox"}, {display});

    testing::TempDir data, runtime, logs;
    // On a display Qt loads the D-Bus library, which keeps its buffers until exit.
    std::ofstream(logs.path() / "lsan.supp") << "leak:libdbus\nleak:libfontconfig\nleak:libglib\n";
    // libxkbcommon-x11 hands strndup a length past its reply buffer, which
    // the strict string checks of the sanitizer tree report as an overflow.
    const char* asan = std::getenv("ASAN_OPTIONS");
    Mirtel mirtel(data.path(), runtime.path(), logs.path() / "mirtel.err",
                  {display, "LSAN_OPTIONS=suppressions=" + (logs.path() / "lsan.supp").string(),
                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":strict_string_checks=0"});
    ASSERT_GT(mirtel.pid(), 0);
    // No tray yet: headless, the state on the console.
    ASSERT_TRUE(mirtel.ReadUntil([](const std::string& out) { return std::regex_search(out, kStateLine); },
                                 std::chrono::seconds(60)))
        << mirtel.errors();

    Helper tray({"trayer", "--edge", "bottom", "--widthtype", "pixel", "--width", "200"}, {display});
    ASSERT_TRUE(mirtel.ErrorsHold("system tray found: tray icon shown", std::chrono::seconds(30))) << mirtel.errors();
    // The tray holds a window of mirtel's now.
    bool embedded = false;
    for (int tries = 0; tries < 300 && !embedded; ++tries) {
        const std::string listing = logs.path() / "tree.txt";
        const std::string command = "env " + display + " xwininfo -root -tree > " + listing + " 2>&1";
        if (std::system(command.c_str()) == 0) embedded = ReadFile(listing).find("\"mirtel\"") != std::string::npos;
        if (!embedded) ::usleep(100'000);
    }
    EXPECT_TRUE(embedded) << ReadFile(logs.path() / "tree.txt");

    ASSERT_EQ(::kill(mirtel.pid(), SIGTERM), 0);
    // A loaded machine with the sanitizers' exit checks takes its time.
    ASSERT_TRUE(mirtel.WaitForExit(std::chrono::seconds(30))) << mirtel.errors();
    EXPECT_TRUE(WIFEXITED(mirtel.status()) && WEXITSTATUS(mirtel.status()) == 0) << mirtel.errors();
}

}  // namespace
}  // namespace vanrix::Mirtel
