// S7 connections: a raw partner speaks S7 to the line's own engine over TCP
// (19, PDUs joined by their headers) and RFC 1006 (20, DTs joined to the
// end bit); the streams that break framing end the link only.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/byte_order.h"
#include "runtime/connections/s7_connection.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

const Bytes kSetup{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                   0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0xC0};
const Bytes kSetupAnswer{0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                         0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0};
// Read M `byte`, one byte, under reference 2.
Bytes ReadM(uint16_t byte) {
    Bytes pdu{0x32, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A,
              0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00};
    const uint32_t bits = byte * 8u;
    pdu[21] = static_cast<uint8_t>(bits >> 16);
    pdu[22] = static_cast<uint8_t>(bits >> 8);
    pdu[23] = static_cast<uint8_t>(bits);
    return pdu;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void SendBytes(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

Bytes Dt(const Bytes& payload, bool last) {
    Bytes out{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
              0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One S7 PDU off a TCP stream, by its header's lengths.
Bytes ReadPdu(int fd) {
    Bytes head = ReadN(fd, 10);
    if (head.size() != 10) return head;
    const size_t header = head[1] == 2 || head[1] == 3 ? 12 : 10;
    const Bytes rest = ReadN(fd, header - 10 + load_be16(&head[6]) + load_be16(&head[8]));
    return Cat({head, rest});
}

class S7ConnectionFixture : public ::testing::Test {
protected:
    S7ConnectionFixture() {
        rig.setup.s7Engine = [this] { return QuietEngineSetup(image.base(), ticks, dataLock); };
        std::span<uint8_t> m = image.image().Area(ImageArea::BitMemory);
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 5 + 1);
    }

    std::shared_ptr<ConnectionTask> Passive(int& fd) {
        LineValues v;
        v.code = CONN_TYPE_SOCKET_S7;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        port = v.localPort;
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        Reconnect(fd);
        return c;
    }
    void Reconnect(int& fd) {
        fd = -1;
        ASSERT_TRUE(WaitFor([&] {
            fd = ConnectTo(port);
            return fd >= 0;
        }));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234; }));
    }
    // The answer to a one-byte read of M `byte` (reference 2).
    Bytes ReadAnswer(uint16_t byte) {
        return {0x32, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x05, 0x00, 0x00, 0x04, 0x01,
                0xFF, 0x04, 0x00, 0x08, static_cast<uint8_t>(byte * 5 + 1)};
    }

    ImageBuffer image;
    ManualTickSource ticks{0};
    Semaphore dataLock{1, 1};
    ConnectionRig rig;
    uint16_t port = 0;
};

TEST_F(S7ConnectionFixture, TcpKindServesPdusHoweverTheStreamCutsThem) {
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(fd);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rig.states.State(1), 170);
    SendBytes(fd, kSetup);
    EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
    // A read split at every byte.
    const Bytes read = ReadM(7);
    for (size_t i = 0; i < read.size(); ++i) {
        SendBytes(fd, {read[i]});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(ReadPdu(fd), ReadAnswer(7));
    // Two PDUs in one segment.
    SendBytes(fd, Cat({ReadM(1), ReadM(2)}));
    EXPECT_EQ(ReadPdu(fd), ReadAnswer(1));
    EXPECT_EQ(ReadPdu(fd), ReadAnswer(2));
    // A job with function 0x00 gets the engine's refusal, as in a session; the link stays.
    SendBytes(fd, {0x32, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00});
    EXPECT_EQ(ReadPdu(fd), (Bytes{0x32, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x81, 0x04}));
    SendBytes(fd, ReadM(3));
    EXPECT_EQ(ReadPdu(fd), ReadAnswer(3));
    // Each request counts twice: served, and its answer sent.
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == 12; })) << c->Status().Read();
    EXPECT_EQ(rig.states.State(1), 170);
    c->Stop();
    ::close(fd);
}

TEST_F(S7ConnectionFixture, TcpStreamsWithoutAFindablePduEndTheLinkOnly) {
    struct Row {
        const char* name;
        Bytes bytes;
    };
    const Row rows[] = {
        {"first byte 0x33", {0x33, 0x01, 0x00, 0x00}},
        {"481 bytes announced", {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xD7, 0x00, 0x00}},
        {"message type 5", {0x32, 0x05, 0x00, 0x00}},
    };
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(fd);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_GE(fd, 0);
        SendBytes(fd, kSetup);
        EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
        SendBytes(fd, row.bytes);
        EXPECT_EQ(EndOf(fd), ECONNRESET);
        ::close(fd);
        ASSERT_TRUE(WaitFor([&] { return !c->Linked(); }));
        Reconnect(fd);
    }
    SendBytes(fd, kSetup);
    EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
    c->Stop();
    ::close(fd);
}

TEST_F(S7ConnectionFixture, RfcKindJoinsDtsToTheEndBitAndNamesItselfInItsRequest) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_S7;
    v.remotePort = PortOf(peer);
    v.remoteTsap = Tsap::Text("S7");
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    for (int link = 0; link < 2; ++link) {
        SCOPED_TRACE(link);
        const int fd = AcceptWithin(peer);
        ASSERT_GE(fd, 0);
        const Bytes head = ReadN(fd, 4);
        ASSERT_EQ(head.size(), 4u);
        const Bytes cr = Cat({head, ReadN(fd, (head[2] << 8 | head[3]) - 4u)});
        ASSERT_GE(cr.size(), 10u);
        EXPECT_EQ(cr[5], 0xE0);
        EXPECT_EQ(cr[8], 0x44);
        EXPECT_EQ(cr[9], 0x31);
        SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x44, 0x31, 0x00, 0x01, 0x00});
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234 && c->Linked(); }));
        SendBytes(fd, Dt(kSetup, true));
        EXPECT_EQ(ReadN(fd, 27), Cat({{0x03, 0x00, 0x00, 0x1B, 0x02, 0xF0, 0x80}, kSetupAnswer}));
        // A read over two DTs and an empty end DT.
        const Bytes read = ReadM(4);
        SendBytes(fd, Cat({Dt(Bytes(read.begin(), read.begin() + 10), false), Dt(Bytes(read.begin() + 10, read.end()), false),
                           Dt({}, true)}));
        EXPECT_EQ(ReadN(fd, 26), Dt(ReadAnswer(4), true));
        // A DT above the segment size ends the link; the line sets it up again.
        SendBytes(fd, Dt(Bytes(600, 0x32), true));
        EXPECT_EQ(EndOf(fd), ECONNRESET);
        ::close(fd);
    }
    c->Stop();
    ::close(peer);
}

TEST_F(S7ConnectionFixture, RfcKindServesPipelinedDtsInOrderAndAnAbortJobEndsAnIdleLink) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_S7;
    v.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    const Bytes head = ReadN(fd, 4);
    ASSERT_EQ(head.size(), 4u);
    ReadN(fd, (head[2] << 8 | head[3]) - 4u);
    SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x44, 0x31, 0x00, 0x01, 0x00});
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234 && c->Linked(); }));
    SendBytes(fd, Dt(kSetup, true));
    EXPECT_EQ(ReadN(fd, 27), Dt(kSetupAnswer, true));
    // Three reads in one segment, the third cut inside its DT header, and
    // a fourth over two DTs: the answers in the order of the requests.
    const Bytes third = Dt(ReadM(3), true);
    const Bytes fourth = ReadM(4);
    SendBytes(fd, Cat({Dt(ReadM(1), true), Dt(ReadM(2), true), Bytes(third.begin(), third.begin() + 5)}));
    SendBytes(fd, Cat({Bytes(third.begin() + 5, third.end()), Dt(Bytes(fourth.begin(), fourth.begin() + 7), false),
                       Dt(Bytes(fourth.begin() + 7, fourth.end()), true)}));
    EXPECT_EQ(ReadN(fd, 4 * 26), Cat({Dt(ReadAnswer(1), true), Dt(ReadAnswer(2), true), Dt(ReadAnswer(3), true),
                                      Dt(ReadAnswer(4), true)}));
    // Channel 11 waits on the socket; the abort job in its mailbox still
    // ends the link, and the line sets up the next one.
    c->PostAbort(2);
    EXPECT_EQ(EndOf(fd), ECONNRESET);
    ::close(fd);
    const int next = AcceptWithin(peer);
    EXPECT_GE(next, 0);
    c->Stop();
    if (next >= 0) ::close(next);
    ::close(peer);
}

// --- Deadlines: a line serves one partner and never evicts it ---------------------------

constexpr auto kShortLimit = std::chrono::milliseconds(300);

// An active type 20 line's partner: accepts, takes its request, confirms.
int AcceptRfc(int peer) {
    const int fd = AcceptWithin(peer);
    if (fd < 0) return -1;
    const Bytes head = ReadN(fd, 4);
    if (head.size() != 4) return -1;
    ReadN(fd, (head[2] << 8 | head[3]) - 4u);
    SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x44, 0x31, 0x00, 0x01, 0x00});
    return fd;
}

// Reads and drops what comes until the far end goes: its errno (0: orderly).
int DrainToEnd(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return -1;
        uint8_t b[4096];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n == 0) return 0;
        if (n < 0) return errno;
    }
}

TEST_F(S7ConnectionFixture, APartnerThatBeginsAndDoesNotFinishLosesTheLinkAnIdleOneKeepsIt) {
    rig.setup.partnerLimits = {kShortLimit, kShortLimit, kShortLimit};
    const Bytes read = ReadM(9);
    struct Row {
        const char* name;
        int32_t code;
        bool setup;  // the setup communication first
        Bytes bytes;
        const char* logged;  // null: channel 12 ends the link, unlogged
    };
    const Row rows[] = {
        {"TCP, no setup communication", CONN_TYPE_SOCKET_S7, false, {}, "no setup communication"},
        {"TCP, half a setup", CONN_TYPE_SOCKET_S7, false, Bytes(kSetup.begin(), kSetup.begin() + 12), "no setup"},
        {"TCP, half a header", CONN_TYPE_SOCKET_S7, true, Bytes(read.begin(), read.begin() + 5), "PDU begun"},
        {"TCP, half a read", CONN_TYPE_SOCKET_S7, true, Bytes(read.begin(), read.begin() + 20), "PDU begun"},
        {"RFC 1006, no setup communication", CONN_TYPE_RFC_S7, false, {}, "no setup communication"},
        {"RFC 1006, a DT without the end bit", CONN_TYPE_RFC_S7, true, Dt(Bytes(read.begin(), read.begin() + 10), false),
         "PDU begun"},
        {"RFC 1006, half a DT header", CONN_TYPE_RFC_S7, true, {0x03, 0x00, 0x00}, nullptr},
        {"RFC 1006, half a DT", CONN_TYPE_RFC_S7, true, Bytes{0x03, 0x00, 0x00, 0x1F, 0x02, 0xF0, 0x80, 0x32, 0x01},
         nullptr},
    };
    const int peer = Listen(0);
    LineValues active;
    active.code = CONN_TYPE_RFC_S7;
    active.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> tcp;
    int fd = -1;
    std::shared_ptr<ConnectionTask> rfc;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool isTcp = row.code == CONN_TYPE_SOCKET_S7;
        if (isTcp) {
            if (!tcp) {
                tcp = Passive(fd);
            } else {
                Reconnect(fd);
            }
        } else {
            if (!rfc) rfc = rig.Start(11, active);
            fd = AcceptRfc(peer);
            ASSERT_TRUE(WaitFor([&] { return rfc->Linked() && rig.states.State(12) == 234; }));
        }
        ASSERT_GE(fd, 0);
        const auto setup = [&] {
            if (isTcp) {
                SendBytes(fd, kSetup);
                EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
            } else {
                SendBytes(fd, Dt(kSetup, true));
                EXPECT_EQ(ReadN(fd, 27), Dt(kSetupAnswer, true));
            }
        };
        if (row.setup) {
            setup();
            // Silence after a whole PDU is no fault: the next read is served.
            std::this_thread::sleep_for(3 * kShortLimit);
            SendBytes(fd, isTcp ? read : Dt(read, true));
            EXPECT_EQ(isTcp ? ReadPdu(fd) : ReadN(fd, 26), isTcp ? ReadAnswer(9) : Dt(ReadAnswer(9), true));
        }
        {
            std::lock_guard<std::mutex> lock(rig.logMutex);
            rig.log.clear();
        }
        if (!row.bytes.empty()) SendBytes(fd, row.bytes);
        EXPECT_EQ(DrainToEnd(fd), ECONNRESET);
        ::close(fd);
        if (row.logged == nullptr) continue;
        std::lock_guard<std::mutex> lock(rig.logMutex);
        EXPECT_TRUE(std::any_of(rig.log.begin(), rig.log.end(),
                                [&](const std::string& l) { return l.find(row.logged) != std::string::npos; }))
            << (rig.log.empty() ? std::string("nothing logged") : rig.log.back());
    }
    // Both lines serve their next partner.
    Reconnect(fd);
    SendBytes(fd, kSetup);
    EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
    ::close(fd);
    fd = AcceptRfc(peer);
    ASSERT_TRUE(WaitFor([&] { return rfc->Linked() && rig.states.State(12) == 234; }));
    SendBytes(fd, Dt(kSetup, true));
    EXPECT_EQ(ReadN(fd, 27), Dt(kSetupAnswer, true));
    tcp->Stop();
    rfc->Stop();
    ::close(fd);
    ::close(peer);
}

// A read of `count` bytes of M from byte 0 under reference `reference`.
Bytes ReadMBytes(uint16_t reference, uint16_t count) {
    Bytes pdu = ReadM(0);
    store_be16(&pdu[4], reference);
    store_be16(&pdu[16], count);
    return pdu;
}

// A partner that sends reads and never takes an answer (its receive
// buffer small from the start): the answers fill the socket and then the
// engine's buffers. Ends when the send side stays full for a second or the
// link is gone.
void FloodWithoutReading(int fd) {
    const Bytes pdu = ReadMBytes(100, 400);
    size_t at = 0;  // of the read now going out
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) != 1) return;
        const ssize_t n = ::send(fd, pdu.data() + at, pdu.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
        if (n > 0) at = (at + static_cast<size_t>(n)) % pdu.size();
    }
}

TEST_F(S7ConnectionFixture, APartnerThatStopsReadingLosesTheLinkAfterTheStallLimit) {
    rig.setup.partnerLimits.stalledSend = kShortLimit;
    LineValues v;
    v.code = CONN_TYPE_SOCKET_S7;
    v.ap = 'P';
    v.localPort = static_cast<uint16_t>(FreePort());
    port = v.localPort;
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    int fd = -1;
    ASSERT_TRUE(WaitFor([&] {
        fd = ConnectTo(port, 4096);
        return fd >= 0;
    }));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234; }));
    SendBytes(fd, kSetup);
    EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
    FloodWithoutReading(fd);
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(rig.logMutex);
        return std::any_of(rig.log.begin(), rig.log.end(),
                           [](const std::string& l) { return l.find("no send progress") != std::string::npos; });
    }));
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == -1; }));
    ::close(fd);
    Reconnect(fd);
    SendBytes(fd, kSetup);
    EXPECT_EQ(ReadPdu(fd), kSetupAnswer);
    c->Stop();
    ::close(fd);
}

// --- A passive type 20 line behind the port listener ---------------------------------------

// A connection request with the calling TSAP `calling` and the called `called`.
Bytes ConnectionRequest(const Bytes& calling, const Bytes& called) {
    Bytes cotp{0x00, 0xE0, 0x00, 0x00, 0x00, 0x07, 0x00, 0xC0, 0x01, 0x09, 0xC1, static_cast<uint8_t>(calling.size())};
    cotp.insert(cotp.end(), calling.begin(), calling.end());
    cotp.push_back(0xC2);
    cotp.push_back(static_cast<uint8_t>(called.size()));
    cotp.insert(cotp.end(), called.begin(), called.end());
    cotp[0] = static_cast<uint8_t>(cotp.size() - 1);
    return Cat({{0x03, 0x00, 0x00, static_cast<uint8_t>(cotp.size() + 4)}, cotp});
}

class S7PassiveRfcFixture : public S7ConnectionFixture {
protected:
    void SetUp() override {
        listener = StartLoopbackListener(rig.registry, registryLock);
        ASSERT_NE(listener->BoundPort(), 0);
        LineValues v;
        v.code = CONN_TYPE_RFC_S7;
        v.ap = 'P';
        v.localTsap = Tsap::Bytes(std::vector<uint8_t>{0x03, 0x01});
        v.remoteTsap = Tsap::Bytes(std::vector<uint8_t>{0x03, 0x00});
        line = rig.Start(1, v);
        ASSERT_TRUE(WaitFor(Waiting()));
    }
    void TearDown() override {
        line->Stop();
        listener->Stop();
    }
    // The line waits for a partner (its hand-over is not busy).
    std::function<bool()> Waiting() {
        return [this] {
            VcEntry entry;
            rig.registry.GetEntry(1, entry);
            std::shared_ptr<IsoHandOver> port = std::static_pointer_cast<ConnectionRecord>(entry.record)->HandOver();
            return port != nullptr && !port->Busy();
        };
    }
    // Connects with the line's TSAPs: the socket, or -1 when no confirm came.
    int Call() {
        const int fd = ConnectTo(listener->BoundPort());
        SendBytes(fd, ConnectionRequest({0x03, 0x00}, {0x03, 0x01}));
        const Bytes head = ReadN(fd, 4, std::chrono::seconds(5));
        if (head.size() != 4 || ReadN(fd, (head[2] << 8 | head[3]) - 4u).size() < 2) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The setup communication, answered.
    void SetUpLink(int fd) {
        SendBytes(fd, Dt(kSetup, true));
        EXPECT_EQ(ReadN(fd, 27), Dt(kSetupAnswer, true));
    }
    S7ServerEngine& Engine() { return std::static_pointer_cast<S7Connection>(line)->Engine(); }

    Semaphore registryLock{1, 1};
    std::unique_ptr<IsoListener> listener;
    std::shared_ptr<ConnectionTask> line;
};

TEST_F(S7PassiveRfcFixture, ASecondPartnerIsRefusedWhileTheFirstIsServed) {
    const int first = Call();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(WaitFor([&] { return line->Linked() && rig.states.State(2) == 234; }));
    SetUpLink(first);
    // The second partner gets no confirm; the first is served before and after.
    EXPECT_EQ(Call(), -1);
    SendBytes(first, Dt(ReadM(5), true));
    EXPECT_EQ(ReadN(first, 26), Dt(ReadAnswer(5), true));
    EXPECT_EQ(Call(), -1);
    SendBytes(first, Dt(ReadM(6), true));
    EXPECT_EQ(ReadN(first, 26), Dt(ReadAnswer(6), true));
    EXPECT_TRUE(WaitFor([&] { return line->Status().Read() == 6; })) << line->Status().Read();
    ::close(first);
    // Once the first has gone, the next partner is taken.
    ASSERT_TRUE(WaitFor(Waiting()));
    const int next = Call();
    ASSERT_GE(next, 0);
    SetUpLink(next);
    ::close(next);
}

TEST_F(S7PassiveRfcFixture, AJobWithoutAServiceKeepsTheLinkAndASubscriptionEndsWithIt) {
    const int fd = Call();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return line->Linked() && rig.states.State(2) == 234; }));
    SetUpLink(fd);
    // Function 0x00: the engine's refusal, as in a session; the link stays.
    SendBytes(fd, Dt({0x32, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00}, true));
    EXPECT_EQ(ReadN(fd, 19), Dt({0x32, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x81, 0x04}, true));
    EXPECT_TRUE(WaitFor([&] { return line->Status().Read() == 4; })) << line->Status().Read();
    // Operating-state changes subscribed through the message service.
    SendBytes(fd, Dt({0x32, 0x07, 0x00, 0x00, 0x00, 0x04, 0x00, 0x08, 0x00, 0x06, 0x00, 0x01, 0x12, 0x04, 0x11, 0x44,
                      0x02, 0x00, 0xFF, 0x09, 0x00, 0x02, 0x01, 0x00},
                     true));
    const Bytes head = ReadN(fd, 4);
    ASSERT_EQ(head.size(), 4u);
    ReadN(fd, (head[2] << 8 | head[3]) - 4u);
    EXPECT_TRUE(Engine().MessageService());
    ::close(fd);
    // The next link begins without it.
    ASSERT_TRUE(WaitFor(Waiting()));
    const int next = Call();
    ASSERT_GE(next, 0);
    ASSERT_TRUE(WaitFor([&] { return line->Linked() && rig.states.State(2) == 234; }));
    EXPECT_FALSE(Engine().MessageService());
    EXPECT_FALSE(Engine().SetupDone());
    SetUpLink(next);
    ::close(next);
}

}  // namespace
}  // namespace vanrix::testing
