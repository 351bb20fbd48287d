// The blocking states of FETCH/WRITE and of the consistency waits: the
// answer wait, a transfer waiting for the handling block's pulse and one
// waiting at the access gate. Each ends within the bound on a stop, with
// threads joined, ids free and no descriptor left; another job waiting at
// the same gate keeps waiting. Timers read and written by partners while
// the timer interface counts them down.
#include "runtime/connections/tests/connection_rig.h"

#include <atomic>

#include "platform/byte_order.h"
#include "runtime/connections/fetch_write.h"
#include "runtime/connections/gate_waits.h"
#include "runtime/image/timer_interface.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

// Upper bound on how long Stop may take in any row; the clock is read just before the call and
// just after it returns.
constexpr auto kGone = std::chrono::milliseconds(2000);

// Builds a 16-byte request header from a fixed pattern: op goes into byte 5 and area into byte 8,
// the DB byte 9 stays 0, and start and length are stored big-endian in bytes 10–11 and 12–13.
Bytes Request(uint8_t op, uint8_t area, uint16_t start, uint16_t length) {
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x03, 0x08, area, 0, 0, 0, 0, 0, 0xFF, 0x02};
    store_be16(&h[10], start);
    store_be16(&h[12], length);
    return h;
}

// Everything one run shares with the line: the image, the lock and events given to its image user,
// the hub whose access gate the test watches, and the partner's sockets, which the destructor
// closes even when an ASSERT returns early.
struct World {
    ImageBuffer buffer;
    Semaphore dataLock{1, 1};
    Event blockRead;
    Event blockWrite;
    std::shared_ptr<S7ServerHub> hub = std::make_shared<S7ServerHub>();
    int listenFd = -1;
    int fd = -1;
    ~World() {
        if (fd >= 0) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
    }
    // A gated user is built through MakeGatedImageUser with the hub; otherwise it is a plain
    // ImageUser over the same image. Both get this World's data lock and events and the rig's
    // status lock.
    std::shared_ptr<ImageUser> User(ConnectionRig& rig, bool gated) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.blockReadEvent = &blockRead;
        o.blockWriteEvent = &blockWrite;
        return gated ? MakeGatedImageUser(hub, o, buffer.image()) : std::make_shared<ImageUser>(buffer.image(), o);
    }
};

TEST(FetchWriteStop, EveryWaitOfAFetchWriteLineEndsPromptly) {
    struct Row {
        const char* name;
        uint32_t flags;
        bool gated;
        bool ownFetch;  // else the partner fetches
    };
    // Each row's flags and gating put the line into the wait the row names; ownFetch picks between
    // the line's own FETCH waiting for an answer and a partner's FETCH blocking inside the line.
    const Row rows[] = {
        {"answer wait", 0x01, false, true},
        {"pulse", 0x21, false, false},
        {"gate", 0x11, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionRig rig;
        World w;
        rig.setup.image = w.User(rig, row.gated);
        w.listenFd = Listen(0);
        LineValues v;
        v.code = CONN_TYPE_SOCKET_FETCH_WRITE;
        v.remotePort = PortOf(w.listenFd);
        v.flags = row.flags;
        // listenFd is already open when this count is taken, so after the stop exactly one extra
        // descriptor may remain: the accepted partner socket w.fd.
        const int fdsBefore = OpenFds();
        std::shared_ptr<ConnectionTask> c = rig.Start(41, v);
        w.fd = AcceptWithin(w.listenFd);
        ASSERT_GE(w.fd, 0);
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(41) == 8 && rig.states.State(42) == 234; }));

        // Another job waits at the same gate with a cancel flag of its own.
        std::atomic<bool> otherCancel{false};
        std::atomic<bool> otherIn{false};
        std::thread other;
        if (row.gated) {
            // The other job has its own cancel flag, so the line's stop cannot release it; otherIn
            // records whether it was ever admitted.
            other = std::thread([&] {
                if (w.hub->AccessGateRef().Enter(otherCancel)) {
                    otherIn = true;
                    w.hub->AccessGateRef().Leave();
                }
            });
        }
        if (row.ownFetch) {
            // A job message from the line's pool gets the 16-byte block table and goes to channel
            // 10; reading the 16-byte request proves the line sent it and now waits for an answer.
            MailItem item;
            ASSERT_EQ(c->Pool().Receive(item, 5000), kMailOk);
            std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
            job->job.kind = kCommandFetch;
            const uint8_t blocks[16] = {0, 2, 0, 0, 0, 0, 0, 4, 0, 2, 0, 0, 0, 10, 0, 4};
            std::copy(std::begin(blocks), std::end(blocks), job->Data().begin());
            c->ChannelMailbox(10).Send(std::move(job));
            ASSERT_EQ(ReadN(w.fd, 16).size(), 16u);
        } else {
            const Bytes fetch = Request(0x05, 2, 0, 4);
            ASSERT_EQ(::send(w.fd, fetch.data(), fetch.size(), 0), ssize_t(fetch.size()));
            // At the gate the waiting count reaches 2 (the line and the other job); without gating
            // the line is the block-read event's single waiter.
            if (row.gated) {
                ASSERT_TRUE(WaitFor([&] { return w.hub->AccessGateRef().Waiting() == 2; }));
            } else {
                ASSERT_TRUE(WaitFor([&] { return w.blockRead.Waiters() == 1; }));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = Clock::now();
        c->Stop();
        EXPECT_LT(Clock::now() - t0, kGone);
        EXPECT_TRUE(rig.IdsFree(41));
        EXPECT_EQ(rig.states.State(41), 250);
        EXPECT_EQ(rig.states.State(42), 250);
        c.reset();
        EXPECT_EQ(OpenFds() - 1, fdsBefore) << "only the partner's socket is left";
        if (row.gated) {
            // The stop took only the connection's wait out of the gate.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(w.hub->AccessGateRef().Waiting(), 1);
            EXPECT_FALSE(otherIn.load());
            // Only now is the other job let go: it gets its own cancel flag and the gate is
            // interrupted, so Enter can return and the thread can be joined.
            otherCancel = true;
            w.hub->AccessGateRef().Interrupt();
            other.join();
        }
    }
}

TEST(FetchWriteStop, PartnersReadAndWriteTimersWhileTheyRunDown) {
    ConnectionRig rig;
    World w;
    rig.setup.image = w.User(rig, false);
    w.listenFd = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_SOCKET_FETCH_WRITE;
    v.remotePort = PortOf(w.listenFd);
    v.flags = 0x01;
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    w.fd = AcceptWithin(w.listenFd);
    ASSERT_GE(w.fd, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234; }));

    const TimerInterface timers(w.buffer.image());
    // Timers 0 to 7 each start with value 900 under flag bits 0x8000 and 0x1000, and a counter of
    // 90000.
    for (uint32_t t = 0; t < 8; ++t) timers.Store(t, 0x8000 | 0x1000 | 900, 90000);
    std::atomic<bool> quit{false};
    // Until quit is set, each pass lowers every nonzero counter and rewrites the word's low 10
    // bits as left / 100 while keeping bits 0xFC00; 90000 gives 900 at the start.
    std::thread counter([&] {
        while (!quit.load()) {
            for (uint32_t t = 0; t < 8; ++t) {
                timers.Modify(t, [](uint16_t& word, uint32_t& left) {
                    if (left > 0) --left;
                    word = static_cast<uint16_t>((word & 0xFC00) | ((left / 100) & 0x3FF));
                });
            }
        }
    });
    for (int round = 0; round < 50; ++round) {
        const Bytes fetch = Request(0x05, 7, 0, 8);
        ASSERT_EQ(::send(w.fd, fetch.data(), fetch.size(), 0), ssize_t(fetch.size()));
        const Bytes got = ReadN(w.fd, 32);
        ASSERT_EQ(got.size(), 32u);
        // The 32-byte reply is a 16-byte header plus 2 bytes for each of the 8 timers. The high
        // nibble 0x9 has to survive both the countdown, which keeps 0xFC00, and the WRITE of
        // 0x1050, which has no 0x8000 bit.
        for (size_t k = 16; k < 32; k += 2) EXPECT_EQ(got[k] & 0xF0, 0x90);
        Bytes write = Request(0x03, 7, 2, 1);
        write.insert(write.end(), {0x10, 0x50});
        ASSERT_EQ(::send(w.fd, write.data(), write.size(), 0), ssize_t(write.size()));
        ASSERT_EQ(ReadN(w.fd, 16).size(), 16u);
    }
    quit = true;
    counter.join();
    c->Stop();
}

}  // namespace
}  // namespace vanrix::testing
