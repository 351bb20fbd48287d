// "Your first program" of the README, end to end: the example in
// tools/first_program drives the system started as scripts/run.sh starts it
// after its build (mirtel, headless, with a data directory of its own) through
// node-snap7, on port 102 in a network namespace of the test's own (root) or
// on a free high port named by VANRIX_S7_PORT.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/image/memory_layout.h"
#include "runtime/s7server/tests/e2e/s7_peers.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "testing/block_builder.h"
#include "testing/mc7_encoder.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kExampleDir = VANRIX_FIRST_PROGRAM_DIR;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The block file of the example is what the project's encoder makes of the
// program its script shows, so the two never drift apart.
TEST(FirstProgram, TheBlockFileIsTheProgramTheScriptShows) {
    const std::vector<uint8_t> ob1 =
        BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L_MW(10).L_MW(10).ADD_I().T_MW(12).BE().Code()).LocalDataSize(20).Build();
    const std::string file = ReadFile(kExampleDir / "ob1.bin");
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.end()), ob1);
}

// mirtel with the environment scripts/run.sh gives it, in its own process
// group; its console in a file.
class System {
public:
    System(const fs::path& dataDir, const fs::path& runtimeDir, const fs::path& console, uint16_t port) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
                entry.starts_with("QT_QPA_PLATFORM=") || entry.starts_with("XDG_RUNTIME_DIR=") ||
                entry.starts_with("VANRIX_"))
                continue;
            env.push_back(entry);
        }
        // scripts/run.sh: the data directory, and offscreen without a display.
        env.push_back("VANRIX_DATA_DIR=" + dataDir.string());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        // One mirtel per user: a lock of the test's own.
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
        if (port != 102) {
            env.push_back("VANRIX_S7_PORT=" + std::to_string(port));
            env.push_back("VANRIX_MAINT_PORT=" + std::to_string(FreePort()));
            env.push_back("VANRIX_GATEWAY_PORT=" + std::to_string(FreePort()));
        }
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, dataDir.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        char program[] = VANRIX_MIRTEL;
        char* argv[] = {program, nullptr};
        if (::posix_spawn(&pid_, program, &actions, &attributes, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~System() {
        if (pid_ <= 0) return;
        // As Ctrl-C would; what is left after 10 s is killed.
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 1000; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(10ms);
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

bool Listening(uint16_t port, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RawS7Client c;
        if (c.Connect(port)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// The last change of state the runtime logged ("state START -> RUN": "RUN");
// mirtel's own lines ("state 8 RUN") come between them.
std::string LastState(const std::string& console) {
    std::string last;
    std::istringstream lines(console);
    for (std::string line; std::getline(lines, line);)
        if (const size_t arrow = line.find(" -> "); line.starts_with("state ") && arrow != std::string::npos)
            last = line.substr(arrow + 4);
    return last;
}

// The state the CPU settles in: a restart runs after the client's request.
std::string SettledState(const fs::path& console) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string state = LastState(ReadFile(console));
    while (state != "RUN" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        state = LastState(ReadFile(console));
    }
    return state;
}

// The example script as the README runs it: the port only when not 102.
std::pair<std::string, int> RunExample(uint16_t port, const std::string& arguments = {}) {
    std::string command = "NODE_PATH='" + (PeersDirectory() / "node_modules").string() + "' ";
    if (port != 102) command += "VANRIX_S7_PORT=" + std::to_string(port) + " ";
    command += "timeout 120 node '" + (kExampleDir / "first_program.js").string() + "' " + arguments + " 2>&1";
    return RunCommand(command);
}

std::string WriteBlock(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return "'" + file.string() + "'";
}

TEST(FirstProgram, TheExampleLoadsAndRunsOb1AndRefusesClearly) {
    if (const std::string why = PeersMissing(); !why.empty()) GTEST_SKIP() << why;
    const uint16_t port = TestPort();
    TempDir dir;
    const fs::path data = dir.path() / "data", runtime = dir.path() / "run", console = dir.path() / "console.txt";
    fs::create_directories(data);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    // Nothing on the port: the line names the cause.
    {
        const RefusingPort nothing;
        const auto [out, code] = RunExample(nothing.Port());
        EXPECT_EQ(code, 1) << out;
        EXPECT_EQ(out, "connect to 127.0.0.1:" + std::to_string(nothing.Port()) +
                           ", rack 0, slot 2: failed: nothing answers on that address and port; is the system "
                           "running, and do it and this client use the same VANRIX_S7_PORT?\n");
    }
    {
        System system(data, runtime, console, port);
        ASSERT_TRUE(system.Started());
        // mirtel under the sanitizers on a loaded machine takes its time.
        ASSERT_TRUE(Listening(port, 60s)) << ReadFile(console);

        const auto [out, code] = RunExample(port);
        EXPECT_EQ(code, 0) << out;
        EXPECT_EQ(out, "connect to 127.0.0.1:" + std::to_string(port) +
                           ", rack 0, slot 2: ok\n"
                           "stop the CPU: ok\n"
                           "download OB 1 (88 bytes from " +
                           fs::relative(kExampleDir / "ob1.bin").string() +
                           "): ok\n"
                           "warm restart: ok\n"
                           "write MW 10 = 21: ok\n"
                           "read MW 12 = 42\n");
        ASSERT_EQ(SettledState(console), "RUN") << ReadFile(console);

        // A host name is looked up; node-snap7 alone takes numbers only.
        const auto [named, namedCode] = RunExample(port, "'" + (kExampleDir / "ob1.bin").string() + "' localhost");
        EXPECT_EQ(namedCode, 0) << named;
        EXPECT_TRUE(named.starts_with("connect to localhost:" + std::to_string(port) +
                                      " (127.0.0.1), rack 0, slot 2: ok\nstop the CPU: ok\n"))
            << named;
        EXPECT_TRUE(named.ends_with("\nread MW 12 = 42\n")) << named;
        ASSERT_EQ(SettledState(console), "RUN") << ReadFile(console);

        // A file that is no block: one line, and the CPU is not touched.
        const std::string missing = (dir.path() / "missing.bin").string();
        const std::string shortFile = WriteBlock(dir.path() / "short.bin", {0x70, 0x70, 0x01});
        std::vector<uint8_t> foreign = BlockBuilder(BLOCK_OB, 1).Body({0x65, 0x00}).Build();
        foreign[0] = 0x50;
        struct Row {
            std::string arguments;
            std::string line;
        };
        const Row rows[] = {
            {"'" + missing + "'", "block file " + missing + ": cannot read it: no such file\n"},
            {shortFile, "block file " + (dir.path() / "short.bin").string() +
                            ": 3 bytes, too short for a block (at least 72)\n"},
            {WriteBlock(dir.path() / "foreign.bin", foreign),
             "block file " + (dir.path() / "foreign.bin").string() + ": not a block (no block header mark 70 70)\n"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.arguments);
            const auto [refused, status] = RunExample(port, row.arguments);
            EXPECT_EQ(status, 1);
            EXPECT_EQ(refused, row.line);
        }
        const std::string afterRefusals = ReadFile(console);
        EXPECT_EQ(LastState(afterRefusals), "RUN") << afterRefusals;

        // A data block arrives under its own type and number.
        const std::vector<uint8_t> db = DbBuilder(7).Data({1, 2, 3, 4}).Build();
        const auto [stored, storedCode] = RunExample(port, WriteBlock(dir.path() / "db7.bin", db));
        EXPECT_EQ(storedCode, 0) << stored;
        EXPECT_NE(stored.find("\ndownload DB 7 (" + std::to_string(db.size()) + " bytes from "), std::string::npos)
            << stored;
        EXPECT_NE(stored.find("\nwarm restart: ok\n"), std::string::npos) << stored;
        EXPECT_NE(ReadFile(console).find("S7 server: download DB 7 from 127.0.0.1:"), std::string::npos);

        // The parameter block of the README's fieldbus section, built from
        // its text and downloaded by the same client.
        const fs::path parameterScript = kExampleDir.parent_path() / "parameter_block" / "parameter_block.js";
        const auto [parameters, parametersCode] = RunCommand(
            "NODE_PATH='" + (PeersDirectory() / "node_modules").string() + "' " +
            (port != 102 ? "VANRIX_S7_PORT=" + std::to_string(port) + " " : std::string()) + "timeout 120 node '" +
            parameterScript.string() + "' '" + (parameterScript.parent_path() / "cif_board.txt").string() +
            "' 10 2>&1");
        EXPECT_EQ(parametersCode, 0) << parameters;
        EXPECT_TRUE(parameters.starts_with("parameter block DB 10: 8 lines, 138 bytes\n")) << parameters;
        EXPECT_NE(ReadFile(console).find("S7 server: download DB 10 from 127.0.0.1:"), std::string::npos);

        // A block the CPU refuses (local data beyond 16 KiB): the CPU that
        // ran before runs again, with the OB 1 it had.
        const std::vector<uint8_t> big =
            BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().BE().Code()).LocalDataSize(20000).Build();
        const auto [failed, failedCode] = RunExample(port, WriteBlock(dir.path() / "big.bin", big));
        EXPECT_EQ(failedCode, 1) << failed;
        EXPECT_NE(failed.find("\ndownload OB 1 (" + std::to_string(big.size()) + " bytes from "), std::string::npos)
            << failed;
        EXPECT_NE(failed.find("): failed: "), std::string::npos) << failed;
        // The last line says who refused it and where the reason is.
        EXPECT_TRUE(failed.ends_with("\nwarm restart: ok\n"
                                     "download OB 1 refused by the CPU: its reason is on the system's console, in "
                                     "the line 'S7 server: download OB 1 from <this client's address>: refused "
                                     "(<reason>)'\n"))
            << failed;
        EXPECT_NE(ReadFile(console).find(": refused (local data larger than the task's local-data stack)\n"),
                  std::string::npos);
        EXPECT_EQ(SettledState(console), "RUN") << ReadFile(console);

        // All five sessions taken: the CPU closes the connection request at
        // once, which is not "nothing on the port", and its console says so.
        std::vector<std::unique_ptr<RawS7Client>> holders;
        for (int k = 0; k < 5; ++k) {
            holders.push_back(std::make_unique<RawS7Client>());
            ASSERT_TRUE(holders.back()->Open(port)) << k;
        }
        const auto [busy, busyCode] = RunExample(port);
        EXPECT_EQ(busyCode, 1) << busy;
        EXPECT_EQ(busy, "connect to 127.0.0.1:" + std::to_string(port) +
                            ", rack 0, slot 2: failed: the CPU closed the connection at once: all its S7 sessions are "
                            "busy (it serves five clients at a time); close another client and try again\n");
        const std::string busyLog = ReadFile(console);
        const size_t refusal = busyLog.find("S7 server: connection from 127.0.0.1:");
        ASSERT_NE(refusal, std::string::npos) << busyLog;
        EXPECT_NE(busyLog.find(" refused: all 5 sessions are busy\n", refusal), std::string::npos) << busyLog;
    }
    const std::string log = ReadFile(console);
    EXPECT_NE(log.find("S7 server: download OB 1 from 127.0.0.1:"), std::string::npos) << log;
}

}  // namespace
}  // namespace vanrix::testing
