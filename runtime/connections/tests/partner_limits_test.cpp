// Partners that hold a line without doing their part: a request begun and
// not completed within the frame limit ends the link, logged with the
// partner's address, and the next partner is served; a partner idle between
// complete requests keeps its link. A SEND/RECEIVE line that reads only for
// a RECEIVE still sees a partner leave and takes the next one.
#include "runtime/connections/tests/connection_rig.h"

#include <cerrno>
#include <string>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/connections/fetch_write.h"
#include "runtime/connections/send_receive.h"
#include "runtime/image/memory_layout.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 300ms;
// How long a test waits for what the limit must bring about.
constexpr auto kBound = 15s;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes FwRequest(uint8_t op, uint16_t start, uint16_t length) {
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x03, 0x08, 2, 0, 0, 0, 0, 0, 0xFF, 0x02};
    store_be16(&h[10], start);
    store_be16(&h[12], length);
    return h;
}

// A type 17 read or write of M `start`, `length` bytes.
Bytes PgRequest(uint8_t code, uint16_t start, uint16_t length) {
    Bytes h(16, 0);
    h[0] = code;
    Bytes& block = h;
    const size_t at = code == 15 ? 8 : 0;
    block[at + 1] = 2;
    store_be16(&block[at + 4], start);
    store_be16(&block[at + 6], length);
    if (code == 15) {
        h[1] = 2;
        store_be16(&h[6], length);
    }
    return h;
}

Bytes Dt(const Bytes& payload, bool last) {
    Bytes out{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
              0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(n)); }

void SendBytes(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

// `b` as its first `first` bytes, then one byte a piece.
std::vector<Bytes> Trickle(const Bytes& b, size_t first) {
    std::vector<Bytes> out{Head(b, first)};
    for (size_t i = first; i < b.size(); ++i) out.push_back({b[i]});
    return out;
}

// Sends each piece `gap` after the one before; the errno of a send the
// line's end refused (its reset shows there then, not in a later read), or 0.
int SendPieces(int fd, const std::vector<Bytes>& pieces, std::chrono::milliseconds gap) {
    for (const Bytes& p : pieces) {
        if (&p != &pieces.front()) std::this_thread::sleep_for(gap);
        if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) != ssize_t(p.size())) return errno;
    }
    return 0;
}

// How the line ended the link within `limit`: the errno a read sees
// (ECONNRESET: the line's reset), 0 for an orderly end, -1 when the link
// still stood.
int EndWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    uint8_t b;
    const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT);
    return n == 0 ? 0 : n < 0 ? errno : -1;
}

// Accepts the line's connection and confirms its request.
int AcceptAndConfirm(int listenFd) {
    const int fd = AcceptWithin(listenFd);
    if (fd < 0) return -1;
    const Bytes cr = ReadN(fd, 4);
    if (cr.size() != 4) return -1;
    ReadN(fd, (cr[2] << 8 | cr[3]) - 4u);
    const Bytes cc{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
    ::send(fd, cc.data(), cc.size(), MSG_NOSIGNAL);
    return fd;
}

// Calls a listener at `port` as the partner of a passive RFC 1006 line whose
// TSAPs are SR1 (local) and SR2 (remote): the socket once confirmed, else -1.
int Call(uint16_t port) {
    const int fd = ConnectTo(port);
    if (fd < 0) return -1;
    const Bytes cr{0x03, 0x00, 0x00, 0x18, 0x13, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00, 0xC0,
                   0x01, 0x09, 0xC1, 0x03, 'S',  'R',  '2',  0xC2, 0x03, 'S',  'R',  '1'};
    SendBytes(fd, cr);
    const Bytes head = ReadN(fd, 6, 5s);
    if (head.size() == 6 && head[5] == 0xD0 && ReadN(fd, head[3] - 6u, 5s).size() == head[3] - 6u) return fd;
    ::close(fd);
    return -1;
}

// What a partner whose link never showed sees of it, for the failure text:
// the line's status, the client socket's TCP state and whether the line's
// end closed it.
std::string Seen(ConnectionTask& c, int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    const int state = ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    const int ready = ::poll(&p, 1, 0);
    return "status " + std::to_string(c.Status().Read()) + ", linked " + std::to_string(c.Linked()) +
           ", client TCP state " + std::to_string(state) + ", client events " +
           std::to_string(ready > 0 ? p.revents : 0);
}

// The line's link to the partner whose socket is `fd` is up.
bool LinkedTo(ConnectionTask& c, int fd, std::chrono::milliseconds limit = 10s) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    return WaitFor(
        [&] {
            std::shared_ptr<Link> link = c.CurrentLink();
            return link && link->Peer() == "127.0.0.1:" + std::to_string(ntohs(own.sin_port));
        },
        limit);
}

class PartnerLimits : public ::testing::Test {
protected:
    PartnerLimits() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        rig.setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        rig.setup.partnerLimits.stalledFrame = kLimit;
        std::span<uint8_t> m = Memory();
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    }

    std::span<uint8_t> Memory() { return buffer.image().Area(ImageArea::BitMemory); }

    // A RECEIVE of `length` bytes into M `start`, as the job interface posts one.
    void PostReceive(ConnectionTask& c, uint16_t start, uint16_t length) {
        MailItem item;
        ASSERT_EQ(c.Pool().Receive(item, 5000), kMailOk);
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = kCommandReceive;
        job->job.id = c.Id(11);
        job->job.offset = 0;
        job->job.length = 0;
        job->addressBlock = {0, 2, 0, 0, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
        rig.states.SetState(c.Id(11), 2);
        c.ChannelMailbox(11).Send(std::move(job));
    }

    // A listener on an ephemeral loopback port that hands requests to the
    // rig's passive RFC 1006 lines; its port.
    uint16_t StartListener() {
        listener = StartLoopbackListener(rig.registry, registryLock);
        EXPECT_NE(listener->BoundPort(), 0);
        return listener->BoundPort();
    }

    bool Logged(const std::string& text) {
        std::lock_guard<std::mutex> lock(rig.logMutex);
        for (const std::string& line : rig.log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The one line saying why the link of the partner at `fd` ended.
    bool LoggedFor(int fd, const std::string& why) {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
        return Logged(why + " from 127.0.0.1:" + std::to_string(ntohs(own.sin_port)) + ": link ended");
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    ConnectionRig rig;
    Semaphore registryLock{1, 1};
    std::unique_ptr<IsoListener> listener;
};

// Passive TCP lines: after an idle spell longer than the limit the first
// partner's request is served; its half request ends its link within the
// limit, and the partner that waited meanwhile in the backlog is served.
TEST_F(PartnerLimits, AHalfRequestOverTcpEndsTheLinkAndTheWaitingPartnerIsServed) {
    struct Case {
        const char* name;
        int32_t code;
        Bytes request;  // answered with `answer`
        Bytes answer;
        Bytes half;
    };
    const Bytes fetch = FwRequest(0x05, 10, 2);
    const Bytes fetchAnswer{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x0A,
                            0x00, 0x02, 0xFF, 0x02, 10 * 7 + 3, 11 * 7 + 3};
    const Bytes read = PgRequest(14, 10, 2);
    const Bytes readAnswer = Cat({{0, 2, 0, 0, 0, 10, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {10 * 7 + 3, 11 * 7 + 3}});
    const Case cases[] = {
        {"FETCH/WRITE: 8 of 16 header bytes", CONN_TYPE_SOCKET_FETCH_WRITE, fetch, fetchAnswer, Head(fetch, 8)},
        {"FETCH/WRITE: a WRITE whose data stop", CONN_TYPE_SOCKET_FETCH_WRITE, fetch, fetchAnswer,
         Cat({FwRequest(0x03, 100, 4), {1, 2}})},
        {"PUT/GET: 8 of 16 header bytes", CONN_TYPE_SOCKET_PUT_GET, read, readAnswer, Head(read, 8)},
        {"PUT/GET: a write whose data stop", CONN_TYPE_SOCKET_PUT_GET, read, readAnswer,
         Cat({PgRequest(15, 100, 4), {1}})},
    };
    int32_t id = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LineValues v;
        v.code = k.code;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        v.flags = 0x01;
        std::shared_ptr<ConnectionTask> c = rig.Start(id, v);
        int first = -1;
        ASSERT_TRUE(WaitFor([&] { return (first = ConnectTo(v.localPort)) >= 0; }));
        ASSERT_TRUE(LinkedTo(*c, first));
        // Once per table: a partner idle for longer than the limit keeps its link.
        if (&k == &cases[0]) std::this_thread::sleep_for(2 * kLimit);
        SendBytes(first, k.request);
        EXPECT_EQ(ReadN(first, k.answer.size()), k.answer);

        const auto begun = Clock::now();
        SendBytes(first, k.half);
        const int second = ConnectTo(v.localPort);
        ASSERT_GE(second, 0);
        SendBytes(second, k.request);
        EXPECT_EQ(EndWithin(first, kBound), ECONNRESET);
        EXPECT_GE(Clock::now() - begun, kLimit);
        EXPECT_TRUE(LoggedFor(first, "a request begun and not completed in time"));
        EXPECT_EQ(ReadN(second, k.answer.size(), kBound), k.answer) << "the partner that waited";
        c->Stop();
        ::close(first);
        ::close(second);
        id += 2;
    }
}

// Active RFC 1006 lines towards a raw partner: a DT header begun, a DT
// without its payload, a frame's first DT without the rest (FETCH/WRITE,
// PUT/GET) and a message's first DT while a RECEIVE waits (SEND/RECEIVE)
// end the link; so does a SEND/RECEIVE TPDU begun with no RECEIVE posted,
// alone or behind whole ones, counted from its first byte however slowly
// the rest trickles in. The line links again and is served.
TEST_F(PartnerLimits, AHalfTpduOrFrameOverRfc1006EndsTheLink) {
    struct Case {
        const char* name;
        int32_t code;
        std::vector<Bytes> pieces;  // sent kLimit / 2 apart
        const char* why;
        bool receive = false;  // a RECEIVE waits first
    };
    const Bytes fetch = FwRequest(0x05, 10, 2);
    const Bytes dt19 = Dt(Bytes(12, 0x11), true);
    const Case cases[] = {
        {"FETCH/WRITE: 3 bytes of a DT header", CONN_TYPE_RFC_FETCH_WRITE, {{0x03, 0x00, 0x00}},
         "a TPDU begun and not completed in time"},
        {"FETCH/WRITE: a DT without its payload", CONN_TYPE_RFC_FETCH_WRITE, {Head(Dt(fetch, true), 12)},
         "a TPDU begun and not completed in time"},
        {"FETCH/WRITE: a frame's first DT", CONN_TYPE_RFC_FETCH_WRITE, {Dt(Head(fetch, 8), false)},
         "a request begun and not completed in time"},
        {"PUT/GET: a frame's first DT", CONN_TYPE_RFC_PUT_GET, {Dt(Head(fetch, 8), false)},
         "a request begun and not completed in time"},
        {"SEND/RECEIVE: 3 bytes of a DT header", CONN_TYPE_RFC_SEND_RECEIVE, {{0x03, 0x00, 0x00}},
         "a TPDU begun and not completed in time"},
        {"SEND/RECEIVE: a message's first DT", CONN_TYPE_RFC_SEND_RECEIVE, {Dt({1, 2, 3}, false)},
         "a message begun and not completed in time", true},
        {"SEND/RECEIVE: 9 of a DT's 19 bytes while a RECEIVE waits", CONN_TYPE_RFC_SEND_RECEIVE, {Head(dt19, 9)},
         "a TPDU begun and not completed in time", true},
        {"SEND/RECEIVE: 9 of a DT's 19 bytes, no RECEIVE", CONN_TYPE_RFC_SEND_RECEIVE, {Head(dt19, 9)},
         "a TPDU begun and not completed in time"},
        {"SEND/RECEIVE: a whole DT, then 3 bytes of the next, no RECEIVE", CONN_TYPE_RFC_SEND_RECEIVE,
         {Dt({1, 2, 3}, true), {0x03, 0x00, 0x00}}, "a TPDU begun and not completed in time"},
        {"SEND/RECEIVE: a whole DT, then 9 of the next's 19 bytes, no RECEIVE", CONN_TYPE_RFC_SEND_RECEIVE,
         {Dt({1, 2, 3}, true), Head(dt19, 9)}, "a TPDU begun and not completed in time"},
        {"SEND/RECEIVE: a DT's payload a byte at a time, no RECEIVE", CONN_TYPE_RFC_SEND_RECEIVE, Trickle(dt19, 8),
         "a TPDU begun and not completed in time"},
    };
    int32_t id = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int peer = Listen(0);
        LineValues v;
        v.code = k.code;
        v.remotePort = PortOf(peer);
        v.flags = 0x01;
        v.remoteTsap = Tsap::Text("FW");
        std::shared_ptr<ConnectionTask> c = rig.Start(id, v);
        const int fd = AcceptAndConfirm(peer);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(LinkedTo(*c, fd));
        if (&k == &cases[0]) {
            std::this_thread::sleep_for(2 * kLimit);
            EXPECT_EQ(EndWithin(fd, 0ms), -1) << "an idle partner keeps its link";
        }
        if (k.receive) {
            ASSERT_TRUE(WaitFor([&] { return rig.states.State(c->Id(11)) == 9; }));
            PostReceive(*c, 200, 10);
        }
        const int refused = SendPieces(fd, k.pieces, kLimit / 2);
        EXPECT_EQ(refused != 0 ? refused : EndWithin(fd, kBound), ECONNRESET);
        EXPECT_TRUE(LoggedFor(fd, k.why));
        ::close(fd);
        // Linked again: a FETCH is answered, a SEND/RECEIVE line receives.
        const int again = AcceptAndConfirm(peer);
        ASSERT_GE(again, 0);
        ASSERT_TRUE(LinkedTo(*c, again));
        if (k.code == CONN_TYPE_RFC_SEND_RECEIVE) {
            ASSERT_TRUE(WaitFor([&] { return rig.states.State(c->Id(11)) == 9 && c->Pool().Count() == 2; }));
            PostReceive(*c, 200, 10);
            SendBytes(again, Dt({7, 8, 9}, true));
            EXPECT_TRUE(WaitFor([&] { return rig.states.State(c->Id(11)) == 5; }));
            EXPECT_EQ(Bytes(Memory().begin() + 200, Memory().begin() + 203), (Bytes{7, 8, 9}));
        } else {
            SendBytes(again, Dt(fetch, true));
            const Bytes answer = ReadN(again, 7 + 16 + 2);
            ASSERT_EQ(answer.size(), 25u);
            EXPECT_EQ(answer[12], 0x06);
            EXPECT_EQ(Bytes(answer.begin() + 23, answer.end()), (Bytes{10 * 7 + 3, 11 * 7 + 3}));
        }
        c->Stop();
        ::close(again);
        ::close(peer);
        id += 2;
    }
}

// A passive RFC 1006 SEND/RECEIVE line through the listener: a partner that
// sends 9 of a DT's 19 bytes holds it no longer than the limit, with no
// RECEIVE posted as with one; a second partner is refused meanwhile and
// served once the link has ended.
TEST_F(PartnerLimits, HalfATpduHoldsAPassiveRfc1006LineOnlyWithinTheLimit) {
    const uint16_t port = StartListener();
    LineValues v;
    v.code = CONN_TYPE_RFC_SEND_RECEIVE;
    v.ap = 'P';
    v.localTsap = Tsap::Text("SR1");
    v.remoteTsap = Tsap::Text("SR2");
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const Bytes half = Head(Dt(Bytes(12, 0x11), true), 9);
    for (const bool receive : {false, true}) {
        SCOPED_TRACE(receive ? "a RECEIVE posted" : "no RECEIVE");
        int first = -1;
        ASSERT_TRUE(WaitFor([&] { return (first = Call(port)) >= 0; }, kBound));
        ASSERT_TRUE(LinkedTo(*c, first));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9 && c->Pool().Count() == 2; }));
        if (receive) PostReceive(*c, 200, 10);
        SendBytes(first, half);
        const int refused = Call(port);
        EXPECT_EQ(refused, -1) << "a second partner while the first holds the line";
        if (refused >= 0) ::close(refused);
        EXPECT_EQ(EndWithin(first, kBound), ECONNRESET);
        EXPECT_TRUE(LoggedFor(first, "a TPDU begun and not completed in time"));
        ::close(first);

        int second = -1;
        ASSERT_TRUE(WaitFor([&] { return (second = Call(port)) >= 0; }, kBound));
        ASSERT_TRUE(LinkedTo(*c, second));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9 && c->Pool().Count() == 2; }));
        PostReceive(*c, 300, 10);
        SendBytes(second, Dt({7, 8, 9}, true));
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(2) == 5; }));
        EXPECT_EQ(Bytes(Memory().begin() + 300, Memory().begin() + 303), (Bytes{7, 8, 9}));
        ::close(second);
        ASSERT_TRUE(WaitFor([&] { return !c->Linked(); }, kBound));
    }
    c->Stop();
}

// A partner quiet between whole TPDUs keeps its RFC 1006 SEND/RECEIVE line
// past the limit, also while whole TPDUs wait for a RECEIVE not yet posted
// (one of them completed within the limit); RECEIVEs then get every message.
TEST_F(PartnerLimits, AQuietPartnerBetweenWholeTpdusKeepsItsRfc1006Line) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;    // sent kLimit / 6 apart
        std::vector<Bytes> messages;  // what the RECEIVEs posted afterwards get
    };
    const Bytes dt19 = Dt({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true);
    const Case cases[] = {
        {"nothing sent", {}, {}},
        {"one whole DT", {Dt({1, 2, 3}, true)}, {{1, 2, 3}}},
        {"a message of two DTs", {Dt({1, 2}, false), Dt({3}, true)}, {{1, 2, 3}}},
        {"two messages at once", {Cat({Dt({4, 5}, true), Dt({6}, true)})}, {{4, 5}, {6}}},
        {"a DT whose rest came within the limit", {Head(dt19, 9), Bytes(dt19.begin() + 9, dt19.end())},
         {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}},
    };
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_SEND_RECEIVE;
    v.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptAndConfirm(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(LinkedTo(*c, fd));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9; }));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(SendPieces(fd, k.pieces, kLimit / 6), 0);
        std::this_thread::sleep_for(3 * kLimit);
        EXPECT_EQ(EndWithin(fd, 0ms), -1) << "the link still stands";
        for (const Bytes& m : k.messages) {
            ASSERT_TRUE(WaitFor([&] { return c->Pool().Count() == 2; }));
            PostReceive(*c, 200, 16);
            ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 5; }));
            EXPECT_EQ(rig.states.TransferredLength(2), int32_t(m.size()));
            EXPECT_EQ(Bytes(Memory().begin() + 200, Memory().begin() + 200 + static_cast<ptrdiff_t>(m.size())), m);
        }
    }
    EXPECT_FALSE(Logged("link ended"));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

// A passive SEND/RECEIVE line over TCP: a partner connects and leaves (an
// orderly close, a reset) with and without a RECEIVE waiting. The line
// shows no link and takes the next partner, whose bytes a RECEIVE gets.
TEST_F(PartnerLimits, APassiveSendReceiveLineTakesTheNextPartnerWhenOneLeaves) {
    struct Case {
        const char* name;
        bool receive;  // a RECEIVE waits while the partner leaves
        bool reset;
    };
    const Case cases[] = {
        {"no RECEIVE, closed", false, false},
        {"no RECEIVE, reset", false, true},
        {"a RECEIVE waiting, closed", true, false},
    };
    LineValues v;
    v.ap = 'P';
    v.localPort = static_cast<uint16_t>(FreePort());
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    uint8_t seed = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int first = -1;
        ASSERT_TRUE(WaitFor([&] { return (first = ConnectTo(v.localPort)) >= 0; }));
        ASSERT_TRUE(LinkedTo(*c, first));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9; }));
        if (k.receive) PostReceive(*c, 300, 4);
        if (k.reset) {
            const linger l{1, 0};
            ::setsockopt(first, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(first);
        EXPECT_TRUE(WaitFor([&] { return !c->Linked() && rig.states.State(2) == 170; }, kBound));
        const int next = ConnectTo(v.localPort);
        ASSERT_GE(next, 0);
        ASSERT_TRUE(LinkedTo(*c, next, kBound));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9 && c->Pool().Count() == 2; }));
        PostReceive(*c, 300, 4);
        const Bytes data(4, seed);
        SendBytes(next, data);
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(2) == 5; }));
        EXPECT_EQ(Bytes(Memory().begin() + 300, Memory().begin() + 304), data);
        ::close(next);
        ASSERT_TRUE(WaitFor([&] { return !c->Linked(); }, kBound));
        ++seed;
    }
    c->Stop();
}

// What a partner sent before it left is still its data: a RECEIVE that
// comes within the limit gets it, after which the link ends; bytes no
// RECEIVE takes in time end the link, logged. Over RFC 1006 alike, with
// the DT's payload left.
TEST_F(PartnerLimits, BytesAPartnerLeftWaitForAReceiveWithinTheLimit) {
    rig.setup.partnerLimits.stalledFrame = 1s;
    LineValues v;
    v.ap = 'P';
    v.localPort = static_cast<uint16_t>(FreePort());
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "left");
        int fd = -1;
        ASSERT_TRUE(WaitFor([&] { return (fd = ConnectTo(v.localPort)) >= 0; }));
        ASSERT_TRUE(LinkedTo(*c, fd));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 9 && c->Pool().Count() == 2; }));
        SendBytes(fd, {5, 6, 7, 8, 9, 10});
        ::shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(200ms);
        if (taken) {
            EXPECT_TRUE(c->Linked());
            PostReceive(*c, 400, 6);
            // The link ends right after, and the state byte with it.
            EXPECT_TRUE(WaitFor([&] { return rig.states.TransferredLength(2) == 6; }));
            EXPECT_EQ(Bytes(Memory().begin() + 400, Memory().begin() + 406), (Bytes{5, 6, 7, 8, 9, 10}));
        } else {
            EXPECT_TRUE(WaitFor([&] { return LoggedFor(fd, "the partner left 6 bytes no RECEIVE took in time"); }, kBound));
        }
        EXPECT_TRUE(WaitFor([&] { return !c->Linked(); }, kBound));
        ::close(fd);
    }
    c->Stop();

    const int peer = Listen(0);
    LineValues r;
    r.code = CONN_TYPE_RFC_SEND_RECEIVE;
    r.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> rfc = rig.Start(3, r);
    const int fd = AcceptAndConfirm(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(LinkedTo(*rfc, fd));
    SendBytes(fd, Dt({1, 2, 3}, true));
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(WaitFor([&] { return LoggedFor(fd, "the partner left 3 bytes no RECEIVE took in time"); }, kBound));
    ::close(fd);
    // It links again at once.
    const int again = AcceptAndConfirm(peer);
    EXPECT_GE(again, 0);
    rfc->Stop();
    ::close(again);
    ::close(peer);
}

// 1,000 partners connect to a passive SEND/RECEIVE line without a RECEIVE
// and leave at once: each is seen to go, and the descriptors stay as many.
TEST_F(PartnerLimits, AThousandPartnersComeAndGoWithTheDescriptorsFlat) {
    LineValues v;
    v.ap = 'P';
    v.localPort = static_cast<uint16_t>(FreePort());
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    // Counted once a first link has come and gone.
    int probe = -1;
    ASSERT_TRUE(WaitFor([&] { return (probe = ConnectTo(v.localPort)) >= 0; }));
    ASSERT_TRUE(LinkedTo(*c, probe));
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == 0; }));
    ::close(probe);
    // -1 once the link's socket and eventfd are closed.
    ASSERT_TRUE(WaitFor([&] { return c->Status().Read() == -1; }));
    const int before = OpenFds();
    // Tight polls: each round takes a few hundred microseconds.
    const auto until = [](const std::function<bool()>& done) {
        const auto end = Clock::now() + kBound;
        while (!done()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    };
    for (int k = 0; k < 1000; ++k) {
        const int fd = ConnectTo(v.localPort);
        ASSERT_GE(fd, 0) << k;
        ASSERT_TRUE(until([&] { return c->Linked(); })) << k << ": " << Seen(*c, fd);
        ::close(fd);
        ASSERT_TRUE(until([&] { return !c->Linked(); })) << k;
    }
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == -1 && OpenFds() == before; }))
        << OpenFds() << " descriptors, " << before << " before";
    c->Stop();
}

}  // namespace
}  // namespace vanrix::testing
