// The configured connections end to end: the real libVanrix.so through the
// test host, its station file's lines served to a raw FETCH/WRITE partner in
// Python written from the frames alone. Each test process runs in a network
// namespace of its own, so an RFC 1006 line meets the partner on port 102.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/config/profile_file.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using Results = std::map<std::string, std::string>;
namespace fs = std::filesystem;

bool WriteText(const char* path, const std::string& text) {
    std::ofstream f(path);
    return static_cast<bool>(f << text);
}

// Enters a network namespace of this process's own: as root with unshare -n,
// else inside a user namespace as unshare -rn does. Empty on success, else
// why not. Runs once, before the process has a second thread.
std::string EnterNetworkNamespace() {
    static const std::string why = []() -> std::string {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
                return std::string("network namespaces are not permitted here (unshare -rn: ") + std::strerror(errno) +
                       ")";
            }
            if (!WriteText("/proc/self/setgroups", "deny") ||
                !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                return "the user namespace's id maps could not be written";
            }
        }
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

// Runs a command line; its standard output and exit code.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

// The partner script's RESULT lines as key -> value.
Results Partner(const std::vector<std::string>& args) {
    std::string line = "timeout 120 python3 '" VANRIX_FETCH_WRITE_PEER "'";
    for (const std::string& a : args) line += " '" + a + "'";
    const auto [out, code] = RunCommand(line + " 2>&1");
    Results r;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("RESULT ", 0) != 0) continue;
        const size_t eq = l.find('=');
        r[l.substr(7, eq - 7)] = l.substr(eq + 1);
    }
    if (code != 0) ADD_FAILURE() << "partner failed (" << code << "):\n" << out;
    return r;
}

bool Accepts(uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

class ConnEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = EnterNetworkNamespace(); !why.empty()) GTEST_SKIP() << why;
        if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    }
};

TEST_F(ConnEndToEnd, FetchWritePartnersOverTcpAndRfc1006) {
    TempDir dir;
    const uint16_t s7Port = 102;
    const uint16_t s7Line = static_cast<uint16_t>(FreePort());
    const uint16_t s5Line = static_cast<uint16_t>(FreePort());
    std::string station = "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=3\r\n[TCP-Connections]\r\n";
    station += "C1=" + Line({"TCP", "FW S7", "1", "P", "Fetch/Write S7", "SOCKET", std::to_string(s7Line), "0",
                             "127.0.0.1"}) + "\r\n";
    station += "C2=" + Line({"TCP", "FW S5", "3", "P", "Fetch/Write S5", "SOCKET", std::to_string(s5Line), "0",
                             "127.0.0.1"}) + "\r\n";
    station += "C3=" + Line({"TCP", "FW RFC", "5", "P", "Fetch/Write S7", "RFC1006", "\"FW1", "x0102", "127.0.0.1"}) +
               "\r\n";
    {
        std::ofstream f(dir.path() / kStationFileName, std::ios::binary);
        f << station;
    }
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    env["VANRIX_S7_PORT"] = std::to_string(s7Port);
    HostProcess host(env);
    host.ReadUntil("host: fncStartup returned ");
    ASSERT_TRUE(Accepts(s7Line, 20s)) << host.Output();
    ASSERT_TRUE(Accepts(s5Line, 20s)) << host.Output();
    ASSERT_TRUE(Accepts(s7Port, 20s)) << host.Output();

    struct Run {
        std::vector<std::string> args;
        std::string afterBadMark;
    };
    const Run runs[] = {
        {{"tcp", std::to_string(s7Line), "S7"}, "closed"},
        {{"tcp", std::to_string(s5Line), "S5"}, "closed"},
        {{"rfc", std::to_string(s7Port), "S7", "0102", "FW1"}, "served/11"},
        // The TCP line serves its next partner after the close.
        {{"tcp", std::to_string(s7Line), "S7"}, "closed"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.args[0] + " " + run.args[2]);
        const Results r = Partner(run.args);
        EXPECT_EQ(r.count("write_m") ? r.at("write_m") : "", "04/00");
        EXPECT_EQ(r.count("fetch_m") ? r.at("fetch_m") : "", "06/00/11223344");
        EXPECT_EQ(r.count("fetch_db99") ? r.at("fetch_db99") : "", "06/");
        EXPECT_EQ(r.count("fetch_c") ? r.at("fetch_c") : "", "00/6");
        EXPECT_EQ(r.count("round_trip_1000") ? r.at("round_trip_1000") : "", "00/equal");
        const std::string after = r.count("after_bad_mark") ? r.at("after_bad_mark") : "";
        EXPECT_EQ(after.substr(0, run.afterBadMark.size()), run.afterBadMark);
    }
    host.Send("quit");
    EXPECT_EQ(host.Wait(10000), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
