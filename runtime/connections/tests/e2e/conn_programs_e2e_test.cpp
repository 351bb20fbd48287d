// The configured connections end to end, driven by the stations' own
// programs: a re-download on port 7777 while a line is linked, a FETCH/WRITE
// pair over RFC 1006 with SFC 246, the consistency waits a partner's FETCH
// meets, USEND and URCV between two runtimes, and the DTs of a SEND as
// tshark sees them. Each test process runs in a network namespace of its
// own, so RFC 1006 lines meet their partner on port 102.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
using Bytes = std::vector<uint8_t>;
using Results = std::map<std::string, std::string>;

constexpr uint32_t kBitMemory = 0xC20000;

std::string Hex(const Bytes& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) s += (std::snprintf(b, sizeof b, "%02X", v), b);
    return s;
}

Bytes Pattern(size_t n, unsigned k, unsigned c) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(k * i + c);
    return out;
}

// A TCP line of the station file: protocol, name, Local ID, A/P, kind,
// transport, local and remote port or TSAP, address; time, blocking mode,
// Nagle, keep-alive, retries, retry time and delayed ACK as 0; Device-ID.
std::string Line(const std::vector<std::string>& fields, const std::string& deviceId = "") {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    for (int k = 0; k < 7; ++k) s += "0\x7F";
    return s + deviceId + '\x7F';
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int ConnectTo(uint16_t port, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
        ::close(fd);
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(20ms);
    }
}

// Reads exactly `n` bytes within `ms`; fewer when the link ends or the time
// runs out.
Bytes ReadWithin(int fd, size_t n, int ms) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        uint8_t chunk[4096];
        const ssize_t got = ::recv(fd, chunk, std::min(sizeof chunk, n - out.size()), 0);
        if (got <= 0) break;
        out.insert(out.end(), chunk, chunk + got);
    }
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += (s.empty() ? "" : ",") + l;
    return s;
}

// The default parameters with a 60 s cycle watchdog: a cycle starved on a
// loaded machine must not end in STOP, since the programs' calls are the
// subject here, not the cycle monitoring (a stopped program freezes its
// status words).
std::vector<std::string> LoadTolerantParameters() {
    std::vector<std::string> lines = DefaultParameterLines();
    std::replace(lines.begin(), lines.end(), std::string("WD 500"), std::string("WD 60000"));
    return lines;
}

// One runtime: its data directory with the image file and a station file of
// the lines given, and the host once started. Every program here writes
// MW 0 = 1000 first, so MB 0 = 3 shows that OB 1 ran.
struct Station {
    TempDir dir;
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<HostProcess> host;

    Station(const std::vector<std::string>& lines, std::vector<uint8_t> ob1, std::vector<FixtureBlock> blocks,
            std::vector<std::string> parameters = LoadTolerantParameters()) {
        std::string station = "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=" + std::to_string(lines.size()) +
                              "\r\n[TCP-Connections]\r\n";
        for (size_t k = 0; k < lines.size(); ++k) station += "C" + std::to_string(k + 1) + "=" + lines[k] + "\r\n";
        std::ofstream(dir.path() / kStationFileName, std::ios::binary) << station;
        ImageFixture fixture;
        fixture.ob1Code.clear();
        fixture.parameterLines = std::move(parameters);
        blocks.push_back({BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(std::move(ob1)).LocalDataSize(60).Build()});
        fixture.extraBlocks = std::move(blocks);
        WriteImageFile(dir.path(), fixture);
    }
    void Start() {
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    Bytes M(uint16_t byte, uint32_t n) const { return View().Read(kBitMemory + byte, n); }
    // The job state of a status word at MD `at`: 16#AA, 8, 4, 16#68 ...
    int JobState(uint16_t at) const {
        const Bytes w = M(at, 2);
        return (w[0] << 4) | (w[1] & 0x0F);
    }
    void Quit() {
        host->Send("quit");
        EXPECT_EQ(host->Wait(20000), 0) << host->Output();
    }
};

FixtureBlock Db(uint16_t n, Bytes data) { return {BLOCK_DB, n, DbBuilder(n).Data(std::move(data)).Build()}; }

// --- Program pieces ----------------------------------------------------------------------------

uint32_t P(uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); }

// An ANY of `count` bytes at `pointer` (in DB `db`) into L `at`.
void AnyInL(Mc7Encoder& c, uint16_t at, uint16_t count, uint16_t db, uint32_t pointer) {
    using namespace mc7;
    c.L32(0x06, 0x10020000u | count).T(LD(at)).L16(0x00, db).T(LW(static_cast<uint16_t>(at + 4)));
    c.L32(0x06, pointer).T(LD(static_cast<uint16_t>(at + 6)));
}

// Interface 1000, the job and the letter in MW 0, MW 2 and MB 4.
void JobHead(Mc7Encoder& c, uint16_t job, char letter) {
    using namespace mc7;
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, job).T(MW(2)).L8(static_cast<uint8_t>(letter)).T(MB(4));
}

// SFC 244 for `count` bytes at `pointer` (DB `db`); result MB `result`,
// status word MD `status`; started while `trigger` is set (none: always).
void CallSr(Mc7Encoder& c, uint16_t job, char letter, uint16_t db, uint32_t pointer, uint16_t count, uint16_t result,
            uint16_t status, const std::optional<mc7::Operand>& trigger) {
    using namespace mc7;
    JobHead(c, job, letter);
    AnyInL(c, 20, count, db, pointer);
    AnyInL(c, 30, 4, 0, P(0x83, status));
    if (trigger) c.A(*trigger);
    else c.SET();
    c.CALL_SFC(244, Mc7Encoder::ParamList()
                        .Pointer(P(0x83, 0))
                        .Pointer(P(0x83, 2))
                        .Pointer(P(0x83, 4))
                        .Pointer(P(0x87, 20))
                        .Pointer(P(0x83, result))
                        .Pointer(P(0x87, 30)));
}

// A one-shot job on a trigger the test sets: the call starts on the copy
// in L 59.`k` taken before it, and only a trigger seen is cleared, so one
// set while the call runs is never lost.
template <typename Call>
void OneShot(Mc7Encoder& c, const mc7::Operand& trigger, uint8_t k, Call call) {
    using namespace mc7;
    c.A(trigger).ASSIGN(L(59, k));
    call(L(59, k));
    c.A(L(59, k)).R(trigger);
}

// SFC 246 of `count` bytes from DB `source` to DB `destination` (both from
// byte 0): 'W' writes the own source to the partner, 'F' fetches the
// partner's source; result MB 5, status word MD 200.
void CallRw(Mc7Encoder& c, char letter, uint16_t source, uint16_t destination, uint16_t count,
            const mc7::Operand& trigger) {
    using namespace mc7;
    JobHead(c, 1, letter);
    AnyInL(c, 20, count, source, P(0x84, 0));
    AnyInL(c, 30, count, destination, P(0x84, 0));
    AnyInL(c, 40, 4, 0, P(0x83, 200));
    c.A(trigger);
    c.CALL_SFC(246, Mc7Encoder::ParamList()
                        .Pointer(P(0x83, 0))
                        .Pointer(P(0x83, 2))
                        .Pointer(P(0x83, 4))
                        .Pointer(P(0x87, 20))
                        .Pointer(P(0x87, 30))
                        .Pointer(P(0x83, 5))
                        .Pointer(P(0x87, 40)));
}

Bytes AnyRecord(uint16_t count, uint16_t db, uint32_t pointer) {
    Bytes r{0x10, 0x02, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count),
            static_cast<uint8_t>(db >> 8), static_cast<uint8_t>(db)};
    for (int shift : {24, 16, 8, 0}) r.push_back(static_cast<uint8_t>(pointer >> shift));
    return r;
}

// The instance of a USEND or URCV: ID, the first area, three areas unused.
FixtureBlock Instance(uint16_t n, uint16_t id, const Bytes& area1) {
    Bytes b(54, 0);
    b[2] = static_cast<uint8_t>(id >> 8);
    b[3] = static_cast<uint8_t>(id);
    std::copy(area1.begin(), area1.end(), b.begin() + 12);
    for (size_t at : {22u, 32u, 42u}) b[at] = 0x10;
    return Db(n, std::move(b));
}

// SFB `sfb` on instance DB `di`, REQ (EN_R) from M `req`, cleared after the
// call when `oneShot` and seen; DONE/NDR, ERROR and STATUS go to MD `out`.
void CallBlock(Mc7Encoder& c, uint16_t sfb, uint16_t di, const mc7::Operand& req, bool oneShot, uint16_t out) {
    using namespace mc7;
    c.OPN_DI(di).A(req).ASSIGN(DIX(0, 0));
    c.LAR2_P(P(0x84, 0)).CLR().UC_SFB(sfb);
    c.OPN_DI(di).L(DID(8)).T(MD(out));
    if (oneShot) c.A(DIX(0, 0)).R(req);
}

class ConnPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = EnterNetworkNamespace(); !why.empty()) GTEST_SKIP() << why;
        if (std::system("python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    }
};

// --- Re-download ------------------------------------------------------------------------------

// The station's own file downloaded again on port 7777 while its passive
// TCP line is linked and a RECEIVE waits on it: the S7 server confirms a
// CR meanwhile within 1 s, the old link ends with a reset, the same ids are
// listed again within 2 s and the waiting RECEIVE takes the next partner's
// data.
TEST_F(ConnPrograms, ReDownloadWhileLinkedAndReceiving) {
    const uint16_t port = static_cast<uint16_t>(FreePort());
    using namespace mc7;
    Mc7Encoder c;
    CallSr(c, 2, 'R', 20, P(0x84, 0), 100, 5, 200, std::nullopt);
    Station s({Line({"TCP", "SR P", "1", "P", "SEND/RECEIVE", "SOCKET", std::to_string(port), "0", "127.0.0.1"}),
               Line({"TCP", "SR RFC", "3", "P", "SEND/RECEIVE", "RFC1006", "\"SR3", "x0103", "127.0.0.1"})},
              c.BE().Code(), {Db(20, Bytes(100, 0))});
    s.env["VANRIX_S7_PORT"] = "102";
    s.Start();
    const std::string command = "timeout 120 python3 '" VANRIX_REDOWNLOAD_PEER "' '" VANRIX_MAINTENANCE_CLIENT_DIR
                                "' " + s.env.at("VANRIX_MAINT_PORT") + " '" +
                                (s.dir.path() / kStationFileName).string() + "' " + std::to_string(port) + " 102 2>&1";
    const auto [out, code] = RunCommand(command);
    ASSERT_EQ(code, 0) << out << s.host->Output();
    const Results r = ResultLines(out);
    EXPECT_EQ(r.count("download") ? r.at("download") : "", "0") << out;
    // Both lines (kind 11, their odd id) besides the S7 server's sessions.
    const std::string ids = (r.count("ids") ? r.at("ids") : "") + " ";
    for (const char* id : {"11/1 ", "11/3 ", "10/225 "}) EXPECT_NE(ids.find(id), std::string::npos) << ids;
    ASSERT_TRUE(r.count("cc_ms") && r.count("ids_back_ms")) << out;
    EXPECT_GE(std::stod(r.at("cc_ms")), 0.0) << "a CC";
    EXPECT_LT(std::stod(r.at("cc_ms")), 1000.0);
    EXPECT_EQ(r.count("old_link") ? r.at("old_link") : "", "reset");
    ASSERT_NE(r.at("ids_back_ms"), "never") << out;
    EXPECT_LT(std::stod(r.at("ids_back_ms")), 2000.0);
    EXPECT_TRUE(WaitFor([&] { return s.View().DbData(20) == std::optional(Pattern(100, 1, 40)); }, 20000ms))
        << Hex(s.M(200, 4)) << "\n" << s.host->Output();
    s.Quit();
}

// --- FETCH/WRITE between two runtimes ---------------------------------------------------------

// A active and B passive on type-16 lines: SFC 246 W, then F, end in state 4
// with equal data; once node-snap7 deleted B's DB 10 a WRITE ends in 16#68;
// while both write 1000 bytes in a loop every message is one h1 frame.
TEST_F(ConnPrograms, FetchWritePairOverRfc1006) {
    const std::filesystem::path peers = std::filesystem::path(VANRIX_S7_PEERS_DIR) / "node_modules";
    if (!std::filesystem::exists(peers / "node-snap7/build/Release/node_snap7.node")) {
        GTEST_SKIP() << "node-snap7 is not built in " << peers.string() << " (scripts/test.sh installs it)";
    }
    using namespace mc7;
    const auto program = [](bool active) {
        Mc7Encoder c;
        if (active) {
            OneShot(c, M(6, 0), 0, [&](const Operand& t) { CallRw(c, 'W', 11, 10, 100, t); });
            OneShot(c, M(6, 1), 1, [&](const Operand& t) { CallRw(c, 'F', 10, 12, 100, t); });
        }
        CallRw(c, 'W', 13, 14, 1000, M(6, 2));
        return c.BE().Code();
    };
    const Bytes db11 = Pattern(100, 3, 1);
    const Bytes db13a = Pattern(1000, 7, 2);
    const Bytes db13b = Pattern(1000, 11, 5);
    const std::vector<std::string> parameters = LoadTolerantParameters();
    Station b({Line({"TCP", "FW B", "1", "P", "Fetch/Write S7", "RFC1006", "\"FW1", "x0102", "127.0.0.1"})},
              program(false), {Db(10, Bytes(100, 0)), Db(13, db13b), Db(14, Bytes(1000, 0))}, parameters);
    Station a({Line({"TCP", "FW A", "1", "A", "Fetch/Write S7", "RFC1006", "x0102", "\"FW1", "127.0.0.1"})},
              program(true), {Db(11, db11), Db(12, Bytes(100, 0)), Db(13, db13a), Db(14, Bytes(1000, 0))},
              parameters);
    b.env["VANRIX_S7_PORT"] = "102";
    b.Start();
    a.Start();
    const auto why = [&] {
        return "A: state " + std::to_string(a.View().OperatingState()) + " MD 200 " + Hex(a.M(200, 4)) + " MB 5 " +
               Hex(a.M(5, 1)) + "\n" + a.host->Output() + "B: state " + std::to_string(b.View().OperatingState()) +
               " MD 200 " + Hex(b.M(200, 4)) + "\n" + b.host->Output();
    };
    // Linked: the requester's id is ready.
    ASSERT_TRUE(WaitFor([&] { return a.JobState(200) == 8; }, 20000ms)) << why();

    a.View().SetBitMemoryByte(6, 0x01);
    ASSERT_TRUE(WaitFor([&] { return b.View().DbData(10) == std::optional(db11); }, 20000ms)) << why();
    EXPECT_TRUE(WaitFor([&] { return a.JobState(200) == 4; }, 10000ms)) << why();
    a.View().SetBitMemoryByte(6, 0x02);
    ASSERT_TRUE(WaitFor([&] { return a.View().DbData(12) == std::optional(db11); }, 20000ms)) << why();
    EXPECT_TRUE(WaitFor([&] { return a.JobState(200) == 4; }, 10000ms)) << why();

    const auto [deleted, code] =
        RunCommand("NODE_PATH='" + peers.string() + "' timeout 60 node '" VANRIX_SNAP7_DELETE_DB "' 102 10 2>&1");
    ASSERT_EQ(deleted, "DELETED\n") << code << "\n" << why();
    a.View().SetBitMemoryByte(6, 0x01);
    EXPECT_TRUE(WaitFor([&] { return a.JobState(200) == 0x68; }, 20000ms)) << why();

    std::optional<Capture> capture;
    if (HaveTshark()) {
        capture.emplace("tcp port 102");
        ASSERT_TRUE(capture->Started());
    }
    for (Station* s : {&a, &b}) s->View().SetBitMemoryByte(6, 0x04);
    // Both sides write and answer while the other writes.
    ASSERT_TRUE(WaitFor([&] { return a.View().DbData(14) == std::optional(db13b); }, 20000ms)) << why();
    ASSERT_TRUE(WaitFor([&] { return b.View().DbData(14) == std::optional(db13a); }, 20000ms)) << why();
    std::this_thread::sleep_for(1000ms);
    for (Station* s : {&a, &b}) s->View().SetBitMemoryByte(6, 0x00);
    for (Station* s : {&a, &b}) {
        EXPECT_TRUE(WaitFor([&] { return (s->JobState(200) & 0x02) == 0; }, 10000ms)) << why();
    }
    if (capture) {
        capture->Stop();
        // Every message's last DT completes exactly one h1 frame, and none
        // is malformed.
        const auto ends = capture->Packets("cotp.type == 0x0f && cotp.eot == 1", {"frame.number"});
        const auto frames = capture->Packets("h1", {"h1.opcode"});
        EXPECT_GE(frames.size(), 8u);
        EXPECT_EQ(frames.size(), ends.size());
        EXPECT_EQ(capture->Packets("_ws.malformed || h1 && _ws.expert.severity >= \"error\"", {"frame.number"}),
                  std::vector<std::string>{});
        size_t writes = 0;
        for (const std::string& f : frames) writes += f == "0x03" ? 1 : 0;
        EXPECT_GE(writes, 4u) << Joined(frames);
    }
    a.Quit();
    b.Quit();
}

// --- Consistency waits ------------------------------------------------------------------------

// A partner's FETCH of MD 10 on a type-14 line: the answer and the
// milliseconds it took; an empty answer when none came within `ms`.
std::pair<Bytes, double> FetchMd10(int fd, int ms) {
    const Bytes request{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x02, 0x00, 0x00, 0x0A, 0x00, 0x04, 0xFF, 0x02};
    const auto t0 = std::chrono::steady_clock::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    Bytes answer = ReadWithin(fd, 20, ms);
    return {answer, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()};
}

// Device-ID 10: a partner's FETCH is served at OB 1's control point in RUN
// and in the STOP loop. Device-ID 20: it waits for an SR S with job 0, and
// a shut-down meanwhile is not held up.
TEST_F(ConnPrograms, ConsistencyWaitsOfAPartnersFetch) {
    const uint16_t gated = static_cast<uint16_t>(FreePort());
    const uint16_t pulsed = static_cast<uint16_t>(FreePort());
    using namespace mc7;
    Mc7Encoder c;
    c.L16(0x00, 1000).T(MW(0));
    // M 6.0: one SR S with job 0, the read pulse (every call of it pulses,
    // so the program calls it only then and clears the bit).
    const Mc7Encoder::Label skip = c.NewLabel();
    c.A(M(6, 0)).JCN(skip);
    CallSr(c, 0, 'S', 0, P(0x83, 300), 4, 5, 200, std::nullopt);
    c.SET().R(M(6, 0));
    c.Bind(skip);
    Station s({Line({"TCP", "FW 10", "1", "P", "Fetch/Write S7", "SOCKET", std::to_string(gated), "0", "127.0.0.1"},
                    "10"),
               Line({"TCP", "FW 20", "3", "P", "Fetch/Write S7", "SOCKET", std::to_string(pulsed), "0", "127.0.0.1"},
                    "20")},
              c.BE().Code(), {}, {"SYSPARAM", "SDP:", "WD 60000", "MZ 50", "TM 100", ";", "END"});
    s.Start();
    s.View().Write(kBitMemory + 10, Bytes{0xDE, 0xAD, 0xBE, 0xEF});
    // An answer: operation 06, error 0, then the four bytes.
    const auto answered = [](const Bytes& a) {
        return a.size() == 20 && a[5] == 0x06 && a[8] == 0x00 &&
               Bytes(a.begin() + 16, a.end()) == Bytes{0xDE, 0xAD, 0xBE, 0xEF};
    };

    const int p = ConnectTo(pulsed, 20000ms);
    ASSERT_GE(p, 0) << s.host->Output();
    {
        // No answer while nothing pulses: several cycles pass.
        auto [bytes, ms] = FetchMd10(p, 1000);
        EXPECT_EQ(bytes, Bytes{}) << "answered before the pulse";
        s.View().SetBitMemoryByte(6, 0x01);
        const Bytes rest = ReadWithin(p, 20, 10000);
        EXPECT_TRUE(answered(rest)) << Hex(rest) << "\n" << s.host->Output();
    }
    // The next FETCH waits again; it still waits at the shut-down below.
    const auto [none, waited] = FetchMd10(p, 500);
    EXPECT_EQ(none, Bytes{}) << "answered without a pulse";
    const int g = ConnectTo(gated, 20000ms);
    ASSERT_GE(g, 0) << s.host->Output();
    // RUN with a 50 ms cycle: each answer comes at the next control point;
    // the bound leaves room for a loaded machine.
    for (int k = 0; k < 5; ++k) {
        const auto [bytes, ms] = FetchMd10(g, 10000);
        EXPECT_TRUE(answered(bytes)) << Hex(bytes) << "\n" << s.host->Output();
        EXPECT_LT(ms, 1000.0) << "fetch " << k;
    }
    s.host->Send("set 4");
    s.host->ValueOf("set: ");
    ASSERT_TRUE(WaitFor(
        [&] {
            s.host->Send("state");
            return s.host->ValueOf("state: ") == "4";
        },
        10000ms));
    {
        const auto [bytes, ms] = FetchMd10(g, 10000);
        EXPECT_TRUE(answered(bytes)) << "in STOP: " << Hex(bytes) << "\n" << s.host->Output();
        EXPECT_LT(ms, 1000.0) << "in STOP";
    }
    ::close(g);

    // The shut-down is not held up by the FETCH waiting for a pulse.
    s.host->Send("quit");
    EXPECT_LT(std::stod(s.host->ValueOf("host: shutdown took ")), kShutdownLivenessMs) << s.host->Output();
    EXPECT_EQ(s.host->Wait(20000), 0) << s.host->Output();
    ::close(p);
}

// --- USEND and URCV ---------------------------------------------------------------------------

// A's USEND on three active lines: to B's URCV (id 1), to a partner that
// accepts and never reads (id 3) and to a port nobody listens on (id 5).
TEST_F(ConnPrograms, UsendToUrcvBetweenRuntimes) {
    const std::string toB = std::to_string(FreePort());
    const std::string nowhere = std::to_string(FreePort());
    // The partner that never reads, with a small receive buffer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof any;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &len);
    const std::string deaf = std::to_string(ntohs(any.sin_port));

    using namespace mc7;
    Mc7Encoder ca;
    ca.L16(0x00, 1000).T(MW(0));
    CallBlock(ca, 8, 40, M(6, 0), true, 220);
    CallBlock(ca, 8, 42, M(6, 2), false, 224);
    CallBlock(ca, 8, 44, M(6, 4), false, 228);
    const Bytes message = Pattern(100, 9, 4);
    Station a({Line({"TCP", "U B", "1", "A", "SEND/RECEIVE", "SOCKET", "0", toB, "127.0.0.1"}),
               Line({"TCP", "U DEAF", "3", "A", "SEND/RECEIVE", "SOCKET", "0", deaf, "127.0.0.1"}),
               Line({"TCP", "U NONE", "5", "A", "SEND/RECEIVE", "SOCKET", "0", nowhere, "127.0.0.1"})},
              ca.BE().Code(),
              {Instance(40, 1, AnyRecord(100, 0, P(0x83, 300))), Instance(42, 3, AnyRecord(60000, 21, P(0x84, 0))),
               Instance(44, 5, AnyRecord(100, 0, P(0x83, 300))), Db(21, Bytes(60000, 0x5A))});
    Mc7Encoder cb;
    cb.L16(0x00, 1000).T(MW(0));
    CallBlock(cb, 9, 40, M(6, 0), true, 220);
    Station b({Line({"TCP", "U A", "1", "P", "SEND/RECEIVE", "SOCKET", toB, "0", "127.0.0.1"})}, cb.BE().Code(),
              {Instance(40, 2, AnyRecord(100, 20, P(0x84, 0))), Db(20, Bytes(100, 0))});
    b.Start();
    a.Start();
    // DONE or NDR at bit 0 of the first byte, ERROR at bit 1, STATUS in the
    // word after.
    const auto out = [](const Station& s, uint16_t at) {
        const Bytes w = s.M(at, 4);
        return std::tuple<bool, bool, int>{(w[0] & 1) != 0, (w[0] & 2) != 0, (w[2] << 8) | w[3]};
    };
    const auto why = [&] {
        return "A: " + Hex(a.M(220, 12)) + "\n" + a.host->Output() + "B: " + Hex(b.M(220, 4)) + "\n" +
               b.host->Output();
    };
    const int partner = [&] {
        pollfd p{listener, POLLIN, 0};
        return ::poll(&p, 1, 20000) == 1 ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    }();
    ASSERT_GE(partner, 0) << why();
    // Linked on both sides: STATUS 0, no error.
    ASSERT_TRUE(WaitFor([&] { return std::get<2>(out(a, 220)) == 0 && std::get<2>(out(b, 220)) == 0; }, 20000ms))
        << why();

    // URCV waits (11), then USEND's data arrive: NDR on B, DONE on A.
    b.View().SetBitMemoryByte(6, 0x01);
    ASSERT_TRUE(WaitFor([&] { return std::get<2>(out(b, 220)) == 11; }, 10000ms)) << why();
    a.View().Write(kBitMemory + 300, message);
    a.View().SetBitMemoryByte(6, 0x01);
    ASSERT_TRUE(WaitFor([&] { return b.View().DbData(20) == std::optional(message); }, 20000ms)) << why();
    EXPECT_TRUE(WaitFor([&] { return std::get<0>(out(b, 220)) && !std::get<1>(out(b, 220)); }, 10000ms)) << why();
    EXPECT_TRUE(WaitFor([&] { return out(a, 220) == std::tuple<bool, bool, int>{true, false, 0}; }, 10000ms))
        << why();

    // REQ held against the partner that never reads: once the buffers are
    // full, every call reports 11 for 2 s.
    a.View().SetBitMemoryByte(6, 0x04 | 0x10);
    const auto held = [&] {
        for (int k = 0; k < 40; ++k) {
            if (out(a, 224) != std::tuple<bool, bool, int>{false, false, 11}) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    EXPECT_TRUE(WaitFor(held, 60000ms)) << why();
    // The partner nobody plays: ERROR, STATUS 1.
    EXPECT_TRUE(WaitFor([&] { return out(a, 228) == std::tuple<bool, bool, int>{false, true, 1}; }, 10000ms))
        << why();

    // A send blocked by the partner that never reads does not hold A's
    // shut-down.
    a.host->Send("quit");
    EXPECT_LT(std::stod(a.host->ValueOf("host: shutdown took ")), kShutdownLivenessMs) << a.host->Output();
    EXPECT_EQ(a.host->Wait(20000), 0) << a.host->Output();
    b.Quit();
    ::close(partner);
    ::close(listener);
}

// --- RFC 1006 on the wire ---------------------------------------------------------------------

// A active and B passive over RFC 1006: A's CR carries source reference
// 16#1430 (bytes 14 30); a message of 600 bytes completes B's RECEIVE of
// 1000; 600 and 1000 bytes leave in DTs of 512 payload bytes (TPKT 519 + 95,
// 519 + 495); the link ends only with a reset, never a FIN.
TEST_F(ConnPrograms, Rfc1006DataUnitsOnTheWire) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    using namespace mc7;
    Mc7Encoder ca;
    OneShot(ca, M(7, 0), 0, [&](const Operand& t) { CallSr(ca, 1, 'S', 21, P(0x84, 0), 600, 5, 200, t); });
    OneShot(ca, M(7, 1), 1, [&](const Operand& t) { CallSr(ca, 1, 'S', 21, P(0x84, 0), 1000, 5, 200, t); });
    Mc7Encoder cb;
    CallSr(cb, 2, 'R', 20, P(0x84, 0), 1000, 5, 200, std::nullopt);
    const Bytes db21 = Pattern(1000, 5, 3);
    Station b({Line({"TCP", "SR B", "1", "P", "SEND/RECEIVE", "RFC1006", "\"SR1", "x0102", "127.0.0.1"})},
              cb.BE().Code(), {Db(20, Bytes(1000, 0))});
    Station a({Line({"TCP", "SR A", "1", "A", "SEND/RECEIVE", "RFC1006", "x0102", "\"SR1", "127.0.0.1"})},
              ca.BE().Code(), {Db(21, db21)});
    b.env["VANRIX_S7_PORT"] = "102";
    Capture capture("tcp port 102");
    ASSERT_TRUE(capture.Started());
    b.Start();
    a.Start();
    const auto why = [&] {
        return "A: " + Hex(a.M(200, 4)) + "\n" + a.host->Output() + "B: " + Hex(b.M(200, 4)) + "\n" +
               b.host->Output();
    };
    ASSERT_TRUE(WaitFor([&] { return a.JobState(200) == 8; }, 20000ms)) << why();
    a.View().SetBitMemoryByte(7, 0x01);
    Bytes want(1000, 0);
    std::copy(db21.begin(), db21.begin() + 600, want.begin());
    ASSERT_TRUE(WaitFor([&] { return b.View().DbData(20) == std::optional(want); }, 20000ms)) << why();
    ASSERT_TRUE(WaitFor([&] { return a.JobState(200) == 4; }, 10000ms)) << why();
    a.View().SetBitMemoryByte(7, 0x02);
    ASSERT_TRUE(WaitFor([&] { return b.View().DbData(20) == std::optional(db21); }, 20000ms)) << why();
    a.Quit();
    b.Quit();
    capture.Stop();

    const std::vector<std::string> requests = capture.Packets("cotp.type == 0x0e", {"cotp.srcref"});
    EXPECT_GE(requests.size(), 1u);
    for (const std::string& r : requests) EXPECT_EQ(r, "0x1430");
    EXPECT_EQ(Joined(capture.Packets("cotp.type == 0x0f && tcp.dstport == 102", {"tpkt.length"})),
              "519,95,519,495");
    EXPECT_EQ(capture.Packets("tcp.flags.fin == 1", {"frame.number"}), std::vector<std::string>{});
    EXPECT_GE(capture.Packets("tcp.flags.reset == 1", {"frame.number"}).size(), 1u);
}

}  // namespace
}  // namespace vanrix::testing
