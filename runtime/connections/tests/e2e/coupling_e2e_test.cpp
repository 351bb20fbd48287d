// Partner couplings end to end: six test hosts, each in a network namespace
// of its own with port 102 and an address on one bridge (10.26.0.0/24),
// joined by veth pairs. A (10.26.0.1) names B1 to B5 (.11 to .15) with
// 16-byte windows; each Bk names A with empty windows and serves it. The
// process images are written and read through the working files.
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
constexpr uint32_t kWindow = 16;
// A's windows of partner k (0-4): its outputs from 16 k, its inputs from
// 200 + 16 k. Each B: inputs 32-47 and outputs 64-79 face A.
uint32_t AOut(int k) { return kWindow * static_cast<uint32_t>(k); }
uint32_t AIn(int k) { return 200 + kWindow * static_cast<uint32_t>(k); }
constexpr uint32_t kBIn = 32;
constexpr uint32_t kBOut = 64;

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

    Station(int index, const std::string& address, const std::vector<std::string>& xxcpu) {
        ImageFixture fixture;
        fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 500", "MZ 10", ";"};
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
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    std::vector<uint8_t> Inputs(uint32_t at) const { return View().Read(0x409000 + at, kWindow); }
    std::vector<uint8_t> Outputs(uint32_t at) const { return View().Read(0x40D000 + at, kWindow); }
    void SetOutputs(uint32_t at, const std::vector<uint8_t>& b) const { View().Write(0x40D000 + at, b); }
    void SetInputs(uint32_t at, const std::vector<uint8_t>& b) const { View().Write(0x409000 + at, b); }
};

std::vector<uint8_t> Pattern(uint8_t seed) {
    std::vector<uint8_t> b(kWindow);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + 3 * i);
    return b;
}

std::string PartnerAddress(int k) { return "10.26.0." + std::to_string(11 + k); }

// tshark on the bridge until Stop; then packets are counted by a filter.
class BridgeCapture : public Capture {
public:
    BridgeCapture() : Capture("tcp port 102", "br0") {}
    size_t Count(const std::string& display) const { return Streams(display).size(); }
    // The capture time in seconds of each packet `display` selects.
    std::vector<double> Times(const std::string& display) const {
        std::istringstream lines(
            RunCommand("tshark -r '" + File() + "' -Y '" + display + "' -T fields -e frame.time_relative 2>/dev/null")
                .first);
        std::vector<double> out;
        for (std::string l; std::getline(lines, l);) out.push_back(std::atof(l.c_str()));
        return out;
    }
    // The TCP stream of each packet `display` selects.
    std::vector<std::string> Streams(const std::string& display) const {
        std::istringstream lines(
            RunCommand("tshark -r '" + File() + "' -Y '" + display + "' -T fields -e tcp.stream 2>/dev/null").first);
        std::vector<std::string> out;
        for (std::string l; std::getline(lines, l);) out.push_back(l);
        return out;
    }
};

// A raw "PIC"/"PIC" request from this (the bridge's, unnamed) address:
// true when the station answered with a confirm; nothing when it could
// not be reached at all.
std::optional<bool> RawCouplingConfirmed(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(102);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    std::optional<bool> confirmed;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const uint8_t cr[] = {0x03, 0x00, 0x00, 0x18, 0x13, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0,
                              0x01, 0x09, 0xC1, 0x03, 'P',  'I',  'C',  0xC2, 0x03, 'P',  'I',  'C'};
        ::send(fd, cr, sizeof cr, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        uint8_t b[4];
        confirmed = ::poll(&p, 1, 5000) == 1 && ::recv(fd, b, sizeof b, 0) > 0;
    }
    ::close(fd);
    return confirmed;
}

TEST(CouplingEndToEnd, FivePartnersExchangeAndOnlyTheNamedOneIsServed) {
    if (const std::string why = EnterBridgeNamespace(); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> aRecords;
    for (int k = 0; k < kPartners; ++k) {
        const std::string section = "XXCPU." + std::to_string(k + 1) + ":";
        aRecords.insert(aRecords.end(), {section, "INET " + PartnerAddress(k), k < 3 ? "MODE 1" : "MODE 0",
                                         Window("I", AIn(k), kWindow), Window("O", AOut(k), kWindow),
                                         Window("PII", kBIn, kWindow), Window("PIO", kBOut, kWindow), ";"});
    }
    Station a(0, "10.26.0.1", aRecords);
    std::vector<std::unique_ptr<Station>> b;
    for (int k = 0; k < kPartners; ++k) {
        b.push_back(std::make_unique<Station>(
            k + 1, PartnerAddress(k), std::vector<std::string>{"XXCPU.1:", "INET 10.26.0.1", "I 0 0", "O 0 0", ";"}));
    }
    for (auto& s : b) ASSERT_TRUE(s->Start()) << "a station's namespace or host could not be set up";
    ASSERT_TRUE(a.Start());
    const auto why = [&] {
        std::string text = "A:\n" + a.host->Output();
        for (auto& s : b) text += "B:\n" + s->host->Output();
        return text;
    };

    // A's outputs reach B1-B3's inputs (MODE 1) and B4-B5's outputs; B's
    // outputs (MODE 1) or inputs come back into A's inputs.
    for (int k = 0; k < kPartners; ++k) {
        a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x10 * (k + 1))));
        if (k < 3) b[static_cast<size_t>(k)]->SetOutputs(kBOut, Pattern(static_cast<uint8_t>(0x80 + k)));
        else b[static_cast<size_t>(k)]->SetInputs(kBIn, Pattern(static_cast<uint8_t>(0x80 + k)));
    }
    for (int k = 0; k < kPartners; ++k) {
        SCOPED_TRACE(k);
        const Station& s = *b[static_cast<size_t>(k)];
        const std::vector<uint8_t> out = Pattern(static_cast<uint8_t>(0x10 * (k + 1)));
        EXPECT_TRUE(WaitFor([&] { return (k < 3 ? s.Inputs(kBIn) : s.Outputs(kBOut)) == out; }, 30000ms)) << why();
        EXPECT_TRUE(WaitFor([&] { return a.Inputs(AIn(k)) == Pattern(static_cast<uint8_t>(0x80 + k)); }, 30000ms))
            << why();
    }

    // Closed door: the bridge's address is named by no coupling.
    EXPECT_EQ(RawCouplingConfirmed(PartnerAddress(0)), std::optional<bool>(false));
    // A's links stayed: new outputs still arrive.
    a.SetOutputs(AOut(0), Pattern(0xE0));
    EXPECT_TRUE(WaitFor([&] { return b[0]->Inputs(kBIn) == Pattern(0xE0); }, 30000ms)) << why();

    // STOP, then a warm restart to RUN on A: one reset from A per link, new requests, and the
    // exchange goes on.
    std::optional<BridgeCapture> capture;
    if (Shell("command -v tshark") == 0) {
        capture.emplace();
        ASSERT_TRUE(capture->Started());
    }
    a.host->Send("set 4");
    ASSERT_TRUE(WaitFor([&] { return a.View().OperatingState() == 4; }, 20000ms)) << why();
    a.host->Send("set 7");
    ASSERT_TRUE(WaitFor([&] { return a.View().OperatingState() == 8; }, 20000ms)) << why();
    for (int k = 0; k < kPartners; ++k) a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x30 + k)));
    for (int k = 0; k < kPartners; ++k) {
        SCOPED_TRACE(k);
        const Station& s = *b[static_cast<size_t>(k)];
        const std::vector<uint8_t> out = Pattern(static_cast<uint8_t>(0x30 + k));
        EXPECT_TRUE(WaitFor([&] { return (k < 3 ? s.Inputs(kBIn) : s.Outputs(kBOut)) == out; }, 30000ms)) << why();
    }
    if (capture) {
        capture->Stop();
        // The five links that were up (set up before the capture began):
        // one reset each from A. A new request that comes before its B has
        // seen the reset is refused, and that socket ends with a reset too.
        const std::vector<std::string> requests = capture->Streams("cotp.type == 0x0e");
        std::map<std::string, int> oldLinks;
        for (const std::string& stream : capture->Streams("ip.src == 10.26.0.1 && tcp.flags.reset == 1")) {
            if (std::find(requests.begin(), requests.end(), stream) == requests.end()) ++oldLinks[stream];
        }
        EXPECT_EQ(oldLinks.size(), static_cast<size_t>(kPartners));
        for (const auto& [stream, count] : oldLinks) EXPECT_EQ(count, 1) << "stream " << stream;
        // A request that comes before its B has seen the reset is refused
        // and made again.
        EXPECT_GE(capture->Count("ip.src == 10.26.0.1 && cotp.type == 0x0e"), static_cast<size_t>(kPartners));
        // The confirms of the five new links, none to anyone else.
        EXPECT_EQ(capture->Count("cotp.type == 0x0d && ip.dst == 10.26.0.1"), static_cast<size_t>(kPartners));
        EXPECT_EQ(capture->Count("cotp.type == 0x0d"), static_cast<size_t>(kPartners));
    }

    // B3 gone: the others go on, and A tries B3 again 100, 200, 300 ms
    // apart and more.
    if (capture) {
        capture.emplace();
        ASSERT_TRUE(capture->Started());
    }
    b[2]->host->Send("quit");
    EXPECT_EQ(b[2]->host->Wait(10000), 0) << b[2]->host->Output();
    for (int k = 0; k < kPartners; ++k) a.SetOutputs(AOut(k), Pattern(static_cast<uint8_t>(0x50 + k)));
    for (int k : {0, 1, 3, 4}) {
        SCOPED_TRACE(k);
        const Station& s = *b[static_cast<size_t>(k)];
        const std::vector<uint8_t> out = Pattern(static_cast<uint8_t>(0x50 + k));
        EXPECT_TRUE(WaitFor([&] { return (k < 3 ? s.Inputs(kBIn) : s.Outputs(kBOut)) == out; }, 30000ms)) << why();
    }
    if (capture) {
        std::this_thread::sleep_for(2000ms);
        capture->Stop();
        const std::vector<double> syn =
            capture->Times("ip.dst == " + PartnerAddress(2) + " && tcp.flags.syn == 1 && tcp.flags.ack == 0");
        ASSERT_GE(syn.size(), 4u);
        for (size_t k = 1; k < 4; ++k) {
            // The capture's clock is in microseconds: a hair below the delay.
            EXPECT_GE(syn[k] - syn[k - 1], 0.1 * static_cast<double>(k) - 0.002) << "attempt " << k;
        }
        EXPECT_GT(syn[3] - syn[2], syn[2] - syn[1]);
        capture.reset();
    }

    // Shut-down with every link up: each host ends.
    a.host->Send("quit");
    EXPECT_EQ(a.host->Wait(10000), 0) << a.host->Output();
    for (size_t k : {0u, 1u, 3u, 4u}) {
        const auto& s = b[k];
        s->host->Send("quit");
        EXPECT_EQ(s->host->Wait(10000), 0) << s->host->Output();
    }
}

}  // namespace
}  // namespace vanrix::testing
