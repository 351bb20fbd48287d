// The S7 server end to end: the real libVanrix.so through the test host, in
// a data directory of its own, reached by public client libraries (node-snap7,
// nodes7, @st-one-io/nodes7) and by the raw client of the test tree; tshark
// reads the capture. As root each test runs in a network namespace of its
// own on port 102; otherwise on a free high port.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"
#include "runtime/s7server/tests/db_fixture.h"
#include "runtime/s7server/tests/e2e/s7_peers.h"
#include "runtime/s7server/tests/raw_debug_client.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "testing/block_builder.h"
#include "testing/mc7_encoder.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Results = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// One step of the peers script: its RESULT lines as key -> value.
Results Peers(const std::string& command, const std::vector<std::string>& args = {}, int timeoutS = 120) {
    std::string line = "NODE_PATH='" + (PeersDirectory() / "node_modules").string() + "' timeout " +
                       std::to_string(timeoutS) + " node '" + VANRIX_S7_PEERS_SCRIPT + "' " + command + " " +
                       std::to_string(TestPort());
    for (const std::string& a : args) line += " '" + a + "'";
    const auto [out, code] = RunCommand(line + " 2>&1");
    Results r = ResultLines(out);
    if (code != 0) ADD_FAILURE() << "peers " << command << " failed (" << code << "):\n" << out;
    r["_output"] = out;
    return r;
}

std::string Hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// --- The runtime under test ------------------------------------------------------------

class Runtime {
public:
    explicit Runtime(const fs::path& dir)
        : dir_(dir),
          host_({{"VANRIX_DATA_DIR", dir.string()},
                 {"VANRIX_S7_PORT", std::to_string(TestPort())},
                 {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                 {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())},
                 {"VANRIX_REALTIME", "0"},
                 {"TZ", "UTC"}}) {
        host_.ReadUntil("host: fncStartup returned ");
    }
    ~Runtime() {
        host_.Send("quit");
        host_.Wait(5000);
    }
    int State() {
        host_.Send("state");
        return std::stoi(host_.ValueOf("state: "));
    }
    bool StateWithin(int state, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (State() != state) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir_); }
    // The newest event ids, newest first.
    std::vector<uint16_t> Newest(size_t n) const {
        std::vector<uint16_t> ids;
        for (const DiagEntryView& e : View().DiagEntries()) {
            if (ids.size() == n) break;
            ids.push_back(e.eventId);
        }
        return ids;
    }
    // The newest `ids.size()` event ids become `ids` (newest first) within
    // the time-out: the state word changes before OB1 enters what goes
    // with it. `anyOrder`: entries of two threads, such as the server's
    // STOP request and OB1 entering STOP, may come in either order.
    ::testing::AssertionResult NewestWithin(const std::vector<uint16_t>& ids, std::chrono::milliseconds timeout,
                                            bool anyOrder = false) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto same = [&](std::vector<uint16_t> seen) {
            if (!anyOrder) return seen == ids;
            std::vector<uint16_t> wanted = ids;
            std::sort(seen.begin(), seen.end());
            std::sort(wanted.begin(), wanted.end());
            return seen == wanted;
        };
        std::vector<uint16_t> seen;
        while (!same(seen = Newest(ids.size()))) {
            if (std::chrono::steady_clock::now() > deadline) {
                auto failure = ::testing::AssertionFailure() << "newest entries:";
                for (uint16_t id : seen) failure << " " << std::hex << id;
                return failure;
            }
            std::this_thread::sleep_for(10ms);
        }
        return ::testing::AssertionSuccess();
    }
    std::string Output() const { return host_.Output(); }
    // The console up to and including the next line that matches
    // `pattern`; empty when none comes within the time-out.
    std::vector<std::string> LinesUntil(const std::regex& pattern, int timeoutMs = 10000) {
        std::vector<std::string> lines;
        while (const std::optional<std::string> line = host_.ReadLine(timeoutMs)) {
            lines.push_back(*line);
            if (std::regex_match(*line, pattern)) return lines;
        }
        return {};
    }

private:
    fs::path dir_;
    HostProcess host_;
};

// The server accepts connections once the listener runs.
bool ListenerUp(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        RawS7Client c;
        if (c.Connect(TestPort())) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

class S7EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = TestPort();
        if (const std::string why = PeersMissing(); !why.empty()) GTEST_SKIP() << why;
        rt_ = std::make_unique<Runtime>(dir_.path());
        ASSERT_TRUE(rt_->StateWithin(8, 5s)) << rt_->Output();
        ASSERT_TRUE(ListenerUp(5s)) << rt_->Output();
    }
    TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<Runtime> rt_;
};

// --- Capture ----------------------------------------------------------------------------

class Capture {
public:
    Capture(const fs::path& file, uint16_t port) : file_(file) {
        if (std::system("command -v tshark > /dev/null 2>&1") != 0) {
            why_ = "tshark is not installed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string filter = "tcp port " + std::to_string(port);
            ::execlp("tshark", "tshark", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // tshark writes the file once it captures.
        for (int i = 0; i < 200 && !fs::exists(file_); ++i) std::this_thread::sleep_for(25ms);
        if (!fs::exists(file_)) why_ = "tshark could not capture on lo";
        std::this_thread::sleep_for(300ms);
    }
    ~Capture() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        std::this_thread::sleep_for(300ms);
        ::kill(pid_, SIGINT);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& Unusable() const { return why_; }
    // The fields of the packets that match `filter`, one line each.
    std::string Fields(uint16_t port, const std::string& filter, const std::string& fields) const {
        std::string line = "tshark -r '" + file_.string() + "'";
        if (port != 102) line += " -d tcp.port==" + std::to_string(port) + ",tpkt";
        line += " -Y '" + filter + "' -T fields";
        std::istringstream f(fields);
        for (std::string field; f >> field;) line += " -e " + field;
        return RunCommand(line + " 2>/dev/null").first;
    }

private:
    fs::path file_;
    pid_t pid_ = -1;
    std::string why_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    for (std::string l; std::getline(s, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// --- Scenarios 1 to 4, captured; scenario 6 reads the capture ----------------------------

TEST_F(S7EndToEnd, ConnectDataBlocksAndStateOnTheWire) {
    Capture capture(dir_.path() / "s7.pcapng", port_);

    // 1. Connect.
    Results r = Peers("connect");
    EXPECT_EQ(r["snap7Pdu"], "480") << r["_output"];
    EXPECT_EQ(r["nodes7Pdu"], "480");
    EXPECT_EQ(r["nodes7Parallel"], "8");
    EXPECT_EQ(r["stonePdu"], "480");
    r = Peers("sixth");
    EXPECT_EQ(r["refused"], "true") << r["_output"];
    EXPECT_EQ(r["later"], "true");

    // 2. Data, with a downloaded DB 6.
    const Bytes db6 = DbFixture(6, 16);
    EXPECT_EQ(Peers("download", {Hex(db6), "6"})["download"], "true");
    r = Peers("data", {"6"});
    for (const char* area : {"M", "I", "Q", "P", "DB"}) {
        EXPECT_EQ(r[std::string(area) + ".wrote"], "true") << area << "\n" << r["_output"];
        EXPECT_EQ(r[std::string(area) + ".back"], "12345678") << area;
    }
    EXPECT_EQ(r["T.back"], "2100");
    EXPECT_EQ(r["C.back"], "0123");
    EXPECT_EQ(rt_->View().TimerWord(5) & 0x3FFF, 0x2000 | 100);
    EXPECT_EQ(r["mb16383"], "true");
    EXPECT_EQ(r["mb16383x2"], "false");
    EXPECT_EQ(r["c2047"], "true");
    EXPECT_EQ(r["c2048"], "false");
    EXPECT_EQ(r["missingDb"], "false");
    EXPECT_EQ(r["mw10"], "beef");
    EXPECT_EQ(r["nodes7"], "18,52,86,120,18,18,18,48879");
    EXPECT_EQ(r["stone.M"], "12345678");
    EXPECT_EQ(r["stone.I"], "12345678");
    EXPECT_EQ(r["stone.Q"], "12345678");
    EXPECT_EQ(r["stone.DB"], "12345678");
    r = Peers("reads", {"2000"});
    EXPECT_EQ(r["done"], "2000") << r["_output"];
    EXPECT_EQ(r["wrong"], "0");

    // 3. Blocks.
    const Bytes db5 = DbFixture(5, 64);
    r = Peers("blocks", {Hex(db5), "5"});
    EXPECT_EQ(r["download"], "true") << r["_output"];
    EXPECT_EQ(r["list.DBCount"], "2");
    EXPECT_EQ(r["list.SFCCount"], "50");
    EXPECT_EQ(r["list.SFBCount"], "18");
    EXPECT_EQ(r["dbs"], "5,6");
    EXPECT_EQ(r["sfcs"], "50");
    EXPECT_EQ(r["sfbs"], "18");
    EXPECT_EQ(r["info.number"], "5");
    // node-snap7 zeroes the block's checksum (trailer bytes 26-27) before it
    // sends the block; the upload gives back the bytes that were sent.
    Bytes sent = db5;
    sent[sent.size() - 36 + 26] = 0;
    sent[sent.size() - 36 + 27] = 0;
    EXPECT_EQ(r["upload"], Hex(sent));
    EXPECT_EQ(r["dbWrite"], "true");
    EXPECT_EQ(r["dbRead"], "cafe");
    EXPECT_EQ(r["delete"], "true");
    EXPECT_EQ(r["readAfterDelete"], "false");
    EXPECT_NE(r["ob128"], "accepted");
    EXPECT_EQ(r["sfb0.load"], "98");
    EXPECT_EQ(r["sfb0.mc7"], "2");
    EXPECT_EQ(r["sfb0.author"], "QOXIT");
    EXPECT_EQ(r["sfb0.family"], "IEC_TC");
    EXPECT_EQ(r["sfb0.header"], "CTU");
    EXPECT_EQ(r["ramToRom"], "true");
    EXPECT_EQ(r["compress"], "true");
    EXPECT_EQ(fs::file_size(dir_.path() / "IMAGE@ST.S7D"), 12976128u);
    {
        // A raw SFC download is refused by name.
        RawS7Client raw;
        ASSERT_TRUE(raw.Open(port_));
        Bytes request{0x32, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x20, 0x00, 0x00, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x09, '_',  '0',  'D',  '0',  '0',  '0',  '0',  '1',  'P',  0x0D, 0x31};
        for (const char* digits : {"000200", "000108"}) request.insert(request.end(), digits, digits + 6);
        const auto a = raw.Transact(request);
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, (Bytes{0x32, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0xD2, 0x10}));
    }

    // 4. State.
    EXPECT_EQ(Peers("state", {"stop"})["ok"], "true");
    EXPECT_TRUE(rt_->StateWithin(4, 2s));
    EXPECT_TRUE(rt_->NewestWithin({0x530D, 0x4304}, 2s, true));
    EXPECT_EQ(Peers("state", {"hot"})["ok"], "true");
    EXPECT_TRUE(rt_->StateWithin(8, 2s));
    EXPECT_TRUE(rt_->NewestWithin({0x4302, 0x1381, 0x4301}, 2s));
    EXPECT_EQ(Peers("state", {"stop"})["ok"], "true");
    EXPECT_TRUE(rt_->StateWithin(4, 2s));
    EXPECT_TRUE(rt_->NewestWithin({0x530D, 0x4304}, 2s, true));
    EXPECT_EQ(Peers("state", {"cold"})["ok"], "true");
    EXPECT_TRUE(rt_->StateWithin(8, 2s));
    EXPECT_TRUE(rt_->NewestWithin({0x4302, 0x1380, 0x4301}, 2s));
    EXPECT_EQ(rt_->View().TimerWord(5), 0);

    // 6. The capture.
    capture.Stop();
    if (!capture.Unusable().empty()) {
        // Scenarios 1 to 4 ran; only the capture's checks cannot.
        std::printf("scenario 6 (tshark) not run: %s\n", capture.Unusable().c_str());
        RecordProperty("scenario6", "not run: " + capture.Unusable());
        return;
    }
    // TCP's own sequence analysis is left out: the refused sixth client is
    // closed hard (RST by design), and loopback timing can show a D-SACK.
    EXPECT_EQ(Lines(capture.Fields(
                  port_, "_ws.malformed || (_ws.expert.severity >= \"warning\" && _ws.expert.group != \"Sequence\")",
                  "frame.number _ws.expert.message")),
              std::vector<std::string>{});
    for (const std::string& size : Lines(capture.Fields(port_, "s7comm.param.func == 0xf0 && s7comm.header.rosctr == 3",
                                                        "s7comm.param.pdu_length")))
        EXPECT_EQ(size, "480");
    const std::vector<std::string> services =
        Lines(capture.Fields(port_, "s7comm.param.func == 0x28 && s7comm.header.rosctr == 1", "s7comm.param.pistart.servicename"));
    for (const char* name : {"_DELE", "_MODU", "_GARB", "P_PROGRAM"})
        EXPECT_NE(std::find(services.begin(), services.end(), name), services.end()) << name;
    const std::vector<std::string> refusals =
        Lines(capture.Fields(port_, "s7comm.header.rosctr == 2 && s7comm.header.errcls != 0",
                             "s7comm.header.errcls s7comm.header.errcod"));
    EXPECT_NE(std::find(refusals.begin(), refusals.end(), "0xd2\t0x10"), refusals.end());
}

// --- Functions the station lacks ---------------------------------------------------------

// A job and two user-data functions that no service offers get "function not
// offered" at once (not after the client's time-out), tshark decodes each
// answer, and the link reads on.
TEST_F(S7EndToEnd, FunctionsTheStationLacksAreRefusedAtOnce) {
    Capture capture(dir_.path() / "lacking.pcapng", port_);
    {
        RawS7Client c;
        ASSERT_TRUE(c.Open(port_));
        const auto start = std::chrono::steady_clock::now();
        // Job 0x00 ("CPU services") with no further parameter.
        const auto a = c.Transact({0x32, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00});
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, (Bytes{0x32, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x81, 0x04}));
        // A generous bound for a loaded machine; the clients' time-outs are 5 s.
        EXPECT_LT(took, 1s);
        const auto b = c.Transact({0x32, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A,
                                   0x10, 0x02, 0x00, 0x02, 0x00, 0x00, 0x83, 0x00, 0x00, 0x50});
        ASSERT_TRUE(b);
        EXPECT_EQ(b->at(10), 0x00);
        EXPECT_EQ(b->at(14), 0xFF);  // the item's return code: done
    }
    Results r = Peers("lacking");
    for (const char* call : {"set", "clear"}) {
        EXPECT_EQ(r[std::string(call) + ".ok"], "false") << call << "\n" << r["_output"];
        EXPECT_LT(std::stoi("0" + r[std::string(call) + ".ms"]), 1000) << call;
    }
    EXPECT_EQ(r["readOn"], "true");

    capture.Stop();
    if (!capture.Unusable().empty()) {
        std::printf("tshark checks not run: %s\n", capture.Unusable().c_str());
        RecordProperty("tshark", "not run: " + capture.Unusable());
        return;
    }
    const std::string fromServer = "tcp.srcport == " + std::to_string(port_);
    EXPECT_EQ(Lines(capture.Fields(port_, fromServer + " && _ws.malformed", "frame.number")), std::vector<std::string>{});
    EXPECT_EQ(Lines(capture.Fields(port_, fromServer + " && s7comm.header.rosctr == 3 && s7comm.header.errcls != 0",
                                   "s7comm.header.errcls s7comm.header.errcod")),
              std::vector<std::string>{"0x81\t0x04"});
    EXPECT_EQ(Lines(capture.Fields(port_, fromServer + " && s7comm.param.userdata.funcgroup == 5",
                                   "s7comm.param.userdata.subfunc s7comm.param.errcod")),
              (std::vector<std::string>{"1\t0x8104", "2\t0x8104"}));
}

// --- Scenario 5 ----------------------------------------------------------------------------

TEST_F(S7EndToEnd, BadTrafficClosesOnlyItsOwnLink) {
    // The loop reads MW10 on a session of its own meanwhile.
    Results loop;
    std::thread reader([&] { loop = Peers("loop", {"9000"}); });
    std::this_thread::sleep_for(1s);

    auto job = [](const Bytes& parameter, const Bytes& data = {}) {
        Bytes pdu{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(parameter.size() >> 8),
                  static_cast<uint8_t>(parameter.size()), static_cast<uint8_t>(data.size() >> 8),
                  static_cast<uint8_t>(data.size())};
        pdu.insert(pdu.end(), parameter.begin(), parameter.end());
        pdu.insert(pdu.end(), data.begin(), data.end());
        return pdu;
    };
    {
        // A data length beyond what came: the link closes.
        RawS7Client c;
        ASSERT_TRUE(c.Open(port_));
        Bytes pdu = job({0x04, 0x01, 0x12, 0x0A, 0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x50});
        pdu[9] = 0x40;
        ASSERT_TRUE(c.SendPdu(pdu));
        EXPECT_TRUE(c.ClosedByPeer(3000));
    }
    {
        // 255 items announced, one present: 0x85 on a link that stays.
        RawS7Client c;
        ASSERT_TRUE(c.Open(port_));
        const auto a = c.Transact(job({0x04, 0xFF, 0x12, 0x0A, 0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x50}));
        ASSERT_TRUE(a);
        EXPECT_EQ(a->at(10), 0x85);
        // A stray download piece: no answer; then 0x41/0x15 and type-and-group 0xFF: "function not
        // offered" at once, on a link that stays.
        ASSERT_TRUE(c.SendPdu({0x32, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x1B, 0x00,
                               0x00, 0x00, 0x00, 0xFB}));
        const auto u1 = c.Transact({0x32, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x04, 0x00, 0x01, 0x12,
                                    0x04, 0x11, 0x41, 0x15, 0x00, 0x0A, 0x00, 0x00, 0x00});
        ASSERT_TRUE(u1);
        EXPECT_EQ(*u1, (Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12,
                              0x08, 0x12, 0x81, 0x15, 0x00, 0x00, 0x00, 0x81, 0x04, 0x0A, 0x00, 0x00, 0x00}));
        const auto u2 = c.Transact({0x32, 0x07, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x04, 0x00, 0x01, 0x12,
                                    0x04, 0x11, 0xFF, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x00});
        ASSERT_TRUE(u2);
        EXPECT_EQ(u2->at(15), 0x8F);
        EXPECT_EQ(u2->at(20), 0x81);
        EXPECT_EQ(u2->at(21), 0x04);
        const auto b = c.Transact(job({0x04, 0x01, 0x12, 0x0A, 0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x50}));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->at(4), 0x00);
        EXPECT_EQ(b->at(5), 0x01);
    }
    {
        // A 600-byte DT at TPDU size 1024, and code 13 with a 2000-byte DT: closed.
        for (uint8_t code : {0x0A, 0x0D}) {
            RawS7Client c;
            ASSERT_TRUE(c.Connect(port_));
            ASSERT_TRUE(c.Handshake(code));
            ASSERT_TRUE(c.SendRaw(RawS7Client::DataTpdu(Bytes(code == 0x0A ? 600 : 2000, 0x32))));
            EXPECT_TRUE(c.ClosedByPeer(3000)) << int(code);
        }
    }
    {
        // TPKT version 2, an oversized CR and TSAP: closed without a CC.
        const Bytes crs[] = {
            [] {
                Bytes b = RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02});
                b[0] = 2;
                return b;
            }(),
            RawS7Client::ConnectionRequest(Bytes(22, 0x01), {0x01, 0x02}),
            RawS7Client::Tpkt(Bytes(300, 0x00)),
        };
        for (const Bytes& cr : crs) {
            RawS7Client c;
            ASSERT_TRUE(c.Connect(port_));
            ASSERT_TRUE(c.SendRaw(cr));
            EXPECT_FALSE(c.ReceiveTpkt(1000));
            EXPECT_TRUE(c.ClosedByPeer(3000));
        }
    }
    {
        // A half frame, then nothing: the session gives up on it.
        RawS7Client c;
        ASSERT_TRUE(c.Open(port_));
        ASSERT_TRUE(c.SendRaw({0x03, 0x00, 0x00, 0x20, 0x02, 0xF0}));
        EXPECT_TRUE(c.ClosedByPeer(8000));
    }
    {
        // Five peers that never send setup are gone after 5 s (the loop's
        // session leaves room for four; the fifth gets no CC at all).
        std::vector<std::unique_ptr<RawS7Client>> silent;
        for (int i = 0; i < 5; ++i) {
            silent.push_back(std::make_unique<RawS7Client>());
            ASSERT_TRUE(silent.back()->Connect(port_));
            silent.back()->Handshake();
        }
        for (auto& c : silent) EXPECT_TRUE(c->ClosedByPeer(8000));
    }
    reader.join();
    EXPECT_EQ(loop["errors"], "0") << loop["_output"];
    EXPECT_NE(loop["reads"], "0");
}

// --- Refusals, uploads and the console ------------------------------------------------------

TEST_F(S7EndToEnd, AFullStoreRefusesEveryFurtherDownload) {
    // DBs of 60,000 bytes: the 8 MiB heap takes 139 of them.
    const Bytes db = DbFixture(100, 60000);
    Results r = Peers("fill", {Hex(db), "100", "5"}, 280);
    EXPECT_EQ(r["downloaded"], "139") << r["_output"];
    EXPECT_EQ(r["laterAccepted"], "0");
    EXPECT_NE(r["firstError"], "");
    EXPECT_EQ(r["missing"], "none");
}

TEST_F(S7EndToEnd, AnUploadGivesBackTheBlockAsDownloaded) {
    // Every trailer byte set; the raw client sends the block as it is.
    BlockBuilder builder = BlockBuilder(BLOCK_DB, 9).Attributes(0x00, 0x01, 0x08).Body({1, 2, 3, 4, 5, 6, 7, 8});
    for (uint8_t i = 0; i < 36; ++i) builder.TrailerByte(i, static_cast<uint8_t>(0xA0 + i));
    const Bytes db9 = builder.Build();
    {
        RawS7Client raw;
        ASSERT_TRUE(raw.Open(port_));
        ASSERT_TRUE(raw.Download("_0A00009P", db9));
    }
    EXPECT_EQ(Peers("upload", {"DB", "9"})["upload"], Hex(db9));
    // node-snap7 zeroes a block's checksum (trailer bytes 26-27) before it
    // sends it; the store keeps what came.
    Bytes sent = db9;
    store_be16(&sent[6], 10);
    sent[sent.size() - 36 + 26] = 0;
    sent[sent.size() - 36 + 27] = 0;
    EXPECT_EQ(Peers("download", {Hex(db9), "10"})["download"], "true");
    EXPECT_EQ(Peers("upload", {"DB", "10"})["upload"], Hex(sent));
}

TEST_F(S7EndToEnd, TheConsoleNamesEveryChangeAndItsClient) {
    const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L_MW(10).T_MW(12).BE().Code()).Build();
    Results r = Peers("lifecycle", {Hex(ob1)});
    EXPECT_EQ(r["download"], "true") << r["_output"];
    EXPECT_EQ(r["stop"], "true");
    EXPECT_EQ(r["warm"], "true");
    EXPECT_EQ(r["delete"], "true");
    // One line each, in order, with the client's address and port; the
    // state changes the runtime made in between (RUN may come after the
    // delete: the restart runs on OB1's thread).
    const std::string client = R"(from 127\.0\.0\.1:[0-9]{1,5}: )";
    std::vector<std::string> lines = rt_->LinesUntil(std::regex("S7 server: delete OB 1 " + client + "deleted"));
    ASSERT_FALSE(lines.empty()) << rt_->Output();
    auto at = lines.begin();
    for (const std::string& expected : {"S7 server: download OB 1 " + client + "stored",
                                        std::string("state RUN -> STOP"), "S7 server: stop " + client + "requested",
                                        std::string("state STOP -> START"),
                                        "S7 server: warm restart " + client + "requested"}) {
        at = std::find_if(at, lines.end(), [&](const std::string& l) { return std::regex_match(l, std::regex(expected)); });
        ASSERT_NE(at, lines.end()) << expected << "\n" << rt_->Output();
    }
    const std::regex run("state START -> RUN");
    const bool running = std::any_of(at, lines.end(), [&](const std::string& l) { return std::regex_match(l, run); });
    EXPECT_TRUE(running || !rt_->LinesUntil(run).empty()) << rt_->Output();
}

// --- Scenario 7 ---------------------------------------------------------------------------

TEST_F(S7EndToEnd, AProgramRuns) {
    const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L_MW(10).T_MW(12).BE().Code()).Build();
    Results r = Peers("program", {Hex(ob1)});
    EXPECT_EQ(r["download"], "true");
    EXPECT_EQ(r["cold"], "true");
    EXPECT_EQ(r["mw12"], "4d2a");
}

// --- System blocks in a downloaded program ----------------------------------------------------

// OB 1: TON on M 0.0 with 500 ms (instance DB 40, Q to M 0.1, ET to MD 4),
// TIME_TCK into MD 8, READ_CLK into DB 12 bytes 0-7 (RET_VAL MW 12), and
// RDSYSST 16#0011 (REQ M 1.0, SZL_ID MW 14, INDEX MW 16, RET_VAL MW 18,
// BUSY M 1.1) with SZL_HEADER at DB 12 byte 10 and a 56-byte DR from DB 12
// byte 20. The POINTER and ANY records are the program's own, written into
// its local data first.
Mc7Encoder SystemBlockProgram() {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    Mc7Encoder c;
    // L 0: POINTER DB 12 P#DBX 0.0 (CDT); L 6: POINTER DB 12 P#DBX 10.0
    // (SZL_HEADER); L 12: ANY BYTE 56 DB 12 P#DBX 20.0 (DR).
    c.L32(0x06, 0x000C8400).T(LD(0)).L16(0x00, 0x0000).T(LW(4));
    c.L32(0x06, 0x000C8400).T(LD(6)).L16(0x00, 0x0050).T(LW(10));
    c.L32(0x06, 0x10020038).T(LD(12)).L32(0x06, 0x000C8400).T(LD(16)).L16(0x00, 0x00A0).T(LW(20));
    c.OPN_DI(40).LAR2_P(p(0x84, 0));
    c.A(M(0, 0)).ASSIGN(DIX(0, 0)).L32(0x06, 500).T(DID(2)).UC_SFB(4);
    c.A(DIX(6, 0)).ASSIGN(M(0, 1)).L(DID(8)).T(MD(4));
    c.CALL_SFC(64, Mc7Encoder::ParamList().Pointer(p(0x83, 8)));
    c.CALL_SFC(1, Mc7Encoder::ParamList().Pointer(p(0x83, 12)).Pointer(p(0x87, 0)));
    c.SET().ASSIGN(M(1, 0)).L16(0x00, 0x0011).T(MW(14)).L16(0x00, 0).T(MW(16));
    c.CALL_SFC(51, Mc7Encoder::ParamList()
                       .Pointer(p(0x83, 1))
                       .Pointer(p(0x83, 14))
                       .Pointer(p(0x83, 16))
                       .Pointer(p(0x83, 18))
                       .Pointer(Mc7Encoder::AreaPointer(0x83, 1, 1))
                       .Pointer(p(0x87, 6))
                       .Pointer(p(0x87, 12)));
    return c.BE();
}

// Two BCD digits.
int Bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

TEST_F(S7EndToEnd, SystemBlocksRunInADownloadedProgram) {
    Capture capture(dir_.path() / "sysfunc.pcapng", port_);
    const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(SystemBlockProgram().Code()).LocalDataSize(40).Build();
    const Bytes db40 = DbBuilder(40).Data(Bytes(22, 0)).Build();
    const Bytes db12 = DbBuilder(12).Data(Bytes(76, 0)).Build();
    // CALL SFC 1 whose list the block's end cuts after its first word.
    std::vector<uint8_t> cutCode = Mc7Encoder()
                                       .CALL_SFC(1, Mc7Encoder::ParamList()
                                                        .Pointer(Mc7Encoder::AreaPointer(0x83, 12, 0))
                                                        .Pointer(Mc7Encoder::AreaPointer(0x87, 0, 0)))
                                       .Code();
    cutCode.resize(cutCode.size() - 6);
    const Bytes cut = BlockBuilder(BLOCK_OB, 1).Body(cutCode).LocalDataSize(40).Build();
    const size_t entriesBefore = rt_->View().DiagEntries().size();

    Results r = Peers("sysfunc", {Hex(ob1), Hex(db40), Hex(db12), Hex(cut)});
    EXPECT_EQ(r["download"], "true,true,true") << r["_output"];
    EXPECT_EQ(r["cold"], "true");
    // TON: Q 0 while M 0.0 was 0 and right after it was set; 1 no sooner
    // than 500 ms after the write, within 2 s; ET 500.
    EXPECT_EQ(std::stoi(r["before"]) & 2, 0);
    EXPECT_EQ(std::stoi(r["atOnce"]) & 2, 0);
    ASSERT_NE(r["rise"], "never") << r["_output"];
    EXPECT_GE(std::stoi(r["rise"]), 500);
    EXPECT_EQ(r["et"], "500");
    // TIME_TCK grows.
    EXPECT_GT(std::stoul(r["tick2"]), std::stoul(r["tick1"]));
    // RDSYSST: two of the three records fit into 56 bytes.
    EXPECT_EQ(r["rdsysst"], "81");
    const std::string db = r["db12"];
    ASSERT_EQ(db.size(), 152u) << db;
    Bytes bytes;
    for (size_t i = 0; i < db.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(db.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(load_be16(&bytes[10]), 28) << "LENTHDR";
    EXPECT_EQ(load_be16(&bytes[12]), 2) << "N_DR";
    EXPECT_NE(std::string(bytes.begin() + 20, bytes.begin() + 76).find("Tessaroviel for W32 "), std::string::npos) << db;
    // READ_CLK: a BCD date within 2 s of the host's (UTC on both sides).
    std::tm t{};
    t.tm_year = Bcd(bytes[0]) + (Bcd(bytes[0]) < 90 ? 100 : 0);
    t.tm_mon = Bcd(bytes[1]) - 1;
    t.tm_mday = Bcd(bytes[2]);
    t.tm_hour = Bcd(bytes[3]);
    t.tm_min = Bcd(bytes[4]);
    t.tm_sec = Bcd(bytes[5]);
    const double plcMs = double(::timegm(&t)) * 1000 + Bcd(bytes[6]) * 10 + (bytes[7] >> 4);
    EXPECT_LE(std::abs(plcMs - std::stod(r["host"])), 2000.0) << db;
    // The cut list: refused or stopped with its entry, never a crash; the
    // next download runs.
    EXPECT_EQ(r["cut"], "true");
    EXPECT_GT(rt_->View().DiagEntries().size(), entriesBefore);
    EXPECT_EQ(r["next"], "true");
    EXPECT_EQ(r["nextCold"], "true");
    EXPECT_EQ(r["nextRuns"], "true") << r["_output"];

    capture.Stop();
    // tshark may start late on a loaded machine: what it caught is checked.
    if (!fs::exists(dir_.path() / "sysfunc.pcapng")) {
        std::printf("tshark check not run: %s\n", capture.Unusable().c_str());
        return;
    }
    if (capture.Unusable().empty()) {
        EXPECT_FALSE(Lines(capture.Fields(port_, "s7comm", "frame.number")).empty()) << "no S7 frame captured";
    }
    EXPECT_EQ(Lines(capture.Fields(port_, "_ws.malformed", "frame.number")), std::vector<std::string>{});
}

// --- Cyclic interrupts -------------------------------------------------------------------

// OB35 downloaded while the CPU runs starts counting within its period of
// 100 ms (the bound leaves room for a loaded machine) and keeps counting.
TEST_F(S7EndToEnd, ADownloadedOb35CountsWithinAPeriod) {
    const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().BE().Code()).Build();
    const Bytes ob35 =
        BlockBuilder(BLOCK_OB, 35).Body(Mc7Encoder().L_MW(50).L8(1).ADD_I().T_MW(50).BE().Code()).LocalDataSize(20).Build();
    Results r = Peers("cyclic", {Hex(ob1), Hex(ob35)});
    EXPECT_EQ(r["ob1"], "true") << r["_output"];
    EXPECT_EQ(r["ob35"], "true") << r["_output"];
    EXPECT_GE(std::stoi(r["firstCountMs"]), 0) << r["_output"];
    EXPECT_LE(std::stoi(r["firstCountMs"]), 2000) << r["_output"];
    // 10 a second; a loaded machine may drop a few, never add.
    EXPECT_GE(std::stoi(r["countedInASecond"]), 5) << r["_output"];
    EXPECT_LE(std::stoi(r["countedInASecond"]), 11) << r["_output"];
    EXPECT_EQ(rt_->State(), 8);
}

// --- Monitor, modify and debug ----------------------------------------------------------

// OB 1 copies MW 10 to MW 12: L MW 10 at address 0, T MW 12 at 4.
Bytes CopyingOb1() { return BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L_MW(10).T_MW(12).BE().Code()).Build(); }

// No frame of the capture is malformed.
void ExpectCleanCapture(Capture& capture, uint16_t port) {
    capture.Stop();
    if (!capture.Unusable().empty()) {
        std::printf("tshark checks not run: %s\n", capture.Unusable().c_str());
        return;
    }
    EXPECT_FALSE(Lines(capture.Fields(port, "s7comm.param.userdata.funcgroup == 1", "frame.number")).empty())
        << "no debugging frame captured";
    EXPECT_EQ(Lines(capture.Fields(port, "_ws.malformed", "frame.number")), std::vector<std::string>{});
}

TEST_F(S7EndToEnd, MonitorAndModifyAtTheCycleTriggers) {
    Capture capture(dir_.path() / "monitor.pcapng", port_);
    Results r = Peers("program", {Hex(CopyingOb1())});
    ASSERT_EQ(r["cold"], "true") << r["_output"];
    ASSERT_EQ(r["mw12"], "4d2a");

    RawDebugClient tool(port_);
    ASSERT_TRUE(tool.Opened());
    // Mode 1, at once: the answer, then one push with MW 10.
    Bytes answer = tool.Ask(RawDebugClient::VariableJob(0x02, 0, 1, 2, 10));
    EXPECT_EQ(ErrorOf(answer), 0);
    EXPECT_EQ(SequenceOf(answer), 1);
    const Bytes push = tool.NextPush(5000);
    ASSERT_EQ(push.size(), 42u);
    EXPECT_EQ(push[16], 0x02);
    EXPECT_EQ(Bytes(push.end() - 6, push.end()), (Bytes{0xFF, 0x09, 0x00, 0x02, 0x4D, 0x2A}));
    EXPECT_EQ(tool.NextPush(500), Bytes{}) << "a mode-1 job pushed twice";

    // Mode 2 modify of MW 10 at trigger 2 (after the input refresh): OB 1
    // copies it to MW 12 in the same cycle.
    RawS7Client reader;
    ASSERT_TRUE(reader.Open(port_));
    const auto start = std::chrono::steady_clock::now();
    answer = tool.Ask(RawDebugClient::VariableJob(0x08, 0, 2, 2, 10, 0x1234));
    EXPECT_EQ(ErrorOf(answer), 0);
    int mw12 = -1;
    while ((mw12 = ReadMw(reader, 12)) != 0x1234 && std::chrono::steady_clock::now() - start < 1s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(mw12, 0x1234);
    // The job writes at every cycle: a client's own write is overwritten.
    ASSERT_TRUE(reader.Transact(WriteMbJob(10, {0x00, 0x01})));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ReadMw(reader, 12), 0x1234);

    // Ten tables in all; then ten block-status jobs take the other slots.
    for (uint8_t slot = 2; slot <= 10; ++slot)
        EXPECT_EQ(SequenceOf(tool.Ask(RawDebugClient::VariableJob(0x02, 1, 1, 2, 10))), slot);
    EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::VariableJob(0x02, 1, 1, 2, 10))), 0xD063);
    for (uint8_t slot = 11; slot <= 20; ++slot) {
        answer = tool.Ask(RawDebugClient::BlockStatus(0x0043, 5, 2));
        EXPECT_EQ(ErrorOf(answer), 0);
        EXPECT_EQ(SequenceOf(answer), slot);
    }
    // The 21st and 22nd jobs find no slot.
    EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::BlockStatus(0x0043, 5, 2))), 0xD063);
    EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::VariableJob(0x08, 0, 2, 2, 10, 0x5678))), 0xD063);
    EXPECT_EQ(rt_->State(), 8);
    ExpectCleanCapture(capture, port_);
}

TEST_F(S7EndToEnd, BlockStatusFollowsTheProgram) {
    Capture capture(dir_.path() / "status.pcapng", port_);
    using namespace mc7;
    // FC 5: A M 0.0 (address 0), A M 0.1 (2), = M 1.0 (4); OB 1 calls it.
    const Bytes fc5 = BlockBuilder(BLOCK_FC, 5).Body(Mc7Encoder().A(M(0, 0)).A(M(0, 1)).ASSIGN(M(1, 0)).BE().Code()).Build();
    const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().UC_FC(5).BE().Code()).Build();
    EXPECT_EQ(Peers("download", {Hex(fc5), "5"})["download"], "true");
    EXPECT_EQ(Peers("download", {Hex(ob1), "1"})["download"], "true");
    EXPECT_EQ(Peers("state", {"cold"})["ok"], "true");
    ASSERT_TRUE(rt_->StateWithin(8, 5s));

    RawS7Client writer;
    ASSERT_TRUE(writer.Open(port_));
    ASSERT_TRUE(writer.Transact(WriteMbJob(0, {0x01})));  // M 0.0 = 1, M 0.1 = 0
    RawDebugClient tool(port_);
    ASSERT_TRUE(tool.Opened());
    const Bytes answer = tool.Ask(RawDebugClient::BlockStatus(0x0043, 5, 3));
    ASSERT_EQ(ErrorOf(answer), 0);
    const uint8_t slot = SequenceOf(answer);
    ASSERT_NE(slot, 0);

    // Per line: address, status word, ACCU1, ACCU2. RLO is status bit 1,
    // STA bit 2, as the bit-logic tables leave them after each instruction:
    // line 0 and line 1 both show the first instruction.
    using Line = std::pair<uint16_t, uint16_t>;
    const auto want = [](uint8_t m0) {
        const auto rlo = static_cast<uint16_t>((m0 & 2) != 0 ? 0x06 : 0x00);
        return std::vector<Line>{{0, 0x06}, {0, 0x06}, {2, rlo}, {4, rlo}};
    };
    // One push per activation; a later one follows a flipped M 0.1.
    for (uint8_t m0 : {0x01, 0x03, 0x01}) {
        SCOPED_TRACE(int(m0));
        ASSERT_TRUE(writer.Transact(WriteMbJob(0, {m0})));
        std::vector<Line> seen;
        for (int pass = 0; pass < 20 && seen != want(m0); ++pass) {
            EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::Pairs(0x0E, {0x01, slot}))), 0);
            const Bytes push = tool.NextPush(5000);
            ASSERT_GE(push.size(), 34u) << "no block-status push";
            EXPECT_EQ(push[16], 0x01);
            EXPECT_EQ(push[17], slot);
            seen.clear();
            for (size_t at = 34; at + 12 <= push.size(); at += 12)
                seen.emplace_back(load_be16(&push[at]), load_be16(&push[at + 2]) & 0x06);
        }
        EXPECT_EQ(seen, want(m0));
    }
    EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::Pairs(0x0D, {0x01, slot}))), 0);
    ExpectCleanCapture(capture, port_);
}

TEST_F(S7EndToEnd, ABreakpointHoldsWhileOtherSessionsReadAndAnySessionContinues) {
    Capture capture(dir_.path() / "hold.pcapng", port_);
    Results r = Peers("program", {Hex(CopyingOb1())});
    ASSERT_EQ(r["cold"], "true") << r["_output"];
    {
        RawS7Client writer;
        ASSERT_TRUE(writer.Open(port_));
        ASSERT_TRUE(writer.Transact(WriteMbJob(10, {0x07, 0x77})));
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(ReadMw(writer, 12), 0x0777);
    }
    auto tool = std::make_unique<RawDebugClient>(port_);
    ASSERT_TRUE(tool->Opened());
    Bytes answer = tool->Ask(RawDebugClient::SetBreakpoint(0x0038, 1, 4));
    ASSERT_EQ(ErrorOf(answer), 0);
    const uint8_t entry = SequenceOf(answer);
    ASSERT_NE(entry, 0);
    EXPECT_EQ(ErrorOf(tool->Ask(RawDebugClient::Pairs(0x0E, {0x0A, entry}))), 0);
    ASSERT_TRUE(rt_->StateWithin(10, 5s));
    // The push names the breakpoint and carries ACCU1: MW 10 loaded.
    const Bytes push = tool->NextPush(5000);
    ASSERT_EQ(push.size(), 72u);
    EXPECT_EQ(push[16], 0x0A);
    EXPECT_EQ(load_be32(&push[50]), 0x0777u);

    // Another session reads while held; its download is refused.
    const Bytes db30 = DbFixture(30, 16);
    r = Peers("held", {Hex(db30), "1000"});
    EXPECT_EQ(r["errors"], "0") << r["_output"];
    EXPECT_NE(r["reads"], "0");
    EXPECT_LE(std::stoi("0" + r["slowestMs"]), 1000);
    EXPECT_EQ(r["mw10"], "0777");
    EXPECT_NE(r["download"], "true");
    EXPECT_EQ(r["readAfterDownload"], "true");
    EXPECT_EQ(rt_->State(), 10);

    // The tool leaves: its breakpoint goes, the CPU stays held until a
    // second tool continues it.
    tool.reset();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(rt_->State(), 10);
    RawDebugClient second(port_);
    ASSERT_TRUE(second.Opened());
    EXPECT_EQ(ErrorOf(second.Ask(RawDebugClient::Request(0x0B, Bytes(28, 0)))), 0);
    EXPECT_TRUE(rt_->StateWithin(8, 5s));
    // Running again: the copy goes on, and nothing holds it any more.
    {
        RawS7Client writer;
        ASSERT_TRUE(writer.Open(port_));
        ASSERT_TRUE(writer.Transact(WriteMbJob(10, {0x08, 0x88})));
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        int mw12 = -1;
        while ((mw12 = ReadMw(writer, 12)) != 0x0888 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(mw12, 0x0888);
    }
    EXPECT_EQ(rt_->State(), 8);
    ExpectCleanCapture(capture, port_);
}

TEST_F(S7EndToEnd, EraseLeavesAStoppedCpuWithItsBuiltInsAlsoAfterARestart) {
    Capture capture(dir_.path() / "erase.pcapng", port_);
    Results r = Peers("program", {Hex(CopyingOb1())});
    ASSERT_EQ(r["cold"], "true") << r["_output"];
    EXPECT_EQ(Peers("download", {Hex(DbFixture(6, 16)), "6"})["download"], "true");
    EXPECT_EQ(Peers("copyToRom")["ramToRom"], "true");
    ASSERT_TRUE(fs::exists(dir_.path() / "IMAGE@ST.S7D"));
    {
        RawDebugClient tool(port_);
        ASSERT_TRUE(tool.Opened());
        EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::Request(0x0C, Bytes(28, 0)))), 0);
    }
    EXPECT_EQ(rt_->State(), 4);
    EXPECT_TRUE(rt_->NewestWithin({0x430E, 0x4307}, 2s));
    EXPECT_FALSE(fs::exists(dir_.path() / "IMAGE@ST.S7D"));
    r = Peers("blockCounts");
    EXPECT_EQ(r["list.OBCount"], "0") << r["_output"];
    EXPECT_EQ(r["list.DBCount"], "0");
    EXPECT_EQ(r["list.SFCCount"], "50");
    EXPECT_EQ(r["list.SFBCount"], "18");
    EXPECT_EQ(r["status"], "stop");
    r = Peers("blockCounts", {"hot"});
    EXPECT_EQ(r["hot"], "true") << r["_output"];
    EXPECT_EQ(r["status"], "run");
    EXPECT_TRUE(rt_->StateWithin(8, 2s));
    ExpectCleanCapture(capture, port_);

    // A new runtime process on the same data directory finds no program either.
    rt_.reset();
    rt_ = std::make_unique<Runtime>(dir_.path());
    ASSERT_TRUE(ListenerUp(5s)) << rt_->Output();
    r = Peers("blockCounts", {"hot"});
    EXPECT_EQ(r["list.OBCount"], "0") << r["_output"];
    EXPECT_EQ(r["list.SFCCount"], "50");
    EXPECT_TRUE(rt_->StateWithin(8, 5s)) << rt_->Output();
}

// An S7 DATE_AND_TIME (8 BCD bytes, UTC) in ms since 1970.
double DateAndTimeMs(const std::vector<uint8_t>& b) {
    std::tm t{};
    t.tm_year = Bcd(b[0]) + (Bcd(b[0]) < 90 ? 100 : 0);
    t.tm_mon = Bcd(b[1]) - 1;
    t.tm_mday = Bcd(b[2]);
    t.tm_hour = Bcd(b[3]);
    t.tm_min = Bcd(b[4]);
    t.tm_sec = Bcd(b[5]);
    return double(::timegm(&t)) * 1000 + Bcd(b[6]) * 10 + (b[7] >> 4);
}

// The serial number the runtime must report: the MAC, as twelve upper-case
// hex digits, of the interface it chooses in this network namespace as
// `ip -j addr` lists it (VANRIX_ADAPTER's, or the first by index that is up,
// not loopback and has IPv4); twelve zeros without one.
std::string ChosenAdapterSerial() {
    const char* choose =
        "import json, os, sys\n"
        "want = os.environ.get(\"VANRIX_ADAPTER\", \"\")\n"
        "links = sorted(json.load(sys.stdin), key=lambda l: l[\"ifindex\"])\n"
        "v4 = lambda l: any(a.get(\"family\") == \"inet\" for a in l.get(\"addr_info\", []))\n"
        "up = lambda l: \"UP\" in l[\"flags\"] and \"LOOPBACK\" not in l[\"flags\"]\n"
        "pick = [l for l in links if v4(l) and (l[\"ifname\"] == want if want else up(l))]\n"
        "mac = pick[0].get(\"address\", \"\") if pick else \"\"\n"
        "print(mac.replace(\":\", \"\").upper() if len(mac) == 17 else \"0\" * 12)\n";
    const auto [out, code] = RunCommand(std::string("ip -j addr | python3 -c '") + choose + "'");
    return code == 0 ? out.substr(0, out.find('\n')) : "ip -j addr failed";
}

// How far the host's clock stands from the time since boot, in ms: moves
// only when someone sets the host clock.
int64_t HostClockSetting() {
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return (int64_t(real.tv_sec) - boot.tv_sec) * 1000 + (real.tv_nsec - boot.tv_nsec) / 1000000;
}

// node-snap7 and @st-one-io/nodes7 identify the controller, node-snap7
// follows its state and reads and sets its clock; the host's clock stays as
// it was, and a new runtime process reads the host's time again.
TEST_F(S7EndToEnd, IdentityStateAndClockThroughNodeSnap7) {
    if (port_ == 102) {
        // In a namespace of the test's own only loopback exists: an
        // interface with a MAC of its own gives the serial number something
        // to show. A kernel without veth or tun leaves loopback alone.
        RunCommand("(ip link add vxtest0 type veth peer name vxtest1 || ip tuntap add dev vxtest0 mode tap) "
                   "2>/dev/null && ip link set vxtest0 address 02:00:5e:10:22:0e && "
                   "ip addr add 192.0.2.14/24 dev vxtest0 && ip link set vxtest0 up");
        rt_.reset();
        rt_ = std::make_unique<Runtime>(dir_.path());
        ASSERT_TRUE(rt_->StateWithin(8, 5s)) << rt_->Output();
        ASSERT_TRUE(ListenerUp(5s)) << rt_->Output();
    }
    const std::string serial = ChosenAdapterSerial();
    ASSERT_TRUE(std::regex_match(serial, std::regex("[0-9A-F]{12}"))) << serial;
    Capture capture(dir_.path() / "identity.pcapng", port_);
    // A raw subscriber to state changes, with a tool's 8-character name.
    RawS7Client subscriber;
    ASSERT_TRUE(subscriber.Open(port_));
    const std::optional<Bytes> subscribed =
        subscriber.Transact(RawDebugClient::Request(0x02, {0x01, 0x00, 'V', 'A', 'N', 'R', 'I', 'X', ' ', ' '}, 0x44));
    ASSERT_TRUE(subscribed);
    EXPECT_EQ(ErrorOf(*subscribed), 0);
    const auto hostBefore = std::chrono::system_clock::now();
    const int64_t hostSetting = HostClockSetting();
    Results r = Peers("identity");
    EXPECT_EQ(r["order.code"], "Tessaroviel for W32 ") << r["_output"];
    EXPECT_EQ(r["order.version"], "1.6.1");
    EXPECT_EQ(r["cpu.as"], "K4CPU");
    EXPECT_EQ(r["cpu.type"], "Mirtel");
    EXPECT_EQ(r["cpu.copyright"], "Original QOX IT Equipment");
    EXPECT_EQ(r["cpu.serial"], serial);
    EXPECT_EQ(r["cp"], "240,5,187500");
    EXPECT_EQ(r["szlIds"], "137");
    EXPECT_NE(r["szl0011"].find(Hex({'T', 'e', 's', 's', 'a', 'r', 'o', 'v', 'i', 'e', 'l'})), std::string::npos)
        << r["szl0011"];
    EXPECT_EQ(r["szl1111"], "false");
    EXPECT_EQ(r["protection"], "false");
    EXPECT_EQ(r["status"], "run,stop,run");
    ASSERT_NE(r["clockOffsetMs"], "failed");
    // Within 2 s of the host, or of an hour before it: node-snap7 leaves the
    // daylight-saving flag of its mktime call unset.
    long offset = std::stol(r["clockOffsetMs"]);
    EXPECT_TRUE(std::abs(offset) <= 2000 || std::abs(offset + 3600000) <= 2000) << offset;
    EXPECT_EQ(r["set"], "true");
    ASSERT_NE(r["setOffsetMs"], "failed");
    EXPECT_LE(std::abs(std::stol(r["setOffsetMs"])), 2000);
    // @st-one-io/nodes7 reads the same identity and the PLC clock within 2 s
    // of the host's (its date is taken as local time, UTC here).
    // Module, hardware and firmware records of SZL 0x0011, as it trims them.
    EXPECT_EQ(r["stoneModule"], "Tessaroviel for W32,Tessaroviel for W32,Tessaroviel") << r["_output"];
    EXPECT_EQ(r["stoneComponent.plc"], "K4CPU");
    EXPECT_EQ(r["stoneComponent.module"], "Mirtel");
    EXPECT_EQ(r["stoneComponent.copyright"], "Original QOX IT Equipment");
    EXPECT_EQ(r["stoneComponent.serial"], serial);
    EXPECT_EQ(r["stoneComponent.part"], "Mirtel");
    EXPECT_EQ(r["stoneSzlIds"], "137");
    EXPECT_EQ(r["stoneSzlFirst"], "0,100,200") << "the list of lists names itself first";
    EXPECT_LE(std::abs(std::stol("0" + r["stoneClockOffsetMs"])), 2000) << r["stoneClockOffsetMs"];
    // The host's clock did not move by the day the PLC clock moved.
    EXPECT_LT(std::chrono::system_clock::now() - hostBefore, std::chrono::minutes(5));
    EXPECT_LE(std::abs(HostClockSetting() - hostSetting), 2000);
    EXPECT_TRUE(rt_->StateWithin(8, 2s));
    // The stop after the set is entered at the PLC's time: host + 1 day 1 h.
    const std::vector<DiagEntryView> entries = rt_->View().DiagEntries();
    const auto stop =
        std::find_if(entries.begin(), entries.end(), [](const DiagEntryView& e) { return e.eventId == 0x4304; });
    ASSERT_NE(stop, entries.end());
    const double entryAt = std::stod("0" + r["entryAt"]);
    EXPECT_LE(std::abs(DateAndTimeMs(stop->time) - (entryAt + 25 * 3600 * 1000.0)), 2000.0) << r["entryAt"];
    // The subscriber saw STOP (code 0), then the start-up (1) and RUN (2).
    std::vector<int> codes;
    while (const std::optional<Bytes> push = subscriber.ReceivePdu(1000))
        if (push->size() == 18) codes.push_back((*push)[16]);
    const std::vector<int> wanted{0, 1, 2};
    EXPECT_NE(std::search(codes.begin(), codes.end(), wanted.begin(), wanted.end()), codes.end())
        << ::testing::PrintToString(codes);
    // SZL 0x0424's byte 3 is the state the runtime reports.
    const std::optional<Bytes> state = subscriber.Transact(RawDebugClient::Request(0x01, {0x04, 0x24, 0x00, 0x00}, 0x44));
    ASSERT_TRUE(state);
    ASSERT_GE(state->size(), 38u);
    EXPECT_EQ((*state)[34 + 3], rt_->State());

    capture.Stop();
    if (capture.Unusable().empty()) {
        EXPECT_EQ(Lines(capture.Fields(port_, "_ws.malformed || _ws.expert.severity >= \"warning\"",
                                       "frame.number _ws.expert.message")),
                  std::vector<std::string>{});
        // tshark decodes all 137 ids of each answer of SZL 0x0000 (node-snap7's
        // and @st-one-io/nodes7's).
        const std::vector<std::string> lists =
            Lines(capture.Fields(port_, "tcp.srcport == " + std::to_string(port_) + " && s7comm.szl.0000.0000.szl_id",
                                 "s7comm.szl.0000.0000.szl_id"));
        EXPECT_EQ(lists.size(), 2u);
        for (const std::string& ids : lists) EXPECT_EQ(std::count(ids.begin(), ids.end(), ',') + 1, 137) << ids;
    } else {
        std::printf("tshark checks not run: %s\n", capture.Unusable().c_str());
    }

    // A new runtime process starts from the host's time (its shut-down
    // resets the subscriber's link, so after the capture).
    rt_.reset();
    rt_ = std::make_unique<Runtime>(dir_.path());
    ASSERT_TRUE(ListenerUp(5s)) << rt_->Output();
    r = Peers("clock");
    ASSERT_NE(r["snap7OffsetMs"], "failed") << r["_output"];
    offset = std::stol(r["snap7OffsetMs"]);
    EXPECT_TRUE(std::abs(offset) <= 2000 || std::abs(offset + 3600000) <= 2000) << offset;
    EXPECT_LE(std::abs(std::stol("0" + r["stoneOffsetMs"])), 2000) << r["_output"];
}

// 120 entries written into the diagnostic buffer before a new start:
// node-snap7 reads them newest first, and at PDU 240 the whole list of
// SZL 0x01A0 comes in twelve answers of ten records.
TEST_F(S7EndToEnd, TheDiagnosticBufferInPartsAfterANewStart) {
    rt_.reset();
    {
        Bytes entries(120 * 20, 0);
        for (uint16_t i = 0; i < 120; ++i) {
            store_be16(&entries[20 * i], static_cast<uint16_t>(0xA000 + i));
            entries[20 * i + 2] = 1;
            store_be16(&entries[20 * i + 4], i);
        }
        const WorkingFileView file = WorkingFileView::WorkingFile(dir_.path());
        file.Write(0xC5E408, entries);
        const uint8_t count[4] = {120, 0, 0, 0};
        file.Write(0xC5E404, count);
    }
    rt_ = std::make_unique<Runtime>(dir_.path());
    ASSERT_TRUE(rt_->StateWithin(8, 5s)) << rt_->Output();
    ASSERT_TRUE(ListenerUp(5s));
    Capture capture(dir_.path() / "diagnostics.pcapng", port_);
    // The start's own entries, RUN last: the state word changes first.
    ASSERT_TRUE(rt_->NewestWithin({0x4302, 0x1382, 0x4301, 0x4300}, 5s));

    std::vector<uint16_t> expected;
    for (const DiagEntryView& e : rt_->View().DiagEntries()) expected.push_back(e.eventId);
    ASSERT_EQ(expected.size(), 120u);
    // The start's own entries came in front of the written ones.
    EXPECT_NE(std::find(expected.begin(), expected.end(), 0xA000), expected.end());
    Results r = Peers("szl", {"a0", "0"});
    const std::string& hex = r["szl"];
    ASSERT_GE(hex.size(), 8u) << r["_output"];
    // node-snap7 gives the record length and count, then the records.
    std::vector<uint16_t> read;
    for (size_t at = 8; at + 40 <= hex.size(); at += 40) read.push_back(static_cast<uint16_t>(std::stoi(hex.substr(at, 4), nullptr, 16)));
    EXPECT_EQ(read, expected);

    RawS7Client c;
    ASSERT_TRUE(c.Open(port_, 240));
    std::optional<Bytes> a = c.Transact(RawDebugClient::Request(0x01, {0x01, 0xA0, 0x00, 0x78}, 0x44));
    std::vector<uint16_t> parts;
    int answers = 0;
    while (a && a->size() >= 22) {
        ++answers;
        EXPECT_LE(a->size(), 240u);
        EXPECT_NE((*a)[17], 0) << "sequence 0 in answer " << answers;
        const size_t from = answers == 1 ? 34 : 26;  // the first answer carries the list's header
        for (size_t at = from; at + 20 <= a->size(); at += 20) parts.push_back(load_be16(&(*a)[at]));
        if ((*a)[19] == 0x00 || answers > 20) break;
        a = c.Transact({0x32, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12, 0x08, 0x12, 0x44,
                        0x01, (*a)[17], 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00});
    }
    EXPECT_EQ(answers, 12);
    EXPECT_EQ(parts, expected);

    // On the wire: every part but the last says more data units follow
    // (last data unit 1, "no"): six parts at 480 (22 records each) for
    // node-snap7, twelve at 240 for the raw client.
    capture.Stop();
    if (!capture.Unusable().empty()) {
        std::printf("tshark checks not run: %s\n", capture.Unusable().c_str());
        return;
    }
    std::map<std::string, std::string> lastUnits;  // per TCP stream
    for (const std::string& line : Lines(capture.Fields(
             port_,
             "tcp.srcport == " + std::to_string(port_) +
                 " && s7comm.param.userdata.funcgroup == 4 && s7comm.param.userdata.subfunc == 1",
             "tcp.stream s7comm.param.userdata.lastdataunit"))) {
        // "0x01" or "0x00"
        lastUnits[line.substr(0, line.find('\t'))] += line.back();
    }
    std::vector<std::string> sequences;
    for (const auto& [stream, units] : lastUnits) sequences.push_back(units);
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences, (std::vector<std::string>{"111110", "111111111110"}));
    EXPECT_EQ(Lines(capture.Fields(port_, "_ws.malformed || _ws.expert.severity >= \"warning\"", "frame.number _ws.expert.message")),
              std::vector<std::string>{});
}

// Bad debugging, CPU-function and clock requests get their errors (or
// close their own link) while node-snap7 reads MW 10 on another session.
TEST_F(S7EndToEnd, BadDebugRequestsGetErrorsWhileAnotherSessionReadsOn) {
    Results loop;
    std::thread reader([&] { loop = Peers("loop", {"8000"}); });
    std::this_thread::sleep_for(1s);
    // In a function of its own, so a failed assertion still joins the loop.
    [&] {
        RawDebugClient tool(port_);
        ASSERT_TRUE(tool.Opened());
        struct Row {
            const char* what;
            Bytes request;
            uint16_t error;
        };
        // A modify whose length word leaves no room for its value.
        Bytes noValue(30, 0);
        noValue[7] = 8, noValue[13] = 1, noValue[26] = 2, noValue[29] = 1;
        noValue.insert(noValue.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x09, 0x00, 0x02, 0x12, 0x34});
        Bytes pastData(30, 0);  // three items announced, one sent
        pastData[7] = 8, pastData[13] = 1, pastData[26] = 2, pastData[29] = 3;
        pastData.insert(pastData.end(), {0x02, 0x00, 0x00, 0x00, 0x00, 0x0A});
        Bytes level200(32, 0);
        level200[5] = 200;
        Bytes fourCallers(36, 0);  // block status of FC 5 for a call path of four blocks
        fourCallers[27] = 1, fourCallers[29] = 0x43, fourCallers[31] = 5;
        fourCallers.insert(fourCallers.end(), {0x00, 0x00, 0x00, 0x04});
        for (int i = 0; i < 4; ++i) fourCallers.insert(fourCallers.end(), {0x00, 0x38, 0x00, 0x01});
        const Row rows[] = {
            {"a value past the length word", RawDebugClient::Request(0x08, noValue), 0xD405},
            {"items past the data", RawDebugClient::Request(0x02, pastData), 0xD405},
            {"trigger 5", RawDebugClient::VariableJob(0x02, 1, 1, 5, 10), 0xD405},
            {"level past the data", RawDebugClient::Request(0x05, level200), 0xD405},
            {"four calling blocks", RawDebugClient::Request(0x01, fourCallers), 0xD405},
            {"breakpoint in a DB", RawDebugClient::SetBreakpoint(0x0041, 1, 0), 0xD405},
        };
        for (const Row& row : rows) {
            const Bytes answer = tool.Ask(row.request);
            ASSERT_FALSE(answer.empty()) << row.what;
            EXPECT_EQ(ErrorOf(answer), row.error) << row.what;
            EXPECT_EQ(SequenceOf(answer), 0) << row.what << ": a refusal takes no slot";
        }
        // 255 pairs announced, three sent: the three are read, nothing more.
        Bytes pairs(28, 0);
        pairs[6] = 0x01, pairs[7] = 0xFE;
        pairs.insert(pairs.end(), {0x02, 0x01, 0x0A, 0x63, 0x13, 0x15});
        EXPECT_EQ(ErrorOf(tool.Ask(RawDebugClient::Request(0x0E, pairs))), 0);
        // A follow-up of an SZL list that was never asked for.
        const Bytes followUp{0x32, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12, 0x08,
                         0x12, 0x44, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};
        Bytes answer = tool.Ask(followUp);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(ErrorOf(answer), 0xFFFF);
        // Clock bytes 0xFF and a month 0x1A: refused.
        for (const Bytes& clock : {Bytes(10, 0xFF), Bytes{0x00, 0x19, 0x26, 0x1A, 0x01, 0x12, 0x00, 0x00, 0x00, 0x01}}) {
            answer = tool.Ask(RawDebugClient::Request(0x02, clock, 0x47));
            ASSERT_FALSE(answer.empty());
            EXPECT_NE(ErrorOf(answer), 0);
        }
    }();
    // Every service of the three groups with its request cut short (erase
    // left out: it needs nothing beyond its head): an answer or a closed
    // link, and the next session is served.
    const std::pair<uint8_t, std::vector<uint8_t>> groups[] = {
        {0x41, {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x13}},
        {0x44, {0x01, 0x02, 0x0B, 0x13}},
        {0x47, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const auto& [group, subfunctions] : groups) {
        for (uint8_t subfunction : subfunctions) {
            for (size_t cut : {size_t{0}, size_t{1}, size_t{3}, size_t{27}, size_t{29}}) {
                // Five sessions, one the reader's: the session of the tool
                // before may take a moment (more on a loaded machine) to see
                // its tool go, and until then a newcomer is turned away.
                std::unique_ptr<RawDebugClient> next;
                for (int attempt = 0; attempt < 100; ++attempt) {
                    next = std::make_unique<RawDebugClient>(port_);
                    if (next->Opened()) break;
                    std::this_thread::sleep_for(100ms);
                }
                RawDebugClient& tool = *next;
                EXPECT_TRUE(tool.Opened());
                const Bytes answer = tool.Ask(RawDebugClient::Request(subfunction, Bytes(cut, 0x01), group));
                if (!answer.empty()) continue;
                EXPECT_TRUE(tool.Raw().ClosedByPeer(3000))
                    << std::hex << int(group) << "/" << int(subfunction) << " cut at " << std::dec << cut;
            }
        }
    }
    reader.join();
    EXPECT_EQ(loop["errors"], "0") << loop["_output"];
    EXPECT_NE(loop["reads"], "0");
    EXPECT_EQ(rt_->State(), 8);
}

// --- Field I/O ---------------------------------------------------------------------------

Bytes CountingOb35() {
    return BlockBuilder(BLOCK_OB, 35).Body(Mc7Encoder().L_MW(50).L8(1).ADD_I().T_MW(50).BE().Code()).LocalDataSize(20).Build();
}

// The onboard module over port 102: a downloaded OB1's PQB 5 follows MB 20,
// its PIB 3 reads the module's empty input while IB 3 keeps what the
// client wrote, and OB35 counts on through the cold start.
TEST_F(S7EndToEnd, PeripheralAccessesOfADownloadedProgram) {
    using namespace mc7;
    const Bytes empty = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().BE().Code()).Build();
    const Bytes io = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L(MB(20)).T(PQB(5)).L(PIB(3)).T(MB(10)).BE().Code()).Build();
    Results r = Peers("fieldIo", {Hex(empty), Hex(CountingOb35()), Hex(io)});
    EXPECT_EQ(r["ob1"], "true") << r["_output"];
    EXPECT_EQ(r["ob35"], "true") << r["_output"];
    EXPECT_EQ(r["counting"], "true") << r["_output"];
    EXPECT_EQ(r["ioOb1"], "true") << r["_output"];
    EXPECT_EQ(r["cold"], "true") << r["_output"];
    EXPECT_EQ(r["writes"], "true,true,true") << r["_output"];
    EXPECT_EQ(r["qb5"], "9") << r["_output"];
    EXPECT_EQ(r["mb10"], "0") << r["_output"];
    EXPECT_EQ(r["ib3"], "90") << "the input refresh leaves IB 3 as written";
    EXPECT_EQ(r["stillCounting"], "true") << r["_output"];
    EXPECT_EQ(r["status"], "8") << r["_output"];
    EXPECT_EQ(rt_->State(), 8);
}

// A downloaded OB35 with the undefined instruction 7E 04 stops the CPU with
// the entry naming OB35 and clears the outputs; port 102 keeps serving, and
// the next download and cold start run.
TEST_F(S7EndToEnd, ADownloadedOb35WithAnUndefinedInstructionStopsTheCpu) {
    const Bytes empty = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().BE().Code()).Build();
    const Bytes bad = BlockBuilder(BLOCK_OB, 35).Body(Mc7Encoder().raw(0x7E04).BE().Code()).LocalDataSize(20).Build();
    Results r = Peers("badOb35", {Hex(empty), Hex(bad), Hex(CountingOb35())});
    EXPECT_EQ(r["ob1"], "true") << r["_output"];
    EXPECT_EQ(r["bad"], "true") << r["_output"];
    EXPECT_EQ(r["stopped"], "true") << r["_output"];
    EXPECT_EQ(r["good"], "true") << r["_output"];
    EXPECT_EQ(r["cold"], "true") << r["_output"];
    EXPECT_EQ(r["running"], "true") << r["_output"];
    EXPECT_EQ(r["counting"], "true") << r["_output"];
    const std::vector<DiagEntryView> entries = rt_->View().DiagEntries();
    const auto undefined =
        std::find_if(entries.begin(), entries.end(), [](const DiagEntryView& e) { return e.eventId == 0xFFFF; });
    ASSERT_NE(undefined, entries.end()) << rt_->Output();
    EXPECT_EQ(undefined->datId, 0x8870) << "an OB";
    EXPECT_EQ(undefined->info1 & 0xFF, 35);
    EXPECT_EQ(undefined->info2High, 35) << "block number";
    EXPECT_EQ(undefined->info2Low, 0) << "at its first instruction";
    EXPECT_EQ(rt_->State(), 8);
}

// --- The instruction scenarios again, over port 102 ---------------------------------------

// One step of a re-run case: a write, or a read, state or diagnostic check
// with what it must see.
struct RerunStep {
    std::string json;
    std::string expected;  // empty for a write
};
RerunStep Write(const std::string& area, int at, const std::string& hex) {
    return {"{\"w\":\"" + area + "\",\"at\":" + std::to_string(at) + ",\"hex\":\"" + hex + "\"}", ""};
}
RerunStep Read(const std::string& area, int at, const std::string& hex) {
    return {"{\"r\":\"" + area + "\",\"at\":" + std::to_string(at) + ",\"hex\":\"" + hex + "\"}", hex};
}
RerunStep InState(const std::string& state) { return {"{\"state\":\"" + state + "\"}", state}; }
// The event ids entered since the downloads, newest first, as "4562.253c";
// a fault's STOP entry comes before OB 1's own (16#530D).
RerunStep Entries(const std::string& ids) { return {"{\"entries\":\"" + ids + "\"}", ids}; }

struct RerunCase {
    std::string name;
    std::vector<Bytes> blocks;
    std::vector<RerunStep> steps;
};

// The cold start's own entries: STOP -> START, OB 100, START -> RUN.
const std::string kStarted = "4302.1380.4301";

Bytes Ob(uint16_t number, const Bytes& code, uint16_t localData = 0) {
    BlockBuilder b(BLOCK_OB, number);
    b.Body(code);
    if (localData != 0) b.LocalDataSize(localData);
    return b.Build();
}
Bytes Ob1(const Bytes& code) { return Ob(1, code); }
Bytes Ob1(const Mc7Encoder& code) { return Ob(1, code.Code()); }

// Each case's programs downloaded with node-snap7 into a stopped CPU with
// no other user block, a cold start, then its steps; one node process
// runs the whole table.
void RunAgainOverPort102(const fs::path& dir, const std::vector<RerunCase>& cases) {
    std::string json = "{\"cases\":[";
    for (const RerunCase& k : cases) {
        json += std::string(&k == &cases.front() ? "" : ",") + "{\"name\":\"" + k.name + "\",\"blocks\":[";
        for (const Bytes& b : k.blocks) json += std::string(&b == &k.blocks.front() ? "" : ",") + "\"" + Hex(b) + "\"";
        json += "],\"steps\":[";
        for (const RerunStep& s : k.steps) json += std::string(&s == &k.steps.front() ? "" : ",") + s.json;
        json += "]}";
    }
    json += "]}";
    const fs::path file = dir / "cases.json";
    std::ofstream(file) << json;
    Results r = Peers("rerun", {file.string()}, 280);
    for (const RerunCase& k : cases) {
        std::string expected;
        for (const RerunStep& s : k.steps)
            if (!s.expected.empty()) expected += (expected.empty() ? "" : " ") + s.expected;
        EXPECT_EQ(r[k.name], expected) << k.name << "\n" << r["_output"];
    }
}

// Load and transfer: constants, the image copy, DB bounds with and without
// OB 121, indirect and area-crossing addressing, timer and counter values
// the client wrote, the status word.
TEST_F(S7EndToEnd, LoadAndTransferProgramsRunAgainOverPort102) {
    Bytes db5Data(10, 0);
    db5Data[8] = 0x12, db5Data[9] = 0x34;
    const Bytes db5 = DbBuilder(5).Data(db5Data).Build();
    const Bytes dbBounds = Ob1(Bytes{0x20, 0x05, 0x7E, 0x42, 0x00, 0x08, 0x13, 0x00, 0x7E, 0x43, 0x00, 0x08, 0x65, 0x00});
    RunAgainOverPort102(dir_.path(), {
        {"constants",
         {Ob1(Bytes{0x30, 0x07, 0x12, 0x34, 0x13, 0x0A, 0x38, 0x03, 0xFF, 0xFF, 0xFF, 0xFE, 0x1B, 0x14, 0x65, 0x00})},
         {Read("M", 10, "1234"), Read("M", 20, "fffffffe"), InState("run"), Entries(kStarted)}},
        {"imageCopy",
         {Ob1(Bytes{0x52, 0x00, 0x53, 0x80, 0x4A, 0x85, 0x0B, 0x20, 0x65, 0x00})},
         {Write("I", 0, "a55a"), Write("Q", 5, "3c"), Read("Q", 0, "a55a"), Read("M", 32, "3c")}},
        {"dbBoundsStop",
         {db5, dbBounds},
         {InState("stop"), Read("M", 0, "1234"), Entries("530d.4562.2522." + kStarted)}},
        {"dbBoundsOb121",
         {db5, dbBounds, Ob(121, Bytes{0x28, 0x01, 0x0B, 0x64, 0x65, 0x00}, 20)},
         {Read("M", 100, "01"), Read("M", 0, "1234"), InState("run")}},
        {"indirect",
         {Ob1(Bytes{0xFE, 0x03, 0x83, 0x00, 0x03, 0x20, 0x28, 0x07, 0xBE, 0x35, 0x00, 0x10, 0x38, 0x04,
                    0x00, 0x00, 0x00, 0x20, 0x1B, 0x00, 0xBA, 0x31, 0x00, 0x00, 0x0B, 0x21, 0x65, 0x00})},
         {Write("I", 4, "5a"), Read("M", 102, "07"), Read("M", 33, "5a")}},
        {"areaCrossing",
         {db5, Ob1(Bytes{0xFE, 0x03, 0x84, 0x00, 0x00, 0x10, 0x28, 0x55, 0x20, 0x05, 0xFB, 0x05, 0x00, 0x08, 0x65, 0x00})},
         {Read("DB5", 0, "00000055000000001234"), InState("run")}},
        // T 5 with base 2 and 345, C 3 at 999, as a client writes them (BCD).
        {"timerAndCounterValues",
         {Ob1(Bytes{0x02, 0x05, 0x13, 0x00, 0x0C, 0x05, 0x13, 0x02, 0x42, 0x03, 0x13, 0x04, 0x4C, 0x03, 0x13, 0x06, 0x65, 0x00})},
         {Write("T", 5, "2345"), Write("C", 3, "0999"), Read("M", 0, "0159234503e70999")}},
        {"statusWord",
         {Ob1(Bytes{0x30, 0x07, 0x01, 0xFF, 0x70, 0x07, 0x70, 0x06, 0x13, 0x08, 0x65, 0x00})},
         {Read("M", 8, "01ff")}},
    });
    EXPECT_EQ(rt_->State(), 8);
}

// A truth table over the bits of IB 0: for each input byte, QB 0 as
// OB 1 leaves it.
std::vector<RerunStep> TruthTable(int inputs, const std::function<bool(int)>& q00) {
    std::vector<RerunStep> steps;
    static const char* digits = "0123456789abcdef";
    for (int in = 0; in < (1 << inputs); ++in) {
        steps.push_back(Write("I", 0, std::string{'0', digits[in]}));
        steps.push_back(Read("Q", 0, q00(in) ? "01" : "00"));
    }
    return steps;
}

// Bit logic, bit assignment, edges and MCR: contacts into Q 0.0 over
// inputs the client writes, brackets, counter status, DBX, the read errors,
// a latch, MCR zones, an edge counted, the local-data bound, area-crossing
// coils and the MCR overflow.
TEST_F(S7EndToEnd, BitProgramsRunAgainOverPort102) {
    using namespace mc7;
    const auto toQ00 = [](std::initializer_list<uint16_t> words) {
        return Ob1(Mc7Encoder().raw(words).ASSIGN(Q(0, 0)).BE());
    };
    const auto bit = [](int in, int n) { return ((in >> n) & 1) != 0; };
    // A I 0.0; FP M 1.0; JCN over; L MW 4; + 1; T MW 4; over: A I 0.0; = Q 0.0.
    Mc7Encoder edge;
    const Mc7Encoder::Label over = edge.NewLabel();
    edge.A(I(0, 0)).FP(M(1, 0)).JCN(over).L(MW(4)).L8(1).ADD_I().T(MW(4));
    edge.Bind(over).A(I(0, 0)).ASSIGN(Q(0, 0)).BE();
    std::vector<RerunStep> edges;
    for (const char* count : {"0001", "0002", "0003"})
        edges.insert(edges.end(), {Write("I", 0, "01"), Read("M", 4, count), Write("I", 0, "00"), Read("Q", 0, "00")});
    Mc7Encoder nineZones, nineBrackets;
    for (int i = 0; i < 9; ++i) nineZones.MCR_OPEN();
    for (int i = 0; i < 9; ++i) nineBrackets.raw(0xBA00);
    const auto dbx = [](uint8_t length) { return DbBuilder(1).Data(Bytes(length, 0)).Build(); };
    const Bytes readsDbx23 = toQ00({0x2001, 0x0043, 0x0002});
    const Bytes fc3 = BlockBuilder(BLOCK_FC, 3).Body({0xC0, 0x00, 0x41, 0x60, 0x00, 0x02, 0x65, 0x00}).LocalDataSize(2).Build();
    RunAgainOverPort102(dir_.path(), {
        {"and", {toQ00({0xC000, 0xC100})}, TruthTable(2, [&](int in) { return bit(in, 0) && bit(in, 1); })},
        {"orOfAnds",
         {toQ00({0xC000, 0xC100, 0xFB00, 0xC200, 0xC300})},
         TruthTable(4, [&](int in) { return (bit(in, 0) && bit(in, 1)) || (bit(in, 2) && bit(in, 3)); })},
        {"bracket",
         {toQ00({0xC000, 0xBA00, 0xC900, 0xCA00, 0xBF00})},
         TruthTable(3, [&](int in) { return bit(in, 0) && (bit(in, 1) || bit(in, 2)); })},
        {"counterStatus",
         {toQ00({0xB803})},
         {Write("C", 3, "0005"), Read("Q", 0, "01"), Write("C", 3, "0000"), Read("Q", 0, "00")}},
        {"dbx",
         {dbx(4), readsDbx23},
         {Write("DB1", 2, "08"), Read("Q", 0, "01"), Write("DB1", 2, "f7"), Read("Q", 0, "00"), InState("run")}},
        {"dbxPastTheLength", {dbx(2), readsDbx23}, {InState("stop"), Entries("530d.4562.2522." + kStarted)}},
        {"pointerPastM", {toQ00({0x5131, 0x3FFD})}, {InState("stop"), Entries("530d.4562.2522." + kStarted)}},
        // In the last row set and reset both hold: the reset wins.
        {"latch",
         {Ob1(Bytes{0xC0, 0x00, 0x90, 0x00, 0xC1, 0x00, 0xB0, 0x00, 0x80, 0x00, 0xD8, 0x80, 0x65, 0x00})},
         {Write("I", 0, "01"), Read("Q", 0, "01"), Write("I", 0, "00"), Read("Q", 0, "01"), Write("I", 0, "02"),
          Read("Q", 0, "00"), Write("I", 0, "03"), Read("Q", 0, "00")}},
        {"mcrZone",
         {Ob1(Bytes{0x68, 0x3A, 0xC0, 0x00, 0x68, 0x3C, 0xC1, 0x00, 0xD8, 0x80, 0x28, 0xFF, 0x13, 0x02, 0x68, 0x3D, 0x68,
                    0x3B, 0x65, 0x00})},
         {Write("I", 0, "03"), Read("Q", 0, "01"), Read("M", 2, "00ff"), Write("I", 0, "01"), Read("Q", 0, "00"),
          Read("M", 2, "00ff"), Write("I", 0, "02"), Read("Q", 0, "00"), Read("M", 2, "0000")}},
        {"edgesCounted", {Ob1(edge)}, edges},
        {"localDataBound", {fc3, Ob1(Mc7Encoder().UC_FC(3).BE())}, {InState("stop"), Entries("530d.4576." + kStarted)}},
        {"crossingCoil",
         {Ob1(Bytes{0xFE, 0x03, 0x82, 0x00, 0x00, 0x20, 0xC0, 0x00, 0xFB, 0x22, 0x00, 0x03, 0x65, 0x00})},
         {Write("I", 0, "01"), Read("Q", 4, "08"), Write("I", 0, "00"), Read("Q", 4, "00")}},
        {"crossingCoilIntoP",
         {Ob1(Bytes{0xFE, 0x03, 0x80, 0x00, 0x00, 0x20, 0xC0, 0x00, 0xFB, 0x22, 0x00, 0x03, 0x65, 0x00})},
         {InState("stop"), Entries("530d.4562.2525." + kStarted)}},
        {"mcrOverflow", {Ob1(nineZones.BE())}, {InState("stop"), Entries("530d.ffff." + kStarted)}},
        {"nineBrackets", {Ob1(nineBrackets.BE())}, {InState("stop"), Entries("530d.ffff." + kStarted)}},
        // ACCU1 and RLO of the word-logic row, stored.
        {"wordLogic",
         {Ob1(Mc7Encoder().raw({0x6846, 0x1234, 0x00FF, 0x6834, 0xFF00, 0xFF80}).T(MD(0)).ASSIGN(Q(0, 0)).BE())},
         {Read("M", 0, "12340000"), Read("Q", 0, "01")}},
        {"edgeThroughAreaPointer",
         {dbx(4), Ob1(Bytes{0x38, 0x04, 0x84, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x20, 0x01, 0x59, 0xBC, 0x00, 0x00, 0x65, 0x00})},
         {InState("stop"), Entries("530d.4562.2523." + kStarted)}},
        {"edgeThroughPointer",
         {dbx(4), Ob1(Bytes{0x38, 0x04, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x20, 0x01, 0x59, 0xBC, 0x00, 0x00, 0x65, 0x00})},
         {InState("run"), Entries(kStarted)}},
    });
}

// Block calls and jumps with loads and arithmetic in place of probes: the
// DB and DI registers across FB and FC calls and CDB, a missing FC with and
// without OB 121, a jump list, a LOOP sum and the nesting limit.
TEST_F(S7EndToEnd, CallAndJumpProgramsRunAgainOverPort102) {
    using namespace mc7;
    const auto db = [](uint16_t n) { return DbBuilder(n).Data(Bytes(4, 0)).Build(); };
    // FB 2 notes its DI, counts in DIW 0 and opens others; FC 1 notes the DB it opens.
    const Bytes fb2 = BlockBuilder(BLOCK_FB, 2)
                          .Body(Mc7Encoder().L_DINO().T(MW(0)).L(DIW(0)).L8(1).ADD_I().T(DIW(0)).OPN_DB(11).OPN_DI(31).BE().Code())
                          .Build();
    const Bytes fc1 = BlockBuilder(BLOCK_FC, 1).Body(Mc7Encoder().OPN_DB(20).L_DBNO().T(MW(2)).BE().Code()).LocalDataSize(20).Build();
    Mc7Encoder registers;
    registers.OPN_DB(10).OPN_DI(30).UC_FB(2).L_DBNO().T(MW(4)).L_DINO().T(MW(6));
    registers.UC_FC(1).L_DBNO().T(MW(8)).L_DINO().T(MW(10)).CDB().L_DBNO().T(MW(12)).L_DINO().T(MW(14)).BE();
    // LOOP from 100 adds each count into MW 42; then a jump list on MW 30.
    Mc7Encoder flow;
    const Mc7Encoder::Label next = flow.NewLabel(), b0 = flow.NewLabel(), b1 = flow.NewLabel(), b2 = flow.NewLabel();
    flow.L8(0).T(MW(42)).L8(100).Bind(next).T(MW(40)).L(MW(42)).L(MW(40)).ADD_I().T(MW(42)).L(MW(40)).LOOP(next);
    flow.L(MW(30)).JL({b0, b1, b2}).L8(99).T(MB(32)).BEU();
    flow.Bind(b0).L8(10).T(MB(32)).BEU().Bind(b1).L8(11).T(MB(32)).BEU().Bind(b2).L8(12).T(MB(32)).BE();
    // FC 7 counts in MW 50 and calls itself.
    const Bytes fc7 = BlockBuilder(BLOCK_FC, 7).Body(Mc7Encoder().L(MW(50)).L8(1).ADD_I().T(MW(50)).UC_FC(7).BE().Code()).Build();
    const Bytes missing = Ob1(Mc7Encoder().UC_FC(99).L8(1).T(MB(21)).BE());
    RunAgainOverPort102(dir_.path(), {
        {"registers",
         {db(10), db(11), db(20), db(30), db(31), fb2, fc1, Ob1(registers)},
         // MW 0: the DI FB 2 saw; 2: the DB FC 1 opened; 4, 6: after FB 2;
         // 8, 10: after FC 1; 12, 14: after CDB.
         {Read("M", 0, "001e0014000a001e000a001e001e000a"), InState("run"), Entries(kStarted)}},
        {"missingFc", {missing}, {InState("stop"), Read("M", 21, "00"), Entries("530d.4562.253c." + kStarted)}},
        {"missingFcOb121",
         {missing, Ob(121, Mc7Encoder().L8(1).T(MB(20)).BE().Code(), 20)},
         {Read("M", 20, "0101"), InState("run")}},
        {"loopAndJumpList",
         {Ob1(flow)},
         {Read("M", 42, "13ba"), Write("M", 30, "0000"), Read("M", 32, "0a"), Write("M", 30, "0001"), Read("M", 32, "0b"),
          Write("M", 30, "0002"), Read("M", 32, "0c"), Write("M", 30, "0007"), Read("M", 32, "63")}},
        {"nestingLimit", {fc7, Ob1(Mc7Encoder().L8(0).T(MW(50)).UC_FC(7).BE())}, {InState("stop"), Read("M", 50, "003f")}},
        // A jump past the end stops on the code-end path (16#FFFF), no entry of its own.
        {"jumpPastTheEnd", {Ob1(Bytes{0x2D, 0x7F, 0x65, 0x00})}, {InState("stop"), Entries("530d.ffff." + kStarted)}},
    });
}

// Arithmetic, conversions and counters: the trapping pairs, RND of 2.5 and
// -1.0 / 0.0 with its status, the conversion rows, BTI of an invalid BCD
// number with and without OB 121, a counter at its limits.
TEST_F(S7EndToEnd, ArithmeticProgramsRunAgainOverPort102) {
    using namespace mc7;
    Mc7Encoder arithmetic;
    arithmetic.L16(0x00, 7).L32(0x03, 0x12340000).DIV_I().T(MD(20));          // /I by 0, ACCU1-H not 0
    arithmetic.L32(0x03, 0x80000000).L32(0x03, 0xFFFFFFFF).DIV_D().T(MD(24));  // /D -2^31 by -1
    arithmetic.L32(0x03, 0x80000000).L32(0x03, 0xFFFFFFFF).MOD().T(MD(28));    // MOD -2^31 by -1
    arithmetic.L16(0x00, 7).L32(0x03, 0).DIV_D().T(MD(32));                    // /D by 0
    arithmetic.L16(0x00, 7).L32(0x03, 0).MOD().T(MD(36));                      // MOD by 0
    arithmetic.L16(0x00, 0x8000).L16(0x00, 0xFFFF).DIV_I().T(MD(40));          // /I -32768 by -1
    arithmetic.L_REAL(2.5f).RND().T(MD(44));
    // -1.0 / 0.0, then CC1, CC0, OV and OS of the status word.
    arithmetic.L_REAL(-1.0f).L_REAL(0.0f).DIV_R().T(MD(48)).L_STW().L16(0x00, 0x00F0).AW().T(MW(52));
    arithmetic.L_REAL(-2.5f).RND_PLUS().T(MD(60)).L_REAL(-2.7f).TRUNC().T(MD(64));
    arithmetic.L16(0x00, 0xFC19).ITB().T(MW(68)).L32(0x03, 16777217).DTR().T(MD(70)).BE();
    const Bytes bti = Ob1(Mc7Encoder().L16(0x00, 0x0A00).BTI().T(MW(80)).L8(1).T(MB(82)).BE());
    // C 2 counts down on M 0.3 and up on M 0.4; Q 1.0 follows M 0.3, Q 1.1
    // is C 2's status. A preset of 5 and six edges down end at 0, status 0;
    // at 999 one edge up stays at 999, status 1.
    const Bytes counter =
        Ob1(Mc7Encoder().A(M(0, 3)).CD(C(2)).A(M(0, 4)).CU(C(2)).A(C(2)).ASSIGN(Q(1, 1)).A(M(0, 3)).ASSIGN(Q(1, 0)).BE());
    std::vector<RerunStep> counting{Write("C", 2, "0005")};
    for (const char* q : {"03", "02", "03", "02", "03", "02", "03", "02", "01", "00", "01", "00"})
        counting.insert(counting.end(), {Write("M", 0, q[1] == '1' || q[1] == '3' ? "08" : "00"), Read("Q", 1, q)});
    counting.insert(counting.end(), {Read("C", 2, "0000"), Write("C", 2, "0999"), Write("M", 0, "10"), Read("C", 2, "0999"),
                                     Read("Q", 1, "02")});
    RunAgainOverPort102(dir_.path(), {
        {"arithmetic",
         {Ob1(arithmetic)},
         {Read("M", 20, "00000000" "80000000" "00000000" "00000000" "00000000" "00008000" "00000002" "ff800000" "0070"),
          Read("M", 60, "fffffffe" "fffffffe" "f999" "4b800000"), InState("run"), Entries(kStarted)}},
        {"invalidBcd", {bti}, {InState("stop"), Read("M", 82, "00"), Entries("530d.4562.2521." + kStarted)}},
        {"invalidBcdOb121", {bti, Ob(121, Mc7Encoder().BE().Code(), 20)}, {Read("M", 82, "01"), InState("run")}},
        {"counterLimits", {counter}, counting},
    });
}

// A client's writes to I, Q, M and DB land whole while OB 1 changes other
// bits of the same bytes in every cycle: none is undone by the program.
TEST_F(S7EndToEnd, ServerWritesLoseNoUpdateWhileTheProgramWritesTheSameBytes) {
    using namespace mc7;
    Mc7Encoder ob1;
    ob1.OPN_DB(20);
    for (const AreaOperand& area : {I, Q, M, DBX}) ob1.AN(area(20, 0)).ASSIGN(area(20, 0));
    ob1.L(MD(100)).L8(1).ADD_D().T(MD(100)).BE();
    EXPECT_EQ(Peers("download", {Hex(DbBuilder(20).Data(Bytes(24, 0)).Build()), "20"})["download"], "true");
    Results r = Peers("program", {Hex(Ob1(ob1))});
    ASSERT_EQ(r["cold"], "true") << r["_output"];
    r = Peers("lostUpdates", {"250"});
    for (const char* area : {"I", "Q", "M", "DB"}) EXPECT_EQ(r[std::string("lost.") + area], "0") << area << "\n" << r["_output"];
    EXPECT_EQ(r["errors"], "0");
    // OB 1 ran all along (each round is four writes and four reads).
    EXPECT_GT(std::stoi("0" + r["cycles"]), 250) << r["_output"];
    EXPECT_EQ(rt_->State(), 8);
}

// The on-delay of 2 s on M 0.0 (T 5, Q to M 1.0) while node-snap7 reads T 5
// and counts C 1 up through M 0.2: T 5 reads as its base (10 ms) and the
// BCD time left, falling; C 1 reads as the edges given so far.
TEST_F(S7EndToEnd, AClientReadsTimersAndCountersWhileATimerRuns) {
    using namespace mc7;
    Mc7Encoder ob1;
    ob1.A(M(0, 0)).L16(0x02, 0x0200).SD(T(5)).A(T(5)).ASSIGN(M(1, 0)).L(T(5)).T(MW(2));
    ob1.A(M(0, 2)).CU(C(1)).L(C(1)).T(MW(10)).A(M(0, 2)).ASSIGN(M(1, 1)).BE();
    Results r = Peers("timerRuns", {Hex(Ob1(ob1))});
    ASSERT_EQ(r["cold"], "true") << r["_output"];
    ASSERT_NE(r["rise"], "never") << r["_output"];
    EXPECT_GE(std::stoi(r["rise"]), 1900) << r["_output"];
    EXPECT_LE(std::stoi(r["rise"]), 6000) << r["_output"];
    const auto bcd = [](const std::string& hex) {
        int v = 0;
        for (char d : hex) {
            if (d < '0' || d > '9') return -1;
            v = v * 10 + (d - '0');
        }
        return v;
    };
    // Falling from at most 200 (2 s in 10 ms) while the timer ran; reads
    // before the first cycle took M 0.0 in, and the one with Q up, catch 0.
    std::istringstream words(r["t"]);
    std::vector<int> left;
    for (std::string w; std::getline(words, w, ',');) {
        ASSERT_EQ(w.size(), 4u) << r["t"];
        EXPECT_EQ(w[0], '0') << "time base 10 ms: " << w;
        if (w != "0000" || !left.empty()) left.push_back(bcd(w.substr(1)));
    }
    ASSERT_GE(left.size(), 3u) << r["_output"];
    EXPECT_LE(left.front(), 200);
    EXPECT_GE(left.front(), 100) << r["t"];
    EXPECT_TRUE(std::is_sorted(left.rbegin(), left.rend())) << r["t"];
    EXPECT_GE(std::set<int>(left.begin(), left.end()).size(), 3u) << r["t"];
    EXPECT_EQ(r["after"], "0000");
    // C 1 counted each edge: 1, 2, 3, ... in BCD.
    std::istringstream counts(r["c"]);
    int expected = 0;
    for (std::string c; std::getline(counts, c, ',');) EXPECT_EQ(bcd(c), ++expected) << r["c"];
    EXPECT_GE(expected, 3) << r["_output"];
    EXPECT_EQ(r["mw10"], std::to_string(expected));
    EXPECT_EQ(rt_->State(), 8);
}

}  // namespace
}  // namespace vanrix::testing
