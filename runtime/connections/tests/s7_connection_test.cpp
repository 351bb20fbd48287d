// S7 connections: a raw partner speaks S7 to the line's own engine over TCP
// (19, PDUs joined by their headers) and RFC 1006 (20, DTs joined to the
// end bit); the streams that break framing end the link only.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/byte_order.h"
#include "runtime/connections/s7_connection.h"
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
        rig.setup.s7Engine = [this] {
            S7EngineSetup s;
            s.base = image.base();
            s.ticks = &ticks;
            s.dataLock = &dataLock;
            s.log = [](const std::string&) {};
            return s;
        };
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

}  // namespace
}  // namespace vanrix::testing
