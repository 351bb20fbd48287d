// The serial line driver over a pseudo terminal: the test holds the master
// side as the partner. Opening, the 3964R dialogue on a real descriptor,
// a busy or missing device, line loss and the stop of a waiting send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/base/mailbox.h"
#include "runtime/connections/serial_line_driver.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Upper bound in milliseconds for every Pty::Read and for Rig::Next when no shorter wait is given.
// A step that never comes costs this long before its expectation fails.
constexpr int32_t kWaitMs = 5000;

// Pseudo terminal pair. The driver opens the slave by its name, and the test keeps the master and
// plays the partner station.
struct Pty {
    int master = -1;
    std::string slave;

    // If openpty fails, master stays -1 and slave stays empty, which ASSERT_GE catches. The slave
    // descriptor is closed at once, so the test holds no handle on that side. The master is made
    // non-blocking, so a read after poll cannot hang.
    Pty() {
        int s = -1;
        char name[256] = {};
        if (::openpty(&master, &s, name, nullptr, nullptr) == 0) {
            slave = name;
            ::close(s);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        }
    }
    // Close resets master to -1, so the destructor after an explicit Close closes nothing twice.
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    // An ASSERT inside a void member returns only from Write. A short write marks the test failed,
    // but the caller carries on.
    void Write(const Bytes& b) const { ASSERT_EQ(::write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); }
    // Exactly n bytes, or what came within the wait.
    Bytes Read(size_t n) const {
        Bytes out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            // Polling in 50 ms slices keeps the deadline checked. A timeout or a poll error simply
            // loops again.
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t b[256];
            // Each read asks for at most the bytes still missing, so bytes beyond n stay queued
            // for the next Read.
            const ssize_t got = ::read(master, b, std::min(sizeof b, n - out.size()));
            if (got > 0) out.insert(out.end(), b, b + got);
        }
        return out;
    }
    // Whatever arrives within `ms`.
    Bytes Drain(int ms) const {
        Bytes out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Unlike Read, this runs for the whole time even after bytes have come, so it also shows
        // that nothing more follows.
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            uint8_t b[256];
            const ssize_t got = ::read(master, b, sizeof b);
            if (got > 0) out.insert(out.end(), b, b + got);
        }
        return out;
    }
};

// Collects what the driver reports: one mailbox per channel 10, 11 and 12, plus the log lines. The
// lines are guarded by logMutex because the log callback and Logged may run on different threads.
struct Rig {
    Mailbox channels[3];
    std::mutex logMutex;
    std::vector<std::string> lines;

    // 9600 baud, data-bits code 3, one stop bit and a block check. qvz and setup attempts vary per
    // test, and retry pauses of 10 to 40 ms keep reopen tries quick.
    SerialDriverSetup Setup(const std::string& device, int32_t qvz = 500, int32_t setups = 3) {
        SerialDriverSetup s;
        s.device = device;
        s.parameters.baudRate = 9600;
        s.parameters.dataBitsCode = 3;
        s.parameters.stopBitsCode = kStopBitsOne;
        s.procedure.bcc = true;
        s.procedure.qvzMs = qvz;
        s.procedure.zvzMs = 1000;
        s.procedure.setupAttempts = setups;
        s.firstRetry = 10ms;
        s.maxRetry = 40ms;
        // Channel numbers are offset by 10, so a post on channel 12 lands in channels[2]. A
        // channel outside 10..12 would index past the array.
        s.post = [this](int channel, int32_t value) { channels[channel - 10].Send(value); };
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            lines.push_back(line);
        };
        return s;
    }
    // Returns 0 both on timeout and for a posted 0, so tests read 0 as nothing arriving within ms.
    int32_t Next(int channel, int32_t ms = kWaitMs) {
        int32_t v = 0;
        return channels[channel - 10].ReceiveLong(v, ms) == kMailOk ? v : 0;
    }
    // Counts lines containing part, not occurrences: two matches in one line count once.
    size_t Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex);
        size_t n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

TEST(SerialLineDriver, OpensThenSendsAndReceives3964RBlocks) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    Rig rig;
    SerialLineDriver driver(rig.Setup(pty.slave));
    ASSERT_TRUE(driver.Start());
    // Opening posts MSG_START on channel 10 and on channel 11, and these two reads consume both.
    EXPECT_EQ(rig.Next(10), MSG_START);
    EXPECT_EQ(rig.Next(11), MSG_START);
    EXPECT_TRUE(driver.IsOpen());

    // SendBlock blocks until the partner acknowledges, so it runs on another thread while the test
    // answers as partner. The 6 goes in as the transmissions count.
    auto sent = std::async(std::launch::async, [&] { return driver.SendBlock(Bytes{0x01, 0x10, 0x02}, 6); });
    // The driver first asks with STX alone and sends the block only after the partner's DLE.
    EXPECT_EQ(pty.Read(1), Bytes{kStx});
    pty.Write({kDle});
    // Seven bytes for three data bytes: the data byte equal to DLE goes out twice, then DLE, ETX
    // and one check byte, since Setup turns bcc on.
    EXPECT_EQ(pty.Read(7), (Bytes{0x01, 0x10, 0x10, 0x02, 0x10, 0x03, 0x10}));
    pty.Write({kDle});
    EXPECT_EQ(sent.get(), kLineAccepted);

    // Partner-initiated block: the driver answers STX with DLE. The doubled 0x10 is stored once,
    // and the driver acknowledges the end with a second DLE.
    pty.Write({kStx});
    EXPECT_EQ(pty.Read(1), Bytes{kDle});
    pty.Write({0x10, 0x10, 0x41, 0x10, 0x03, 0x52});
    EXPECT_EQ(pty.Read(1), Bytes{kDle});
    // The stored block is announced as kStx on channel 11. It can be taken once, and the next take
    // finds nothing.
    EXPECT_EQ(rig.Next(11), kStx);
    EXPECT_EQ(driver.TakeReceived(), std::optional<Bytes>(Bytes{0x10, 0x41}));
    EXPECT_EQ(driver.TakeReceived(), std::nullopt);
}

// With qvz 30 ms and three setup attempts, each STX waits 30 ms for an answer that never comes.
// SendBlock gives up with kLineFailed after exactly three STX bytes.
TEST(SerialLineDriver, SilentPartnerFailsAfterTheSetUpAttempts) {
    Pty pty;
    Rig rig;
    SerialLineDriver driver(rig.Setup(pty.slave, 30, 3));
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(rig.Next(10), MSG_START);
    EXPECT_EQ(driver.SendBlock(Bytes{0x41}, 2), kLineFailed);
    // All three were written before SendBlock returned. Draining 100 ms more also shows that no
    // fourth follows.
    EXPECT_EQ(pty.Drain(100), (Bytes{kStx, kStx, kStx}));
}

TEST(SerialLineDriver, RawSendGoesOutAsItIs) {
    Pty pty;
    Rig rig;
    SerialDriverSetup setup = rig.Setup(pty.slave);
    // In STX/ETX mode these start and end characters frame incoming blocks. SendRaw writes its
    // bytes unchanged, with no dialogue.
    setup.procedure.mode = LineMode::kStxEtx;
    setup.procedure.startChars = {0x02};
    setup.procedure.endChars = {0x03};
    SerialLineDriver driver(std::move(setup));
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(rig.Next(10), MSG_START);
    EXPECT_EQ(driver.SendRaw(Bytes{0x02, 0x41, 0x03}), kLineAccepted);
    EXPECT_EQ(pty.Read(3), (Bytes{0x02, 0x41, 0x03}));
    // The 0x7E before the start character is dropped, and start and end are stripped, leaving
    // {0x42}.
    pty.Write({0x7E, 0x02, 0x42, 0x03});
    // Channel 11's MSG_START from opening is still queued, so it is read before the receive
    // notice.
    EXPECT_EQ(rig.Next(11), MSG_START);
    EXPECT_EQ(rig.Next(11), kStx);
    EXPECT_EQ(driver.TakeReceived(), std::optional<Bytes>(Bytes{0x42}));
}

// Two drivers on one slave: the second's Start still returns true, yet it posts no MSG_START
// within 200 ms, reports closed and logs busy once.
TEST(SerialLineDriver, SecondUserOfALineIsBusy) {
    Pty pty;
    Rig first;
    Rig second;
    SerialLineDriver a(first.Setup(pty.slave));
    ASSERT_TRUE(a.Start());
    ASSERT_EQ(first.Next(10), MSG_START);
    SerialLineDriver b(second.Setup(pty.slave));
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(second.Next(10, 200), 0);
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(second.Logged("busy"), 1u);
}

// Start succeeds for an absent device. With 10 to 40 ms pauses, several open tries fit into 300
// ms, yet the failure is logged in one line only.
TEST(SerialLineDriver, MissingDeviceIsRetriedAndLoggedOnce) {
    Rig rig;
    SerialLineDriver driver(rig.Setup("/nonexistent/vanrix-tty"));
    ASSERT_TRUE(driver.Start());
    EXPECT_EQ(rig.Next(10, 300), 0);
    EXPECT_EQ(rig.Logged("cannot open"), 1u);
}

// The pause before the next try is long; the stop cuts it short.
TEST(SerialLineDriver, StopEndsThePauseBeforeOpeningAnAbsentDeviceAgain) {
    Rig rig;
    SerialDriverSetup setup = rig.Setup("/nonexistent/vanrix-tty");
    setup.firstRetry = 60s;
    setup.maxRetry = 60s;
    SerialLineDriver driver(std::move(setup));
    ASSERT_TRUE(driver.Start());
    // Waiting for the first failed open makes Stop land inside the 60 s pause, not before the
    // first try.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (rig.Logged("cannot open") == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(rig.Logged("cannot open"), 1u);
    // Stop runs on its own thread, so a hang shows as a missed 1 s wait instead of a stuck test.
    auto stopped = std::async(std::launch::async, [&] { driver.Stop(); });
    EXPECT_EQ(stopped.wait_for(1s), std::future_status::ready);
}

// Data-bits code 4 makes Start return false at once, with a log line naming nine data bits.
TEST(SerialLineDriver, ParametersThatOpenNoDeviceStartNothing) {
    Rig rig;
    SerialDriverSetup setup = rig.Setup("/dev/null");
    setup.parameters.dataBitsCode = 4;
    SerialLineDriver driver(std::move(setup));
    EXPECT_FALSE(driver.Start());
    EXPECT_EQ(rig.Logged("data bits 9"), 1u);
}

// The Pty sits in a unique_ptr so the master can be closed mid-test. qvz 60000 keeps the send
// waiting for its DLE, so only the line loss can end it.
TEST(SerialLineDriver, LineLossPostsHaltAndFailsTheSendInProgress) {
    auto pty = std::make_unique<Pty>();
    Rig rig;
    SerialLineDriver driver(rig.Setup(pty->slave, 60000));
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(rig.Next(10), MSG_START);
    auto sent = std::async(std::launch::async, [&] { return driver.SendBlock(Bytes{0x41}, 1); });
    EXPECT_EQ(pty->Read(1), Bytes{kStx});
    // Closing the master is how the loss of the line reaches the driver on the slave side.
    pty.reset();
    EXPECT_EQ(rig.Next(12), MSG_HALT);
    // The send in progress ends as kLineClosed, and a later send is refused at once with the same
    // result.
    EXPECT_EQ(sent.get(), kLineClosed);
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.SendBlock(Bytes{0x41}, 1), kLineClosed);
}

TEST(SerialLineDriver, StopEndsAWaitingSend) {
    Pty pty;
    Rig rig;
    SerialLineDriver driver(rig.Setup(pty.slave, 60000));
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(rig.Next(10), MSG_START);
    auto sent = std::async(std::launch::async, [&] { return driver.SendBlock(Bytes{0x41}, 1); });
    EXPECT_EQ(pty.Read(1), Bytes{kStx});
    // Stop while the send waits for its DLE must end that wait within 1 s.
    driver.Stop();
    ASSERT_EQ(sent.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(sent.get(), kLineClosed);
}

TEST(SerialLineDriver, CancelEndsAWaitingSendAndTheLineStaysOpen) {
    Pty pty;
    Rig rig;
    SerialLineDriver driver(rig.Setup(pty.slave, 60000));
    ASSERT_TRUE(driver.Start());
    ASSERT_EQ(rig.Next(10), MSG_START);
    auto sent = std::async(std::launch::async, [&] { return driver.SendBlock(Bytes{0x41}, 1); });
    EXPECT_EQ(pty.Read(1), Bytes{kStx});
    // CancelSend ends the wait with the same result as Stop, but leaves the line open.
    driver.CancelSend();
    ASSERT_EQ(sent.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(sent.get(), kLineClosed);
    EXPECT_TRUE(driver.IsOpen());
}

}  // namespace
}  // namespace vanrix
