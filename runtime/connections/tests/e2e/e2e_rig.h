#pragma once
// What the connection end-to-end tests share: a network namespace of the
// test process's own, shell commands and the "RESULT key=value" lines their
// partner scripts print, and a tshark capture read back with display
// filters.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "tools/tests/host_process.h"

extern char** environ;

namespace vanrix::testing {

inline bool WriteText(const char* path, const std::string& text) {
    std::ofstream f(path);
    return static_cast<bool>(f << text);
}

// Moves this process into a network namespace of its own: as root with
// unshare -n, else inside a user namespace as unshare -rn does. Empty on
// success, else why not. Call it before the process has a second thread.
inline std::string UnshareNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("network namespaces are not permitted here (unshare -rn: ") + std::strerror(errno) + ")";
        }
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "the user namespace's id maps could not be written";
        }
    }
    return {};
}

// Enters a network namespace of this process's own (UnshareNetwork) with
// its loopback up. Empty on success, else why not. Runs once, before the
// process has a second thread.
inline std::string EnterNetworkNamespace() {
    static const std::string why = []() -> std::string {
        if (std::string why = UnshareNetwork(); !why.empty()) return why;
        // The namespace's loopback starts down.
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq r{};
        std::snprintf(r.ifr_name, IFNAMSIZ, "lo");
        const bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &r) == 0 &&
                        (r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP), ::ioctl(s, SIOCSIFFLAGS, &r) == 0);
        if (s >= 0) ::close(s);
        return up ? std::string() : "the namespace's loopback could not be brought up";
    }();
    return why;
}

// tshark on `interface` (the namespace's loopback unless said), writing into
// a file of its own until Stop; then the packets are read back with a
// display filter.
class Capture {
public:
    explicit Capture(const std::string& filter, const std::string& interface = "lo") {
        file_ = (dir_.path() / "capture.pcapng").string();
        const std::string log = (dir_.path() / "tshark.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const char* argv[] = {"tshark", "-i", interface.c_str(), "-f", filter.c_str(), "-w", file_.c_str(), nullptr};
        if (::posix_spawnp(&pid_, "tshark", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // tshark says so once its capture runs.
        started_ = pid_ > 0 && WaitFor(
                                   [&] {
                                       std::ifstream f(log);
                                       const std::string text((std::istreambuf_iterator<char>(f)), {});
                                       return text.find("Capturing on") != std::string::npos;
                                   },
                                   std::chrono::milliseconds(30000));
        if (started_) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~Capture() { Stop(); }
    bool Started() const { return started_; }
    void Stop() {
        if (pid_ <= 0) return;
        // The last packets reach the file before tshark ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid_, SIGINT);
        int status = 0;
        // tshark ends on SIGINT; one that does not within 20 s is killed.
        if (!WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::milliseconds(20000))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // The capture file, to be read once stopped.
    const std::string& File() const { return file_; }
    // One line per packet that `display` selects: the fields, tab-separated.
    std::vector<std::string> Packets(const std::string& display, const std::vector<std::string>& fields) const {
        std::string command = "tshark -r '" + file_ + "' -Y '" + display + "' -T fields";
        for (const std::string& f : fields) command += " -e " + f;
        const auto [out, code] = RunCommand(command + " 2>/dev/null");
        EXPECT_EQ(code, 0) << command;
        std::vector<std::string> packets;
        std::istringstream lines(out);
        for (std::string l; std::getline(lines, l);) packets.push_back(l);
        return packets;
    }

private:
    TempDir dir_;
    std::string file_;
    pid_t pid_ = -1;
    bool started_ = false;
};

inline bool HaveTshark() { return std::system("command -v tshark > /dev/null 2>&1") == 0; }

}  // namespace vanrix::testing
