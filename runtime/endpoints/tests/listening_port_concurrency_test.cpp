// A service's listening port while another socket holds it: the retry
// schedule, the log lines, the listen once the holder lets go, and a stop
// while it waits.
#include "runtime/endpoints/listening_port.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/free_port.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each row gives the pause that follows a previous one: doubling from 100 ms and capped at 1000
// ms, with 0 standing for the first retry.
TEST(ListeningPort, RetriesDoubleFromATenthOfASecondToOneSecond) {
    const struct {
        std::chrono::milliseconds previous;
        std::chrono::milliseconds next;
    } rows[] = {{0ms, 100ms}, {100ms, 200ms}, {200ms, 400ms}, {400ms, 800ms}, {800ms, 1000ms}, {1000ms, 1000ms}};
    // The previous pause is streamed, so a failing row names itself.
    for (const auto& row : rows) EXPECT_EQ(NextListenRetry(row.previous), row.next) << row.previous.count();
}

TEST(ListeningPort, TheLineNamesThePortTheCauseAndTheSetting) {
    const struct {
        const char* service;
        const char* setting;
        uint16_t port;
        int err;
        const char* line;
    } rows[] = {
        {"S7 server", "VANRIX_S7_PORT", 102, EADDRINUSE,
         "S7 server: cannot listen on port 102: address already in use; set VANRIX_S7_PORT to use another port; "
         "retrying"},
        {"S7 server", "VANRIX_S7_PORT", 102, EACCES,
         "S7 server: cannot listen on port 102: permission denied; set VANRIX_S7_PORT to use another port; retrying"},
        {"Maintenance service", "VANRIX_MAINT_PORT", 7777, EADDRNOTAVAIL,
         "Maintenance service: cannot listen on port 7777: cannot assign requested address; set VANRIX_MAINT_PORT "
         "to use another port; retrying"},
    };
    for (const auto& row : rows) {
        ListeningPortSetup setup;
        setup.service = row.service;
        setup.setting = row.setting;
        setup.port = row.port;
        // Only the service, setting and port are set; the errno picks the cause text in the middle
        // of the line.
        EXPECT_EQ(CannotListenLine(setup, row.err), row.line);
    }
}

// A plain listening socket on the loopback port, as another program holds it.
int Hold(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On a failed bind or listen the socket is closed and -1 returned, which the callers'
    // ASSERT_GE turns into a stop of the test.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs ListenUntilStopped on its own thread from construction on, and records its result, its
// finishing time and a finished flag. The log lines arrive from that thread, so they sit behind
// mutex.
struct Waiter {
    explicit Waiter(uint16_t port) {
        setup.service = "S7 server";
        setup.setting = "VANRIX_S7_PORT";
        setup.port = port;
        // Loopback, the address Hold binds, so the two sockets really clash.
        setup.bindAddress = INADDR_LOOPBACK;
        setup.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
        thread = std::thread([this] {
            fd = ListenUntilStopped(setup, stopFd, stop);
            done = Clock::now();
            finished = true;
        });
    }
    ~Waiter() {
        Stop();
        if (fd >= 0) ::close(fd);
        ::close(stopFd);
    }
    // Sets both the flag and the eventfd, then joins; after the join, fd and done are safe to read
    // from the test thread.
    void Stop() {
        stop = true;
        const uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);
        if (thread.joinable()) thread.join();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }

    ListeningPortSetup setup;
    int stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // -2 marks that no result has come yet, distinct from the -1 of a stopped wait.
    int fd = -2;
    Clock::time_point done;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::thread thread;
};

TEST(ListeningPort, ListensSoonAfterTheHolderLetsGoAndSaysSoOnce) {
    const auto port = static_cast<uint16_t>(testing::FreePort());
    int holder = Hold(port);
    ASSERT_GE(holder, 0);
    Waiter waiter(port);
    // Attempts at 0, 0.1, 0.3, 0.7, 1.5 and 2.5 s: one line for all of them.
    std::this_thread::sleep_for(2600ms);
    // Six refused attempts, and the waiter is still waiting.
    EXPECT_FALSE(waiter.finished);
    const std::string refused =
        "S7 server: cannot listen on port " + std::to_string(port) +
        ": address already in use; set VANRIX_S7_PORT to use another port; retrying";
    // One line covers all the refusals, not one per attempt.
    EXPECT_EQ(waiter.Lines(), std::vector<std::string>{refused});

    const auto released = Clock::now();
    ::close(holder);
    // The next attempt comes within a second; the rest is a loaded machine's.
    for (int i = 0; i < 300 && !waiter.finished; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(waiter.finished);
    EXPECT_GE(waiter.fd, 0);
    // The next attempt is at most one 1000 ms pause away, so 1500 ms leaves half a second for a
    // slow machine.
    EXPECT_LT(waiter.done - released, 1500ms);
    EXPECT_EQ(waiter.Lines(),
              (std::vector<std::string>{refused, "S7 server: listening on port " + std::to_string(port)}));
}

TEST(ListeningPort, AFreePortListensAtOnceWithoutALine) {
    Waiter waiter(static_cast<uint16_t>(testing::FreePort()));
    // Up to 2 s for a listen that should come at once.
    for (int i = 0; i < 400 && !waiter.finished; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(waiter.finished);
    EXPECT_GE(waiter.fd, 0);
    EXPECT_EQ(waiter.Lines(), std::vector<std::string>{});
}

TEST(ListeningPort, AStopEndsTheWaitAtOnce) {
    const auto port = static_cast<uint16_t>(testing::FreePort());
    const int holder = Hold(port);
    ASSERT_GE(holder, 0);
    Waiter waiter(port);
    // Into the one-second pauses.
    std::this_thread::sleep_for(1700ms);
    // The sleep ends inside the 1000 ms pause between the attempts at 1.5 s and 2.5 s.
    const auto asked = Clock::now();
    waiter.Stop();
    EXPECT_EQ(waiter.fd, -1);
    // Well under the roughly 800 ms left of that pause, so the stop, not the end of the pause,
    // ended the wait. The holder is released only afterwards, so no attempt could have succeeded
    // first.
    EXPECT_LT(waiter.done - asked, 500ms);
    ::close(holder);
}

}  // namespace
}  // namespace vanrix
