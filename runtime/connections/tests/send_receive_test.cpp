// SEND/RECEIVE on loopback: two connections of this runtime, raw TCP, UDP
// and RFC 1006 peers; what arrives where, the state bytes and the counter.
#include "runtime/connections/tests/connection_rig.h"

#include <numeric>

#include "platform/wsa_errors.h"
#include "runtime/blocks/block_store.h"
#include "runtime/connections/send_receive.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

class SendReceiveFixture : public ::testing::Test {
protected:
    SendReceiveFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        for (auto [number, length] : {std::pair<uint16_t, size_t>{20, 100}, {5, 10}}) {
            const std::vector<uint8_t> bytes = DbBuilder(number).Data(std::vector<uint8_t>(length)).Build();
            EXPECT_NE(store.InstallBlock(BLOCK_DB, number, bytes), nullptr);
        }
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        rig.setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        std::span<uint8_t> m = Memory();
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    }

    std::span<uint8_t> Memory() { return buffer.image().Area(ImageArea::BitMemory); }
    std::span<uint8_t> Db(uint16_t n) {
        return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, n))->body;
    }

    // A job from the connection's pool, as the job interface posts one.
    void Post(ConnectionTask& c, int channel, uint8_t command, uint8_t area, uint16_t db, uint16_t start,
              uint16_t length) {
        MailItem item;
        ASSERT_EQ(c.Pool().Receive(item, 5000), kMailOk);
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = command;
        job->job.id = c.Id(channel);
        job->job.offset = 0;
        job->job.length = 0;
        job->addressBlock = {0,
                             area,
                             static_cast<uint8_t>(db),
                             static_cast<uint8_t>(db >> 8),
                             static_cast<uint8_t>(start >> 8),
                             static_cast<uint8_t>(start),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
        job->replyMailbox = &c.Pool();
        c.ChannelMailbox(channel).Send(std::move(job));
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    ConnectionRig rig;
};

TEST_F(SendReceiveFixture, TcpPairMovesBitMemoryIntoADataBlock) {
    LineValues passive;
    passive.ap = 'P';
    passive.localPort = static_cast<uint16_t>(FreePort());
    std::shared_ptr<ConnectionTask> b = rig.Start(3, passive);
    LineValues active;
    active.remotePort = passive.localPort;
    std::shared_ptr<ConnectionTask> a = rig.Start(1, active);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(4) == 9; }));
    Post(*b, 11, kCommandReceive, 1, 20, 0, 100);
    Post(*a, 10, kCommandSend, 2, 0, 10, 100);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4 && rig.states.State(4) == 5; }));
    EXPECT_TRUE(std::equal(Db(20).begin(), Db(20).end(), Memory().begin() + 10));
    EXPECT_EQ(rig.states.TransferredLength(4), 100);
    EXPECT_EQ(a->Status().TakePositive(), 1);
    EXPECT_EQ(b->Status().TakePositive(), 1);
    EXPECT_EQ(a->Status().Read(), 0);
    a->Stop();
    b->Stop();
}

TEST_F(SendReceiveFixture, RawTcpPeerSeesAreasAndFeedsReceivesInPieces) {
    const int peer = Listen(0);
    LineValues v;
    v.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    // Both channels ready: a job posted before its channel is up goes home.
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 9; }));

    // 0xFFFF from M 16000: the 384 bytes to the end of bit memory.
    Post(*c, 10, kCommandSend, 2, 0, 16000, 0xFFFF);
    const Bytes got = ReadN(fd, 384);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), Memory().begin() + 16000));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    // DB 5 holds 10 bytes: a SEND of 20 is refused and sends nothing.
    Post(*c, 10, kCommandSend, 1, 5, 0, 20);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 200; }));
    // A RECEIVE job routed to the SEND channel is refused there too.
    Post(*c, 10, kCommandReceive, 2, 0, 0, 4);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 200 && c->Pool().Count() == 2; }));
    // A SEND job on the RECEIVE id is refused with 201.
    Post(*c, 11, kCommandSend, 2, 0, 0, 4);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 201; }));

    // A RECEIVE of 50 fed 30 + 30: the first 50 complete it, 10 wait.
    Post(*c, 11, kCommandReceive, 1, 20, 0, 50);
    const Bytes first(30, 0x11);
    const Bytes second(30, 0x22);
    ::send(fd, first.data(), first.size(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rig.states.State(2), 201);
    ::send(fd, second.data(), second.size(), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 5; }));
    EXPECT_EQ(Db(20)[29], 0x11);
    EXPECT_EQ(Db(20)[30], 0x22);
    EXPECT_EQ(Db(20)[49], 0x22);
    EXPECT_EQ(Db(20)[50], 0x00);
    Post(*c, 11, kCommandReceive, 1, 20, 60, 10);
    ASSERT_TRUE(WaitFor([&] { return rig.states.TransferredLength(2) == 10 && c->Pool().Count() == 2; }));
    EXPECT_EQ(Db(20)[60], 0x22);
    EXPECT_EQ(Db(20)[69], 0x22);
    // C 10 with length 5 takes 10 bytes.
    Post(*c, 11, kCommandReceive, 6, 0, 10, 5);
    const Bytes counters(10, 0x09);
    ::send(fd, counters.data(), counters.size(), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.TransferredLength(2) == 10 && rig.states.State(2) == 5 &&
                                     c->Pool().Count() == 2; }));
    EXPECT_EQ(buffer.image().Area(ImageArea::CounterWords)[20], 0x09);
    EXPECT_EQ(buffer.image().Area(ImageArea::CounterWords)[29], 0x09);
    EXPECT_EQ(c->Status().TakePositive(), 4);
    c->Stop();
    ::close(fd);
    ::close(peer);
}

TEST_F(SendReceiveFixture, UdpOneDatagramPerSendAndAnOversizedOneRelinks) {
    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self = Loopback(0);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    LineValues v;
    v.code = CONN_TYPE_UDP_SEND_RECEIVE;
    v.localPort = static_cast<uint16_t>(FreePort());
    v.remotePort = PortOf(udp);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    // Both channels ready: a SEND posted before channel 10 is up goes home.
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 9; }));
    Post(*c, 10, kCommandSend, 2, 0, 0, 100);
    Post(*c, 10, kCommandSend, 2, 0, 100, 20);
    // One datagram per SEND, read with a limit.
    const auto datagram = [udp]() -> ssize_t {
        pollfd p{udp, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return -1;
        uint8_t buf[2000];
        return ::recv(udp, buf, sizeof buf, 0);
    };
    EXPECT_EQ(datagram(), 100);
    EXPECT_EQ(datagram(), 20);
    // A datagram of 100 into a RECEIVE of 50: 10040, the job goes home and
    // the link is set up again.
    Post(*c, 11, kCommandReceive, 1, 20, 0, 50);
    sockaddr_in to = Loopback(v.localPort);
    const Bytes big(100, 0x44);
    ::sendto(udp, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ASSERT_TRUE(WaitFor([&] { return c->Pool().Count() == 2; }));
    EXPECT_EQ(Db(20)[0], 0x00);
    // Served again once the new link is up: a RECEIVE posted while the old
    // one still ends goes home unserved, and a datagram sent before the new
    // socket is there is lost, so both are repeated until one is served.
    const Bytes fits(40, 0x55);
    ASSERT_TRUE(WaitFor([&] {
        // A RECEIVE still pending keeps waiting for a datagram.
        if (c->Pool().Count() == 2) Post(*c, 11, kCommandReceive, 1, 20, 0, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::sendto(udp, fits.data(), fits.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        return WaitFor([&] { return rig.states.State(2) == 5; }, std::chrono::milliseconds(300));
    }));
    EXPECT_EQ(rig.states.TransferredLength(2), 40);
    EXPECT_EQ(Db(20)[39], 0x55);
    c->Stop();
    ::close(udp);
}

Bytes Dt(size_t n, uint8_t fill, bool last) {
    Bytes out{0x03, 0x00, static_cast<uint8_t>((n + 7) >> 8), static_cast<uint8_t>(n + 7), 0x02, 0xF0,
              static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), n, fill);
    return out;
}

TEST_F(SendReceiveFixture, Rfc1006MessagesKeepTheirBoundaries) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_SEND_RECEIVE;
    v.remotePort = PortOf(peer);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ReadN(fd, 18).size(), 18u);
    const Bytes cc{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
    ::send(fd, cc.data(), cc.size(), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 9; }));

    // 1000 bytes leave as 512 (TPKT 519) and 488 with the end bit.
    Post(*c, 10, kCommandSend, 2, 0, 0, 1000);
    const Bytes wire = ReadN(fd, 1014);
    ASSERT_EQ(wire.size(), 1014u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 7), (Bytes{0x03, 0x00, 0x02, 0x07, 0x02, 0xF0, 0x00}));
    EXPECT_EQ(Bytes(wire.begin() + 519, wire.begin() + 526), (Bytes{0x03, 0x00, 0x01, 0xEF, 0x02, 0xF0, 0x80}));
    EXPECT_TRUE(std::equal(wire.begin() + 526, wire.end(), Memory().begin() + 512));

    // A message of 1000 into a RECEIVE of 600 fills it, the rest of that
    // message is dropped, and the next message arrives whole.
    Post(*c, 11, kCommandReceive, 2, 0, 2000, 600);
    const Bytes m1 = [] {
        Bytes b = Dt(512, 0x61, false);
        const Bytes tail = Dt(488, 0x62, true);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }();
    const Bytes m2 = Dt(3, 0x63, true);
    ::send(fd, m1.data(), m1.size(), 0);
    ::send(fd, m2.data(), m2.size(), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 5 && c->Pool().Count() == 2; }));
    EXPECT_EQ(rig.states.TransferredLength(2), 600);
    EXPECT_EQ(Memory()[2000 + 511], 0x61);
    EXPECT_EQ(Memory()[2000 + 599], 0x62);
    Post(*c, 11, kCommandReceive, 2, 0, 3000, 50);
    ASSERT_TRUE(WaitFor([&] { return rig.states.TransferredLength(2) == 3 && c->Pool().Count() == 2; }));
    EXPECT_EQ(Memory()[3000], 0x63);
    EXPECT_EQ(Memory()[3002], 0x63);
    c->Stop();
    ::close(fd);
    ::close(peer);
}

// The handling block marks a job pending just as the link goes down: the
// job the linkless channel takes goes home and the ids show 170 again
// (pending would block every further job until the partner came back).
TEST_F(SendReceiveFixture, AJobPostedAsTheLinkWentDownLeavesTheIdAtNoLink) {
    for (const int32_t code : {CONN_TYPE_SOCKET_SEND_RECEIVE, CONN_TYPE_RFC_SEND_RECEIVE}) {
        SCOPED_TRACE(code);
        const int unused = Listen(0);
        LineValues v;
        v.code = code;
        v.remotePort = PortOf(unused);
        ::close(unused);
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 170 && rig.states.State(2) == 170; }));
        for (const auto& [ch, command] : {std::pair{10, kCommandSend}, {11, kCommandReceive}}) {
            const int channel = ch;
            rig.states.SetState(c->Id(channel), 2);
            Post(*c, channel, command, 2, 0, 0, 10);
            EXPECT_TRUE(WaitFor([&] { return rig.states.State(c->Id(channel)) == 170 && c->Pool().Count() == 2; }))
                << int{rig.states.State(c->Id(channel))};
        }
        c->Stop();
    }
}

}  // namespace
}  // namespace vanrix::testing
