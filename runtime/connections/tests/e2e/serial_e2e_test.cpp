// The serial lines end to end: the real libVanrix.so through the test host,
// OB 1 starting SFC 244 send and receive jobs on a line whose device is one
// end of a socat pty pair (its hex trace kept), and a Python partner
// speaking 3964/3964R and RK512 on the other end. State bytes come from the
// jobs' status words, the served-job counter from the maintenance service.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/config/profile_file.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBitMemory = 0xC20000;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr uint16_t kSendStatus = 500;
constexpr uint16_t kReceiveStatus = 510;
constexpr uint16_t kWriteStatus = 520;

std::string ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A child with stdout and stderr in `out`.
pid_t Spawn(std::vector<std::string> args, const fs::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Reap(pid_t& pid, int sig) {
    if (pid <= 0) return;
    if (sig != 0) ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

std::string Hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) s += (std::snprintf(b, sizeof b, "%02x", v), b);
    return s;
}

Bytes Pattern(uint8_t seed, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i);
    return b;
}

// The fields of a [SER-Connections] line: Local ID 1 on COM 1, 9600 8N1.
std::string SerialLine(const std::string& service, const std::string& zvz, const std::string& qvz,
                       const std::string& stx, const std::string& dbl, const std::string& rkQvz,
                       const std::string& deviceId, const std::string& start = "", const std::string& end = "03",
                       const std::string& priority = "0") {
    const std::vector<std::string> fields = {"Line", "1", "1", service, "9600", "8",      "NONE",   "1",   zvz,
                                             qvz,    "2000", stx, dbl,  priority, rkQvz, deviceId, start, end};
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "\x7F" : "") + fields[i];
    return s;
}

// One SFC 244 call on interface 1000 for `count` bytes at `pointer` (in DB
// `db` for a DB pointer), the result in MB `result`, the status word at MD
// `status`; a job starts while `trigger` is set.
void CallSr(Mc7Encoder& c, uint16_t job, char letter, uint16_t db, uint32_t pointer, uint16_t count, uint16_t result,
            uint16_t status, const mc7::Operand& trigger) {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, job).T(MW(2)).L8(static_cast<uint8_t>(letter)).T(MB(4));
    c.L32(0x06, 0x10020000u | count).T(LD(20)).L16(0x00, db).T(LW(24)).L32(0x06, pointer).T(LD(26));
    c.L32(0x06, 0x10020004).T(LD(30)).L16(0x00, 0).T(LW(34)).L32(0x06, p(0x83, status)).T(LD(36));
    c.A(trigger);
    c.CALL_SFC(244, Mc7Encoder::ParamList()
                        .Pointer(p(0x83, 0))
                        .Pointer(p(0x83, 2))
                        .Pointer(p(0x83, 4))
                        .Pointer(p(0x87, 20))
                        .Pointer(p(0x83, result))
                        .Pointer(p(0x87, 30)));
}

// One SFC 246 "W" call on interface 1000, job 1: `count` bytes from M 150
// into the partner's DB `db` from byte 0, the result in MB 11, the status
// word at MD 520; it starts while `trigger` is set.
void CallWrite(Mc7Encoder& c, uint16_t db, uint16_t count, const mc7::Operand& trigger) {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, 1).T(MW(2)).L8('W').T(MB(4));
    c.L32(0x06, 0x10020000u | count).T(LD(40)).L16(0x00, 0).T(LW(44)).L32(0x06, p(0x83, 150)).T(LD(46));
    c.L32(0x06, 0x10020000u | count).T(LD(50)).L16(0x00, db).T(LW(54)).L32(0x06, p(0x84, 0)).T(LD(56));
    c.L32(0x06, 0x10020004).T(LD(60)).L16(0x00, 0).T(LW(64)).L32(0x06, p(0x83, 520)).T(LD(66));
    c.A(trigger);
    c.CALL_SFC(246, Mc7Encoder::ParamList()
                        .Pointer(p(0x83, 0))
                        .Pointer(p(0x83, 2))
                        .Pointer(p(0x83, 4))
                        .Pointer(p(0x87, 40))
                        .Pointer(p(0x87, 50))
                        .Pointer(p(0x83, 11))
                        .Pointer(p(0x87, 60)));
}

// OB 1: M 6.0 starts one send of `sendCount` bytes from M 150 on job 1
// (status word MD 500), M 16.0 one receive of 10 bytes into DB 20 on job 2
// (MD 510); with `write`, M 26.0 starts one write of the same bytes into the
// partner's DB 20 (MD 520). The program clears each trigger bit. M 150 and
// up stay clear of what the program and the clock memory (MB 100) write.
Bytes SerialProgram(uint16_t sendCount, bool write = false) {
    using namespace mc7;
    Mc7Encoder c;
    // M 7.0 keeps what this cycle saw, so a trigger set during the cycle is
    // taken by the next one instead of being reset unseen.
    c.A(M(6, 0)).ASSIGN(M(7, 0));
    CallSr(c, 1, 'S', 0, Mc7Encoder::AreaPointer(0x83, 150, 0), sendCount, 5, 500, M(7, 0));
    c.A(M(7, 0)).R(M(6, 0));
    c.A(M(16, 0)).ASSIGN(M(17, 0));
    CallSr(c, 2, 'R', 20, Mc7Encoder::AreaPointer(0x84, 0, 0), 10, 9, 510, M(17, 0));
    c.A(M(17, 0)).R(M(16, 0));
    if (write) {
        c.A(M(26, 0)).ASSIGN(M(27, 0));
        CallWrite(c, 20, sendCount, M(27, 0));
        c.A(M(27, 0)).R(M(26, 0));
    }
    return c.BE().Code();
}

class SerialEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kSocat)) GTEST_SKIP() << "socat is not installed";
        env["VANRIX_SERIAL_PORTS"] = "1=" + (lines.path() / "plc").string();
        StartSocat();
    }
    void TearDown() override {
        if (host) {
            host->Send("quit");
            host->Wait(20000);
        }
        Reap(partner, SIGTERM);
        // A test that held socat lets it go, so it can end.
        if (socat > 0) ::kill(socat, SIGCONT);
        Reap(socat, SIGTERM);
        if (status) {
            std::ofstream(go.path() / "end") << "";
            ::pclose(status);
        }
    }

    void StartSocat() {
        socat = Spawn({kSocat, "-d", "-d", "-x", "pty,raw,echo=0,link=" + (lines.path() / "plc").string(),
                       "pty,raw,echo=0,link=" + (lines.path() / "partner").string()},
                      lines.path() / "trace.txt");
        ASSERT_GT(socat, 0);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(lines.path() / "plc") && fs::exists(lines.path() / "partner"); },
                            10000ms));
    }

    void Start(const std::string& line, uint16_t sendCount, const Bytes& sendData) {
        std::ofstream(dir.path() / kStationFileName, std::ios::binary)
            << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlSer=1\r\n[SER-Connections]\r\nC1=" << line << "\r\n";
        ImageFixture fixture;
        // A cycle starved on a loaded machine must not stop the program.
        std::replace(fixture.parameterLines.begin(), fixture.parameterLines.end(), std::string("WD 500"),
                     std::string("WD 60000"));
        fixture.ob1Code.clear();
        fixture.extraBlocks = {
            {BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(SerialProgram(sendCount)).LocalDataSize(40).Build()},
            {BLOCK_DB, 20, DbBuilder(20).Data(Bytes(20)).Build()},
        };
        WriteImageFile(dir.path(), fixture);
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
        View().Write(kBitMemory + 150, sendData);
        // The line's send side serves once the device is open (state 8).
        ASSERT_TRUE(WaitFor([&] { return State(kSendStatus) == 8; }, 20000ms)) << Why();
        EXPECT_EQ(Counter(), 0);
    }

    // The partner on the other end, with its steps.
    void Partner(std::vector<std::string> steps, bool r = false) {
        Reap(partner, SIGTERM);
        partnerOut = lines.path() / ("partner" + std::to_string(++partners) + ".txt");
        std::vector<std::string> args = {kPython, VANRIX_SERIAL_PARTNER, (lines.path() / "partner").string()};
        if (r) args.push_back("--r");
        args.insert(args.end(), steps.begin(), steps.end());
        partner = Spawn(args, partnerOut);
        ASSERT_GT(partner, 0);
        ASSERT_TRUE(WaitFor([&] { return PartnerSaid("ready"); }, 10000ms)) << ReadFile(partnerOut);
    }
    bool PartnerSaid(const std::string& text) const { return ReadFile(partnerOut).find(text) != std::string::npos; }
    bool PartnerDone() { return WaitFor([&] { return PartnerSaid("done\n"); }, 60000ms); }

    // socat's two pty masters (the trace's latest start names their
    // descriptors: the "plc" end's, then the "partner" end's), taken over so
    // that a test holding socat sees what each end wrote; empty where the
    // kernel refuses.
    std::vector<int> SocatMasters() const {
        const std::string log = ReadFile(lines.path() / "trace.txt");
        int first = -1;
        int second = -1;
        const size_t at = log.rfind("starting data transfer loop with FDs [");
        if (at == std::string::npos ||
            std::sscanf(log.c_str() + at, "starting data transfer loop with FDs [%d,%*d] and [%d", &first, &second) !=
                2) {
            return {};
        }
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, socat, 0));
        if (process < 0) return {};
        std::vector<int> masters;
        for (int fd : {first, second}) {
            const int own = static_cast<int>(::syscall(SYS_pidfd_getfd, process, fd, 0));
            if (own >= 0) masters.push_back(own);
        }
        ::close(process);
        if (masters.size() != 2) {
            for (int fd : masters) ::close(fd);
            return {};
        }
        return masters;
    }
    static int Waiting(int master) {
        int n = 0;
        return ::ioctl(master, FIONREAD, &n) == 0 ? n : -1;
    }

    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    // The state byte as the status word at MD `at` shows it.
    int State(uint16_t at) const {
        const Bytes w = View().Read(kBitMemory + at, 2);
        return (w[0] & 0x0F) << 4 | (w[1] & 0x0F);
    }
    // One send job; true once its state shows `state`.
    bool Send(int state) {
        View().SetBitMemoryByte(6, 1);
        return WaitFor([&] { return View().BitMemoryByte(6) == 0 && State(kSendStatus) == state; }, 60000ms);
    }
    void Receive() { View().SetBitMemoryByte(16, 1); }
    Bytes Db20() const { return View().DbData(20).value_or(Bytes{}); }
    // The line's counter as the configuration program sees it: a status
    // session (status_poll.py) started once the line serves, which resets
    // the count, then one poll per call, each taking what it reads; -99
    // when the poll has none.
    int Counter() {
        if (!status) {
            const std::string command = "timeout 300 " + std::string(kPython) + " '" VANRIX_STATUS_POLL "' '"
                                        VANRIX_MAINTENANCE_CLIENT_DIR "' " + env["VANRIX_MAINT_PORT"] + " '" +
                                        go.path().string() + "' 2>&1";
            status = ::popen(command.c_str(), "r");
            EXPECT_EQ(status ? NextLine(status) : "", "STARTED");
        }
        std::ofstream(go.path() / ("poll" + std::to_string(++polls))) << "";
        const std::string l = status ? NextLine(status) : "";
        const size_t at = l.find(" 1=");
        if (l.rfind("POLL", 0) != 0 || at == std::string::npos) return -99;
        return std::stoi(l.substr(at + 3));
    }
    static std::string NextLine(FILE* f) {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, f)) return "";
        std::string l(buffer);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        return l;
    }
    std::string Why() {
        if (host) {
            while (host->ReadLine(200)) {
            }
        }
        return "send state " + std::to_string(State(kSendStatus)) + ", receive state " + std::to_string(State(kReceiveStatus)) +
               "\npartner:\n" + (partnerOut.empty() ? "" : ReadFile(partnerOut)) +
               "\nhost:\n" + (host ? host->Output() : "") + "\ntrace:\n" +
               ReadFile(lines.path() / "trace.txt").substr(0, 4000);
    }

    TempDir dir;
    TempDir lines;
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<HostProcess> host;
    TempDir go;
    FILE* status = nullptr;
    int polls = 0;
    pid_t socat = -1;
    pid_t partner = -1;
    fs::path partnerOut;
    int partners = 0;
};

TEST_F(SerialEndToEnd, A3964RSendAndAReceiveWithARepeatAfterABadCheck) {
    Start(SerialLine("3964R", "200", "500", "3", "3", "5000", "1"), 3, {0x01, 0x10, 0x02});
    Partner({"expect", "send-bad:" + Hex(Pattern(0x40, 20)), "send:" + Hex(Pattern(0x40, 20))}, true);
    ASSERT_TRUE(Send(4)) << Why();
    EXPECT_TRUE(WaitFor([&] { return PartnerSaid("block 011002 raw 01101002100310\n"); }, 10000ms)) << Why();
    // The state shows before the count rises: the polls (each taking what
    // it reads) add up.
    int counted = 0;
    EXPECT_TRUE(WaitFor([&] { return (counted += std::max(Counter(), 0)) >= 1; }, 10000ms));
    EXPECT_EQ(counted, 1);

    Receive();
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("sent nak\nsent ack\n")) << Why();
    EXPECT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 5; }, 20000ms)) << Why();
    Bytes expected = Pattern(0x40, 10);
    expected.resize(20);
    EXPECT_EQ(Db20(), expected);
    // Read with reset: the receive alone, so the repeat arrived once.
    EXPECT_EQ(Counter(), 1);
}

TEST_F(SerialEndToEnd, APendingReceiveDoesNotDelayASend) {
    Start(SerialLine("3964", "200", "500", "3", "3", "5000", "1"), 2, {0xAB, 0xCD});
    Partner({"expect"});
    Receive();
    ASSERT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 2; }, 20000ms)) << Why();
    ASSERT_TRUE(Send(4)) << Why();
    EXPECT_TRUE(PartnerSaid("block abcd raw abcd1003\n")) << Why();
    EXPECT_EQ(State(kReceiveStatus), 2) << "the receive still waits";
}

TEST_F(SerialEndToEnd, ALatePartnerDrawsARepeatedStxAndASilentOneEndsTheJob) {
    // QVZ 300 ms, 3 set-ups, 2 transmissions.
    Start(SerialLine("3964R", "200", "300", "3", "2", "5000", "1"), 1, {0x5A});
    Partner({"expect-late:450"}, true);
    ASSERT_TRUE(Send(4)) << Why();
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("stx 2\n")) << Why();

    Partner({"silent:4000"}, true);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(0xB8)) << Why();
    // 3 set-ups of 300 ms; without a set-up no transmission is tried. The
    // line's ticks are whole milliseconds: each set-up may end 1 ms early.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 900ms - 3ms);
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("stx 3\n")) << Why();
}

// An RK512 telegram is tried DBL times, QVZ apart, each try making STX
// set-ups of QVZ each.
TEST_F(SerialEndToEnd, ASilentRk512PartnerEndsTheSendAfterEveryAttempt) {
    // QVZ 300 ms, 3 set-ups, 2 attempts, RKQVZ 2 s.
    Start(SerialLine("RK512R", "200", "300", "3", "2", "2000", "3"), 2, {0x5A, 0xA5});
    Partner({"silent:9000"}, true);
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(Send(0xB8)) << Why();
    const auto took = std::chrono::steady_clock::now() - begin;
    // 2 x 3 set-ups and one pause of 300 ms; the line's ticks are whole
    // milliseconds, so each set-up may end up to 1 ms early.
    EXPECT_GE(took, 2100ms - 6ms);
    EXPECT_LT(took, 9000ms) << "beyond the partner's silence";
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("stx 6\n")) << Why();
    // A failed job is a served one too.
    int counted = 0;
    EXPECT_TRUE(WaitFor([&] { return (counted += std::max(Counter(), 0)) >= 1; }, 10000ms));
    EXPECT_EQ(counted, 1);
}

TEST_F(SerialEndToEnd, Rk512SendsAnswersAndFailsAsThePartnerSays) {
    // Device-ID 3: numbers as they are, lengths in bytes.
    Bytes data = Pattern(1, 300);
    Start(SerialLine("RK512", "200", "500", "3", "3", "2000", "3"), 300, data);
    Partner({"rk-serve:3:0", "rk-serve:1:3",
             // A truncated header and a wrong first byte: dropped, no answer.
             "send:0000414d14", "send:55004144140400021403aabb",
             // The partner's SEND of 2 bytes into DB 20 from byte 4 with the
             // coordination flag M 20.3, then its FETCH of M 150-153.
             "send:00004144140400021403aabb", "expect", "send:0000454d00960004ffff", "expect"});
    ASSERT_TRUE(Send(4)) << Why();
    const std::string header = "block 0000414d0096012cffff";
    EXPECT_TRUE(PartnerSaid(header + Hex(Bytes(data.begin(), data.begin() + 128)) + " raw")) << Why();
    EXPECT_TRUE(PartnerSaid("block ff00414d" + Hex(Bytes(data.begin() + 128, data.begin() + 256)) + " raw"));
    EXPECT_TRUE(PartnerSaid("block ff00414d" + Hex(Bytes(data.begin() + 256, data.end())) + " raw"));
    ASSERT_TRUE(Send(0x38)) << Why();

    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("sent ack\nsent ack\nsent ack\nblock 00000000 raw")) << Why();
    EXPECT_TRUE(PartnerSaid("block 00000000" + Hex(Bytes(data.begin(), data.begin() + 4)) + " raw")) << Why();
    EXPECT_EQ(Db20()[4], 0xAA);
    EXPECT_EQ(Db20()[5], 0xBB);
    EXPECT_EQ(View().BitMemoryByte(20) & 0x08, 0x08);
    // Two jobs, two answered partner telegrams. The last answer counts once
    // the partner took it, which may be after it said so: the polls (each
    // taking what it reads) add up.
    int counted = 0;
    EXPECT_TRUE(WaitFor([&] { return (counted += std::max(Counter(), 0)) >= 4; }, 10000ms));
    EXPECT_EQ(counted, 4);
}

// Start and end characters around the data; noise before a partner's frame.
TEST_F(SerialEndToEnd, StxEtxFrames) {
    Start(SerialLine("STX/ETX", "200", "500", "3", "3", "5000", "1", "02", "03"), 2, {0x41, 0x42});
    Partner({"read:1500", "garbage:58590231323303"});
    ASSERT_TRUE(Send(4)) << Why();
    Receive();
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("read 02414203\n")) << Why();
    EXPECT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 5; }, 20000ms)) << Why();
    Bytes db = Db20();
    ASSERT_EQ(db.size(), 20u);
    EXPECT_EQ(Bytes(db.begin(), db.begin() + 4), (Bytes{0x31, 0x32, 0x33, 0x00}));
}

// ZVZ 200 ms of silence ends an ASCII frame.
TEST_F(SerialEndToEnd, AnAsciiFrameEndsAtSilence) {
    Start(SerialLine("ASCII", "200", "500", "3", "3", "5000", "1"), 1, {0x41});
    Receive();
    ASSERT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 2; }, 20000ms)) << Why();
    Partner({"garbage:68656c6c6f", "sleep:600", "garbage:21"});
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 5; }, 20000ms)) << Why();
    const Bytes db = Db20();
    ASSERT_EQ(db.size(), 20u);
    EXPECT_EQ(Bytes(db.begin(), db.begin() + 6), (Bytes{'h', 'e', 'l', 'l', 'o', 0}));
}

TEST_F(SerialEndToEnd, ALostLineShows170AndTheReopenedOneServes) {
    Start(SerialLine("3964", "200", "500", "3", "3", "5000", "1"), 1, {0x11});
    Reap(socat, SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return State(kSendStatus) == 170; }, 20000ms)) << Why();
    EXPECT_TRUE(WaitFor([&] { return Counter() == -1; }, 20000ms)) << Why();
    StartSocat();
    ASSERT_TRUE(WaitFor([&] { return State(kSendStatus) == 8; }, 30000ms)) << Why();
    Partner({"expect"});
    ASSERT_TRUE(Send(4)) << Why();
    EXPECT_TRUE(PartnerSaid("block 11 raw 111003\n")) << Why();
}

TEST_F(SerialEndToEnd, BadInputIsRefusedAndTheNextBlockServed) {
    Start(SerialLine("3964R", "200", "500", "3", "3", "5000", "1"), 1, {0x00});
    Receive();
    ASSERT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 2; }, 20000ms)) << Why();
    // Noise, a bad check character and a block over 4096 bytes, each not
    // repeated within BWZ (2 s), then a good block.
    Partner({"garbage:41424344", "sleep:300", "send-bad:0102", "sleep:2500", "send:" + Hex(Bytes(4200, 0x41)),
             "sleep:2500", "send:" + Hex(Pattern(9, 10))},
            true);
    ASSERT_TRUE(PartnerDone()) << Why();
    EXPECT_TRUE(PartnerSaid("sent nak\nsent nak\nsent ack\n")) << Why();
    EXPECT_TRUE(WaitFor([&] { return State(kReceiveStatus) == 5; }, 20000ms)) << Why();
    const Bytes db = Db20();
    ASSERT_EQ(db.size(), 20u);
    EXPECT_EQ(Bytes(db.begin(), db.begin() + 10), Pattern(9, 10));
}

TEST_F(SerialEndToEnd, ShutDownWithJobsInFlight) {
    Start(SerialLine("3964R", "200", "2000", "3", "6", "5000", "1"), 1, {0x22});
    Partner({"silent:20000"}, true);
    Receive();
    View().SetBitMemoryByte(6, 1);
    ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(6) == 0; }, 20000ms)) << Why();
    std::this_thread::sleep_for(300ms);
    const auto begin = std::chrono::steady_clock::now();
    host->Send("quit");
    EXPECT_EQ(host->Wait(20000), 0) << host->Output();
    // The serial waits end at once; the rest is a sanitizer build's own
    // shut-down on a loaded machine.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::cout << "shut-down with serial jobs in flight: " << took.count() << " ms\n";
    EXPECT_LT(took, 10000ms);
    host.reset();
}

// --- Two runtimes at the ends of one pair ---------------------------------------------

// One runtime of a pair: the line of COM 1 on `device`.
struct Runtime {
    TempDir dir;
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<HostProcess> host;

    void Start(const fs::path& device, const std::string& line, const Bytes& sendData, bool write = false) {
        env["VANRIX_SERIAL_PORTS"] = "1=" + device.string();
        std::ofstream(dir.path() / kStationFileName, std::ios::binary)
            << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlSer=1\r\n[SER-Connections]\r\nC1=" << line << "\r\n";
        ImageFixture fixture;
        // A cycle starved on a loaded machine must not stop the program.
        std::replace(fixture.parameterLines.begin(), fixture.parameterLines.end(), std::string("WD 500"),
                     std::string("WD 60000"));
        fixture.ob1Code.clear();
        fixture.extraBlocks = {
            {BLOCK_OB, 1,
             BlockBuilder(BLOCK_OB, 1)
                 .Body(SerialProgram(static_cast<uint16_t>(sendData.size()), write))
                 .LocalDataSize(70)
                 .Build()},
            {BLOCK_DB, 20, DbBuilder(20).Data(Bytes(20)).Build()},
        };
        WriteImageFile(dir.path(), fixture);
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
        View().Write(kBitMemory + 150, sendData);
        ASSERT_TRUE(WaitFor([&] { return State(kSendStatus) == 8; }, 20000ms)) << host->Output();
    }
    ~Runtime() {
        if (host) {
            host->Send("quit");
            host->Wait(20000);
        }
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    int State(uint16_t at) const {
        const Bytes w = View().Read(kBitMemory + at, 2);
        return (w[0] & 0x0F) << 4 | (w[1] & 0x0F);
    }
    bool SendDone(int state) const {
        return WaitFor([&] { return View().BitMemoryByte(6) == 0 && State(kSendStatus) == state; }, 60000ms);
    }
    bool WriteDone(int state) const {
        return WaitFor([&] { return View().BitMemoryByte(26) == 0 && State(kWriteStatus) == state; }, 60000ms);
    }
    std::string Why() {
        while (host && host->ReadLine(200)) {
        }
        return "send " + std::to_string(State(kSendStatus)) + ", receive " + std::to_string(State(kReceiveStatus)) +
               "\n" + (host ? host->Output() : "");
    }
};

// A (priority 1) and B (priority 0): a 3964R send into B's pending
// receive; both sending at once end with 4 and each block arrives.
TEST_F(SerialEndToEnd, TwoRuntimes3964RWithACollision) {
    Runtime a;
    Runtime b;
    // QVZ 2 s, so a set-up outlasts socat being held below.
    a.Start(lines.path() / "plc", SerialLine("3964R", "200", "2000", "3", "3", "5000", "1", "", "03", "1"),
            {0xA1, 0x10, 0xA3});
    b.Start(lines.path() / "partner", SerialLine("3964R", "200", "2000", "3", "3", "5000", "1", "", "03", "0"),
            {0xB1, 0xB2, 0xB3});
    b.View().SetBitMemoryByte(16, 1);
    ASSERT_TRUE(WaitFor([&] { return b.State(kReceiveStatus) == 2; }, 20000ms)) << b.Why();
    a.View().SetBitMemoryByte(6, 1);
    ASSERT_TRUE(a.SendDone(4)) << a.Why() << b.Why();
    ASSERT_TRUE(WaitFor([&] { return b.State(kReceiveStatus) == 5; }, 20000ms)) << b.Why();
    const Bytes first = b.View().DbData(20).value_or(Bytes(20));
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{0xA1, 0x10, 0xA3, 0}));

    // Both at once: socat is held until each side's STX waits in it, so the
    // two cross on the line (where the kernel does not give socat's
    // descriptors, the sends merely start together). The blocks wait for
    // their receives.
    const std::vector<int> masters = SocatMasters();
    if (!masters.empty()) ::kill(socat, SIGSTOP);
    a.View().SetBitMemoryByte(6, 1);
    b.View().SetBitMemoryByte(6, 1);
    if (!masters.empty()) {
        EXPECT_TRUE(WaitFor([&] { return Waiting(masters[0]) > 0 && Waiting(masters[1]) > 0; }, 20000ms))
            << a.Why() << b.Why();
        ::kill(socat, SIGCONT);
        for (int fd : masters) ::close(fd);
    }
    EXPECT_TRUE(a.SendDone(4)) << a.Why() << b.Why();
    EXPECT_TRUE(b.SendDone(4)) << a.Why() << b.Why();
    a.View().SetBitMemoryByte(16, 1);
    b.View().SetBitMemoryByte(16, 1);
    EXPECT_TRUE(WaitFor([&] {
        return a.View().BitMemoryByte(16) == 0 && a.State(kReceiveStatus) == 5 && b.View().BitMemoryByte(16) == 0 &&
               b.State(kReceiveStatus) == 5;
    }, 20000ms)) << a.Why() << b.Why();
    const Bytes da = a.View().DbData(20).value_or(Bytes(20));
    const Bytes db = b.View().DbData(20).value_or(Bytes(20));
    EXPECT_EQ(Bytes(da.begin(), da.begin() + 4), (Bytes{0xB1, 0xB2, 0xB3, 0}));
    EXPECT_EQ(Bytes(db.begin(), db.begin() + 4), (Bytes{0xA1, 0x10, 0xA3, 0}));
}

// RK512 between runtimes: A's send of M 150-159 lands in B's M 150-159,
// answered by B's passive side, while B sends its own the other way; then
// A's write of its M 150-159 lands in B's DB 20.
TEST_F(SerialEndToEnd, TwoRuntimesRk512BothWays) {
    Runtime a;
    Runtime b;
    const Bytes fromA = Pattern(0x11, 10);
    const Bytes fromB = Pattern(0x77, 10);
    a.Start(lines.path() / "plc", SerialLine("RK512R", "200", "500", "3", "3", "5000", "3", "", "03", "1"), fromA,
            true);
    b.Start(lines.path() / "partner", SerialLine("RK512R", "200", "500", "3", "3", "5000", "3", "", "03", "0"),
            fromB);
    // Each side's M 150 holds its own data until the other's arrive.
    a.View().SetBitMemoryByte(6, 1);
    ASSERT_TRUE(a.SendDone(4)) << a.Why() << b.Why();
    EXPECT_EQ(b.View().Read(kBitMemory + 150, 10), fromA);
    b.View().Write(kBitMemory + 150, fromB);
    a.View().SetBitMemoryByte(6, 1);
    b.View().SetBitMemoryByte(6, 1);
    EXPECT_TRUE(a.SendDone(4)) << a.Why() << b.Why();
    EXPECT_TRUE(b.SendDone(4)) << a.Why() << b.Why();

    // A's M into B's DB: B's own M 150 stays as it was.
    const Bytes bM150 = b.View().Read(kBitMemory + 150, 10);
    const Bytes toDb = Pattern(0xC3, 10);
    a.View().Write(kBitMemory + 150, toDb);
    a.View().SetBitMemoryByte(26, 1);
    ASSERT_TRUE(a.WriteDone(4)) << a.Why() << b.Why();
    const Bytes db20 = b.View().DbData(20).value_or(Bytes{});
    ASSERT_EQ(db20.size(), 20u);
    EXPECT_EQ(Bytes(db20.begin(), db20.begin() + 12), (Bytes{0xC3, 0xCA, 0xD1, 0xD8, 0xDF, 0xE6, 0xED, 0xF4, 0xFB,
                                                              0x02, 0x00, 0x00}));
    EXPECT_EQ(b.View().Read(kBitMemory + 150, 10), bM150);
}

}  // namespace
}  // namespace vanrix::testing
