// The configured connections end to end: the real libVanrix.so through the
// test host, its station file's lines served to a raw FETCH/WRITE partner in
// Python written from the frames alone, and two runtimes moving data with
// SEND/RECEIVE between their programs. Each test process runs in a network
// namespace of its own, so an RFC 1006 line meets the partner on port 102.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/profile_file.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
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

// --- Runtime to runtime ---------------------------------------------------------------------

constexpr uint32_t kBitMemory = 0xC20000;

// OB 1 of either side: while M 6.0 is set, SFC 244 "SR" on interface 1000
// with job MW 2 and letter MB 4, the data area ANY at L 20 (its DB number
// and area pointer given), the result in MB 5 and the status word at MD 200
// (ANY at L 30).
std::vector<uint8_t> SendReceiveProgram(uint16_t job, char letter, uint16_t dataDb, uint32_t dataPointer) {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    Mc7Encoder c;
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, job).T(MW(2)).L8(static_cast<uint8_t>(letter)).T(MB(4));
    c.L32(0x06, 0x10020064).T(LD(20)).L16(0x00, dataDb).T(LW(24)).L32(0x06, dataPointer).T(LD(26));
    c.L32(0x06, 0x10020004).T(LD(30)).L16(0x00, 0).T(LW(34)).L32(0x06, p(0x83, 200)).T(LD(36));
    c.A(M(6, 0));
    c.CALL_SFC(244, Mc7Encoder::ParamList()
                        .Pointer(p(0x83, 0))
                        .Pointer(p(0x83, 2))
                        .Pointer(p(0x83, 4))
                        .Pointer(p(0x87, 20))
                        .Pointer(p(0x83, 5))
                        .Pointer(p(0x87, 30)));
    return c.BE().Code();
}

// One runtime of a pair: its data directory with the image file and the
// station file of one line, and the host once started.
struct Station {
    TempDir dir;
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<HostProcess> host;

    Station(const std::string& line, std::vector<uint8_t> ob1, std::vector<FixtureBlock> blocks) {
        std::ofstream(dir.path() / kStationFileName, std::ios::binary)
            << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=1\r\n[TCP-Connections]\r\nC1=" << line << "\r\n";
        ImageFixture fixture;
        fixture.ob1Code.clear();
        blocks.push_back({BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(std::move(ob1)).LocalDataSize(40).Build()});
        fixture.extraBlocks = std::move(blocks);
        WriteImageFile(dir.path(), fixture);
    }
    void Start() {
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        // The restart clears M: the trigger goes in once OB 1 ran.
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
        View().SetBitMemoryByte(6, 1);
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    // MD 200: state high nibble, flags with the state's low nibble, length.
    std::vector<uint8_t> Status() const { return View().Read(kBitMemory + 200, 4); }
    // The flags show and the length is 100.
    bool Flagged(uint8_t flags) const {
        return WaitFor(
            [&] {
                const std::vector<uint8_t> w = Status();
                return (w[1] & 0xF0) == flags && w[2] == 0 && w[3] == 100;
            },
            10000ms);
    }
};

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) s += (std::snprintf(b, sizeof b, "%02X", v), b);
    return s;
}

// A active, B passive, Local ID 1 on both: A's SEND of M 10-109 lands in
// B's RECEIVE into DB 20 (status flags 16#20 on A, 16#40 on B, length 100);
// B killed takes A's link down (state 170), B started again brings it back
// and the next data arrive.
void SendReceivePair(const std::string& lineA, const std::string& lineB, int s7PortB) {
    Station b(lineB, SendReceiveProgram(2, 'R', 20, Mc7Encoder::AreaPointer(0x84, 0, 0)),
              {{BLOCK_DB, 20, DbBuilder(20).Data(std::vector<uint8_t>(100, 0)).Build()}});
    Station a(lineA, SendReceiveProgram(1, 'S', 0, Mc7Encoder::AreaPointer(0x83, 10, 0)), {});
    if (s7PortB != 0) b.env["VANRIX_S7_PORT"] = std::to_string(s7PortB);
    const auto fill = [&](uint8_t seed) {
        std::vector<uint8_t> data(100);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + 7 * i);
        a.View().Write(kBitMemory + 10, data);
        return data;
    };
    const auto arrived = [&](const std::vector<uint8_t>& data) {
        return WaitFor([&] { return b.View().DbData(20) == std::optional(data); }, 20000ms);
    };
    const auto why = [&] {
        return "A: MD 200 " + Hex(a.Status()) + ", MB 5 " + Hex(a.View().Read(kBitMemory + 5, 1)) + "\n" +
               a.host->Output() + "B: MD 200 " + Hex(b.Status()) + ", MB 5 " + Hex(b.View().Read(kBitMemory + 5, 1)) +
               "\n" + b.host->Output();
    };
    b.Start();
    a.Start();

    std::vector<uint8_t> data = fill(1);
    ASSERT_TRUE(arrived(data)) << why();
    EXPECT_TRUE(a.Flagged(0x20)) << why();
    EXPECT_TRUE(b.Flagged(0x40)) << why();

    b.host->Signal(SIGKILL);
    EXPECT_EQ(b.host->Wait(10000), 128 + SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return a.Status()[0] == 0x0A && (a.Status()[1] & 0x0F) == 0x0A; }, 20000ms)) << why();

    b.Start();
    data = fill(50);
    ASSERT_TRUE(arrived(data)) << why();
    EXPECT_TRUE(b.Flagged(0x40)) << why();

    for (Station* s : {&a, &b}) {
        s->host->Send("quit");
        EXPECT_EQ(s->host->Wait(10000), 0) << s->host->Output();
    }
}

TEST_F(ConnEndToEnd, SendReceiveBetweenTwoRuntimesOverTcp) {
    const std::string port = std::to_string(FreePort());
    SendReceivePair(Line({"TCP", "SR A", "1", "A", "SEND/RECEIVE", "SOCKET", "0", port, "127.0.0.1"}),
                    Line({"TCP", "SR B", "1", "P", "SEND/RECEIVE", "SOCKET", port, "0", "127.0.0.1"}), 0);
}

// The same over RFC 1006: B's line takes A's connection request on B's
// port 102 by the TSAPs.
TEST_F(ConnEndToEnd, SendReceiveBetweenTwoRuntimesOverRfc1006) {
    SendReceivePair(Line({"TCP", "SR A", "1", "A", "SEND/RECEIVE", "RFC1006", "x0102", "\"SR1", "127.0.0.1"}),
                    Line({"TCP", "SR B", "1", "P", "SEND/RECEIVE", "RFC1006", "\"SR1", "x0102", "127.0.0.1"}), 102);
}

}  // namespace
}  // namespace vanrix::testing
