// The configured connections end to end: the real libVanrix.so through the
// test host, its station file's lines served to a raw FETCH/WRITE partner in
// Python written from the frames alone, and two runtimes moving data with
// SEND/RECEIVE between their programs. Each test process runs in a network
// namespace of its own, so an RFC 1006 line meets the partner on port 102.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <algorithm>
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
#include <tuple>
#include <vector>

#include "runtime/config/profile_file.h"
#include "runtime/connections/tests/e2e/e2e_rig.h"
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
    Results r = ResultLines(out);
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
    // DB offset 100: the S7 lines reach DB n + 100 for the partner's DB n.
    ImageFixture fixture;
    fixture.db5Length = 0;
    fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 60000", "MZ 10", "TM 100", "DB 100", ";", "END"};
    for (auto [number, seed] : {std::pair<uint16_t, uint8_t>{3, 0x30}, {5, 0x50}, {103, 0x70}, {105, 0x90}}) {
        std::vector<uint8_t> data(8);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i);
        fixture.extraBlocks.push_back({BLOCK_DB, number, DbBuilder(number).Data(data).Build()});
    }
    WriteImageFile(dir.path(), fixture);
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    env["VANRIX_S7_PORT"] = std::to_string(s7Port);
    HostProcess host(env);
    host.ReadUntil("host: fncStartup returned ");
    ASSERT_TRUE(Accepts(s7Line, 20s)) << host.Output();
    ASSERT_TRUE(Accepts(s5Line, 20s)) << host.Output();
    ASSERT_TRUE(Accepts(s7Port, 20s)) << host.Output();

    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp");
        ASSERT_TRUE(capture->Started());
    }
    struct Run {
        std::vector<std::string> args;
        std::string afterBadMark;
        std::string fetchDb5;
        std::string writeToTheEnd;
    };
    const Run runs[] = {
        {{"tcp", std::to_string(s7Line), "S7"}, "closed", "00/90919293", "closed"},
        {{"tcp", std::to_string(s5Line), "S5"}, "closed", "00/50515253", "closed"},
        {{"rfc", std::to_string(s7Port), "S7", "0102", "FW1"}, "served/11", "00/90919293", ""},
        // The TCP line serves its next partner after the close.
        {{"tcp", std::to_string(s7Line), "S7"}, "closed", "00/90919293", "closed"},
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
        EXPECT_EQ(r.count("write_db3") ? r.at("write_db3") : "", "04/00");
        EXPECT_EQ(r.count("fetch_db5") ? r.at("fetch_db5") : "", run.fetchDb5);
        const std::string end = r.count("write_to_the_end") ? r.at("write_to_the_end") : "";
        EXPECT_EQ(end.substr(0, run.writeToTheEnd.size()), run.writeToTheEnd);
    }
    // Both flavours wrote the partner's DB 3, bytes 4 to 7: the S5 line
    // DB 3 itself, the S7 lines DB 103.
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    EXPECT_EQ(view.DbData(3), (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33, 0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(view.DbData(103), (std::vector<uint8_t>{0x70, 0x71, 0x72, 0x73, 0xA1, 0xA2, 0xA3, 0xA4}));
    if (capture) {
        // The h1 dissector reads the frames on either transport and finds
        // none of them malformed.
        capture->Stop();
        const std::string filters[] = {"tcp.port == " + std::to_string(s7Line),
                                       "tcp.port == " + std::to_string(s5Line), "cotp"};
        for (const std::string& filter : filters) {
            EXPECT_GE(capture->Packets("h1 && " + filter, {"h1.opcode"}).size(), 10u) << filter;
        }
        EXPECT_EQ(capture->Packets("_ws.malformed || h1 && _ws.expert.severity >= \"error\"", {"frame.number"}),
                  std::vector<std::string>{});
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
        // A 60 s cycle watchdog: a cycle starved on a loaded machine must not
        // stop the program whose calls the test watches.
        std::replace(fixture.parameterLines.begin(), fixture.parameterLines.end(), std::string("WD 500"),
                     std::string("WD 60000"));
        fixture.ob1Code.clear();
        blocks.push_back({BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(std::move(ob1)).LocalDataSize(40).Build()});
        fixture.extraBlocks = std::move(blocks);
        WriteImageFile(dir.path(), fixture);
    }
    void Start(bool trigger = true) {
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        // The restart clears M: the trigger goes in once OB 1 ran.
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
        if (trigger) View().SetBitMemoryByte(6, 1);
    }
    // A station file of several lines in place of the one given.
    void Lines(const std::vector<std::string>& lines) {
        std::ofstream f(dir.path() / kStationFileName, std::ios::binary);
        f << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=" << lines.size() << "\r\n[TCP-Connections]\r\n";
        for (size_t i = 0; i < lines.size(); ++i) f << "C" << i + 1 << "=" << lines[i] << "\r\n";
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


// --- Status, back-off and reset seen from outside --------------------------------------------

// A line of a script's output; empty when it ended first.
std::string NextLine(FILE* peer) {
    char line[8192];
    if (std::fgets(line, sizeof line, peer) == nullptr) return {};
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The configuration program's status session on a station's port 7777
// (status_poll.py with maintenance_client.py): started at construction,
// which resets the counts, then polled on demand.
class StatusSession {
public:
    explicit StatusSession(const Station& s) {
        const std::string command = "timeout 120 python3 '" VANRIX_STATUS_POLL "' '" VANRIX_MAINTENANCE_CLIENT_DIR
                                    "' " + s.env.at("VANRIX_MAINT_PORT") + " '" + go_.path().string() + "' 2>&1";
        script_ = ::popen(command.c_str(), "r");
        const std::string first = script_ ? NextLine(script_) : "";
        EXPECT_EQ(first, "STARTED");
    }
    ~StatusSession() {
        std::ofstream(go_.path() / "end") << "";
        if (script_) ::pclose(script_);
    }
    // The status of id 1 in the next poll; -99 when the poll has none.
    int FirstLine() { return Of(1); }
    // The status of `id` in the next poll; -99 when the poll has none.
    int Of(int id) {
        std::ofstream(go_.path() / ("poll" + std::to_string(++polls_))) << "";
        const std::string l = script_ ? NextLine(script_) : "";
        const std::string key = " " + std::to_string(id) + "=";
        const size_t at = l.find(key);
        if (l.rfind("POLL", 0) != 0 || at == std::string::npos) {
            ADD_FAILURE() << "poll: " << l;
            return -99;
        }
        return std::stoi(l.substr(at + key.size()));
    }
    // The counts of the polls added up until they reach `expected` or a
    // poll shows no count (below 0); at most 100 polls, 100 ms apart. A
    // count follows the state byte a moment later, and a loaded machine
    // stretches the moment, so it may come one poll late.
    int Counted(int expected) {
        int sum = 0;
        for (int k = 0; k < 100 && sum < expected; ++k) {
            const int v = FirstLine();
            if (v < 0) return v;
            sum += v;
            if (sum < expected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return sum;
    }
    // Polls, 100 ms apart and at most 100, until one shows `expected`; the
    // last one's value. A link's teardown shows "no link" once its
    // channels have let go, after the program has seen its job fail.
    int Reaches(int expected, int id = 1) {
        int v = Of(id);
        for (int k = 1; k < 100 && v != expected; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            v = Of(id);
        }
        return v;
    }
    // The next `n` polls.
    std::vector<int> Polls(int n) {
        std::vector<int> values;
        while (n-- > 0) values.push_back(FirstLine());
        return values;
    }

private:
    TempDir go_;
    FILE* script_ = nullptr;
    int polls_ = 0;
};

// One SFC 244 call on interface 1000 for `count` bytes at `pointer` (in DB
// `db` for a DB pointer): job, letter, the result in MB `result`, the
// status word at MD `status`; a job starts while `trigger` is set (none:
// on every call).
void CallSr(Mc7Encoder& c, uint16_t job, char letter, uint16_t db, uint32_t pointer, uint16_t count, uint16_t result,
            uint16_t status, const std::optional<mc7::Operand>& trigger) {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, job).T(MW(2)).L8(static_cast<uint8_t>(letter)).T(MB(4));
    c.L32(0x06, 0x10020000u | count).T(LD(20)).L16(0x00, db).T(LW(24)).L32(0x06, pointer).T(LD(26));
    c.L32(0x06, 0x10020004).T(LD(30)).L16(0x00, 0).T(LW(34)).L32(0x06, p(0x83, status)).T(LD(36));
    if (trigger) c.A(*trigger);
    else c.SET();
    c.CALL_SFC(244, Mc7Encoder::ParamList()
                        .Pointer(p(0x83, 0))
                        .Pointer(p(0x83, 2))
                        .Pointer(p(0x83, 4))
                        .Pointer(p(0x87, 20))
                        .Pointer(p(0x83, result))
                        .Pointer(p(0x87, 30)));
}

// OB 1 of an active side that sends once per trigger: M 6.0 starts one
// SEND of M 300-399 (clear of the clock memory, MB 100) on job 1 (result
// MB 5, status word MD 200), M 7.0 one SFC 248 RESET of job 1 (result MB 9).
// The program clears a trigger only once a cycle took it (its copies
// M 16.0 and M 16.1), and writes nothing else into MB 6 and MB 7: a trigger
// the test writes while the cycle runs is served in the next one, never
// lost. A RECEIVE into DB 30 waits on job 2 all the time (MD 210), so a
// partner's close is seen at once; before it is posted again, SFC 247 reads
// job 2's status into MD 214 and M 17.5 latches the RECEIVE id seen ready
// (state 9); the reset clears the latch.
std::vector<uint8_t> OneShotSendProgram() {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    Mc7Encoder c;
    c.A(M(6, 0)).ASSIGN(M(16, 0));
    c.A(M(7, 0)).ASSIGN(M(16, 1));
    CallSr(c, 1, 'S', 0, p(0x83, 300), 100, 5, 200, M(16, 0));
    c.A(M(16, 0)).R(M(6, 0));
    c.L16(0x00, 2).T(MW(2)).L32(0x06, 0x10020004).T(LD(30)).L16(0x00, 0).T(LW(34)).L32(0x06, p(0x83, 214)).T(LD(36));
    c.SET().CALL_SFC(
        247, Mc7Encoder::ParamList().Pointer(p(0x83, 0)).Pointer(p(0x83, 2)).Pointer(p(0x83, 11)).Pointer(p(0x87, 30)));
    c.L(MW(214)).AW(0x0F0F).L16(0x00, 9).CMP_I(Mc7Encoder::Cmp::EQ).S(M(17, 5));
    CallSr(c, 2, 'R', 30, p(0x84, 0), 100, 8, 210, std::nullopt);
    c.L16(0x00, 1).T(MW(2)).A(M(16, 1));
    c.CALL_SFC(248, Mc7Encoder::ParamList().Pointer(p(0x83, 0)).Pointer(p(0x83, 2)).Pointer(p(0x83, 9)));
    c.A(M(16, 1)).R(M(7, 0));
    c.A(M(16, 1)).R(M(17, 5));
    return c.BE().Code();
}

FixtureBlock Db30() { return {BLOCK_DB, 30, DbBuilder(30).Data(std::vector<uint8_t>(100, 0)).Build()}; }

// State byte and flags of the status word (MD 200): 8 is a ready SEND id.
bool SendReady(const Station& s) {
    const std::vector<uint8_t> w = s.Status();
    return w[0] == 0x00 && (w[1] & 0x0F) == 0x08;
}

// A active and B passive over TCP. One SEND counts 1 on both sides, then 0;
// B killed: A shows 170 and -1 and tries again 100, 200, 300 ms apart;
// B back: linked, 0; SFC 248 on A: one RST from A and at once a new link.
TEST_F(ConnEndToEnd, SendReceiveStatusBackOffAndResetOverTcp) {
    const uint16_t port = static_cast<uint16_t>(FreePort());
    const std::string p = std::to_string(port);
    Station b(Line({"TCP", "SR B", "1", "P", "SEND/RECEIVE", "SOCKET", p, "0", "127.0.0.1"}),
              SendReceiveProgram(2, 'R', 20, Mc7Encoder::AreaPointer(0x84, 0, 0)),
              {{BLOCK_DB, 20, DbBuilder(20).Data(std::vector<uint8_t>(100, 0)).Build()}});
    Station a(Line({"TCP", "SR A", "1", "A", "SEND/RECEIVE", "SOCKET", "0", p, "127.0.0.1"}), OneShotSendProgram(),
              {Db30()});
    const auto why = [&] {
        return "A: MD 200 " + Hex(a.Status()) + ", MB 9 " + Hex(a.View().Read(kBitMemory + 9, 1)) + "\n" +
               a.host->Output() + "B: MD 200 " + Hex(b.Status()) + "\n" + b.host->Output();
    };
    const auto sendOnce = [&](uint8_t seed) {
        std::vector<uint8_t> data(100);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + 3 * i);
        a.View().Write(kBitMemory + 300, data);
        a.View().SetBitMemoryByte(6, 1);
        return WaitFor([&] { return b.View().DbData(20) == std::optional(data); }, 20000ms);
    };
    b.Start();
    a.Start(false);
    ASSERT_TRUE(WaitFor([&] { return SendReady(a); }, 20000ms)) << why();
    StatusSession statusA(a);
    std::optional<StatusSession> statusB(std::in_place, b);
    EXPECT_EQ(statusA.Polls(1), std::vector<int>{0});

    ASSERT_TRUE(sendOnce(1)) << why();
    EXPECT_TRUE(WaitFor([&] { return a.Status()[0] == 0x00 && (a.Status()[1] & 0x0F) == 0x04; }, 10000ms)) << why();
    // One count on each side, then 0.
    EXPECT_EQ(statusA.Counted(1), 1);
    EXPECT_EQ(statusA.Polls(1), std::vector<int>{0});
    EXPECT_EQ(statusB->Counted(1), 1);
    EXPECT_EQ(statusB->Polls(1), std::vector<int>{0});
    statusB.reset();

    // One capture of B's port for the rest: the set-up attempts while B is
    // gone, then the reset and the new link; told apart by the time.
    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp port " + p);
        ASSERT_TRUE(capture->Started());
    }
    const auto now = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double killed = now();
    b.host->Signal(SIGKILL);
    EXPECT_EQ(b.host->Wait(10000), 128 + SIGKILL);
    EXPECT_TRUE(WaitFor([&] { return a.Status()[0] == 0x0A && (a.Status()[1] & 0x0F) == 0x0A; }, 20000ms))
        << why();
    EXPECT_EQ(statusA.Reaches(-1), -1);
    std::this_thread::sleep_for(1500ms);

    b.Start();
    const double restarted = now();
    ASSERT_TRUE(WaitFor([&] { return SendReady(a); }, 20000ms)) << why();
    EXPECT_EQ(statusA.Polls(1), std::vector<int>{0});
    ASSERT_TRUE(sendOnce(50)) << why();

    const double reset = now();
    // The reset also clears the latch of a ready RECEIVE id.
    a.View().SetBitMemoryByte(7, 1);
    ASSERT_TRUE(WaitFor([&] { return (a.View().BitMemoryByte(7) & 0x01) == 0; }, 10000ms)) << why();
    EXPECT_EQ(a.View().Read(kBitMemory + 9, 1), std::vector<uint8_t>{0x00});
    // The new link shows both ids ready: 8 on the SEND id, 9 on the
    // RECEIVE id; the next SEND goes over it.
    ASSERT_TRUE(WaitFor([&] { return SendReady(a); }, 20000ms)) << why();
    EXPECT_TRUE(WaitFor([&] { return (a.View().BitMemoryByte(17) & 0x20) != 0; }, 20000ms))
        << "MD 214 " << Hex(a.View().Read(kBitMemory + 214, 4)) << "\n" << why();
    ASSERT_TRUE(sendOnce(99)) << why();

    if (capture) {
        capture->Stop();
        const auto within = [&](const std::string& display, double from, double to) {
            std::vector<std::pair<double, std::string>> packets;
            for (const std::string& l : capture->Packets(display, {"frame.time_epoch", "tcp.srcport"})) {
                const double t = std::stod(l);
                if (t >= from && t < to) packets.push_back({t * 1000.0, l.substr(l.find('\t') + 1)});
            }
            return packets;
        };
        // While B is gone: each wait 100 ms longer than the one before;
        // loaded machines add to a wait, they never shorten it, so only the
        // lower bound is tight.
        const auto attempts = within("tcp.flags.syn == 1 && tcp.flags.ack == 0", killed, restarted);
        ASSERT_GE(attempts.size(), 4u);
        for (size_t k = 1; k < 4; ++k) {
            const double gap = attempts[k].first - attempts[k - 1].first;
            EXPECT_GE(gap, 100.0 * k - 2) << "attempt " << k;
            EXPECT_LE(gap, 100.0 * k + 1500) << "attempt " << k;
        }
        // SFC 248: one RST, from A, and at once one new link.
        const auto resets = within("tcp.flags.reset == 1", reset, 1e12);
        const auto links = within("tcp.flags.syn == 1 && tcp.flags.ack == 0", reset, 1e12);
        ASSERT_EQ(resets.size(), 1u) << "RSTs on the link";
        EXPECT_NE(resets[0].second, p) << "the RST comes from A";
        ASSERT_EQ(links.size(), 1u) << "one new link, no refused attempt";
        EXPECT_GE(links[0].first, resets[0].first);
        // At once: no back-off; generous, for a loaded machine.
        EXPECT_LE(links[0].first - resets[0].first, 3000.0);
    }

    for (Station* s : {&a, &b}) {
        s->host->Send("quit");
        EXPECT_EQ(s->host->Wait(10000), 0) << s->host->Output();
    }
}

// The UDP pair: every SEND is one datagram of its 100 bytes, and both
// sides count it.
TEST_F(ConnEndToEnd, SendReceiveBetweenTwoRuntimesOverUdp) {
    const std::string portA = std::to_string(FreePort());
    const std::string portB = std::to_string(FreePort());
    Station b(Line({"UDP", "SR B", "1", "P", "SEND/RECEIVE", "SOCKET", portB, portA, "127.0.0.1"}),
              SendReceiveProgram(2, 'R', 20, Mc7Encoder::AreaPointer(0x84, 0, 0)),
              {{BLOCK_DB, 20, DbBuilder(20).Data(std::vector<uint8_t>(100, 0)).Build()}});
    Station a(Line({"UDP", "SR A", "1", "A", "SEND/RECEIVE", "SOCKET", portA, portB, "127.0.0.1"}),
              OneShotSendProgram(), {Db30()});
    const auto why = [&] {
        return "A: " + Hex(a.Status()) + "\n" + a.host->Output() + "B: " + Hex(b.Status()) + "\n" + b.host->Output();
    };
    b.Start();
    a.Start(false);
    ASSERT_TRUE(WaitFor([&] { return SendReady(a); }, 20000ms)) << why();
    StatusSession statusA(a);
    StatusSession statusB(b);
    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("udp dst port " + portB);
        ASSERT_TRUE(capture->Started());
    }
    for (uint8_t seed : {7, 70}) {
        std::vector<uint8_t> data(100);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + i);
        a.View().Write(kBitMemory + 300, data);
        a.View().SetBitMemoryByte(6, 1);
        ASSERT_TRUE(WaitFor([&] { return b.View().DbData(20) == std::optional(data); }, 20000ms)) << why();
        ASSERT_TRUE(WaitFor([&] { return a.Status()[0] == 0x00 && (a.Status()[1] & 0x0F) == 0x04; }, 10000ms))
            << why();
    }
    EXPECT_EQ(statusA.Counted(2), 2);
    EXPECT_EQ(statusA.Polls(1), std::vector<int>{0});
    EXPECT_EQ(statusB.Counted(2), 2);
    EXPECT_EQ(statusB.Polls(1), std::vector<int>{0});
    if (capture) {
        capture->Stop();
        EXPECT_EQ(capture->Packets("udp", {"udp.length"}), (std::vector<std::string>{"108", "108"}));
    }
    for (Station* s : {&a, &b}) {
        s->host->Send("quit");
        EXPECT_EQ(s->host->Wait(10000), 0) << s->host->Output();
    }
}

// --- S7 connections -------------------------------------------------------------------------

// OB 1 of a station that only serves: MW 0 := 1000, which Station::Start waits for.
std::vector<uint8_t> ServingProgram() {
    using namespace mc7;
    Mc7Encoder c;
    c.L16(0x00, 1000).T(MW(0));
    return c.BE().Code();
}

// DB 10 holds 3 i + 0x10.
std::vector<uint8_t> Db10Bytes() {
    std::vector<uint8_t> out(16);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(3 * i + 0x10);
    return out;
}
FixtureBlock Db10() { return {BLOCK_DB, 10, DbBuilder(10).Data(Db10Bytes()).Build()}; }

// A raw partner's socket on the namespace's loopback.
int RawConnect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool RawSend(int fd, const std::vector<uint8_t>& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// `n` bytes within `limit`; fewer when the far end went first.
std::vector<uint8_t> RawRead(int fd, size_t n, std::chrono::milliseconds limit = 10000ms) {
    std::vector<uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        uint8_t b[4096];
        const ssize_t got = ::recv(fd, b, std::min(sizeof b, n - out.size()), 0);
        if (got <= 0) break;
        out.insert(out.end(), b, b + got);
    }
    return out;
}

// What a read sees once the far end went: 0 orderly, else errno (data is dropped).
int RawEnd(int fd, std::chrono::milliseconds limit = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        uint8_t b[4096];
        const ssize_t got = ::recv(fd, b, sizeof b, 0);
        if (got == 0) return 0;
        if (got < 0) return errno;
    }
    return -1;
}

// Calls a passive RFC 1006 line whose TSAPs are SR1 (local) and SR2
// (remote) through the listener at `port`: the socket once confirmed, else -1.
int IsoCall(uint16_t port) {
    const int fd = RawConnect(port);
    if (fd < 0) return -1;
    const std::vector<uint8_t> cr{0x03, 0x00, 0x00, 0x18, 0x13, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0,
                                  0x01, 0x09, 0xC1, 0x03, 'S',  'R',  '2',  0xC2, 0x03, 'S',  'R',  '1'};
    if (RawSend(fd, cr)) {
        const std::vector<uint8_t> head = RawRead(fd, 6, 5000ms);
        if (head.size() == 6 && head[5] == 0xD0 && RawRead(fd, head[3] - 6u, 5000ms).size() == head[3] - 6u) return fd;
    }
    ::close(fd);
    return -1;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> DtOf(const std::vector<uint8_t>& payload) {
    return Cat({{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
                 0x02, 0xF0, 0x80},
                payload});
}

const std::vector<uint8_t> kS7Setup{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                                    0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0xC0};
const std::vector<uint8_t> kS7SetupAnswer{0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                                          0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0};
// Read DB 10 bytes 0-3, and the answer it gets (DB 10 holds 3 i + 0x10).
const std::vector<uint8_t> kReadDb10{0x32, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01,
                                     0x12, 0x0A, 0x10, 0x02, 0x00, 0x04, 0x00, 0x0A, 0x84, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kReadDb10Answer{0x32, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x08, 0x00,
                                           0x00, 0x04, 0x01, 0xFF, 0x04, 0x00, 0x20, 0x10, 0x13, 0x16, 0x19};

std::filesystem::path NodeModules() { return std::filesystem::path(VANRIX_S7_PEERS_DIR) / "node_modules"; }

// A passive RFC 1006 S7 line (Local ID 1, TSAPs 0301 local, 0300 remote)
// and node-snap7 with those TSAPs as the HMI: PDU 480, DB read and write,
// the block list and SZL 0x0011; id 1 counts two per PDU; the five
// sessions stay free; a second client on the line gets no confirm.
TEST_F(ConnEndToEnd, AnHmiReachesTheServerThroughAConfiguredS7Connection) {
    if (!std::filesystem::exists(NodeModules() / "node-snap7/build/Release/node_snap7.node")) {
        GTEST_SKIP() << "node-snap7 is not built in " << NodeModules().string() << " (scripts/test.sh installs it)";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    Station s(Line({"TCP", "S7 HMI", "1", "P", "S7 Verbindung", "RFC1006", "x0301", "x0300", "127.0.0.1"}),
              ServingProgram(), {Db10()});
    s.env["VANRIX_S7_PORT"] = "102";
    s.Start(false);
    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp port 102");
        ASSERT_TRUE(capture->Started());
    }
    StatusSession status(s);
    std::vector<int> counts{status.FirstLine()};
    TempDir go;
    const std::string command = "NODE_PATH='" + NodeModules().string() + "' timeout 120 node '" VANRIX_S7_LINE_PEER
                                "' 102 '" + go.path().string() + "' 2>&1";
    FILE* peer = ::popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(NextLine(peer), "CONNECTED 480") << s.host->Output();
    counts.push_back(status.FirstLine());
    for (int k = 1; k <= 2; ++k) {
        std::ofstream(go.path() / ("read" + std::to_string(k))) << "";
        EXPECT_EQ(NextLine(peer), "READ 10131619");
        counts.push_back(status.FirstLine());
    }
    // Each poll takes the count since the last: none without a link, then
    // two per PDU served and answered (the setup communication too).
    EXPECT_EQ(counts, (std::vector<int>{-1, 2, 2, 2}));
    std::ofstream(go.path() / "rest") << "";
    EXPECT_EQ(NextLine(peer), "WROTE a1b2c3d4");
    const std::string blocks = NextLine(peer);
    EXPECT_EQ(blocks.rfind("BLOCKS OB=1 DB=", 0), 0u) << blocks;
    EXPECT_NE(blocks, "BLOCKS OB=1 DB=0");
    const std::string szl = NextLine(peer);
    EXPECT_EQ(szl.rfind("SZL ", 0), 0u) << szl;
    EXPECT_EQ(NextLine(peer), "SESSIONS 5");
    EXPECT_EQ(NextLine(peer), "SECOND refused");
    std::string rest;
    for (std::string l = NextLine(peer); !l.empty(); l = NextLine(peer)) rest += l + "\n";
    EXPECT_EQ(WEXITSTATUS(::pclose(peer)), 0) << rest;
    std::vector<uint8_t> db10 = Db10Bytes();
    std::copy_n(std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4}.begin(), 4, db10.begin() + 4);
    EXPECT_EQ(s.View().DbData(10), std::optional(db10));
    if (capture) {
        capture->Stop();
        EXPECT_GE(capture->Packets("s7comm", {"frame.number"}).size(), 10u);
        EXPECT_EQ(capture->Packets("_ws.malformed || s7comm && _ws.expert.severity >= \"error\"", {"frame.number"}),
                  std::vector<std::string>{});
    }
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
}

// A raw client on a passive TCP S7 line gets the setup answer and the
// answer to a read sent byte by byte; an active RFC 1006 S7 line reaches a
// raw partner listening on port 102 (the station's own listener is
// elsewhere) with source reference 44 31, and the partner's reads are
// answered.
TEST_F(ConnEndToEnd, RawPartnersOnATcpS7LineAndAnActiveRfc1006S7Line) {
    const uint16_t tcpLine = static_cast<uint16_t>(FreePort());
    const int partner = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        const int on = 1;
        ::setsockopt(partner, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(102);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(partner, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(partner, 4), 0);
    }
    Station s(Line({"TCP", "S7 TCP", "1", "P", "S7 Verbindung", "SOCKET", std::to_string(tcpLine), "0", "127.0.0.1"}),
              ServingProgram(), {Db10()});
    s.Lines({Line({"TCP", "S7 TCP", "1", "P", "S7 Verbindung", "SOCKET", std::to_string(tcpLine), "0", "127.0.0.1"}),
             Line({"TCP", "S7 ACT", "3", "A", "S7 Verbindung", "RFC1006", "x0301", "x0300", "127.0.0.1"})});
    s.env["VANRIX_S7_PORT"] = std::to_string(FreePort());
    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp");
        ASSERT_TRUE(capture->Started());
    }
    s.Start(false);

    ASSERT_TRUE(Accepts(tcpLine, 20s)) << s.host->Output();
    const int raw = RawConnect(tcpLine);
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(RawSend(raw, kS7Setup));
    EXPECT_EQ(RawRead(raw, 20), kS7SetupAnswer);
    for (uint8_t b : kReadDb10) {
        ASSERT_TRUE(RawSend(raw, {b}));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(RawRead(raw, kReadDb10Answer.size()), kReadDb10Answer);
    ::close(raw);

    pollfd p{partner, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 20000), 1) << s.host->Output();
    const int fd = ::accept4(partner, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::vector<uint8_t> head = RawRead(fd, 4);
    ASSERT_EQ(head.size(), 4u);
    const std::vector<uint8_t> cr = Cat({head, RawRead(fd, (head[2] << 8 | head[3]) - 4u)});
    ASSERT_GE(cr.size(), 10u);
    EXPECT_EQ(cr[5], 0xE0);
    EXPECT_EQ(cr[8], 0x44);
    EXPECT_EQ(cr[9], 0x31);
    ASSERT_TRUE(RawSend(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x44, 0x31, 0x00, 0x02, 0x00}));
    ASSERT_TRUE(RawSend(fd, DtOf(kS7Setup)));
    EXPECT_EQ(RawRead(fd, 27), DtOf(kS7SetupAnswer));
    ASSERT_TRUE(RawSend(fd, DtOf(kReadDb10)));
    EXPECT_EQ(RawRead(fd, 7 + kReadDb10Answer.size()), DtOf(kReadDb10Answer));
    ::close(fd);
    ::close(partner);

    if (capture) {
        capture->Stop();
        const std::vector<std::string> requests = capture->Packets("cotp.type == 0x0e", {"cotp.srcref"});
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.front(), "0x4431");
    }
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
}

// Hostile partners on a TCP S7 line and a TCP PUT/GET line: each bad
// stream ends its own link only, and a well-behaved partner on the S7
// line is served throughout.
TEST_F(ConnEndToEnd, BadInputEndsOnlyItsOwnLink) {
    const uint16_t s7Line = static_cast<uint16_t>(FreePort());
    const uint16_t putGetLine = static_cast<uint16_t>(FreePort());
    const uint16_t goodLine = static_cast<uint16_t>(FreePort());
    Station s(Line({"TCP", "S7 TCP", "1", "P", "S7 Verbindung", "SOCKET", std::to_string(s7Line), "0", "127.0.0.1"}),
              ServingProgram(), {Db10()});
    s.Lines({Line({"TCP", "S7 TCP", "1", "P", "S7 Verbindung", "SOCKET", std::to_string(s7Line), "0", "127.0.0.1"}),
             Line({"TCP", "PG TCP", "3", "P", "PUT/GET S7", "SOCKET", std::to_string(putGetLine), "0", "127.0.0.1"}),
             Line({"TCP", "S7 GOOD", "5", "P", "S7 Verbindung", "SOCKET", std::to_string(goodLine), "0", "127.0.0.1"})});
    s.env["VANRIX_S7_PORT"] = std::to_string(FreePort());
    s.Start(false);
    for (uint16_t port : {s7Line, putGetLine, goodLine}) ASSERT_TRUE(Accepts(port, 20s)) << s.host->Output();
    // Accepts' probes took the lines' links: each is set up again first.
    std::this_thread::sleep_for(200ms);

    const int good = RawConnect(goodLine);
    ASSERT_GE(good, 0);
    ASSERT_TRUE(RawSend(good, kS7Setup));
    ASSERT_EQ(RawRead(good, 20), kS7SetupAnswer);
    const auto goodServed = [&] {
        return RawSend(good, kReadDb10) && RawRead(good, kReadDb10Answer.size()) == kReadDb10Answer;
    };
    // Type 17 frames: block A code, area, DB (little-endian), start, length; block B alike.
    const std::vector<uint8_t> readM{14, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Row {
        const char* name;
        uint16_t port;
        std::vector<uint8_t> bytes;
        bool staysUp;
    };
    const Row rows[] = {
        {"S7: first byte 0x33", s7Line, Cat({kS7Setup, {0x33, 0x01, 0x00, 0x00}}), false},
        {"S7: 481 bytes announced", s7Line, Cat({kS7Setup, {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xD7, 0x00, 0x00}}),
         false},
        {"S7: half a PDU", s7Line, Cat({kS7Setup, std::vector<uint8_t>(kReadDb10.begin(), kReadDb10.begin() + 15)}),
         false},
        {"PUT/GET: area 9", putGetLine, {14, 9, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"PUT/GET: a write to the end", putGetLine, {15, 2, 0, 0, 0, 0, 0, 4, 0, 1, 10, 0, 0, 0, 0xFF, 0xFF}, false},
        {"PUT/GET: an unsolicited answer", putGetLine,
         Cat({{0, 2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4}}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int fd = RawConnect(row.port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(RawSend(fd, row.bytes));
        if (row.staysUp) {
            ASSERT_TRUE(RawSend(fd, readM));
            EXPECT_EQ(RawRead(fd, 20).size(), 20u);
        } else {
            if (row.port == s7Line) {
                EXPECT_EQ(RawRead(fd, 20), kS7SetupAnswer);
            }
            EXPECT_EQ(RawEnd(fd), ECONNRESET);
        }
        ::close(fd);
        EXPECT_TRUE(goodServed());
    }
    ::close(good);
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
}

// --- A public RFC 1006 client as the partner ------------------------------------------------

std::vector<uint8_t> Pattern(size_t n, unsigned k, unsigned c) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(k * i + c);
    return out;
}

// --- PUT/GET between two runtimes -------------------------------------------------------------

// An ANY record of `count` bytes at `byte` of an area (0x83 M, 0x84 DB).
std::vector<uint8_t> AnyBytes(uint16_t count, uint16_t db, uint8_t area, uint16_t byte) {
    const uint32_t pointer = static_cast<uint32_t>(area) << 24 | static_cast<uint32_t>(byte) * 8u;
    return {0x10, 0x02, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(db), static_cast<uint8_t>(pointer >> 24), static_cast<uint8_t>(pointer >> 16),
            static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
}

// A GET or PUT instance on connection `id` with pair 1 only: ADDR_1 at 8,
// RD_1 or SD_1 at 48, the other ANYs NIL; outputs at 4 and 6.
FixtureBlock PutGetInstance(uint16_t number, uint16_t id, const std::vector<uint8_t>& addr1,
                            const std::vector<uint8_t>& local1) {
    std::vector<uint8_t> b(90, 0);
    b[2] = static_cast<uint8_t>(id >> 8);
    b[3] = static_cast<uint8_t>(id);
    for (size_t at = 8; at < 88; at += 10) b[at] = 0x10;
    std::copy(addr1.begin(), addr1.end(), b.begin() + 8);
    std::copy(local1.begin(), local1.end(), b.begin() + 48);
    b[89] = 1;
    return {BLOCK_DB, number, DbBuilder(number).Data(b).Build()};
}

struct PutGetCall {
    uint16_t instance;
    uint16_t sfb;    // 14 GET, 15 PUT
    uint16_t latch;  // MB where NDR/DONE (bit 0) and ERROR (bit 1) are latched
};

// OB 1 of A: MW 0 := 1000, then per call OPN DI + UC SFB, the outputs
// latched into their MB (the flags last one call only).
std::vector<uint8_t> PutGetProgram(const std::vector<PutGetCall>& calls) {
    using namespace mc7;
    Mc7Encoder c;
    c.L16(0x00, 1000).T(MW(0));
    for (const PutGetCall& k : calls) {
        c.OPN_DI(k.instance).UC_SFB(k.sfb);
        c.A(DIX(4, 0)).S(M(k.latch, 0));
        c.A(DIX(4, 1)).S(M(k.latch, 1));
    }
    return c.BE().Code();
}

// A's OB 1 runs GET and PUT over a TCP PUT/GET line (B passive on port
// 2000) and an RFC 1006 one (TSAPs, Device-ID 0: DBs counted in words both
// ways); nodes7 pulses each REQ and reads the latched outputs. GET of B's
// DB 10 bytes 0-9 and PUT of A's MB 0-9 into B's DB 12 end with NDR or DONE
// and equal bytes; GET of B's missing DB 99 ends with ERROR.
TEST_F(ConnEndToEnd, GetAndPutBetweenTwoRuntimesOverTcpAndRfc1006) {
    if (!std::filesystem::exists(NodeModules() / "nodes7")) {
        GTEST_SKIP() << "nodes7 is not installed in " << NodeModules().string() << " (scripts/test.sh installs it)";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::vector<uint8_t> db10{0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA};
    const std::vector<uint8_t> empty(10, 0);
    const std::vector<std::string> linesB{
        Line({"TCP", "PG TCP", "1", "P", "PUT/GET S7", "SOCKET", "2000", "0", "127.0.0.1"}),
        Line({"TCP", "PG RFC", "3", "P", "PUT/GET S7", "RFC1006", "x0302", "x0202", "127.0.0.1"})};
    const std::vector<std::string> linesA{
        Line({"TCP", "PG TCP", "1", "A", "PUT/GET S7", "SOCKET", "0", "2000", "127.0.0.1"}),
        Line({"TCP", "PG RFC", "3", "A", "PUT/GET S7", "RFC1006", "x0202", "x0302", "127.0.0.1"})};
    Station b(linesB[0], ServingProgram(),
              {{BLOCK_DB, 10, DbBuilder(10).Data(db10).Build()}, {BLOCK_DB, 12, DbBuilder(12).Data(empty).Build()}});
    b.Lines(linesB);
    b.env["VANRIX_S7_PORT"] = "102";
    // Per line: GET DB 10 into DB 11 or 13, PUT MB 0-9 into DB 12, GET DB 99.
    const std::vector<PutGetCall> calls{{21, 14, 60}, {22, 15, 61}, {23, 14, 62},
                                        {31, 14, 63}, {32, 15, 64}, {33, 14, 65}};
    std::vector<FixtureBlock> blocksA{{BLOCK_DB, 11, DbBuilder(11).Data(empty).Build()},
                                      {BLOCK_DB, 13, DbBuilder(13).Data(empty).Build()}};
    for (uint16_t id : {1, 3}) {
        const uint16_t base = id == 1 ? 20 : 30;
        blocksA.push_back(PutGetInstance(base + 1, id, AnyBytes(10, 10, 0x84, 0), AnyBytes(10, id == 1 ? 11 : 13, 0x84, 0)));
        blocksA.push_back(PutGetInstance(base + 2, id, AnyBytes(10, 12, 0x84, 0), AnyBytes(10, 0, 0x83, 0)));
        blocksA.push_back(PutGetInstance(base + 3, id, AnyBytes(10, 99, 0x84, 0), AnyBytes(10, id == 1 ? 11 : 13, 0x84, 0)));
    }
    Station a(linesA[0], PutGetProgram(calls), std::move(blocksA));
    a.Lines(linesA);
    const uint16_t s7PortA = static_cast<uint16_t>(FreePort());
    a.env["VANRIX_S7_PORT"] = std::to_string(s7PortA);
    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp port 102 or tcp port 2000");
        ASSERT_TRUE(capture->Started());
    }
    b.Start(false);
    a.Start(false);
    ASSERT_TRUE(Accepts(s7PortA, 20s)) << a.host->Output();
    const auto why = [&] { return "A:\n" + a.host->Output() + "B:\n" + b.host->Output(); };
    // The outputs latched for `call` once nodes7 pulsed its REQ (0: none within 20 s).
    const auto pulse = [&](const PutGetCall& call) {
        const auto [out, code] = RunCommand("NODE_PATH='" + NodeModules().string() + "' timeout 60 node '" VANRIX_PULSE_REQ
                                            "' " + std::to_string(s7PortA) + " " + std::to_string(call.instance) + " " +
                                            std::to_string(call.latch) + " 2>&1");
        EXPECT_EQ(code, 0) << out;
        const size_t at = out.find("OUTPUT ");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
    };
    for (int line = 0; line < 2; ++line) {
        SCOPED_TRACE(line == 0 ? "TCP" : "RFC 1006");
        const PutGetCall* k = &calls[static_cast<size_t>(3 * line)];
        const uint16_t into = line == 0 ? 11 : 13;
        // The first GET goes out once the line is linked.
        int got = 0;
        for (int attempt = 0; attempt < 20 && (got = pulse(k[0])) != 1; ++attempt) std::this_thread::sleep_for(500ms);
        EXPECT_EQ(got, 1) << why();
        EXPECT_EQ(a.View().DbData(into), std::optional(db10));
        const std::vector<uint8_t> sent = Pattern(8, 7, static_cast<unsigned>(0x40 + line));
        a.View().Write(kBitMemory + 2, sent);
        EXPECT_EQ(pulse(k[1]), 1) << why();
        EXPECT_EQ(b.View().DbData(12), std::optional(a.View().Read(kBitMemory, 10)));
        EXPECT_EQ(pulse(k[2]), 2) << why();
    }
    if (capture) {
        // The h1 dissector reads the RFC 1006 line's frames and finds none malformed.
        capture->Stop();
        EXPECT_GE(capture->Packets("h1 && cotp", {"h1.opcode"}).size(), 6u);
        EXPECT_EQ(capture->Packets("_ws.malformed || h1 && _ws.expert.severity >= \"error\"", {"frame.number"}),
                  std::vector<std::string>{});
    }
    for (Station* s : {&a, &b}) {
        s->host->Send("quit");
        EXPECT_EQ(s->host->Wait(10000), 0) << s->host->Output();
    }
}

// A passive RFC 1006 SEND/RECEIVE line, TSAPs 0102 and 0203, and the
// iso-on-tcp client: its 600- and 1000-byte messages arrive whole in a
// RECEIVE of 1000, the station's arrive whole in DTs of the size the offer
// allowed (a code-7 offer: 128 bytes; 1024: this side's 512).
TEST_F(ConnEndToEnd, SendReceiveWithTheIsoOnTcpClient) {
    const std::filesystem::path peers = std::filesystem::path(VANRIX_S7_PEERS_DIR) / "node_modules";
    if (!std::filesystem::exists(peers / "iso-on-tcp")) {
        GTEST_SKIP() << "iso-on-tcp is not installed in " << peers.string() << " (scripts/test.sh installs it)";
    }
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    using namespace mc7;
    Mc7Encoder c;
    CallSr(c, 2, 'R', 20, Mc7Encoder::AreaPointer(0x84, 0, 0), 1000, 5, 200, M(6, 0));
    // A trigger is cleared only once a cycle took it (its copy in MB 16):
    // one the test writes while the cycle runs waits for the next cycle.
    c.A(M(7, 0)).ASSIGN(M(16, 0)).A(M(7, 1)).ASSIGN(M(16, 1));
    CallSr(c, 1, 'S', 21, Mc7Encoder::AreaPointer(0x84, 0, 0), 600, 8, 204, M(16, 0));
    c.A(M(16, 0)).R(M(7, 0));
    CallSr(c, 1, 'S', 21, Mc7Encoder::AreaPointer(0x84, 0, 0), 1000, 9, 204, M(16, 1));
    c.A(M(16, 1)).R(M(7, 1));
    const std::vector<uint8_t> db21 = Pattern(1000, 13, 7);
    Station s(Line({"TCP", "SR N", "1", "P", "SEND/RECEIVE", "RFC1006", "x0203", "x0102", "127.0.0.1"}), c.BE().Code(),
              {{BLOCK_DB, 20, DbBuilder(20).Data(std::vector<uint8_t>(1000, 0)).Build()},
               {BLOCK_DB, 21, DbBuilder(21).Data(db21).Build()}});
    s.env["VANRIX_S7_PORT"] = "102";
    s.Start();
    const auto hex = [](const std::vector<uint8_t>& bytes, size_t n) {
        std::string out;
        char b[4];
        for (size_t i = 0; i < n; ++i) out += (std::snprintf(b, sizeof b, "%02x", bytes[i]), b);
        return out;
    };
    struct Offer {
        int tpdu;
        int confirmed;
    };
    for (const Offer offer : {Offer{128, 128}, Offer{1024, 512}}) {
        SCOPED_TRACE("TPDU offer " + std::to_string(offer.tpdu));
        TempDir go;
        const std::string command = "NODE_PATH='" + peers.string() + "' timeout 120 node '" VANRIX_ISO_ON_TCP_PEER
                                    "' 102 0102 0203 " + std::to_string(offer.tpdu) + " '" + go.path().string() +
                                    "' 2>&1";
        FILE* peer = ::popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(NextLine(peer), "CONNECTED " + std::to_string(offer.confirmed)) << s.host->Output();
        // The station's SENDs of 600 and 1000 bytes of DB 21.
        for (auto [bit, n] : {std::pair<uint8_t, size_t>{1, 600}, {2, 1000}}) {
            // Linked, and no SEND in hand: 8 or 4.
            ASSERT_TRUE(WaitFor(
                [&] {
                    const std::vector<uint8_t> w = s.View().Read(kBitMemory + 204, 2);
                    return w[0] == 0 && ((w[1] & 0x0F) == 0x08 || (w[1] & 0x0F) == 0x04);
                },
                20000ms))
                << Hex(s.View().Read(kBitMemory + 204, 4));
            s.View().SetBitMemoryByte(7, bit);
            std::string dts;
            for (size_t left = n; left > 0; left -= std::min<size_t>(left, offer.confirmed)) {
                dts += (dts.empty() ? "" : ",") + std::to_string(std::min<size_t>(left, offer.confirmed));
            }
            EXPECT_EQ(NextLine(peer), "RECEIVED " + std::to_string(n) + " " + hex(db21, n) + " DTS " + dts);
        }
        // The client's messages arrive whole, and a message of 600 bytes
        // ends the RECEIVE of 1000: the rest of DB 20 keeps its bytes.
        for (const auto& [step, length, k, c0] :
             {std::tuple<const char*, size_t, unsigned, unsigned>{"send600", 600, 5, 1}, {"send1000", 1000, 11, 3}}) {
            std::vector<uint8_t> want = s.View().DbData(20).value_or(std::vector<uint8_t>{});
            ASSERT_EQ(want.size(), 1000u);
            const std::vector<uint8_t> message = Pattern(length, k, c0);
            std::copy(message.begin(), message.end(), want.begin());
            std::ofstream(go.path() / step) << "";
            EXPECT_EQ(NextLine(peer), "SENT " + std::to_string(length));
            EXPECT_TRUE(WaitFor([&] { return s.View().DbData(20) == std::optional(want); }, 20000ms))
                << "MD 200 " << Hex(s.Status()) << "\n" << s.host->Output();
        }
        std::ofstream(go.path() / "done") << "";
        std::string rest;
        for (std::string l = NextLine(peer); !l.empty(); l = NextLine(peer)) rest += l + "\n";
        EXPECT_EQ(WEXITSTATUS(::pclose(peer)), 0) << rest;
        // The line takes the next client.
        ASSERT_TRUE(WaitFor([&] { return (s.View().Read(kBitMemory + 205, 1)[0] & 0x0F) == 0x0A; }, 20000ms))
            << Hex(s.View().Read(kBitMemory + 204, 4));
    }
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
}

// --- Partners that hold a line or leave it ------------------------------------------------

// The runtime's own limits: a FETCH/WRITE partner (Local ID 1) that sends
// half a header loses its link within 5 s, and the partner that waited
// meanwhile gets its FETCH answered. So does a partner of a passive RFC 1006
// SEND/RECEIVE line no RECEIVE is posted on (Local ID 7) that sends 9 of a
// DT's 19 bytes: a second partner is refused while it holds the line and
// served once its link has ended. On a passive SEND/RECEIVE line a partner
// connects and leaves at once: the line shows no link (-1) and takes the
// next one, whether the program never touches the line (Local ID 3) or
// keeps a RECEIVE waiting on it (Local ID 5, into DB 30).
TEST_F(ConnEndToEnd, PartnersThatHoldOrLeaveALineFreeIt) {
    const uint16_t fw = static_cast<uint16_t>(FreePort());
    const uint16_t untouched = static_cast<uint16_t>(FreePort());
    const uint16_t received = static_cast<uint16_t>(FreePort());
    const uint16_t s7 = static_cast<uint16_t>(FreePort());
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    Mc7Encoder program;
    CallSr(program, 6, 'R', 30, p(0x84, 0), 100, 8, 210, std::nullopt);
    const std::string fwLine = Line({"TCP", "FW", "1", "P", "Fetch/Write S7", "SOCKET", std::to_string(fw), "0", "127.0.0.1"});
    Station s(fwLine, program.BE().Code(), {Db30()});
    s.Lines({fwLine,
             Line({"TCP", "SR IDLE", "3", "P", "SEND/RECEIVE", "SOCKET", std::to_string(untouched), "0", "127.0.0.1"}),
             Line({"TCP", "SR RCV", "5", "P", "SEND/RECEIVE", "SOCKET", std::to_string(received), "0", "127.0.0.1"}),
             Line({"TCP", "SR RFC", "7", "P", "SEND/RECEIVE", "RFC1006", "\"SR1", "\"SR2", "127.0.0.1"})});
    s.env["VANRIX_S7_PORT"] = std::to_string(s7);
    s.Start(false);
    ASSERT_TRUE(Accepts(fw, 20s)) << s.host->Output();

    // A TPKT header and 5 of the 19 bytes it announces.
    int tpduHolder = -1;
    ASSERT_TRUE(WaitFor([&] { return (tpduHolder = IsoCall(s7)) >= 0; }, 20000ms)) << s.host->Output();
    ASSERT_TRUE(RawSend(tpduHolder, {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 0x11, 0x11}));
    const auto tpduBegun = std::chrono::steady_clock::now();
    EXPECT_EQ(IsoCall(s7), -1) << "a second partner while the first holds the line";

    // FETCH M 0, 4 bytes, in the S7 flavour.
    const std::vector<uint8_t> fetch{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 2, 0, 0, 0, 0, 4, 0xFF, 0x02};
    int holder = -1;
    // Accepts' probe may still hold the line a moment.
    ASSERT_TRUE(WaitFor([&] { return (holder = RawConnect(fw)) >= 0; }, 10000ms));
    ASSERT_TRUE(RawSend(holder, std::vector<uint8_t>(fetch.begin(), fetch.begin() + 8)));
    const auto begun = std::chrono::steady_clock::now();
    const int waiting = RawConnect(fw);
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(RawSend(waiting, fetch));
    EXPECT_EQ(RawEnd(holder, 15000ms), ECONNRESET);
    const auto held = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(held, 4500ms);
    EXPECT_LE(held, 15000ms);
    EXPECT_EQ(RawRead(waiting, 20, 15000ms).size(), 20u) << s.host->Output();
    ::close(holder);
    ::close(waiting);
    EXPECT_EQ(RawEnd(tpduHolder, 15000ms), ECONNRESET);
    EXPECT_LE(std::chrono::steady_clock::now() - tpduBegun, 15000ms);
    ::close(tpduHolder);
    int served = -1;
    EXPECT_TRUE(WaitFor([&] { return (served = IsoCall(s7)) >= 0; }, 10000ms)) << s.host->Output();
    if (served >= 0) ::close(served);

    StatusSession status(s);
    for (const auto& [id, port] : {std::pair<int, uint16_t>{3, untouched}, {5, received}}) {
        SCOPED_TRACE(id);
        const int leaving = RawConnect(port);
        ASSERT_GE(leaving, 0);
        EXPECT_EQ(status.Reaches(0, id), 0);
        ::close(leaving);
        EXPECT_EQ(status.Reaches(-1, id), -1) << s.host->Output();
        const int next = RawConnect(port);
        ASSERT_GE(next, 0);
        EXPECT_EQ(status.Reaches(0, id), 0);
        if (id == 5) {
            const std::vector<uint8_t> data = Pattern(100, 3, 1);
            ASSERT_TRUE(RawSend(next, data));
            EXPECT_TRUE(WaitFor([&] { return s.View().DbData(30) == std::optional(data); }, 20000ms)) << s.host->Output();
        }
        ::close(next);
    }
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
    while (s.host->ReadLine(1000)) {
    }
    // Logged once, with the partner's address.
    const std::string log = s.host->Output();
    for (const std::string late : {"Connection 1: a request begun and not completed in time from 127.0.0.1:",
                                   "Connection 7: a TPDU begun and not completed in time from 127.0.0.1:"}) {
        const size_t at = log.find(late);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(late, at + 1), std::string::npos) << log;
    }
}

// A GET and a PUT started on one id in one cycle, on a TCP PUT/GET line of
// the station to its own passive one (Local IDs 1 and 3): the GET of DB 10
// into DB 11 is posted, the PUT of MB 0-9 into DB 12 is refused as pending
// (STATUS 11) and never sent. The GET ends with NDR; the PUT shows neither
// DONE nor ERROR afterwards, and DB 12 stays as it was.
TEST_F(ConnEndToEnd, APutRefusedAsPendingNeverShowsDone) {
    using namespace mc7;
    const std::string port = std::to_string(FreePort());
    const std::vector<uint8_t> empty(10, 0);
    Mc7Encoder c;
    // MW 0 := 1000 shows the station's start that OB 1 ran.
    c.L16(0x00, 1000).T(MW(0));
    c.A(M(6, 0)).ASSIGN(M(16, 0));
    for (const auto& [instance, sfb, latch] : {std::tuple<uint16_t, uint16_t, uint16_t>{21, 14, 60}, {22, 15, 61}}) {
        c.OPN_DI(instance).A(M(16, 0)).ASSIGN(DIX(0, 0)).UC_SFB(sfb);
        c.A(DIX(4, 0)).S(M(latch, 0));
        c.A(DIX(4, 1)).S(M(latch, 1));
        // STATUS 11 latched in bit 2.
        c.L(DIW(6)).L16(0x00, 11).CMP_I(Mc7Encoder::Cmp::EQ).S(M(latch, 2));
    }
    c.A(M(16, 0)).R(M(6, 0));
    const std::string active = Line({"TCP", "PG A", "1", "A", "PUT/GET S7", "SOCKET", "0", port, "127.0.0.1"});
    Station s(active, c.BE().Code(),
              {Db10(), {BLOCK_DB, 11, DbBuilder(11).Data(empty).Build()}, {BLOCK_DB, 12, DbBuilder(12).Data(empty).Build()},
               PutGetInstance(21, 1, AnyBytes(10, 10, 0x84, 0), AnyBytes(10, 11, 0x84, 0)),
               PutGetInstance(22, 1, AnyBytes(10, 12, 0x84, 0), AnyBytes(10, 0, 0x83, 0))});
    s.Lines({active, Line({"TCP", "PG B", "3", "P", "PUT/GET S7", "SOCKET", port, "0", "127.0.0.1"})});
    s.env["VANRIX_S7_PORT"] = std::to_string(FreePort());
    s.Start(false);
    {
        StatusSession status(s);
        ASSERT_EQ(status.Reaches(0, 1), 0) << s.host->Output();
    }
    s.View().SetBitMemoryByte(6, 1);
    const auto latched = [&](uint16_t latch) { return s.View().BitMemoryByte(latch); };
    ASSERT_TRUE(WaitFor([&] { return (latched(60) & 0x03) != 0; }, 20000ms)) << s.host->Output();
    EXPECT_EQ(latched(60) & 0x03, 0x01) << "the GET: NDR";
    const std::vector<uint8_t> db10 = Db10Bytes();
    EXPECT_EQ(s.View().DbData(11), std::optional(std::vector<uint8_t>(db10.begin(), db10.begin() + 10)));
    // Cycles after the GET's end: the PUT had STATUS 11 and nothing more.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(latched(61), 0x04) << "the PUT: STATUS 11, never DONE or ERROR";
    EXPECT_EQ(s.View().DbData(12), std::optional(empty));
    s.host->Send("quit");
    EXPECT_EQ(s.host->Wait(10000), 0) << s.host->Output();
}

}  // namespace
}  // namespace vanrix::testing
