// The port-102 listener on a loopback ephemeral port: which requests get a
// confirm and which endpoint takes them, the five sessions and a sixth
// peer, keep-alive, the handshake limits, and its stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/s7server/tests/server_rig.h"
#include "runtime/s7server/transport/iso_port.h"
#include "testing/runtime_doubles.h"

// Lets the EMFILE parent test copy the process environment into the child it spawns, adding one
// variable to it.
extern char** environ;

namespace vanrix {
namespace {

using testing::Bytes;
using testing::Eventually;
using testing::RawS7Client;
using testing::ServerSideOf;
using testing::ServerRig;
using testing::ServerRigOptions;
using namespace std::chrono_literals;

// How long a test waits for a confirm, or for the server's close, before it concludes that none
// came.
constexpr int kNoConfirmMs = 2000;

// Sends `frame` and returns the confirm's COTP part, or nothing when the
// server closed without one.
std::optional<Bytes> Request(RawS7Client& client, uint16_t port, const Bytes& frame) {
    // A failed connect or send also gives nullopt, so callers cannot tell it apart from a server
    // that closed without a confirm.
    if (!client.Connect(port) || !client.SendRaw(frame)) return std::nullopt;
    return client.ReceiveTpkt(kNoConfirmMs);
}

// A 400 ms handshake deadline, so frames that never complete a request are closed well inside the
// kNoConfirmMs window.
ServerRigOptions ShortHandshakes() {
    ServerRigOptions o;
    o.listenerLimits.handshake = 400ms;
    return o;
}

// --- Connection requests ---------------------------------------------------------------

TEST(IsoListenerRequests, ConfirmsTwoByteTsapsToTheLowestFreeSession) {
    ServerRig rig;
    RawS7Client client;
    // The calling TSAP {01 00} and the called {01 02} go out in a complete request; the answer is
    // compared byte for byte below.
    const std::optional<Bytes> cc = Request(client, rig.Port(), RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02}, 10));
    ASSERT_TRUE(cc.has_value());
    const Bytes expected = {0x11, 0xD0, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x09,
                            0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    EXPECT_EQ(*cc, expected);
    // The hand-over to the session follows the confirm asynchronously, so the test polls; slot 0
    // is the lowest free session.
    ASSERT_TRUE(Eventually([&] { return rig.sessions[0]->Busy(); }));
    EXPECT_EQ(rig.BusySessions(), 1);
    // A second peer on the same port lands in the next free slot, 1.
    RawS7Client second;
    ASSERT_TRUE(second.Connect(rig.Port()) && second.Handshake());
    ASSERT_TRUE(Eventually([&] { return rig.sessions[1]->Busy(); }));
    // Asking for 960 yields 480: the session caps the negotiated PDU size at 480.
    EXPECT_EQ(second.Setup(960), 480);
}

TEST(IsoListenerRequests, ClosesWithoutConfirmWhatBreaksTheRules) {
    // The frame is padded to 300 bytes. Bytes 2–3 give a TPKT length of 0x012C = 300, and byte 4
    // is 300 − 5 = 295, so the frame is self-consistent but longer than the listener takes.
    Bytes oversized = RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02});
    oversized.resize(300, 0);
    oversized[2] = 0x01;
    oversized[3] = 0x2C;
    oversized[4] = static_cast<uint8_t>(300 - 5);
    Bytes halfRequest = RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02});
    // Dropping the last 3 bytes leaves the TPKT length promising more than arrives; only the
    // handshake deadline can end it.
    halfRequest.resize(halfRequest.size() - 3);
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"3-byte called TSAP matches nothing", RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02, 0x03})},
        {"TPKT version 2", RawS7Client::Tpkt({0x06, 0xE0, 0, 0, 0, 1, 0}, 2)},
        {"request of 300 bytes", oversized},
        {"TSAP of 22 bytes", RawS7Client::ConnectionRequest(Bytes(22, 0x41), {0x01, 0x02})},
        {"a data TPDU instead of a request", RawS7Client::DataTpdu({0x32, 0x01})},
        {"nothing at all", {}},
        {"half a request", halfRequest},
    };
    // One rig serves every case. Each case checks that BusySessions stays 0, so no rejected frame
    // ever reaches a session.
    ServerRig rig(ShortHandshakes());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawS7Client client;
        ASSERT_TRUE(client.Connect(rig.Port()));
        ASSERT_TRUE(client.SendRaw(c.frame));
        EXPECT_FALSE(client.ReceiveTpkt(kNoConfirmMs).has_value());
        EXPECT_TRUE(client.ClosedByPeer(kNoConfirmMs));
        EXPECT_EQ(rig.BusySessions(), 0);
    }
    // Polled because the listener may still be releasing the last case's handshake after the
    // client has seen the close.
    EXPECT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 0; }));
}

TEST(IsoListenerRequests, ASilentPeerStallsNoOtherHandshake) {
    ServerRigOptions o;
    o.listenerLimits.handshake = 2000ms;
    // Each silent peer keeps its handshake open for up to 2000 ms.
    ServerRig rig(o);
    std::vector<std::unique_ptr<RawS7Client>> silent;
    for (int k = 0; k < 3; ++k) {
        silent.push_back(std::make_unique<RawS7Client>());
        ASSERT_TRUE(silent.back()->Connect(rig.Port()));
    }
    const auto before = std::chrono::steady_clock::now();
    RawS7Client client;
    // This handshake completes while three silent ones are still pending.
    ASSERT_TRUE(client.Connect(rig.Port()) && client.Handshake());
    // Served one after the other, it would wait out three deadlines.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    // The silent peers are still closed at their own deadline, within the 5000 ms allowed.
    EXPECT_TRUE(silent[0]->ClosedByPeer(5000));
}

TEST(IsoListenerRequests, ASilentPeerIsDroppedTwoSecondsAfterItConnected) {
    // Uses the rig's default limits; the check below shows the default handshake deadline is at
    // least two seconds.
    ServerRig rig;
    RawS7Client silent;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.Connect(rig.Port()));
    EXPECT_TRUE(silent.ClosedByPeer(6000));
    // The close must not come early. The 6000 ms above only bounds how late it may come.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2000ms);
}

// --- Handshake slots per peer ----------------------------------------------------------------

// Loopback addresses as distinct peers: 127.0.0.1 + n.
constexpr uint32_t Peer(uint32_t n) { return INADDR_LOOPBACK + n; }

// `n` connections from `peer` that send nothing.
void ConnectSilent(std::vector<std::unique_ptr<RawS7Client>>& into, uint16_t port, uint32_t peer, int n) {
    // Each client connects from the loopback address `peer`, and none sends a byte, so each holds
    // one handshake slot until the deadline.
    for (int k = 0; k < n; ++k) {
        into.push_back(std::make_unique<RawS7Client>());
        ASSERT_TRUE(into.back()->Connect(port, peer));
    }
}

ServerRigOptions LongHandshakes() {
    ServerRigOptions o;
    // Set far beyond any test's run time, so every slot freed here is freed by the listener's slot
    // rules and never by a deadline.
    o.listenerLimits.handshake = 60s;  // none ends by its deadline here
    return o;
}

// Four handshakes are allowed per peer; the fifth is refused.
TEST(IsoListenerSlots, APeerHoldsFourHandshakesAndItsFifthIsClosedAtOnce) {
    ServerRig rig(LongHandshakes());
    std::vector<std::unique_ptr<RawS7Client>> silent;
    ConnectSilent(silent, rig.Port(), Peer(2), 4);
    ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 4; }));
    RawS7Client fifth;
    ASSERT_TRUE(fifth.Connect(rig.Port(), Peer(2)));
    // The fifth is closed at once, not at a deadline, and is counted once in TurnedAway.
    EXPECT_TRUE(fifth.ClosedByPeer(2000));
    EXPECT_EQ(rig.listener->TurnedAway(), 1u);
    // Another peer is served meanwhile, and so is the first again once one
    // of its own has gone.
    RawS7Client other;
    // Peer 1 is served while peer 2 is at its limit, so the limit is per peer.
    ASSERT_TRUE(other.Connect(rig.Port(), Peer(1)) && other.Handshake());
    silent[0]->Close();
    // Closing one of peer 2's clients frees its slot, leaving 3 open.
    ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 3; }));
    RawS7Client again;
    ASSERT_TRUE(again.Connect(rig.Port(), Peer(2)) && again.Handshake());
    // Still 1: the reconnect of peer 2 was not turned away.
    EXPECT_EQ(rig.listener->TurnedAway(), 1u);
}

TEST(IsoListenerSlots, WithEverySlotTakenANewPeerTakesTheOldestSilentOnesSlot) {
    ServerRig rig(LongHandshakes());
    std::vector<std::unique_ptr<RawS7Client>> silent;
    // Peers 3 to 6, four each, fill 16 slots. Waiting after each peer keeps their order of arrival
    // certain.
    for (uint32_t peer = 3; peer <= 6; ++peer) {
        ConnectSilent(silent, rig.Port(), Peer(peer), 4);
        // Oldest first: each peer's four are in before the next peer's.
        ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == silent.size(); }));
    }
    // A peer that has handshakes of its own waits for them.
    RawS7Client own;
    // Peer 6 already has four handshakes of its own waiting, so it is closed rather than evicting
    // another peer.
    ASSERT_TRUE(own.Connect(rig.Port(), Peer(6)));
    EXPECT_TRUE(own.ClosedByPeer(2000));
    // That refusal took nobody's slot; the oldest silent client is still open.
    EXPECT_FALSE(silent[0]->ClosedByPeer(50));
    // A new peer takes the slot of the one that waited longest.
    RawS7Client newcomer;
    // Peer 2 has no handshake open, so it takes the slot of silent[0], the oldest one, from peer
    // 3.
    ASSERT_TRUE(newcomer.Connect(rig.Port(), Peer(2)));
    EXPECT_TRUE(silent[0]->ClosedByPeer(2000));
    ASSERT_TRUE(newcomer.Handshake());
    EXPECT_EQ(newcomer.Setup(), 480);
    // Only silent[0] was evicted; the other fifteen stay open.
    for (size_t k = 1; k < silent.size(); ++k) EXPECT_FALSE(silent[k]->ClosedByPeer(1)) << k;
    // 16 silent + `own` + `newcomer` = 18 accepts. TurnedAway = 2 counts `own` and the evicted
    // silent[0].
    EXPECT_EQ(rig.listener->Accepted(), 18u);
    EXPECT_EQ(rig.listener->TurnedAway(), 2u);
}

TEST(IsoListenerSlots, WithoutAShareOnePeerTakesSixteenAndItsNextIsClosed) {
    ServerRigOptions o = LongHandshakes();
    // With a share of 16, one peer can fill every slot.
    o.listenerLimits.perPeerHandshakes = 16;
    ServerRig rig(o);
    std::vector<std::unique_ptr<RawS7Client>> silent;
    ConnectSilent(silent, rig.Port(), Peer(0), 16);
    ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 16; }));
    // The seventeenth from the same peer has a handshake of its own waiting
    // and is closed; every slot stays as it was.
    RawS7Client late;
    ASSERT_TRUE(late.Connect(rig.Port()));
    EXPECT_TRUE(late.ClosedByPeer(2000));
    // The refusal left the count at 16.
    EXPECT_EQ(rig.listener->OpenHandshakes(), 16u);
    silent[5]->Close();
    ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 15; }));
    // The same client object reconnects once a slot is free.
    ASSERT_TRUE(late.Connect(rig.Port()) && late.Handshake());
    // 16 silent + two connects of `late` = 18 accepts.
    EXPECT_EQ(rig.listener->Accepted(), 18u);
}

// --- Sessions and a sixth peer ----------------------------------------------------------------

TEST(IsoListenerSessions, SixthRequestIsClosedUntilOnePeerLeaves) {
    ServerRig rig;
    std::vector<std::unique_ptr<RawS7Client>> clients;
    for (int k = 0; k < 5; ++k) {
        clients.push_back(std::make_unique<RawS7Client>());
        // Open completes a whole handshake, so each of the five holds a session.
        ASSERT_TRUE(clients.back()->Open(rig.Port())) << k;
    }
    RawS7Client sixth;
    ASSERT_TRUE(sixth.Connect(rig.Port()));
    ASSERT_TRUE(sixth.SendRaw(RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02})));
    // With every session busy, the sixth gets no confirm and is closed.
    EXPECT_FALSE(sixth.ReceiveTpkt(kNoConfirmMs).has_value());
    EXPECT_TRUE(sixth.ClosedByPeer(kNoConfirmMs));
    // Nobody gave way for it.
    for (auto& c : clients) EXPECT_EQ(c->Setup(), 480);

    clients[2]->Close();
    // Polled because the session is freed asynchronously after the peer closes.
    ASSERT_TRUE(Eventually([&] { return rig.BusySessions() == 4; }));
    ASSERT_TRUE(sixth.Open(rig.Port()));
}

// A client retrying while the five are busy leaves one console line per
// 10 s, with its address, and the next line counts those not logged.
TEST(IsoListenerSessions, ARefusalForBusySessionsIsLoggedOnceInTenSeconds) {
    // The listener's log throttle runs on this manual clock, starting at 5000, so the 10-second
    // window is stepped exactly.
    ManualTickSource ticks(5000);
    testing::LogCapture log;
    ServerRigOptions o;
    o.listenerLog = log.Sink();
    o.listenerTicks = &ticks;
    ServerRig rig(o);
    std::vector<std::unique_ptr<RawS7Client>> clients;
    for (int k = 0; k < 5; ++k) {
        clients.push_back(std::make_unique<RawS7Client>());
        ASSERT_TRUE(clients.back()->Open(rig.Port())) << k;
    }
    // The address the server sees; the listener has logged by the time it
    // closes the connection.
    const auto refused = [&] {
        // The close is awaited first, so the log line exists when the address is returned.
        RawS7Client c;
        EXPECT_FALSE(Request(c, rig.Port(), RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02})).has_value());
        EXPECT_TRUE(c.ClosedByPeer(kNoConfirmMs));
        sockaddr_in mine{};
        socklen_t n = sizeof mine;
        ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&mine), &n);
        return "127.0.0.1:" + std::to_string(ntohs(mine.sin_port));
    };

    const std::string sixth = refused();
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"S7 server: connection from " + sixth +
                                                    " refused: all 5 sessions are busy"});
    // 9999 ticks after the first line is still inside the window, so the next two refusals are
    // only counted.
    ticks.Advance(9999);
    refused();
    refused();
    EXPECT_EQ(log.Lines().size(), 1u);
    // One more tick makes a full 10000. The next refusal is logged and reports the 2 refusals that
    // were not logged.
    ticks.Advance(1);
    const std::string ninth = refused();
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1], "S7 server: connection from " + ninth +
                                  " refused: all 5 sessions are busy (2 more refused since the last such line)");
    // A request no session fits is refused for that, not for busy sessions.
    ticks.Advance(10000);
    RawS7Client odd;
    // A 3-byte called TSAP fits no session, so it is refused without the busy-sessions line.
    EXPECT_FALSE(Request(odd, rig.Port(), RawS7Client::ConnectionRequest({0x01, 0x00}, {0x01, 0x02, 0x03})));
    EXPECT_TRUE(odd.ClosedByPeer(kNoConfirmMs));
    EXPECT_EQ(log.Lines().size(), 2u);
}

TEST(IsoListenerSessions, TheSessionSilentLongestGivesWayToANewcomer) {
    ServerRigOptions o;
    // A session whose peer has been silent longer than 30 ms may be evicted for a newcomer.
    o.listenerLimits.evictAfter = 30ms;
    ServerRig rig(o);
    std::vector<std::unique_ptr<RawS7Client>> clients;
    for (int k = 0; k < 5; ++k) {
        clients.push_back(std::make_unique<RawS7Client>());
        ASSERT_TRUE(clients.back()->Open(rig.Port())) << k;
    }
    // 40 ms puts all five past the 30 ms limit.
    std::this_thread::sleep_for(40ms);
    // All but the fourth speak again.
    for (int k : {0, 1, 2, 4}) ASSERT_EQ(clients[static_cast<size_t>(k)]->Setup(), 480);
    RawS7Client sixth;
    ASSERT_TRUE(sixth.Open(rig.Port()));
    // The newcomer's arrival closes client 3, the one silent longest.
    EXPECT_TRUE(clients[3]->ClosedByPeer(2000));
    // The other four keep their sessions.
    for (int k : {0, 1, 2, 4}) EXPECT_EQ(clients[static_cast<size_t>(k)]->Setup(), 480);
}

TEST(IsoListenerSessions, AcceptedSocketsKeepAliveWithoutNagle) {
    ServerRig rig;
    RawS7Client client;
    ASSERT_TRUE(client.Open(rig.Port()));
    // The options are checked on the server's end of the connection, not the client's.
    const int fd = ServerSideOf(client);
    ASSERT_GE(fd, 0);
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t n = sizeof value;
        ::getsockopt(fd, level, name, &value, &n);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Linux gives TCP_KEEPIDLE and TCP_KEEPINTVL in seconds and TCP_KEEPCNT as a count of probes.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
}

TEST(IsoListenerSessions, TheListenerHoldsNoSocketAfterAHandOver) {
    // A 400 ms deadline closes the `bad` peer below well within the 2000 ms wait.
    ServerRig rig(ShortHandshakes());
    RawS7Client client;
    ASSERT_TRUE(client.Connect(rig.Port()) && client.Handshake());
    // Once the handshake is handed over, the listener counts no open handshake for it.
    ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 0; }));
    // Later handshakes, good and bad, leave the handed-over socket alone.
    RawS7Client bad;
    ASSERT_TRUE(bad.Connect(rig.Port()));
    // `bad` sends nothing and is dropped at its deadline.
    EXPECT_TRUE(bad.ClosedByPeer(2000));
    RawS7Client good;
    ASSERT_TRUE(good.Open(rig.Port()));
    // The handed-over connection still works after the listener's later handshakes.
    EXPECT_EQ(client.Setup(), 480);
}

// --- Precedence --------------------------------------------------------------------------------

struct Fake {
    // The id under which the fake is put in the registry.
    int32_t id;
    // Goes to both the IsoPort and the record's type code.
    int32_t type;
    Tsap local;   // against the request's called TSAP
    Tsap remote;  // against its calling TSAP
    // Recorded as 'A' when true and 'P' when false, and passed to the IsoPort.
    bool active;
    // When true, the port's Free() is called before the request arrives.
    bool free;
};

// kNobody means the request got no confirm.
enum class Taker { kFake, kSession, kNobody };

// The request {calling `calling`, called `called`} from 127.0.0.1 against
// the fakes; who took it. `peers[k]`, when given, is the only peer fake k
// takes (0: none).
Taker Outcome(const std::vector<Fake>& fakes, const Bytes& called, int* fakeIndex,
              const std::vector<std::optional<uint32_t>>& peers = {}, const Bytes& calling = {0x01, 0x00}) {
    // Each call builds a fresh rig, so cases cannot affect each other.
    ServerRig rig;
    std::vector<std::shared_ptr<IsoPort>> ports;
    for (const Fake& f : fakes) {
        auto port = std::make_shared<IsoPort>(f.type, f.active);
        if (f.free) port->Free();
        // Only when the case gives a peer for this fake; std::nullopt leaves the port open to any
        // peer. Note that 0u is a present value, so it is passed on as well.
        if (ports.size() < peers.size() && peers[ports.size()]) port->AcceptOnly(*peers[ports.size()]);
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(f.type);
        record->ap = f.active ? 'A' : 'P';
        record->localTsap = f.local;
        record->remoteTsap = f.remote;
        // The record hands accepted sockets to this fake's port.
        record->SetHandOver(port);
        rig.registry.SetEntry(f.id, VcEntry{f.type, 0, record});
        // A fake with an odd id is also entered under the next even id, with the same record.
        if (f.id % 2 == 1) rig.registry.SetEntry(f.id + 1, VcEntry{f.type, 0, record});
        ports.push_back(port);
    }
    RawS7Client client;
    const std::optional<Bytes> cc = Request(client, rig.Port(), RawS7Client::ConnectionRequest(calling, called));
    // No confirm: the listener closed the connection.
    if (!cc) return Taker::kNobody;
    // The confirm leaves before the hand-over.
    EXPECT_TRUE(Eventually([&] {
        for (const auto& p : ports)
            if (p->Control().Count() != 0) return true;
        return rig.BusySessions() == 1;
    }));
    for (size_t k = 0; k < ports.size(); ++k) {
        uint8_t code = 0;
        // A socket waiting on a fake's port means that fake took the connection. The index k is
        // reported, and the descriptor is closed here.
        const int fd = ports[k]->TakeHandedSocket(code);
        if (fd >= 0) {
            ::close(fd);
            // Exactly one control signal accompanies the hand-over.
            EXPECT_EQ(ports[k]->Control().Count(), 1);
            *fakeIndex = static_cast<int>(k);
            return Taker::kFake;
        }
    }
    // No fake holds the socket, so it must have gone to a session.
    EXPECT_TRUE(Eventually([&] { return rig.BusySessions() == 1; }));
    return Taker::kSession;
}

TEST(IsoListenerPrecedence, ConfiguredMatchesFirstThenTheSessionFallback) {
    const uint8_t kCalled[] = {0x01, 0x02};
    const uint8_t kCalling[] = {0x01, 0x00};
    const Tsap called = Tsap::Bytes(kCalled);
    const Tsap calling = Tsap::Bytes(kCalling);
    // A default Tsap, used where a fake names no TSAP at all.
    const Tsap any{};
    const struct {
        const char* name;
        std::vector<Fake> fakes;
        Bytes requestCalled;
        Taker taker;
        int fake;
    } cases[] = {
        {"passive free RFC SEND/RECEIVE", {{1, 15, called, calling, false, true}}, {0x01, 0x02}, Taker::kFake, 0},
        {"busy FETCH/WRITE match refuses", {{1, 16, called, calling, false, false}}, {0x01, 0x02}, Taker::kNobody, 0},
        {"active PUT/GET match refuses", {{3, 18, called, calling, true, true}}, {0x01, 0x02}, Taker::kNobody, 0},
        {"the first configured match decides",
         {{1, 15, called, calling, false, false}, {5, 20, called, calling, false, true}},
         {0x01, 0x02},
         Taker::kNobody,
         0},
        {"a busy coupling lets the search go on", {{1, 21, called, calling, false, false}}, {0x01, 0x02},
         Taker::kSession, 0},
        {"an active coupling lets the search go on", {{1, 21, called, calling, true, true}}, {0x01, 0x02},
         Taker::kSession, 0},
        {"a passive free coupling", {{7, 21, called, calling, false, true}}, {0x01, 0x02}, Taker::kFake, 0},
        {"a configured id above the sessions wins", {{241, 20, called, calling, false, true}}, {0x01, 0x02},
         Taker::kFake, 0},
        {"an even id is never read", {{2, 15, called, calling, false, true}}, {0x01, 0x02}, Taker::kSession, 0},
        {"TSAP of length 0 matches a 3-byte TSAP", {{9, 16, any, any, false, true}}, {0x01, 0x02, 0x03},
         Taker::kFake, 0},
        {"text TSAP", {{11, 15, Tsap::Text("ABC"), calling, false, true}}, {'A', 'B', 'C'}, Taker::kFake, 0},
        {"other TSAPs: no match, session fallback", {{1, 15, Tsap::Text("ABC"), calling, false, true}},
         {0x01, 0x02},
         Taker::kSession,
         0},
        {"an unknown kind is skipped", {{1, 13, called, calling, false, true}}, {0x01, 0x02}, Taker::kSession, 0},
        {"busy S7 connection match refuses", {{1, 20, called, calling, false, false}}, {0x01, 0x02}, Taker::kNobody,
         0},
        {"active S7 connection match refuses", {{1, 20, called, calling, true, true}}, {0x01, 0x02}, Taker::kNobody,
         0},
        {"an S7 connection without TSAPs comes before the sessions", {{1, 20, any, any, false, true}}, {0x01, 0x02},
         Taker::kFake, 0},
    };
    // Each case runs Outcome with the default calling TSAP {01 00} from 127.0.0.1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int index = -1;
        EXPECT_EQ(Outcome(c.fakes, c.requestCalled, &index), c.taker);
        // The index is compared only when a fake was expected to take the connection.
        if (c.taker == Taker::kFake) { EXPECT_EQ(index, c.fake); }
    }
}

TEST(IsoListenerPrecedence, ACouplingTakesOnlyThePartnerItNames) {
    const Tsap pic = Tsap::Text("PIC");
    const Bytes picBytes{'P', 'I', 'C'};
    const uint32_t self = htonl(INADDR_LOOPBACK);
    const uint32_t other = htonl(0x7F000002);
    const struct {
        const char* name;
        std::vector<Fake> fakes;
        std::vector<std::optional<uint32_t>> peers;
        Taker taker;
        int fake;
    } cases[] = {
        {"its named peer", {{235, 21, pic, pic, false, true}}, {self}, Taker::kFake, 0},
        {"another peer: closed without a confirm", {{235, 21, pic, pic, false, true}}, {other}, Taker::kNobody, 0},
        {"a closed coupling takes nobody", {{235, 21, pic, pic, false, true}}, {0u}, Taker::kNobody, 0},
        {"passed over for the one naming the peer",
         {{235, 21, pic, pic, false, true}, {237, 21, pic, pic, false, true}},
         {other, self},
         Taker::kFake,
         1},
        {"a busy coupling naming the peer is passed over",
         {{235, 21, pic, pic, false, false}, {237, 21, pic, pic, false, true}},
         {self, self},
         Taker::kFake,
         1},
        {"an active coupling is never handed a socket", {{235, 21, pic, pic, true, true}}, {self}, Taker::kNobody, 0},
        {"a configured PIC line before the couplings decides",
         {{1, 16, pic, pic, false, false}, {235, 21, pic, pic, false, true}},
         {std::nullopt, self},
         Taker::kNobody,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int index = -1;
        // The text TSAP "PIC" is sent as both the calling and the called TSAP, to match the fakes'
        // local and remote.
        EXPECT_EQ(Outcome(c.fakes, picBytes, &index, c.peers, picBytes), c.taker);
        if (c.taker == Taker::kFake) { EXPECT_EQ(index, c.fake); }
    }
}

// --- Stop and descriptor exhaustion ----------------------------------------------------------------

TEST(IsoListenerStop, EndsPromptlyInAcceptAndInAHandshake) {
    // Stop is checked twice: once while the listener waits in accept, and once with a handshake
    // pending.
    for (bool handshake : {false, true}) {
        SCOPED_TRACE(handshake);
        ServerRig rig;
        RawS7Client client;
        if (handshake) {
            ASSERT_TRUE(client.Connect(rig.Port()));
            // Only two bytes of a TPKT header are sent, so the handshake stays open until Stop.
            ASSERT_TRUE(client.SendRaw({0x03, 0x00}));
            ASSERT_TRUE(Eventually([&] { return rig.listener->OpenHandshakes() == 1; }));
        }
        const auto before = std::chrono::steady_clock::now();
        rig.listener->Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
        // Stop closes the pending peer too.
        if (handshake) { EXPECT_TRUE(client.ClosedByPeer(1000)); }
        // A stopped listener reports no bound port.
        EXPECT_EQ(rig.listener->BoundPort(), 0);
    }
}

TEST(IsoListenerStop, DoesNothingWithoutANetwork) {
    ListenerSetup setup;
    VcRegistry registry;
    setup.registry = &registry;
    // A negative network state keeps the listener from binding, even though waitForStart lets it
    // proceed at once.
    setup.networkState = [] { return -1; };
    setup.waitForStart = [](const std::atomic<bool>&) { return true; };
    IsoListener listener(std::move(setup));
    // Start still reports success; the short sleep gives the listener's thread time to act before
    // BoundPort is checked.
    EXPECT_EQ(listener.Start(0), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(listener.BoundPort(), 0);
    EXPECT_EQ(listener.Stop(), 0);
}

// Runs in a child process with few descriptors: the listener meets EMFILE
// on every accept while peers wait. The child measures its own CPU time.
TEST(IsoListenerEmfileChild, IdlesWhileAcceptFails) {
    // The parent passes two pipe descriptors, the port pipe's write end and the go pipe's read
    // end, in this variable; run on its own, the test skips.
    const char* pipes = std::getenv("VANRIX_S7_EMFILE_CHILD");
    if (pipes == nullptr) GTEST_SKIP() << "runs only as the child of IsoListenerEmfile";
    int portFd = -1;
    int goFd = -1;
    ASSERT_EQ(std::sscanf(pipes, "%d,%d", &portFd, &goFd), 2);
    // The rig is built before the limit is lowered, so its own descriptors already exist.
    ServerRig rig(ServerRigOptions{.sessions = 0});
    // Every descriptor above those open now is out of reach.
    int highest = 0;
    // F_GETFD succeeds only on open descriptors, so this finds the highest one below 1024.
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    // A limit of highest + 1 means no new descriptor can be numbered above those open now.
    rlimit limit{static_cast<rlim_t>(highest + 1), static_cast<rlim_t>(highest + 1)};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Fill the holes below the limit, so that accept finds none.
    std::vector<int> fillers;
    // dup(0) takes the lowest free number each time, until none is left below the limit, so every
    // accept then fails with EMFILE.
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    const uint16_t port = rig.Port();
    // The parent learns the port only after the descriptors are exhausted.
    ASSERT_EQ(::write(portFd, &port, sizeof port), static_cast<ssize_t>(sizeof port));
    char go = 0;
    // Blocks until the parent has connected its four peers, so pending connections are waiting
    // throughout the measurement.
    ASSERT_EQ(::read(goFd, &go, 1), 1);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 500ms) std::this_thread::sleep_for(25ms);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const auto cpuUs = [](const rusage& r) {
        // User plus system time in microseconds; tv_sec is scaled by 10^6.
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    const long used = cpuUs(after) - cpuUs(before);
    // A spinning accept loop would use the whole half second.
    EXPECT_LT(used, 150000L);
    // Every accept failed, so none was counted.
    EXPECT_EQ(rig.listener->Accepted(), 0u);
}

TEST(IsoListenerEmfile, CostsBoundedCpuTime) {
    int portPipe[2];
    int goPipe[2];
    ASSERT_EQ(::pipe(portPipe), 0);
    ASSERT_EQ(::pipe(goPipe), 0);
    // The child gets the write end of the port pipe and the read end of the go pipe. Descriptors
    // made by pipe() carry no close-on-exec flag, so they stay open in the spawned image.
    const std::string pipes = std::to_string(portPipe[1]) + "," + std::to_string(goPipe[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("VANRIX_S7_EMFILE_CHILD=" + pipes);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The child runs only the child test, in this same test binary.
    std::string filter = "--gtest_filter=IsoListenerEmfileChild.*";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t child = -1;
    // No file actions or attributes are passed, so the child inherits the open descriptors.
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    uint16_t port = 0;
    pollfd p{portPipe[0], POLLIN, 0};
    // Waits up to 10 s for the child to write its port.
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(portPipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    std::vector<std::unique_ptr<RawS7Client>> peers;
    // Four peers wait on the listen queue that the child cannot accept from.
    for (int k = 0; k < 4; ++k) {
        peers.push_back(std::make_unique<RawS7Client>());
        ASSERT_TRUE(peers.back()->Connect(port));
    }
    // Tells the child to start measuring.
    ASSERT_EQ(::write(goPipe[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A zero exit status means every check in the child passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Both ends of both pipes are closed after the child has exited.
    for (int fd : {portPipe[0], portPipe[1], goPipe[0], goPipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace vanrix
