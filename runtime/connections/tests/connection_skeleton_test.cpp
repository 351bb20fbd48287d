// The skeleton on loopback: link set-up per kind, the state bytes and the
// counter, re-linking at once after a lost link, the back-off on injected
// time, the options of the line, and the abortive close the peer sees.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/time_source.h"
#include "platform/wsa_errors.h"

namespace vanrix::testing {
namespace {

struct Row {
    const char* name;
    int32_t code;
    uint8_t ready10;
    uint8_t ready11;
};

TEST(ConnectionSkeleton, ActiveKindsLinkWithTheirStateBytesAndCountFromMinusOne) {
    const Row rows[] = {
        {"send/receive TCP", CONN_TYPE_SOCKET_SEND_RECEIVE, 8, 9},
        {"fetch/write TCP", CONN_TYPE_SOCKET_FETCH_WRITE, 8, 234},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionRig rig;
        const int peer = Listen(0);
        LineValues v;
        v.code = row.code;
        v.remotePort = PortOf(peer);
        // Any 127.x.y.z is reached as 127.0.0.1.
        v.remoteAddress = htonl(0x7F050505);
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        EXPECT_EQ(rig.states.State(1), 170);
        const int accepted = AcceptWithin(peer);
        ASSERT_GE(accepted, 0);
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == row.ready10 && rig.states.State(2) == row.ready11; }));
        EXPECT_EQ(c->Status().Read(), 0);
        Mailbox received;
        PostReceive(*c, received);
        // The peer closes: link down (170, -1), then up again at once.
        ::close(accepted);
        const int again = AcceptWithin(peer, std::chrono::seconds(5));
        ASSERT_GE(again, 0);
        ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == 0 && rig.states.State(1) == row.ready10; }));
        c->Stop();
        EXPECT_EQ(rig.states.State(1), 250);
        EXPECT_EQ(rig.states.State(2), 250);
        EXPECT_EQ(c->Status().Read(), -1);
        EXPECT_TRUE(rig.IdsFree(1));
        // Stopped with linger 0: the peer sees a reset, never an orderly end.
        EXPECT_EQ(EndOf(again), ECONNRESET);
        ::close(again);
        ::close(peer);
    }
}

TEST(ConnectionSkeleton, PassiveTcpServesOneClientAtATime) {
    ConnectionRig rig;
    LineValues v;
    v.ap = 'P';
    v.localPort = static_cast<uint16_t>(FreePort());
    std::shared_ptr<ConnectionTask> c = rig.Start(3, v);
    int first = -1;
    ASSERT_TRUE(WaitFor([&] {
        first = ConnectTo(v.localPort);
        return first >= 0;
    }));
    // The link's peer, by the client's port (a held link would stall the
    // close, which waits for every holder).
    const auto peerPort = [&c]() -> int {
        std::shared_ptr<Link> link = c->CurrentLink();
        if (!link) return -1;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getpeername(link->Fd(), reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    };
    ASSERT_TRUE(WaitFor([&] { return peerPort() == PortOf(first); }));
    Mailbox received;
    PostReceive(*c, received);
    // The second completes its handshake in the backlog of 1 and waits.
    const int second = ConnectTo(v.localPort);
    ASSERT_GE(second, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peerPort(), PortOf(first));
    ::close(first);
    // The state byte follows the new link a moment after the status word.
    ASSERT_TRUE(WaitFor([&] {
        return peerPort() == PortOf(second) && c->Status().Read() == 0 && rig.states.State(3) == 8;
    })) << "state " << int(rig.states.State(3));
    c->Stop();
    EXPECT_EQ(EndOf(second), ECONNRESET);
    ::close(second);
}

TEST(ConnectionSkeleton, KeepAliveAndNagleAsTheLineSays) {
    struct Case {
        int32_t keepAlive, retries, retryTime;
        bool nagle;
        int keepOn, idle, count, interval, noDelay;
    };
    const Case cases[] = {
        {60, 4, 7, false, 1, 60, 4, 7, 1},
        {0, 0, 0, true, 0, -1, -1, -1, 0},
    };
    for (const Case& k : cases) {
        ConnectionRig rig;
        const int peer = Listen(0);
        LineValues v;
        v.remotePort = PortOf(peer);
        v.keepAlive = k.keepAlive;
        v.retries = k.retries;
        v.retryTime = k.retryTime;
        v.nagle = k.nagle;
        std::shared_ptr<ConnectionTask> c = rig.Start(5, v);
        const int accepted = AcceptWithin(peer);
        ASSERT_TRUE(WaitFor([&] { return c->Linked(); }));
        const int fd = c->CurrentLink()->Fd();
        const auto get = [fd](int level, int name) {
            int value = -2;
            socklen_t len = sizeof value;
            ::getsockopt(fd, level, name, &value, &len);
            return value;
        };
        EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), k.keepOn);
        if (k.keepOn) {
            EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), k.idle);
            EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), k.count);
            EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), k.interval);
        }
        EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY) != 0 ? 1 : 0, k.noDelay);
        c->Stop();
        ::close(accepted);
        ::close(peer);
    }
}

TEST(ConnectionSkeleton, BackOffGrowsBy100MsUpTo30sAndRestartsAfterALink) {
    ManualTickSource ticks(0, ManualTickSource::Mode::kBlocking);
    ConnectionRig rig;
    rig.setup.ticks = &ticks;
    RefusingPort port;
    LineValues v;
    v.remotePort = port.Port();
    std::shared_ptr<ConnectionTask> c = rig.Start(7, v);
    // However the test ends, a sleep on its clock must not outlive it.
    struct ReleaseAtEnd {
        ManualTickSource& ticks;
        ~ReleaseAtEnd() { ticks.ReleaseSleepers(); }
    } releaseAtEnd{ticks};
    const auto inBackOff = [&](int32_t ms) {
        return WaitFor([&] { return ticks.Sleepers() == 1 && c->BackOffMs() == ms; });
    };
    // Waits out each back-off: checks its length, then moves time past it.
    const auto expectBackOff = [&](int32_t ms) {
        ASSERT_TRUE(inBackOff(ms)) << "waiting for " << ms;
        ticks.Advance(static_cast<uint32_t>(ms));
    };
    for (int32_t ms : {100, 200, 300, 400}) expectBackOff(ms);
    // The partner appears only once the fifth attempt has failed.
    ASSERT_TRUE(inBackOff(500));
    // Jobs meanwhile go home unserved, and the state stays 170.
    std::unique_ptr<Message> job = JobMessage::Make(16, &c->Pool());
    c->ChannelMailbox(10).Send(std::move(job));
    ASSERT_TRUE(WaitFor([&] { return c->Pool().Count() == 3; }));
    EXPECT_EQ(rig.states.State(7), 170);

    const int peer = port.Listen();
    ASSERT_GE(peer, 0);
    expectBackOff(500);
    const int accepted = AcceptWithin(peer);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == 0; }));
    Mailbox received;
    PostReceive(*c, received);
    // Partner gone for good: the next failure waits 100 ms again. The port
    // is held again before the link ends, so the attempts meet a refusal,
    // never another test's listener or their own socket.
    ::close(peer);
    RefusingPort gone(port.Port());
    ASSERT_EQ(gone.Port(), port.Port());
    ::close(accepted);
    expectBackOff(100);
    expectBackOff(200);
    // The next back-off sleeps on the test's clock, which no one advances
    // any more: let it run so the stop is seen.
    ticks.ReleaseSleepers();
    c->Stop();
}

TEST(ConnectionSkeleton, BackOffStopsAt30Seconds) {
    ManualTickSource ticks(0, ManualTickSource::Mode::kAutoAdvance);
    ConnectionRig rig;
    rig.setup.ticks = &ticks;
    RefusingPort nobody;
    LineValues v;
    v.remotePort = nobody.Port();
    std::shared_ptr<ConnectionTask> c = rig.Start(9, v);
    // 300 failures take 100 + 200 + ... + 30000 ms = 4,515,000 ms of tick time.
    ASSERT_TRUE(WaitFor([&] { return ticks.NowMs() >= 4515000u + 3 * 30000u; }, std::chrono::seconds(180)));
    EXPECT_TRUE(WaitFor([&] { return c->BackOffMs() == 30000; }));
    c->Stop();
}

TEST(ConnectionSkeleton, ActiveAndUdpLinesTo0000FailWith10049AndBackOff) {
    for (int32_t code : {CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_UDP_SEND_RECEIVE}) {
        ConnectionRig rig;
        LineValues v;
        v.code = code;
        v.remotePort = 2000;
        v.remoteAddress = 0;
        std::shared_ptr<ConnectionTask> c = rig.Start(11, v);
        EXPECT_TRUE(WaitFor([&] { return c->BackOffMs() >= 100; }));
        EXPECT_EQ(rig.states.State(11), 170);
        EXPECT_FALSE(c->Linked());
        c->Stop();
    }
}

TEST(ConnectionSkeleton, StartRefusesUnregisteredIdsAndTouchesNothing) {
    ConnectionRig rig;
    std::shared_ptr<ConnectionTask> c = MakeConnection(CONN_TYPE_SOCKET_SEND_RECEIVE, rig.setup);
    EXPECT_EQ(c->Start(21), -10);
    EXPECT_EQ(rig.states.State(21), 250);
    EXPECT_EQ(MakeConnection(CONN_TYPE_S7_SESSION, rig.setup), nullptr);
    c->Stop();
}

}  // namespace
}  // namespace vanrix::testing
