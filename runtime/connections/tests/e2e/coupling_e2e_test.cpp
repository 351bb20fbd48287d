// Partner couplings end to end: seven test hosts, each in a network
// namespace of its own with port 102 and an address on one bridge
// (10.26.0.0/24), joined by veth pairs. A (10.26.0.1) names B1 to B5 (.11 to
// .15) with windows; each Bk names A with empty windows and serves it; C
// (.20) has no partner records. The process images are written and read
// through the working files, the wire through tshark on the bridge.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connections/tests/e2e/e2e_rig.h"
#include "testing/image_fixture.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

extern char** environ;

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kPartners = 5;
// B1's window is long enough to take two DTs (512 + 4 data bytes with the
// header), the others' fit into one.
uint32_t Len(int k) { return k == 0 ? 500 : 16; }
// A's windows of partner k (0-4): outputs from AOut(k), inputs from AIn(k).
// Each B: inputs from 32 and outputs from 64 face A.
uint32_t AOut(int k) { return k == 0 ? 0 : 512 + 16 * static_cast<uint32_t>(k); }
uint32_t AIn(int k) { return k == 0 ? 1024 : 1600 + 16 * static_cast<uint32_t>(k); }
constexpr uint32_t kBIn = 32;
constexpr uint32_t kBOut = 64;
// A DT carries at most this many bytes of a message.
constexpr uint32_t kDtData = 512;
constexpr char kA[] = "10.26.0.1";
// Named by no coupling: the test's own address on the bridge, and a
// station without partner records.
constexpr char kUnnamed[] = "10.26.0.254";
constexpr char kC[] = "10.26.0.20";

int Shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

// The test's own namespaces: a user namespace unless root, and a network
// namespace whose bridge joins the stations. Empty on success, else why not.
std::string EnterBridgeNamespace() {
    static const std::string why = []() -> std::string {
        if (Shell("command -v ip") != 0 || Shell("command -v nsenter") != 0 || Shell("command -v unshare") != 0)
            return "ip, nsenter or unshare is not installed";
        if (std::string why = UnshareNetwork(); !why.empty()) return why;
        if (Shell("ip link set lo up") != 0 || Shell("ip link add br0 type bridge") != 0 ||
            Shell("ip addr add 10.26.0.254/24 dev br0") != 0 || Shell("ip link set br0 up") != 0)
            return "no bridge could be made in the namespace (ip link add type bridge)";
        return {};
    }();
    return why;
}

// A process that holds a network namespace of its own, joined to the
// bridge by a veth pair, with `address` on its eth0.
class StationNet {
public:
    StationNet(int index, const std::string& address) {
        const char* argv[] = {"unshare", "-n", "sleep", "3600", nullptr};
        if (::posix_spawnp(&pid_, "unshare", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        const std::string own = NsOf("/proc/self/ns/net");
        const std::string mine = "/proc/" + std::to_string(pid_) + "/ns/net";
        // Ready once unshare has made the namespace and execed sleep.
        for (int k = 0; k < 500 && (NsOf(mine) == own || Comm() != "sleep"); ++k) std::this_thread::sleep_for(10ms);
        const std::string veth = "vs" + std::to_string(index);
        const std::string p = std::to_string(pid_);
        ok_ = Shell("ip link add " + veth + " type veth peer name eth0 netns " + p) == 0 &&
              Shell("ip link set " + veth + " master br0 up") == 0 &&
              Shell("nsenter -t " + p + " -n sh -c 'ip link set lo up && ip addr add " + address +
                  "/24 dev eth0 && ip link set eth0 up'") == 0;
    }
    ~StationNet() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ok() const { return ok_; }

    // Starts a host in this namespace (the fork inherits the calling
    // thread's network namespace).
    std::unique_ptr<HostProcess> Host(const std::map<std::string, std::string>& env) {
        const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int station = ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        std::unique_ptr<HostProcess> host;
        if (own >= 0 && station >= 0 && ::setns(station, CLONE_NEWNET) == 0) {
            host = std::make_unique<HostProcess>(env);
            ::setns(own, CLONE_NEWNET);
        }
        if (own >= 0) ::close(own);
        if (station >= 0) ::close(station);
        return host;
    }

private:
    static std::string NsOf(const std::string& path) {
        char link[128] = {};
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    }
    std::string Comm() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/comm");
        std::string c;
        std::getline(f, c);
        return c;
    }

    pid_t pid_ = -1;
    bool ok_ = false;
};

std::string Window(const char* key, uint32_t start, uint32_t length) {
    return std::string(key) + " " + std::to_string(start) + " " + std::to_string(length);
}

struct Station {
    TempDir dir;
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<StationNet> net;
    std::unique_ptr<HostProcess> host;

    // `mz`: the minimum cycle time, which paces A's exchanges.
    Station(int index, const std::string& address, const std::vector<std::string>& xxcpu, int mz = 10) {
        ImageFixture fixture;
        // A watchdog well above any cycle a loaded machine makes, so the
        // longest cycle is seen as it was and no overrun stops a station.
        fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 2000", "MZ " + std::to_string(mz), ";"};
        fixture.parameterLines.insert(fixture.parameterLines.end(), xxcpu.begin(), xxcpu.end());
        fixture.parameterLines.push_back("END");
        WriteImageFile(dir.path(), fixture);
        env["VANRIX_S7_PORT"] = "102";
        net = std::make_unique<StationNet>(index, address);
    }
    bool Start() {
        if (!net->Ok()) return false;
        host = net->Host(env);
        if (!host) return false;
        host->ReadUntil("host: fncStartup returned ");
        return true;
    }
    // Shuts the runtime down: how long its shut-down took (ms, as the host
    // measures it around the library's own shut-down), and whether the host
    // ended with no runtime thread left (exit code 0).
    std::pair<double, int> Quit() {
        host->Send("quit");
        const double took = std::stod(host->ValueOf("host: shutdown took "));
        return {took, host->Wait(20000)};
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    std::vector<uint8_t> Inputs(uint32_t at, uint32_t length) const { return View().Read(0x409000 + at, length); }
    std::vector<uint8_t> Outputs(uint32_t at, uint32_t length) const { return View().Read(0x40D000 + at, length); }
    void SetOutputs(uint32_t at, const std::vector<uint8_t>& b) const { View().Write(0x40D000 + at, b); }
    void SetInputs(uint32_t at, const std::vector<uint8_t>& b) const { View().Write(0x409000 + at, b); }
    // The longest OB1 cycle since the last restart (ms).
    int LongestCycle() const {
        const std::vector<uint8_t> b = View().Read(0x41496E, 2);
        return b.size() == 2 ? b[0] | b[1] << 8 : -1;
    }
};

std::vector<uint8_t> Pattern(uint8_t seed, uint32_t length) {
    std::vector<uint8_t> b(length);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + 3 * i);
    return b;
}

std::string PartnerAddress(int k) { return "10.26.0." + std::to_string(11 + k); }

// A segment sent again (lost after the capture point on a loaded machine)
// would count twice.
constexpr char kFirstCopy[] =
    "!tcp.analysis.retransmission && !tcp.analysis.fast_retransmission && !tcp.analysis.spurious_retransmission";

// A flag field as tshark prints it.
bool IsSet(const std::string& v) { return v == "1" || v == "True"; }

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) out.push_back(part);
    return out;
}

// tshark on the bridge until Stop; then packets are counted by a filter.
class BridgeCapture : public Capture {
public:
    BridgeCapture() : Capture("tcp port 102", "br0") {}
    // True once a probe connect to C is in the capture file: on a loaded
    // machine the first packets may reach the file well after tshark said it
    // captures, and a step's packets must not be missed.
    bool Live() const {
        return Started() && WaitFor(
                                [&] {
                                    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                                    sockaddr_in a{};
                                    a.sin_family = AF_INET;
                                    a.sin_port = htons(102);
                                    ::inet_pton(AF_INET, kC, &a.sin_addr);
                                    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                                    ::close(fd);
                                    std::this_thread::sleep_for(200ms);
                                    return RunCommand("tshark -r '" + File() + "' -Y 'ip.dst == " + std::string(kC) +
                                                      "' 2>/dev/null | head -n 1")
                                               .first.size() > 0;
                                },
                                60000ms);
    }
    size_t Count(const std::string& display) const { return Streams(display).size(); }
    // The capture time in seconds of each packet `display` selects.
    std::vector<double> Times(const std::string& display) const {
        std::vector<double> out;
        for (const std::string& l : Packets(display, {"frame.time_relative"})) out.push_back(std::atof(l.c_str()));
        return out;
    }
    // The TCP stream of each packet `display` selects.
    std::vector<std::string> Streams(const std::string& display) const { return Packets(display, {"tcp.stream"}); }
    // Per TCP stream, one value of `field` per PDU `display` selects, in
    // the order of the stream (a frame may hold several).
    std::map<std::string, std::vector<std::string>> PerStream(const std::string& display,
                                                              const std::string& field) const {
        std::map<std::string, std::vector<std::string>> out;
        for (const std::string& l : Packets(display, {"tcp.stream", field})) {
            const size_t tab = l.find('\t');
            if (tab == std::string::npos) continue;
            for (const std::string& v : Split(l.substr(tab + 1), ',')) out[l.substr(0, tab)].push_back(v);
        }
        return out;
    }
};

// The DTs one message of `bytes` takes, as "TPKT length/last-unit flag".
std::vector<std::string> Dts(uint32_t bytes) {
    std::vector<std::string> out;
    for (uint32_t sent = 0; sent < bytes; sent += kDtData) {
        const uint32_t n = std::min(kDtData, bytes - sent);
        out.push_back(std::to_string(7 + n) + "/" + (sent + n == bytes ? "1" : "0"));
    }
    return out;
}

// True when `seen` is `unit` over and over, the last time perhaps cut
// short (the capture ended), and at least `least` whole times.
bool Repeats(const std::vector<std::string>& seen, const std::vector<std::string>& unit, size_t least) {
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] != unit[i % unit.size()]) return false;
    }
    return seen.size() / unit.size() >= least;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + " ";
    return out;
}

enum class Door { kConfirmed, kClosed, kSilent, kUnreachable };

// A raw "PIC"/"PIC" request from this (the bridge's, unnamed) address: what
// the station did with it.
Door RawCouplingRequest(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(102);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    Door door = Door::kUnreachable;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const uint8_t cr[] = {0x03, 0x00, 0x00, 0x18, 0x13, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0,
                              0x01, 0x09, 0xC1, 0x03, 'P',  'I',  'C',  0xC2, 0x03, 'P',  'I',  'C'};
        ::send(fd, cr, sizeof cr, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        uint8_t b[4];
        if (::poll(&p, 1, 20000) != 1) door = Door::kSilent;
        else door = ::recv(fd, b, sizeof b, 0) > 0 ? Door::kConfirmed : Door::kClosed;
    }
    ::close(fd);
    return door;
}

// Every step of the couplings' life between A and five partners, in one
// run of seven hosts: exchange and its wire, the closed door, A's restart,
// B3's outage and return, and the shut-down.
TEST(CouplingEndToEnd, FivePartnersExchangeAndOnlyTheNamedOneIsServed) {
    if (const std::string why = EnterBridgeNamespace(); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> aRecords;
    for (int k = 0; k < kPartners; ++k) {
        const std::string section = "XXCPU." + std::to_string(k + 1) + ":";
        aRecords.insert(aRecords.end(), {section, "INET " + PartnerAddress(k), k < 3 ? "MODE 1" : "MODE 0",
                                         Window("I", AIn(k), Len(k)), Window("O", AOut(k), Len(k)),
                                         Window("PII", kBIn, Len(k)), Window("PIO", kBOut, Len(k)), ";"});
    }
    // Twenty exchanges a second per link keep the captures small enough
    // to read back quickly.
    Station a(0, kA, aRecords, 50);
    std::vector<std::unique_ptr<Station>> b;
    for (int k = 0; k < kPartners; ++k) {
        b.push_back(std::make_unique<Station>(k + 1, PartnerAddress(k),
                                              std::vector<std::string>{"XXCPU.1:", "INET " + std::string(kA), "I 0 0",
                                                                       "O 0 0", ";"}));
    }
    Station c(kPartners + 1, kC, {});
    for (auto& s : b) ASSERT_TRUE(s->Start()) << "a station's namespace or host could not be set up";
    ASSERT_TRUE(c.Start());
    const auto why = [&] {
        std::string text = "A:\n" + (a.host ? a.host->Output() : "");
        for (auto& s : b) text += "B:\n" + s->host->Output();
        return text;
    };
    // B's side facing A: its inputs (MODE 1) or outputs.
    const auto bFacing = [&](int k) {
        const Station& s = *b[static_cast<size_t>(k)];
        return k < 3 ? s.Inputs(kBIn, Len(k)) : s.Outputs(kBOut, Len(k));
    };
    const auto arrives = [&](int k, uint8_t seed) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> out = Pattern(seed, Len(k));
        EXPECT_TRUE(WaitFor([&] { return bFacing(k) == out; }, 30000ms)) << why();
    };

    // The wire from A's first request on.
    std::optional<BridgeCapture> capture;
    if (HaveTshark()) {
        capture.emplace();
        ASSERT_TRUE(capture->Live());
    }
    ASSERT_TRUE(a.Start());

    // A's outputs reach B1-B3's inputs (MODE 1) and B4-B5's outputs; B's
    // outputs (MODE 1) or inputs come back into A's inputs.
    for (int k = 0; k < kPartners; ++k) {
        a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x10 * (k + 1)), Len(k)));
        const std::vector<uint8_t> back = Pattern(static_cast<uint8_t>(0x80 + k), Len(k));
        if (k < 3) b[static_cast<size_t>(k)]->SetOutputs(kBOut, back);
        else b[static_cast<size_t>(k)]->SetInputs(kBIn, back);
    }
    for (int k = 0; k < kPartners; ++k) {
        arrives(k, static_cast<uint8_t>(0x10 * (k + 1)));
        EXPECT_TRUE(WaitFor([&] { return a.Inputs(AIn(k), Len(k)) == Pattern(static_cast<uint8_t>(0x80 + k), Len(k)); },
                            30000ms))
            << k << why();
    }

    // Closed door: the bridge's address is named by no coupling, neither by
    // B1's nor by a station without partner records. B1 logs the refusal
    // once, not again for the second request (it logs before it closes).
    EXPECT_EQ(RawCouplingRequest(PartnerAddress(0)), Door::kClosed);
    EXPECT_EQ(RawCouplingRequest(PartnerAddress(0)), Door::kClosed);
    EXPECT_EQ(RawCouplingRequest(kC), Door::kClosed);
    {
        const std::string refusal = "ISO listener: coupling request from " + std::string(kUnnamed) + " refused";
        size_t logged = 0;
        while (const std::optional<std::string> line = b[0]->host->ReadLine(500)) {
            logged += line->rfind(refusal, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(logged, 1u) << b[0]->host->Output();
    }
    // A's links stayed: new outputs still arrive.
    a.SetOutputs(AOut(0), Pattern(0xE0, Len(0)));
    arrives(0, 0xE0);

    if (capture) {
        capture->Stop();
        // One pass over the capture: per TCP stream, the partner's address,
        // A's requests' TSAPs, each DT as "TPKT length/last-unit flag" per
        // direction, A's FETCH/WRITE opcodes, and whether it ended.
        std::vector<std::string> tsaps;
        size_t rawRequests = 0, rawConfirms = 0;
        std::map<std::string, std::vector<std::string>> sent, answered, opcodes;
        std::map<std::string, std::string> partnerOf;
        std::set<std::string> ended;
        for (const std::string& line :
             capture->Packets("(cotp || tcp.flags.reset == 1 || tcp.flags.fin == 1) && " + std::string(kFirstCopy),
                              {"tcp.stream", "ip.src", "ip.dst", "cotp.type", "tpkt.length", "cotp.eot",
                               "cotp.src-tsap", "cotp.dst-tsap", "h1.opcode", "tcp.flags.reset", "tcp.flags.fin"})) {
            std::vector<std::string> f = Split(line, '\t');
            f.resize(11);
            const std::string& stream = f[0];
            const bool fromA = f[1] == kA;
            if (IsSet(f[9]) || IsSet(f[10])) ended.insert(stream);
            const std::vector<std::string> types = Split(f[3], ',');
            if (types.empty()) continue;
            if (f[1] == kUnnamed && f[3] == "0x0e") ++rawRequests;
            if (f[2] == kUnnamed && f[3] == "0x0d") ++rawConfirms;
            if (fromA && f[3] == "0x0e") tsaps.push_back(f[6] + "/" + f[7]);
            if (f[1] != kA && f[2] != kA) continue;
            partnerOf[stream] = fromA ? f[2] : f[1];
            if (fromA) {
                for (const std::string& op : Split(f[8], ',')) opcodes[stream].push_back(op);
            }
            if (std::count(types.begin(), types.end(), "0x0f") != static_cast<long>(types.size())) continue;
            const std::vector<std::string> lengths = Split(f[4], ',');
            const std::vector<std::string> ends = Split(f[5], ',');
            for (size_t i = 0; i < lengths.size(); ++i) {
                const bool last = i < ends.size() && IsSet(ends[i]);
                (fromA ? sent : answered)[stream].push_back(lengths[i] + (last ? "/1" : "/0"));
            }
        }
        // Every request A makes carries "PIC" both ways.
        EXPECT_GE(tsaps.size(), static_cast<size_t>(kPartners));
        for (const std::string& t : tsaps) EXPECT_EQ(t, "PIC/PIC");
        // The raw requests got no confirm.
        EXPECT_GE(rawRequests, 3u);
        EXPECT_EQ(rawConfirms, 0u);
        // Per link, A sends one WRITE and then one FETCH per exchange, each
        // message's DTs one after the other (B1's WRITE in two), and B
        // answers in the same order; no other message's DT comes between.
        for (int k = 0; k < kPartners; ++k) {
            SCOPED_TRACE(k);
            std::vector<std::string> requests = Dts(16 + Len(k));
            requests.push_back(Dts(16).front());
            std::vector<std::string> answers = Dts(16);
            for (const std::string& d : Dts(16 + Len(k))) answers.push_back(d);
            size_t exchanges = 0;
            for (const auto& [stream, dts] : sent) {
                if (partnerOf[stream] != PartnerAddress(k)) continue;
                EXPECT_TRUE(Repeats(dts, requests, 0)) << "stream " << stream << ": " << Joined(dts);
                if (answered.count(stream)) {
                    EXPECT_TRUE(Repeats(answered[stream], answers, 0))
                        << "stream " << stream << ": " << Joined(answered[stream]);
                }
                exchanges += dts.size() / requests.size();
                // The FETCH/WRITE dissector reads the requests as WRITE,
                // FETCH, WRITE, ...
                if (opcodes.count(stream)) {
                    const std::vector<std::string>& ops = opcodes[stream];
                    for (size_t i = 0; i < ops.size(); ++i)
                        EXPECT_EQ(ops[i], i % 2 == 0 ? "0x03" : "0x05") << "stream " << stream << " PDU " << i;
                }
                // A link that carried an exchange stayed up: no reset, no end.
                EXPECT_EQ(ended.count(stream), 0u) << "stream " << stream;
            }
            EXPECT_GE(exchanges, 3u);
        }
        EXPECT_EQ(capture->Packets("_ws.malformed || h1 && _ws.expert.severity >= \"error\"", {"frame.number"}),
                  std::vector<std::string>{});
    }

    // STOP, then a warm restart to RUN on A: one reset from A per link, new requests, and the
    // exchange goes on.
    if (capture) {
        capture.emplace();
        ASSERT_TRUE(capture->Live());
    }
    a.host->Send("set 4");
    ASSERT_TRUE(WaitFor([&] { return a.View().OperatingState() == 4; }, 20000ms)) << why();
    a.host->Send("set 7");
    ASSERT_TRUE(WaitFor([&] { return a.View().OperatingState() == 8; }, 20000ms)) << why();
    for (int k = 0; k < kPartners; ++k) a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x30 + k), Len(k)));
    for (int k = 0; k < kPartners; ++k) arrives(k, static_cast<uint8_t>(0x30 + k));
    if (capture) {
        capture->Stop();
        // The five links that were up (set up before the capture began):
        // one reset each from A. A new request that comes before its B has
        // seen the reset is refused, and that socket ends with a reset too.
        std::set<std::string> requests;
        std::vector<std::string> resets;
        size_t requestsOfA = 0, confirmsToA = 0, confirms = 0;
        for (const std::string& line :
             capture->Packets("(cotp.type == 0x0e || cotp.type == 0x0d || tcp.flags.reset == 1) && " +
                                  std::string(kFirstCopy),
                              {"tcp.stream", "ip.src", "ip.dst", "cotp.type", "tcp.flags.reset"})) {
            std::vector<std::string> f = Split(line, '\t');
            f.resize(5);
            const std::vector<std::string> types = Split(f[3], ',');
            const bool request = std::count(types.begin(), types.end(), "0x0e") > 0;
            const bool confirm = std::count(types.begin(), types.end(), "0x0d") > 0;
            if (request) requests.insert(f[0]);
            if (request && f[1] == kA) ++requestsOfA;
            if (confirm) ++confirms;
            if (confirm && f[2] == kA) ++confirmsToA;
            if (f[1] == kA && IsSet(f[4])) resets.push_back(f[0]);
        }
        std::map<std::string, int> oldLinks;
        for (const std::string& stream : resets) {
            if (!requests.count(stream)) ++oldLinks[stream];
        }
        EXPECT_EQ(oldLinks.size(), static_cast<size_t>(kPartners));
        for (const auto& [stream, count] : oldLinks) EXPECT_EQ(count, 1) << "stream " << stream;
        // A request that comes before its B has seen the reset is refused
        // and made again.
        EXPECT_GE(requestsOfA, static_cast<size_t>(kPartners));
        // The confirms of the five new links, none to anyone else.
        EXPECT_EQ(confirmsToA, static_cast<size_t>(kPartners));
        EXPECT_EQ(confirms, static_cast<size_t>(kPartners));
    }

    // B3 stops mid-exchange: its runtime is down within 2 s with no thread
    // left, the others go on, A's cycle does not wait for B3, and A tries
    // B3 again 100, 200, 300 ms apart and more.
    const int longestWithB3 = a.LongestCycle();
    if (capture) {
        capture.emplace();
        ASSERT_TRUE(capture->Live());
    }
    {
        const auto [took, code] = b[2]->Quit();
        EXPECT_LT(took, 2000.0) << b[2]->host->Output();
        EXPECT_EQ(code, 0) << b[2]->host->Output();
    }
    for (int k = 0; k < kPartners; ++k) a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x50 + k), Len(k)));
    for (int k : {0, 1, 3, 4}) arrives(k, static_cast<uint8_t>(0x50 + k));
    if (capture) {
        // Time for the attempts to B3 to space out.
        std::this_thread::sleep_for(2500ms);
        capture->Stop();
        const std::vector<double> syn =
            capture->Times("ip.dst == " + PartnerAddress(2) + " && tcp.flags.syn == 1 && tcp.flags.ack == 0 && " +
                           std::string(kFirstCopy));
        ASSERT_GE(syn.size(), 4u);
        for (size_t k = 1; k < syn.size(); ++k) {
            // The capture's clock is in microseconds: a hair below the delay.
            EXPECT_GE(syn[k] - syn[k - 1], 0.1 * static_cast<double>(k) - 0.002) << "attempt " << k;
            if (k < 4) {
                EXPECT_LT(syn[k] - syn[k - 1], 0.1 * static_cast<double>(k) + 1.5) << "attempt " << k;
            }
        }
    }
    // A's longest cycle since the restart: B3's outage added no wait.
    const int longestWithoutB3 = a.LongestCycle();
    EXPECT_GT(longestWithB3, 0);
    EXPECT_LE(longestWithoutB3, longestWithB3 + 500) << "with B3 up " << longestWithB3 << " ms";
    capture.reset();

    // B3 returns and A couples with it again.
    ASSERT_TRUE(b[2]->Start());
    a.SetOutputs(AOut(2), Pattern(0x70, Len(2)));
    arrives(2, 0x70);

    // Shut-down of A with every link up, then of the Bs: each runtime down
    // within 2 s with no thread left.
    for (Station* s : {&a, b[0].get(), b[1].get(), b[2].get(), b[3].get(), b[4].get(), &c}) {
        const auto [took, code] = s->Quit();
        EXPECT_LT(took, 2000.0) << s->host->Output();
        EXPECT_EQ(code, 0) << s->host->Output();
    }
}

}  // namespace
}  // namespace vanrix::testing
