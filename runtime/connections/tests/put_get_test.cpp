// PUT/GET: the header, the length rule and the requests built from a job;
// a raw partner against this station's memory over TCP; this station's
// GET and PUT out and their answers back; the RFC 1006 kind's units.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/connections/put_get.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using Block = std::array<uint8_t, 8>;

// Builds an 8-byte address block: a lead byte and the area, the DB number little-endian in bytes
// 2-3, and start and length big-endian in bytes 4-7. B(1, 300, 4, 2) gives {0, 1, 0x2C, 0x01, 0,
// 4, 0, 2}.
Block B(uint8_t area, uint16_t db, uint16_t start, uint16_t length, uint8_t lead = 0) {
    return {lead,
            area,
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

// Joins frames and data in order; used both for frames sent and for expected answers.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A full 16-byte header: block A, then block B.
Bytes Header(const Block& a, const Block& b) { return Cat({Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end())}); }

// MSG_NOSIGNAL keeps a send to a reset peer from raising SIGPIPE; the whole buffer must go out in
// one call.
void SendBytes(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

TEST(PutGetHeader, EncodesAndDecodesTheLiteralFrames) {
    // Read request for M 10, 4 bytes; write answer for DB 3 (DB numbers little-endian).
    const Bytes read{0x0E, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes answer{0x00, 0x02, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02};
    // Bytes 2-3 of 0x2C 0x01 give DB 300 and bytes 10-11 of 0xFF 0x1F give 8191, while start and
    // length (0x1234, 0xFFFF) read big-endian.
    const Bytes bigDb{0x0F, 0x01, 0x2C, 0x01, 0x12, 0x34, 0xFF, 0xFF, 0x06, 0x07, 0xFF, 0x1F, 0x00, 0x01, 0x00, 0x09};
    struct Case {
        const char* name;
        Bytes bytes;
        PutGetHeader h;
    };
    const Case cases[] = {
        {"read request", read, {{14, 2, 0, 10, 4}, {}}},
        {"write answer", answer, {{0, 2, 0, 20, 0}, {0, 1, 3, 4, 2}}},
        {"DB 300, result 6, DB 8191", bigDb, {{15, 1, 300, 0x1234, 0xFFFF}, {6, 7, 8191, 1, 9}}},
    };
    // Each case is checked both ways, decoding the bytes into fields and encoding the fields back
    // into the same bytes, so field placement and byte order are pinned in both directions.
    for (const Case& c : cases) {
        const PutGetHeader h = PutGetHeader::Decode(c.bytes.data());
        EXPECT_EQ(h, c.h) << c.name;
        const auto encoded = c.h.Encode();
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), c.bytes) << c.name;
    }
}

TEST(PutGetLength, CountsPerAreaWithoutComparingExplicitLengths) {
    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    // DB 5 gets 10 data bytes; DB 6 is left missing for the "to the end" case.
    BlockStore store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}});
    ASSERT_NE(store.InstallBlock(BLOCK_DB, 5, DbBuilder(5).Data(std::vector<uint8_t>(10)).Build()), nullptr);
    const MemoryImage* image = &buffer.image();
    struct Case {
        const char* name;
        Block block;
        int32_t type17;
        int32_t type18;
    };
    const Case cases[] = {
        {"DB explicit past its end", B(1, 5, 8, 100), 100, 100},
        {"DB to the end", B(1, 5, 4, 0xFFFF), 6, 6},
        {"DB to the end from past it", B(1, 5, 12, 0xFFFF), 0, 0},
        {"missing DB to the end", B(1, 6, 0, 0xFFFF), 0, 0},
        {"DB 8192 to the end", B(1, 8192, 0, 0xFFFF), 0, 0},
        {"M explicit", B(2, 0, 16383, 300), 300, 300},
        {"I from 16380 to the end", B(3, 0, 16380, 0xFFFF), 4, 4},
        {"Q from 16384 to the end", B(4, 0, 16384, 0xFFFF), 0, 0},
        {"P to the end", B(5, 0, 32760, 0xFFFF), 8, 8},
        {"C 3 elements", B(6, 0, 0, 3), 6, 6},
        {"T from 2040 to the end", B(7, 0, 2040, 0xFFFF), 16, 16},
        {"T from 2048 to the end", B(7, 0, 2048, 0xFFFF), 0, 0},
        {"DX", B(10, 5, 0, 4), -1, 0},
        {"area 0", B(0, 0, 0, 4), -1, 0},
        {"area 8", B(8, 0, 0, 4), -1, 0},
    };
    // Areas that cannot be counted give -1 under type 17 but 0 under type 18.
    for (const Case& c : cases) {
        EXPECT_EQ(PutGetLength(image, c.block, CONN_TYPE_SOCKET_PUT_GET), c.type17) << c.name;
        EXPECT_EQ(PutGetLength(image, c.block, CONN_TYPE_RFC_PUT_GET), c.type18) << c.name;
    }
    // Without an image, a "to the end" length cannot be resolved and gives 0.
    EXPECT_EQ(PutGetLength(nullptr, B(1, 5, 4, 0xFFFF), CONN_TYPE_SOCKET_PUT_GET), 0);
}

TEST(PutGetRequest, KeepsTheRolesAndRefusesWhatCannotBeFramed) {
    struct Case {
        const char* name;
        uint8_t command;
        Block source;
        Block destination;
        std::optional<Bytes> header;
    };
    // A GET makes the partner's source block A, with lead 14, and leaves block B zero. A PUT makes
    // the local source block A, with lead 15, and the partner's destination block B. The jobs' own
    // 0x0D and 0x0C leads are not copied. Lengths are compared in bytes: C 3 is 6 bytes, so it
    // matches M 6 but not M 3.
    const Case cases[] = {
        {"GET partner DB 10 into local DB 11", kCommandFetch, B(1, 10, 0, 10), B(1, 11, 0, 10, 0x0D),
         Header(B(1, 10, 0, 10, 14), B(0, 0, 0, 0))},
        {"PUT local M 0 to partner DB 12", kCommandWrite, B(2, 0, 0, 10, 0x0C), B(1, 12, 2, 10),
         Header(B(2, 0, 0, 10, 15), B(1, 12, 2, 10))},
        {"GET partner DB 300 (little-endian)", kCommandFetch, B(1, 300, 4, 2), B(2, 0, 0, 2),
         Header(B(1, 300, 4, 2, 14), B(0, 0, 0, 0))},
        {"PUT local C 3 to partner M 6 bytes", kCommandWrite, B(6, 0, 0, 3), B(2, 0, 0, 6),
         Header(B(6, 0, 0, 3, 15), B(2, 0, 0, 6))},
        {"receive command", 0x82, B(1, 10, 0, 10), B(1, 11, 0, 10), std::nullopt},
        {"lengths differ", kCommandFetch, B(1, 10, 0, 10), B(1, 11, 0, 9), std::nullopt},
        {"C 3 against M 3", kCommandWrite, B(6, 0, 0, 3), B(2, 0, 0, 3), std::nullopt},
        {"length 0", kCommandFetch, B(1, 10, 0, 0), B(1, 11, 0, 0), std::nullopt},
        {"to the end", kCommandWrite, B(2, 0, 0, 0xFFFF), B(2, 0, 0, 0xFFFF), std::nullopt},
        {"partner DX", kCommandFetch, B(10, 1, 0, 2), B(2, 0, 0, 2), std::nullopt},
        {"local area 0", kCommandWrite, B(0, 0, 0, 2), B(2, 0, 0, 2), std::nullopt},
        {"partner area 8", kCommandWrite, B(2, 0, 0, 2), B(8, 0, 0, 2), std::nullopt},
    };
    for (const Case& c : cases) {
        const Bytes data = Header(c.source, c.destination);
        const std::optional<PutGetHeader> h = PutGetRequest(c.command, data.data());
        ASSERT_EQ(h.has_value(), c.header.has_value()) << c.name;
        if (!h) continue;
        const auto encoded = h->Encode();
        EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), *c.header) << c.name;
    }
}

class PutGetFixture : public ::testing::Test {
protected:
    // The store takes the addresses of the image and the three locks, so those members are
    // declared before it. DBs 3 (8 bytes), 5 and 10 (10 bytes each) hold number + i, so DB 5
    // begins 5, 6, 7, 8 and DB 3 byte 4 holds 7.
    PutGetFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        for (auto [number, length] : {std::pair<uint16_t, size_t>{3, 8}, {5, 10}, {10, 10}}) {
            std::vector<uint8_t> data(length);
            for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(number + i);
            EXPECT_NE(store.InstallBlock(BLOCK_DB, number, DbBuilder(number).Data(data).Build()), nullptr);
        }
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        rig.setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        // Set so that any use of it would show up in the DB addresses the tests check.
        rig.setup.dbOffset = 100;  // never applied by these kinds
        std::span<uint8_t> m = Memory();
        // M i holds i * 7 + 3, so M 0 is 3. Inputs hold i + 1 truncated to a byte, so I
        // 16380-16383 read 0xFD, 0xFE, 0xFF, 0x00.
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
        std::span<uint8_t> in = buffer.image().Area(ImageArea::Inputs);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 1);
    }

    std::span<uint8_t> Memory() { return buffer.image().Area(ImageArea::BitMemory); }
    // The directory lookup is dereferenced without a check, so n must be one of the installed DBs.
    std::span<uint8_t> Db(uint16_t n) { return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, n))->body; }
    Bytes M(size_t from, size_t n) { return Bytes(Memory().begin() + from, Memory().begin() + from + n); }

    // A passive type 17 line with a raw partner connected to it.
    std::shared_ptr<ConnectionTask> Passive(int& fd) {
        LineValues v;
        v.code = CONN_TYPE_SOCKET_PUT_GET;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        // Keeps the port so Reconnect can dial it again after the station drops the link.
        port = v.localPort;
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        Reconnect(fd);
        return c;
    }
    void Reconnect(int& fd) {
        // Cleared first so a failed wait leaves -1. The connect is then retried until the passive
        // line accepts, and the line states must return to those seen after Start.
        fd = -1;
        ASSERT_TRUE(WaitFor([&] {
            fd = ConnectTo(port);
            return fd >= 0;
        }));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));
    }

    // An active line of `code` whose partner is a raw socket; RFC 1006
    // lines get their confirm.
    std::shared_ptr<ConnectionTask> Active(int32_t code, uint32_t flags, int& peer, int& fd) {
        peer = Listen(0);
        LineValues v;
        v.code = code;
        v.remotePort = PortOf(peer);
        v.flags = flags;
        if (code == CONN_TYPE_RFC_PUT_GET) v.remoteTsap = Tsap::Text("PG");
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        fd = AcceptWithin(peer);
        EXPECT_GE(fd, 0);
        if (code == CONN_TYPE_RFC_PUT_GET) {
            const Bytes cr = ReadN(fd, 4);
            EXPECT_EQ(cr.size(), 4u);
            // The rest of the request is read by the total in bytes 2-3 of its lead; then the
            // confirm goes back.
            if (cr.size() == 4) ReadN(fd, (cr[2] << 8 | cr[3]) - 4u);
            SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00});
        }
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));
        return c;
    }

    // A GET or PUT job as the blocks post it: source and destination in
    // the data, the local block in the message's own.
    void PostJob(ConnectionTask& c, uint8_t command, const Block& source, const Block& destination) {
        MailItem item;
        ASSERT_EQ(c.Pool().Receive(item, 5000), kMailOk);
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = command;
        job->job.id = c.Id(10);
        std::copy(source.begin(), source.end(), job->Data().begin());
        std::copy(destination.begin(), destination.end(), job->Data().begin() + 8);
        // The job's own block is the local side: the source for a PUT, and for a GET the
        // destination where the answer's data is stored.
        job->addressBlock = command == kCommandWrite ? source : destination;
        // The tests then wait for the line to move channel 10's state on from 2.
        rig.states.SetState(c.Id(10), 2);
        c.ChannelMailbox(10).Send(std::move(job));
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    ConnectionRig rig;
    uint16_t port = 0;
};

TEST_F(PutGetFixture, TcpPartnerRequestsAreServedAndTheStreamStaysInStep) {
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(fd);
    ASSERT_GE(fd, 0);
    const Bytes spareB{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const Block none{};
    struct Case {
        const char* name;
        Bytes frame;
        Bytes answer;
    };
    // Read answers replace lead 14 with 0, put the result in byte 8 over whatever the request
    // carried there, and echo bytes 9-15. Write answers set block A's length to 0 and echo block
    // B. A read past DB 5's end (8 + 4 > 10) or of a missing DB answers result 6 with no data. A
    // write to a missing DB still consumes its 3 data bytes.
    const Case cases[] = {
        {"read M 10, 4 bytes: block B echoed, result 0 in byte 8",
         Cat({{0x0E, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04}, {0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}),
         Cat({{0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x04}, {0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
              M(10, 4)})},
        {"read: byte 8 of the request is overwritten by the result",
         Cat({{0x0E, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x01}, spareB}),
         Cat({{0x00, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x01}, {0x00, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
              M(10, 1)})},
        {"write DB 3 bytes 4 and 5",
         Cat({{0x0F, 0x02, 0x00, 0x00, 0x00, 0x14, 0x00, 0x02}, {0x00, 0x01, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02},
              {0xAA, 0xBB}}),
         {0x00, 0x02, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x04, 0x00, 0x02}},
        {"read I from 16380 to the end: 4 bytes", Header(B(3, 0, 16380, 0xFFFF, 14), none),
         Cat({Header(B(3, 0, 16380, 0xFFFF), none), {0xFD, 0xFE, 0xFF, 0x00}})},
        {"read C 0, 3 elements: 6 bytes", Header(B(6, 0, 0, 3, 14), none),
         Cat({Header(B(6, 0, 0, 3), none), Bytes(6, 0)})},
        {"read of a missing DB: result 6, no data", Header(B(1, 99, 0, 4, 14), none),
         Header(B(1, 99, 0, 4), B(0, 0, 0, 0, 6))},
        {"read past the end of DB 5: result 6, no data", Header(B(1, 5, 8, 4, 14), none),
         Header(B(1, 5, 8, 4), B(0, 0, 0, 0, 6))},
        {"write to a missing DB: its data read, result 6",
         Cat({Header(B(2, 0, 0, 3, 15), B(1, 99, 0, 3)), {1, 2, 3}}), Header(B(2, 0, 0, 0), B(1, 99, 0, 3, 6))},
        {"code 7 dropped after 16 bytes, then a read", Cat({Header(B(2, 0, 0, 4, 7), none), Header(B(2, 0, 0, 1, 14), none)}),
         Cat({Header(B(2, 0, 0, 1), none), M(0, 1)})},
        {"an unsolicited answer is read with its data and dropped",
         Cat({Header(B(2, 0, 0, 5), none), {9, 9, 9, 9, 9}, Header(B(2, 0, 1, 1, 14), none)}),
         Cat({Header(B(2, 0, 1, 1), none), M(1, 1)})},
    };
    // Each answer is read at exactly its expected size, so a missing or extra byte would misalign
    // every later case.
    for (const Case& k : cases) {
        SendBytes(fd, k.frame);
        EXPECT_EQ(ReadN(fd, k.answer.size()), k.answer) << k.name;
    }
    // DB 3 bytes 4-5 took the write; byte 6 keeps 3 + 6 = 9.
    EXPECT_EQ(Db(3)[4], 0xAA);
    EXPECT_EQ(Db(3)[5], 0xBB);
    EXPECT_EQ(Db(3)[6], 9);
    EXPECT_EQ(Memory()[0], 3) << "the dropped answer wrote nothing";

    // The header as 10 + 6 bytes, then the data byte by byte.
    const Bytes write = Header(B(2, 0, 0, 3, 15), B(2, 0, 500, 3));
    SendBytes(fd, Bytes(write.begin(), write.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendBytes(fd, Bytes(write.begin() + 10, write.end()));
    for (uint8_t b : {0x71, 0x72, 0x73}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SendBytes(fd, {b});
    }
    EXPECT_EQ(ReadN(fd, 16), Header(B(2, 0, 0, 0), B(2, 0, 500, 3)));
    EXPECT_EQ(M(500, 3), (Bytes{0x71, 0x72, 0x73}));
    // Served reads and writes count; the dropped frames do not.
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == 11; }));
    c->Stop();
    ::close(fd);
}

TEST_F(PutGetFixture, FramesWithoutACountEndTheTcpLinkOnly) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    const Block none{};
    // Each frame has an area or a "to the end" length for which no count exists, so the length of
    // any data that follows is unknown and the station resets the TCP link.
    const Case cases[] = {
        {"read of area 8", Header(B(8, 0, 0, 4, 14), none)},
        {"write into area 0", Header(B(2, 0, 0, 4, 15), B(0, 0, 0, 4))},
        {"write with block B to the end", Header(B(2, 0, 0, 4, 15), B(2, 0, 0, 0xFFFF))},
        {"answer to the end", Header(B(2, 0, 0, 0xFFFF), none)},
        {"answer for DX", Header(B(10, 0, 0, 2), none)},
    };
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(fd);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_GE(fd, 0);
        SendBytes(fd, k.frame);
        // ECONNRESET shows an abortive reset rather than an orderly close.
        EXPECT_EQ(EndOf(fd), ECONNRESET);
        ::close(fd);
        // The line survives: a new connection is accepted and serves a one-byte read of M 2, which
        // comes back as 16 + 1 = 17 bytes.
        Reconnect(fd);
        ASSERT_TRUE(WaitFor([&] { return c->Linked(); }));
        const Bytes read = Header(B(2, 0, 2, 1, 14), none);
        SendBytes(fd, read);
        EXPECT_EQ(ReadN(fd, 17), Cat({Header(B(2, 0, 2, 1), none), M(2, 1)}));
    }
    c->Stop();
    ::close(fd);
}

TEST_F(PutGetFixture, OwnGetAndPutGoOutAndTheirAnswersComeBack) {
    int peer = -1;
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Active(CONN_TYPE_SOCKET_PUT_GET, 0, peer, fd);
    ASSERT_GE(fd, 0);
    const Block none{};

    // PUT local DB 5 bytes 0-3 to the partner's DB 12 from 2 (DB 5 here: no offset).
    PostJob(*c, kCommandWrite, B(1, 5, 0, 4, 0x0C), B(1, 12, 2, 4));
    // The 16-byte header with lead 15, followed by DB 5 bytes 0-3, which hold 5, 6, 7, 8.
    EXPECT_EQ(ReadN(fd, 20), Cat({Header(B(1, 5, 0, 4, 15), B(1, 12, 2, 4)), {5, 6, 7, 8}}));
    // The state stays 2 until the partner answers.
    EXPECT_EQ(rig.states.State(1), 2);
    SendBytes(fd, Header(B(1, 5, 0, 0), B(1, 12, 2, 4)));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));

    struct Case {
        const char* name;
        Bytes answer;  // after the request for the partner's M 0, 6 bytes into local M 200
        uint8_t state;
        Bytes stored;  // M 200-205 afterwards
    };
    // Each GET asks for the partner's M 0, 6 bytes, into local M 200. Result 6 stores nothing, so
    // M 200 keeps the previous case's bytes. A byte 8 of 0x10 still ends in state 4 with the data
    // stored.
    const Case cases[] = {
        {"byte 8 = 0: stored into the job's own block", Cat({Header(B(2, 0, 0, 6), none), {1, 2, 3, 4, 5, 6}}), 4,
         {1, 2, 3, 4, 5, 6}},
        {"byte 8 = 6: no data, error 6", Header(B(2, 0, 0, 6), B(0, 0, 0, 0, 6)), 0x68, {1, 2, 3, 4, 5, 6}},
        {"a peer echoing block B's byte 0 reads as success", Cat({Header(B(2, 0, 0, 6), B(0, 0, 0, 0, 0x10)), {6, 5, 4, 3, 2, 1}}),
         4, {6, 5, 4, 3, 2, 1}},
    };
    for (const Case& k : cases) {
        // The state is reset each round so the wait below sees this answer's outcome, not the last
        // one's.
        rig.states.SetState(1, 8);
        PostJob(*c, kCommandFetch, B(2, 0, 0, 6), B(2, 0, 200, 6, 0x0D));
        EXPECT_EQ(ReadN(fd, 16), Header(B(2, 0, 0, 6, 14), none)) << k.name;
        SendBytes(fd, k.answer);
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(1) == k.state; })) << k.name;
        EXPECT_EQ(M(200, 6), k.stored) << k.name;
    }

    // An answer for another block A and an unsolicited one are read to
    // their end and dropped; the request in flight goes on waiting.
    rig.states.SetState(1, 8);
    PostJob(*c, kCommandFetch, B(1, 10, 0, 4), B(2, 0, 300, 4));
    EXPECT_EQ(ReadN(fd, 16), Header(B(1, 10, 0, 4, 14), none));
    // Block A names DB 11, not the requested DB 10, so this answer and its 4 bytes are dropped.
    // The next frame has the shape of a write answer and is dropped too.
    SendBytes(fd, Cat({Header(B(1, 11, 0, 4), none), {0xEE, 0xEE, 0xEE, 0xEE}}));
    SendBytes(fd, Header(B(2, 0, 0, 0), B(2, 0, 0, 4)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.states.State(1), 2);
    SendBytes(fd, Cat({Header(B(1, 10, 0, 4), none), {0x41, 0x42, 0x43, 0x44}}));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(M(300, 4), (Bytes{0x41, 0x42, 0x43, 0x44}));

    // A store that fails here: the partner's bytes reached no DB 77.
    PostJob(*c, kCommandFetch, B(2, 0, 0, 2), B(1, 77, 0, 2));
    EXPECT_EQ(ReadN(fd, 16), Header(B(2, 0, 0, 2, 14), none));
    SendBytes(fd, Cat({Header(B(2, 0, 0, 2), none), {1, 2}}));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68; }));

    // Refused before anything leaves: 200.
    const struct {
        const char* name;
        uint8_t command;
        Block source;
        Block destination;
    } refused[] = {
        {"area 8", kCommandFetch, B(8, 0, 0, 2), B(2, 0, 0, 2)},
        {"lengths differ", kCommandWrite, B(2, 0, 0, 2), B(2, 0, 0, 3)},
        {"to the end", kCommandFetch, B(2, 0, 0, 0xFFFF), B(2, 0, 0, 0xFFFF)},
        {"a receive job", 0x82, B(2, 0, 0, 2), B(2, 0, 0, 2)},
    };
    for (const auto& k : refused) {
        PostJob(*c, k.command, k.source, k.destination);
        // A refused job's message must return to the pool, so the wait also requires the pool
        // count to be back at 1.
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(1) == kStateJobRefused && c->Pool().Count() == 1; }))
            << k.name;
    }

    // A read of 300 bytes grows the message; its request is the job's.
    PostJob(*c, kCommandFetch, B(2, 0, 1000, 300), B(2, 0, 2000, 300));
    EXPECT_EQ(ReadN(fd, 16), Header(B(2, 0, 1000, 300, 14), none));
    Bytes data(300);
    // i ^ 0x5A varies across all 300 bytes, so a shifted or truncated store would fail the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ 0x5A);
    SendBytes(fd, Cat({Header(B(2, 0, 1000, 300), none), data}));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(M(2000, 300), data);

    // Nothing more went out: the refusals sent nothing.
    pollfd p{fd, POLLIN, 0};
    // No byte arrives within 50 ms, so the refused jobs sent nothing.
    EXPECT_EQ(::poll(&p, 1, 50), 0);
    c->Stop();
    ::close(fd);
    ::close(peer);
}

// Type 18 with flags word 0 counts the partner's DB in words, both ways.
TEST_F(PutGetFixture, RfcKindCountsDataBlocksInWordsUnderFlagsZero) {
    int peer = -1;
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Active(CONN_TYPE_RFC_PUT_GET, 0, peer, fd);
    ASSERT_GE(fd, 0);
    // Wraps a payload in a 7-byte lead whose byte 3 alone holds the total length, so payloads must
    // stay under 249 bytes.
    const auto dt = [](const Bytes& payload) {
        Bytes out{0x03, 0x00, 0x00, static_cast<uint8_t>(payload.size() + 7), 0x02, 0xF0, 0x80};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    // Reads one unit: 7 lead bytes, then the rest by the length in bytes 2-3. Only the payload is
    // returned, and it is empty if the lead never arrived.
    const auto readDt = [&] {
        const Bytes h = ReadN(fd, 7);
        return h.size() == 7 ? ReadN(fd, (h[2] << 8 | h[3]) - 7u) : Bytes{};
    };
    // The partner's FETCH of DB 5 word 2, 2 words: bytes 4 to 7, no offset.
    const Bytes fetch{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x05, 0x00, 0x02, 0x00, 0x02, 0xFF, 0x02};
    SendBytes(fd, dt(fetch));
    // The data is DB 5 bytes 4-7 (word 2 times 2, for 2 words), holding 5 + 4 through 5 + 7, that
    // is 9 to 12.
    EXPECT_EQ(readDt(), (Bytes{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x02, 0x00, 0x02,
                               0xFF, 0x02, 9, 10, 11, 12}));

    // Own GET of the partner's DB 5 from byte 2, 2 bytes: word 1, 1 word.
    PostJob(*c, kCommandFetch, B(1, 5, 2, 2), B(2, 0, 40, 2));
    const Bytes request{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x05, 0x00, 0x01, 0x00, 0x01, 0xFF, 0x02};
    EXPECT_EQ(readDt(), request);
    SendBytes(fd, dt(Cat({{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x01, 0x00, 0x01, 0xFF, 0x02},
                          {0x61, 0x62}})));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(M(40, 2), (Bytes{0x61, 0x62}));

    // Refused with 0x68, nothing sent: an odd start, an odd length, DB 300.
    for (const auto& source : {B(1, 5, 3, 2), B(1, 5, 2, 3), B(1, 300, 0, 2)}) {
        // The destination length is copied from each source, so lengths always match and only the
        // odd start, the odd length or the DB number refuses the job.
        PostJob(*c, kCommandFetch, source, B(2, 0, 40, load_be16(&source[6])));
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68 && c->Pool().Count() == 1; }));
    }
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0);
    c->Stop();
    ::close(fd);
    ::close(peer);
}

TEST_F(PutGetFixture, RfcKindCountsBytesUnderAnyOtherFlagsWord) {
    int peer = -1;
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Active(CONN_TYPE_RFC_PUT_GET, 0x0101, peer, fd);
    ASSERT_GE(fd, 0);
    const auto dt = [](const Bytes& payload) {
        Bytes out{0x03, 0x00, 0x00, static_cast<uint8_t>(payload.size() + 7), 0x02, 0xF0, 0x80};
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    };
    const auto readDt = [&] {
        const Bytes h = ReadN(fd, 7);
        return h.size() == 7 ? ReadN(fd, (h[2] << 8 | h[3]) - 7u) : Bytes{};
    };
    const Bytes fetch{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x05, 0x00, 0x02, 0x00, 0x02, 0xFF, 0x02};
    SendBytes(fd, dt(fetch));
    // The same FETCH as in the word-counting test, now counted in bytes: DB 5 bytes 2-3 hold 7 and
    // 8.
    EXPECT_EQ(readDt(), (Bytes{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x02, 0x00, 0x02,
                               0xFF, 0x02, 7, 8}));
    // A WRITE of 6 bytes into DB 3 (8 bytes) from byte 4: all read, nothing written, error 6.
    const Bytes write{0x53, 0x35, 0x10, 0x01, 0x03, 0x03, 0x03, 0x08, 0x01, 0x03, 0x00, 0x04, 0x00, 0x06, 0xFF, 0x02};
    // 4 + 6 = 10 runs past DB 3's 8 bytes, so the 6 data bytes are consumed but nothing is stored;
    // byte 4 keeps 3 + 4 = 7.
    SendBytes(fd, dt(Cat({write, {1, 2, 3, 4, 5, 6}})));
    EXPECT_EQ(readDt(),
              (Bytes{0x53, 0x35, 0x10, 0x01, 0x03, 0x04, 0x0F, 0x03, 0x06, 0xFF, 0x07, 0x04, 0x00, 0x06, 0xFF, 0x02}));
    EXPECT_EQ(Db(3)[4], 7);
    // A FETCH past DB 3's end: error 6, no data.
    const Bytes past{0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 0x01, 0x03, 0x00, 0x06, 0x00, 0x04, 0xFF, 0x02};
    // 6 + 4 = 10 again runs past the end, so the answer carries the error and no data.
    SendBytes(fd, dt(past));
    EXPECT_EQ(readDt(),
              (Bytes{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x06, 0xFF, 0x07, 0x06, 0x00, 0x04, 0xFF, 0x02}));
    // Own PUT from DB 5 (low nibble 1, yet no DB offset) to the partner's DB 12 from byte 3.
    PostJob(*c, kCommandWrite, B(1, 5, 0, 3), B(1, 12, 3, 3));
    // DB 5 bytes 0-2 (5, 6, 7) follow the request, read without the fixture's dbOffset of 100.
    EXPECT_EQ(readDt(), (Bytes{0x53, 0x35, 0x10, 0x01, 0x03, 0x03, 0x03, 0x08, 0x01, 0x0C, 0x00, 0x03, 0x00, 0x03,
                               0xFF, 0x02, 5, 6, 7}));
    // An answer with no data moves channel 10's job to state 4.
    SendBytes(fd, dt({0x53, 0x35, 0x10, 0x01, 0x03, 0x04, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x03, 0x00, 0x03, 0xFF, 0x02}));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

}  // namespace
}  // namespace vanrix::testing
