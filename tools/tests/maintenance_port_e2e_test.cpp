// The maintenance port end to end: the real libVanrix.so through the test
// host, each test in a temporary data directory, and the configuration
// program's own client (configurator/core) as the peer. A socket that holds
// the port before the runtime starts, and a connection that never sends a
// byte, keep the configuration program out only for a while.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "configurator/core/online_module.h"
#include "testing/temp_dir.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kStation[] = "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Press 7\r\n";

// What the configuration program's window would show.
class View : public qox::OnlineView {
public:
    void OnlineConnected() override {}
    void OnlineError(int code) override { errors.push_back(code); }
    void ShowStationState(int state) override { states.push_back(state); }
    void ShowIdent(const qox::IdentInfo&) override {}
    void UploadReceived(std::span<const uint8_t> data, int) override { upload.assign(data.begin(), data.end()); }
    void DownloadDone(int) override {}
    void ClearDone(int) override {}
    void ConnStatusReceived(std::span<const qox::ConnectionStatusRecord>, int) override {}

    std::vector<int> errors;
    std::vector<int> states;
    std::string upload;
};

// A plain listening socket on every address; its port.
int Listener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

std::map<std::string, std::string> Environment(const fs::path& dir, uint16_t maintenancePort) {
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.string());
    env["VANRIX_MAINT_PORT"] = std::to_string(maintenancePort);
    return env;
}

std::string PortTakenLine(uint16_t port) {
    return "Maintenance service: cannot listen on port " + std::to_string(port) +
           ": address already in use; set VANRIX_MAINT_PORT to use another port; retrying";
}

TEST(MaintenancePortEndToEnd, APortHeldBeforeTheStartIsTakenOnceItsHolderLetsGo) {
    TempDir dir;
    uint16_t port = 0;
    const int holder = Listener(port);
    ASSERT_GE(holder, 0);
    HostProcess host(Environment(dir.path(), port));
    EXPECT_EQ(host.ReadUntil("Maintenance service: ").back(), PortTakenLine(port)) << host.Output();
    // The CPU runs all the same.
    EXPECT_TRUE(WaitFor(
        [&] {
            host.Send("state");
            return host.ValueOf("state: ") == "8";
        },
        5000ms))
        << host.Output();

    const auto released = Clock::now();
    ::close(holder);
    View view;
    qox::TOnlineModule client(view, port);
    ASSERT_TRUE(WaitFor([&] { return client.OnlineConnect("127.0.0.1") == 0; }, 5000ms));
    // The next attempt comes within a second; the rest is a loaded machine's.
    EXPECT_LT(Clock::now() - released, 1500ms);
    EXPECT_EQ(client.RequestState(), 0);
    EXPECT_EQ(view.states, std::vector<int>{1});
    EXPECT_EQ(host.ReadUntil("Maintenance service: ").back(),
              "Maintenance service: listening on port " + std::to_string(port));
    client.OnlineDisconnect();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(MaintenancePortEndToEnd, ShutDownWhileThePortIsRetriedTakesUnderTwoSeconds) {
    TempDir dir;
    uint16_t port = 0;
    const int holder = Listener(port);
    ASSERT_GE(holder, 0);
    HostProcess host(Environment(dir.path(), port));
    EXPECT_EQ(host.ReadUntil("Maintenance service: ").back(), PortTakenLine(port)) << host.Output();
    // Well into the one-second pauses.
    std::this_thread::sleep_for(2000ms);
    host.Send("quit");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), 2000.0) << host.Output();
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    ::close(holder);
}

// A connection that sends nothing holds the one-client service for 10 s at
// most: the configuration program's client, with its own time-outs (5 s for
// a reply), asks 6 s into the silence and is served before it gives up.
TEST(MaintenancePortEndToEnd, ASilentConnectionKeepsTheConfigurationProgramOutForTenSecondsAtMost) {
    TempDir dir;
    std::ofstream(dir.path() / "STATION@ST.PRJ", std::ios::binary) << kStation;
    const uint16_t port = static_cast<uint16_t>(FreePort());
    HostProcess host(Environment(dir.path(), port));
    host.ReadUntil("host: fncStartup returned ");
    View view;
    qox::TOnlineModule client(view, port);
    ASSERT_TRUE(WaitFor([&] { return client.OnlineConnect("127.0.0.1") == 0; }, 5000ms));
    client.OnlineDisconnect();
    view.errors.clear();

    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto connected = Clock::now();
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::this_thread::sleep_for(6000ms);
    ASSERT_EQ(client.OnlineConnect("127.0.0.1"), 0);
    EXPECT_EQ(client.RequestState(), 0) << "the client gave up";
    const auto served = Clock::now() - connected;
    EXPECT_GE(served, 10000ms);
    EXPECT_LT(served, 11000ms);
    EXPECT_EQ(view.states, std::vector<int>{2});
    EXPECT_EQ(view.errors, std::vector<int>{});
    EXPECT_EQ(client.RequestUpload(), 0);
    EXPECT_EQ(view.upload, kStation);
    client.OnlineDisconnect();
    ::close(silent);

    std::string disk;
    std::ifstream in(dir.path() / "STATION@ST.PRJ", std::ios::binary);
    disk.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    EXPECT_EQ(disk, kStation);
    host.Send("quit");
    const std::vector<std::string> rest = host.ReadUntil("host: shutdown took ");
    bool logged = false;
    for (const std::string& line : rest)
        logged |= line.starts_with("Maintenance service: 127.0.0.1:") &&
                  line.ends_with(" sent nothing for 10 s; the connection is closed");
    EXPECT_TRUE(logged) << host.Output();
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
