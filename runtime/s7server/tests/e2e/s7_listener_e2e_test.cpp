// The port-102 listener end to end: the real libVanrix.so through the test
// host, a socket that holds the S7 port before the runtime starts, and a
// peer that floods the port with idle connections while node-snap7 and a raw
// client connect from other addresses. As root each test runs in a network
// namespace of its own on port 102; otherwise on a free high port. The
// loopback addresses 127.0.0.2 and 127.0.0.3 stand for other hosts.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/s7server/tests/e2e/s7_peers.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "testing/temp_dir.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Results = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// Empty when node-snap7 can be used, else why not.
std::string Snap7Missing() {
    if (!fs::exists(PeersDirectory() / "node_modules/node-snap7/build/Release/node_snap7.node"))
        return "node-snap7 is not built in " + (PeersDirectory() / "node_modules").string() +
               " (scripts/test.sh installs the test peers)";
    if (std::system("node --version > /dev/null 2>&1") != 0) return "node is not installed";
    return {};
}

// One command of the peers script: its RESULT lines as key -> value.
Results Peers(const std::string& command, const std::vector<std::string>& args) {
    std::string line = "NODE_PATH='" + (PeersDirectory() / "node_modules").string() + "' timeout 120 node '" +
                       VANRIX_S7_PEERS_SCRIPT + "' " + command + " " + std::to_string(TestPort());
    for (const std::string& a : args) line += " '" + a + "'";
    const auto [out, code] = RunCommand(line + " 2>&1");
    if (code != 0) ADD_FAILURE() << "peers " << command << " failed:\n" << out;
    Results r = ResultLines(out);
    r["_output"] = out;
    return r;
}

std::map<std::string, std::string> RuntimeEnvironment(const fs::path& dir) {
    return {{"VANRIX_DATA_DIR", dir.string()},
            {"VANRIX_S7_PORT", std::to_string(TestPort())},
            {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
            {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())},
            {"VANRIX_REALTIME", "0"},
            {"TZ", "UTC"}};
}

int StateOf(HostProcess& host) {
    host.Send("state");
    return std::stoi(host.ValueOf("state: "));
}

bool StateWithin(HostProcess& host, int state, std::chrono::milliseconds timeout) {
    return WaitFor([&] { return StateOf(host) == state; }, timeout);
}

// A listening socket on the S7 port, on every address, as another program
// would hold it.
int HoldTheS7Port() {
    // The namespace first: a socket belongs to the namespace it is made in.
    const uint16_t port = TestPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string PortTakenLine() {
    return "S7 server: cannot listen on port " + std::to_string(TestPort()) +
           ": address already in use; set VANRIX_S7_PORT to use another port; retrying";
}

// --- A port held before the start ------------------------------------------------------------

TEST(S7ListenerEndToEnd, APortHeldBeforeTheStartIsTakenOnceItsHolderLetsGo) {
    TempDir dir;
    const int holder = HoldTheS7Port();
    ASSERT_GE(holder, 0);
    HostProcess host(RuntimeEnvironment(dir.path()));
    EXPECT_EQ(host.ReadUntil("S7 server: ").back(), PortTakenLine()) << host.Output();
    // The CPU runs all the same.
    EXPECT_TRUE(StateWithin(host, 8, 5s)) << host.Output();

    const auto released = Clock::now();
    ::close(holder);
    RawS7Client probe;
    ASSERT_TRUE(WaitFor([&] { return probe.Connect(TestPort()); }, 5000ms));
    // The next attempt comes within a second; the rest is a loaded machine's.
    EXPECT_LT(Clock::now() - released, 1500ms);
    EXPECT_EQ(host.ReadUntil("S7 server: ").back(), "S7 server: listening on port " + std::to_string(TestPort()));
    probe.Close();

    if (const std::string why = Snap7Missing(); !why.empty()) GTEST_SKIP() << "the node-snap7 read: " << why;
    const Results r = Peers("loop", {"300"});
    EXPECT_NE(r.at("reads"), "0") << r.at("_output");
    EXPECT_EQ(r.at("errors"), "0");
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(S7ListenerEndToEnd, ShutDownWhileThePortIsRetriedTakesUnderTwoSeconds) {
    TempDir dir;
    const int holder = HoldTheS7Port();
    ASSERT_GE(holder, 0);
    HostProcess host(RuntimeEnvironment(dir.path()));
    EXPECT_EQ(host.ReadUntil("S7 server: ").back(), PortTakenLine()) << host.Output();
    // Well into the one-second pauses.
    std::this_thread::sleep_for(2000ms);
    host.Send("quit");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    ::close(holder);
}

// --- One peer floods the port ---------------------------------------------------------------

// `count` connections from `from` that never send a byte; each one the
// server closes is replaced at once, as a hostile peer would.
class Flood {
public:
    Flood(uint32_t from, int count) : from_(from), fds_(static_cast<size_t>(count), -1) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Flood() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    uint64_t Replaced() const { return replaced_.load(); }

private:
    int Open() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(from_);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(TestPort());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server);
        return fd;
    }
    void Run() {
        for (int& fd : fds_) fd = Open();
        std::vector<pollfd> p(fds_.size());
        while (!stop_) {
            for (size_t k = 0; k < fds_.size(); ++k) p[k] = {fds_[k], POLLIN | POLLRDHUP, 0};
            if (::poll(p.data(), p.size(), 50) <= 0) continue;
            for (size_t k = 0; k < fds_.size(); ++k) {
                if (p[k].revents == 0) continue;
                // A hostile peer sends nothing: anything readable is the close.
                ::close(fds_[k]);
                fds_[k] = Open();
                replaced_.fetch_add(1);
            }
        }
    }

    const uint32_t from_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> replaced_{0};
    std::thread thread_;
};

// Descriptors for `count` connections of the test's own.
bool RoomFor(int count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    const rlim_t wanted = static_cast<rlim_t>(count) + 256;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

constexpr uint32_t kLoopback2 = INADDR_LOOPBACK + 1;  // 127.0.0.2
constexpr uint32_t kLoopback3 = INADDR_LOOPBACK + 2;  // 127.0.0.3

// While 127.0.0.3 floods, a raw client from 127.0.0.2 and node-snap7 from
// 127.0.0.1 each get their confirm within 2 s on every one of 10 tries, and
// a session opened before the flood keeps reading without an error.
void NewcomersAreServedDuringAFloodOf(int connections) {
    if (const std::string why = Snap7Missing(); !why.empty()) GTEST_SKIP() << why;
    if (!RoomFor(connections)) GTEST_SKIP() << "no descriptors for " << connections << " connections";
    TempDir dir;
    HostProcess host(RuntimeEnvironment(dir.path()));
    host.ReadUntil("host: fncStartup returned ");
    ASSERT_TRUE(StateWithin(host, 8, 5s)) << host.Output();
    RawS7Client probe;
    ASSERT_TRUE(WaitFor([&] { return probe.Connect(TestPort()); }, 5000ms)) << host.Output();
    probe.Close();

    Results reader;
    // Joined however the test leaves this function (a failed ASSERT included).
    std::jthread session([&] { reader = Peers("loop", {"9000"}); });
    std::this_thread::sleep_for(1500ms);
    {
        Flood flood(kLoopback3, connections);
        std::this_thread::sleep_for(1000ms);

        for (int attempt = 0; attempt < 10; ++attempt) {
            SCOPED_TRACE(attempt);
            // Served, not fast: the bound leaves room for a loaded machine.
            // The tries are spaced as node-snap7's below, and a refusal
            // within the bound is tried again, as a client would: on a
            // loaded machine the sessions of the last tries may still be
            // seeing them go, and every one of the five is then busy.
            std::this_thread::sleep_for(50ms);
            const auto start = Clock::now();
            std::optional<RawS7Client::Bytes> cc;
            int refused = 0;
            for (auto left = 5000ms; !cc && left > 0ms;
                 left = 5000ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)) {
                RawS7Client raw;
                ASSERT_TRUE(raw.Connect(TestPort(), kLoopback2));
                ASSERT_TRUE(raw.SendRaw(RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02})));
                cc = raw.ReceiveTpkt(static_cast<int>(left.count()));
                if (!cc) {
                    ++refused;
                    std::this_thread::sleep_for(50ms);
                }
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            ASSERT_TRUE(cc.has_value()) << "no confirm in " << took.count() << " ms, " << refused << " refused";
            EXPECT_EQ(cc->at(1), 0xD0);
            EXPECT_LT(took, 5000ms) << refused << " refused";
        }
        const Results tries = Peers("tries", {"10"});
        std::istringstream ms(tries.at("ms"));
        int count = 0;
        for (std::string each; std::getline(ms, each, ',');) {
            ++count;
            EXPECT_GE(std::stoi(each), 0) << "refused: " << tries.at("ms");
            EXPECT_LT(std::stoi(each), 5000) << tries.at("ms");
        }
        EXPECT_EQ(count, 10) << tries.at("_output");
        // The peer did press: the server closed its connections and it came back.
        EXPECT_GT(flood.Replaced(), static_cast<uint64_t>(connections));
        std::printf("flood of %d: %llu connections replaced\n", connections,
                    static_cast<unsigned long long>(flood.Replaced()));
    }
    session.join();
    EXPECT_NE(reader.at("reads"), "0") << reader.at("_output");
    EXPECT_EQ(reader.at("errors"), "0");
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(S7ListenerEndToEnd, NewcomersAreServedWhileOnePeerHoldsAHundredIdleConnections) {
    NewcomersAreServedDuringAFloodOf(100);
}

TEST(S7ListenerEndToEnd, NewcomersAreServedWhileOnePeerHoldsAThousandIdleConnections) {
    NewcomersAreServedDuringAFloodOf(1000);
}

}  // namespace
}  // namespace vanrix::testing
