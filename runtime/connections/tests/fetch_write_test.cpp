// FETCH/WRITE: the units per flavour, a raw partner against this station's
// memory (TCP and RFC 1006), this station's own requests and the frames
// that end a link.
#include "runtime/connections/tests/connection_rig.h"

#include "platform/byte_order.h"
#include "platform/wsa_errors.h"
#include "runtime/blocks/block_store.h"
#include "runtime/connections/fetch_write.h"
#include "runtime/image/memory_layout.h"
#include "runtime/image/timer_interface.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using Block = std::array<uint8_t, 8>;

// Packs an 8-byte block: byte 0 is zero, then area, then db little-endian, then start and length
// big-endian. For example B(1, 105, 4, 2) is {0, 1, 105, 0, 0, 4, 0, 2}.
Block B(uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
    return {0,
            area,
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

TEST(FetchWriteUnits, PartnerAddressesMapPerFlavour) {
    // The first field is false in s5 and true in s7; in s7, 100 is added to DB numbers and 300 to
    // DX numbers, as the cases below trace.
    const FetchWriteUnits s5{false, 0, 0};
    const FetchWriteUnits s7{true, 100, 300};
    struct Case {
        const char* name;
        FrameAddress a;
        FetchWriteUnits u;
        std::optional<Block> local;
        int32_t wire;
    };
    // In S5, DB and DX count words: word 2 with 4 words becomes byte 4 with 8 bytes, and the wire
    // size is 2 × length. Length 0xFFFF means up to the end (wire −1), and a byte start or length
    // that reaches past 64 KiB has no local block. T and C use 2 wire bytes per element. In S7, DB
    // 5 becomes 105 and DX 5 becomes 305, while M keeps its number. 255 + 7937 = 8192 or 5 − 6 < 0
    // has no block.
    const Case cases[] = {
        {"S5 DB words", {1, 3, 2, 4}, s5, B(1, 3, 4, 8), 8},
        {"S5 DX words", {10, 7, 1, 1}, s5, B(10, 7, 2, 2), 2},
        {"S5 DB to the end", {1, 3, 2, 0xFFFF}, s5, B(1, 3, 4, 0xFFFF), -1},
        {"S5 DB start past 64 KiB", {1, 3, 0x8000, 1}, s5, std::nullopt, 2},
        {"S5 DB length past 64 KiB", {1, 3, 0, 0x8000}, s5, std::nullopt, 0x10000},
        {"S5 M bytes", {2, 9, 10, 4}, s5, B(2, 9, 10, 4), 4},
        {"S5 C elements", {6, 0, 0, 3}, s5, B(6, 0, 0, 3), 6},
        {"S7 T elements", {7, 0, 5, 2}, s7, B(7, 0, 5, 2), 4},
        {"S7 DB bytes plus offset", {1, 5, 4, 2}, s7, B(1, 105, 4, 2), 2},
        {"S7 DX plus its offset", {10, 5, 0, 2}, s7, B(10, 305, 0, 2), 2},
        {"S7 M keeps its DB byte", {2, 5, 0, 2}, s7, B(2, 5, 0, 2), 2},
        {"S7 offset past 8191", {1, 255, 0, 2}, FetchWriteUnits{true, 7937, 0}, std::nullopt, 2},
        {"S7 offset just below 8192", {1, 255, 0, 2}, FetchWriteUnits{true, 7936, 0}, B(1, 8191, 0, 2), 2},
        {"S7 negative offset below 0", {1, 5, 0, 2}, FetchWriteUnits{true, -6, 0}, std::nullopt, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalBlockOf(c.a, c.u), c.local) << c.name;
        EXPECT_EQ(WireBytes(c.a, c.u), c.wire) << c.name;
    }
}

TEST(FetchWriteUnits, OwnJobsNameThePartnerInItsUnits) {
    const FetchWriteUnits s5{false, 0, 0};
    const FetchWriteUnits s7{true, 100, 300};
    struct Case {
        const char* name;
        Block partner;
        uint32_t length;
        FetchWriteUnits u;
        bool ok;
        FrameAddress a;
    };
    // In the other direction, S5 DB and DX bytes must have an even start and an even length, and
    // they turn into words (byte 4 with 8 bytes gives word 2 with 4 words). 0xFFFF passes through
    // as up to the end, and S7 adds no offset for the partner. DB 256 is refused because the frame
    // carries the DB in a single byte.
    const Case cases[] = {
        {"S5 DB bytes become words", B(1, 3, 4, 0), 8, s5, true, {1, 3, 2, 4}},
        {"S5 DB odd start", B(1, 3, 3, 0), 8, s5, false, {}},
        {"S5 DB odd length", B(1, 3, 4, 0), 7, s5, false, {}},
        {"S5 DX to the end", B(10, 3, 4, 0), 0xFFFF, s5, true, {10, 3, 2, 0xFFFF}},
        {"S5 M bytes", B(2, 0, 3, 0), 7, s5, true, {2, 0, 3, 7}},
        {"S7 DB bytes, no offset for the partner", B(1, 5, 3, 0), 7, s7, true, {1, 5, 3, 7}},
        {"DB above 255", B(1, 256, 0, 0), 2, s7, false, {}},
        {"C elements", B(6, 0, 10, 0), 3, s5, true, {6, 0, 10, 3}},
    };
    for (const Case& c : cases) {
        const std::optional<FrameAddress> a = PartnerAddressOf(c.partner, c.length, c.u);
        ASSERT_EQ(a.has_value(), c.ok) << c.name;
        if (!a) continue;
        EXPECT_EQ(a->area, c.a.area) << c.name;
        EXPECT_EQ(a->db, c.a.db) << c.name;
        EXPECT_EQ(a->start, c.a.start) << c.name;
        EXPECT_EQ(a->length, c.a.length) << c.name;
    }
    // OwnBlockOf applies this station's offset: DB 5 becomes 105 in S7 and stays 5 in S5, while
    // 8092 + 100 passes 8191 and gives no block.
    EXPECT_EQ(OwnBlockOf(B(1, 5, 0, 2), s7), B(1, 105, 0, 2));
    EXPECT_EQ(OwnBlockOf(B(1, 5, 0, 2), s5), B(1, 5, 0, 2));
    EXPECT_EQ(OwnBlockOf(B(1, 8092, 0, 2), s7), std::nullopt);
}

// --- On loopback --------------------------------------------------------------------

Bytes Request(uint8_t op, uint8_t area, uint8_t db, uint16_t start, uint16_t length) {
    // This is the same header as above, with the one-byte DB now placed in byte 9.
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x03, 0x08, area, db, 0, 0, 0, 0, 0xFF, 0x02};
    store_be16(&h[10], start);
    store_be16(&h[12], length);
    return h;
}

// The 11-byte prefix holds op in byte 5 and the error in byte 8, followed by request bytes 11 to
// 15. The answer therefore repeats part of the request tail and is 16 bytes long.
Bytes Answer(uint8_t op, uint8_t error, const Bytes& request) {
    Bytes h{0x53, 0x35, 0x10, 0x01, 0x03, op, 0x0F, 0x03, error, 0xFF, 0x07};
    h.insert(h.end(), request.begin() + 11, request.begin() + 16);
    return h;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// MSG_NOSIGNAL stops a send to a reset link from raising SIGPIPE, so the test sees a failed
// assertion instead of a signal.
void SendBytes(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

// Builds a 4-byte TPKT header plus a 3-byte DT header. Bytes 2–3 hold the total size (payload + 7,
// big-endian), and the last header byte carries the end bit 0x80. A 16-byte payload gives a size
// of 23.
Bytes DtBytes(const Bytes& payload, bool last) {
    Bytes out{0x03, 0x00, static_cast<uint8_t>((payload.size() + 7) >> 8), static_cast<uint8_t>(payload.size() + 7),
              0x02, 0xF0, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// One message read back as the DTs carried it: the payload up to the end bit.
Bytes ReadDtMessage(int fd) {
    Bytes payload;
    for (;;) {
        const Bytes header = ReadN(fd, 7);
        if (header.size() != 7) return payload;
        // The size field covers the whole frame, so 7 is taken off to get the payload size.
        const size_t length = (header[2] << 8 | header[3]) - 7u;
        const Bytes part = ReadN(fd, length);
        payload.insert(payload.end(), part.begin(), part.end());
        if (header[6] & 0x80) return payload;
    }
}

class FetchWriteFixture : public ::testing::Test {
protected:
    FetchWriteFixture() : store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        // In every DB, byte i holds number + i reduced to 8 bits, so DB 105 reads 105, 106, …; DB
        // 120 has 1200 bytes, which is room for the 1000-byte RFC 1006 WRITE at byte 100.
        for (auto [number, length] : {std::pair<uint16_t, size_t>{3, 8}, {5, 10}, {105, 10}, {120, 1200}}) {
            std::vector<uint8_t> data(length);
            for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(number + i);
            EXPECT_NE(store.InstallBlock(BLOCK_DB, number, DbBuilder(number).Data(data).Build()), nullptr);
        }
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        rig.setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        // Because of this offset, a DB n named on the wire is DB n + 100 here: DB 5 becomes 105,
        // DB 20 becomes 120, DB 99 becomes the missing 199.
        rig.setup.dbOffset = 100;
        std::span<uint8_t> m = Memory();
        // Bit memory byte i holds i * 7 + 3 and input byte i holds i + 1, both reduced to 8 bits,
        // so the expected answers can be computed from these formulas.
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
        std::span<uint8_t> in = buffer.image().Area(ImageArea::Inputs);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 1);
    }

    std::span<uint8_t> Memory() { return buffer.image().Area(ImageArea::BitMemory); }
    std::span<uint8_t> Db(uint16_t n) { return buffer.image().WritableBlock(MemoryImage::Directory(BLOCK_DB, n))->body; }

    // A passive TCP line with a raw partner connected to it.
    std::shared_ptr<ConnectionTask> Passive(uint32_t flags, int& fd) {
        LineValues v;
        v.code = CONN_TYPE_SOCKET_FETCH_WRITE;
        v.ap = 'P';
        v.localPort = static_cast<uint16_t>(FreePort());
        v.flags = flags;
        // port is kept so a test can connect again after the line has ended a link.
        port = v.localPort;
        std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
        fd = -1;
        // The connect is retried until the line listens. WaitFor's result is not checked here, so
        // callers assert fd >= 0 themselves.
        WaitFor([&] {
            fd = ConnectTo(v.localPort);
            return fd >= 0;
        });
        EXPECT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));
        return c;
    }

    // A job of the handling blocks: source and destination blocks in the data.
    void PostJob(ConnectionTask& c, uint8_t command, const Block& source, const Block& destination) {
        MailItem item;
        ASSERT_EQ(c.Pool().Receive(item, 5000), kMailOk);
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = command;
        // The id is channel 10's, which matches the mailbox the job is sent to.
        job->job.id = c.Id(10);
        std::copy(source.begin(), source.end(), job->Data().begin());
        std::copy(destination.begin(), destination.end(), job->Data().begin() + 8);
        // addressBlock is the local side of the job: the source for a WRITE and the destination
        // for a FETCH, as the calls below show.
        job->addressBlock = command == kCommandWrite ? source : destination;
        c.ChannelMailbox(10).Send(std::move(job));
    }

    ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    ConnectionRig rig;
    uint16_t port = 0;
};

TEST_F(FetchWriteFixture, PartnerRequestsOverTcpAreServedFromThisStationsMemory) {
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(0x01, fd);  // S7 flavour, DB offset 100
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;  // header and data
    };
    const Bytes fetchM = Request(0x05, 2, 0, 10, 4);
    // DB 99 maps to 199, which is not installed, so the answer carries error 6 and no data.
    const Bytes fetchDb99 = Request(0x05, 1, 99, 0, 2);
    // Input byte i is i + 1 reduced to 8 bits, so 16380 to 16383 give FD FE FF 00, and the area
    // ends after those 4 bytes.
    const Bytes fetchI = Request(0x05, 3, 0, 16380, 0xFFFF);
    // DB 5 is read from DB 105 starting at byte 2: 105 + 2 = 107, then 108 and 109.
    const Bytes fetchDb5 = Request(0x05, 1, 5, 2, 3);
    // C elements take 2 bytes each, so 3 elements answer 6 zero bytes.
    const Bytes fetchC = Request(0x05, 6, 0, 0, 3);
    const Bytes writeDb3 = Request(0x03, 1, 3, 4, 2);
    const Bytes writeDb99 = Request(0x03, 1, 99, 0, 4);
    const Bytes write4 = Request(0x03, 2, 0, 100, 4);
    // Op 0x07 is neither a FETCH nor a WRITE. The line drops its header and then serves the WRITE
    // M 100 that follows, storing 9, 8, 7, 6.
    const Bytes unknown = Request(0x07, 2, 0, 0, 4);
    const Case cases[] = {
        {"FETCH M 10, 4 bytes",
         fetchM,
         Cat({{0x53, 0x35, 0x10, 0x01, 0x03, 0x06, 0x0F, 0x03, 0x00, 0xFF, 0x07, 0x0A, 0x00, 0x04, 0xFF, 0x02},
              Bytes(Memory().begin() + 10, Memory().begin() + 14)})},
        {"FETCH DB 99 that does not exist", fetchDb99, Answer(0x06, 6, fetchDb99)},
        {"FETCH I 16380 to the end", fetchI, Cat({Answer(0x06, 0, fetchI), {0xFD, 0xFE, 0xFF, 0x00}})},
        {"FETCH DB 5 reads DB 105", fetchDb5, Cat({Answer(0x06, 0, fetchDb5), {107, 108, 109}})},
        {"FETCH C 0 x 3", fetchC, Cat({Answer(0x06, 0, fetchC), Bytes(6, 0)})},
        {"WRITE DB 99 (199 here) missing: data read and dropped", Cat({writeDb99, {1, 2, 3, 4}}), Answer(0x04, 6, writeDb99)},
        {"unknown operation dropped, then WRITE M 100", Cat({unknown, write4, {9, 8, 7, 6}}), Answer(0x04, 0, write4)},
    };
    for (const Case& k : cases) {
        SendBytes(fd, k.request);
        EXPECT_EQ(ReadN(fd, k.answer.size()), k.answer) << k.name;
    }
    EXPECT_EQ(Memory()[100], 9);
    EXPECT_EQ(Memory()[103], 6);

    // The header in 10 + 6 bytes, then a WRITE byte by byte.
    SendBytes(fd, Bytes(writeDb3.begin(), writeDb3.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendBytes(fd, Bytes(writeDb3.begin() + 10, writeDb3.end()));
    for (uint8_t b : {0xAA, 0xBB}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SendBytes(fd, {b});
    }
    EXPECT_EQ(ReadN(fd, 16), Answer(0x04, 6, writeDb3)) << "DB 3 + 100 does not exist";
    // The counter follows the answer's send.
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == 8; }));
    c->Stop();
    ::close(fd);
}

// Flags 0 select S5, where the DB number is used as given and DB start and length count words.
TEST_F(FetchWriteFixture, S5FlavourCountsDataBlocksInWords) {
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(0x00, fd);
    ASSERT_GE(fd, 0);
    // WRITE DB 3 word 2, 1 word: bytes 4 and 5.
    const Bytes write = Request(0x03, 1, 3, 2, 1);
    SendBytes(fd, Cat({write, {0xAA, 0xBB}}));
    EXPECT_EQ(ReadN(fd, 16), Answer(0x04, 0, write));
    // The untouched neighbours 6 and 9 (3 + 3 and 3 + 6) show that only bytes 4 and 5 changed.
    EXPECT_EQ(Db(3)[3], 6);
    EXPECT_EQ(Db(3)[4], 0xAA);
    EXPECT_EQ(Db(3)[5], 0xBB);
    EXPECT_EQ(Db(3)[6], 9);
    // FETCH DB 5 from word 3 to the end: 4 bytes, no offset in the S5 flavour.
    const Bytes fetch = Request(0x05, 1, 5, 3, 0xFFFF);
    SendBytes(fd, fetch);
    // Word 3 is byte 6, and DB 5 holds 10 bytes, so up to the end means bytes 6 to 9 = 11, 12, 13,
    // 14, in a 20-byte reply.
    EXPECT_EQ(ReadN(fd, 20), Cat({Answer(0x06, 0, fetch), {11, 12, 13, 14}}));
    // A refused WRITE of 3 words over TCP: its 6 bytes are read and dropped.
    const Bytes refused = Request(0x03, 1, 3, 3, 3);
    const Bytes next = Request(0x05, 2, 0, 0, 1);
    SendBytes(fd, Cat({refused, Bytes(6, 0x55), next}));
    EXPECT_EQ(ReadN(fd, 33), Cat({Answer(0x04, 6, refused), Answer(0x06, 0, next), {Memory()[0]}}));
    c->Stop();
    ::close(fd);
}

TEST_F(FetchWriteFixture, FramesWithoutABoundEndTheTcpLinkOnly) {
    struct Case {
        const char* name;
        Bytes frame;
    };
    // A WRITE answer has no data and is dropped, but for each of these frames the line cannot tell
    // on a TCP stream where the data ends. It therefore resets the link.
    const Case cases[] = {
        {"no S5 mark", Bytes{0x53, 0x36, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 2, 0, 0, 0, 0, 1, 0xFF, 0x02}},
        {"WRITE to the end", Request(0x03, 2, 0, 0, 0xFFFF)},
        {"FETCH answer nobody asked for", Answer(0x06, 0, Request(0x05, 2, 0, 0, 4))},
    };
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(0x01, fd);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_GE(fd, 0);
        // A WRITE answer nobody asked for is dropped first.
        SendBytes(fd, Answer(0x04, 0, Request(0x03, 2, 0, 0, 4)));
        SendBytes(fd, k.frame);
        EXPECT_EQ(EndOf(fd), ECONNRESET);
        ::close(fd);
        // Either value is accepted, because the line may already be listening again when the poll
        // looks.
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 170 || rig.states.State(2) == 234; }));
        // The line listens again and serves the next partner.
        fd = -1;
        ASSERT_TRUE(WaitFor([&] {
            fd = ConnectTo(port);
            return fd >= 0;
        }));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(2) == 234 && c->Linked(); }));
        const Bytes fetch = Request(0x05, 2, 0, 0, 1);
        SendBytes(fd, fetch);
        EXPECT_EQ(ReadN(fd, 17), Cat({Answer(0x06, 0, fetch), {Memory()[0]}}));
    }
    c->Stop();
    ::close(fd);
}

TEST_F(FetchWriteFixture, OwnRequestsGoOutAndTheirAnswersComeBack) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_SOCKET_FETCH_WRITE;
    v.remotePort = PortOf(peer);
    v.flags = 0x01;
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8; }));

    // WRITE from local DB 5 (DB 105 here) to the partner's DB 5: the header names DB 5.
    PostJob(*c, kCommandWrite, B(1, 5, 0, 4), B(1, 5, 2, 4));
    const Bytes write = Request(0x03, 1, 5, 2, 4);
    EXPECT_EQ(ReadN(fd, 20), Cat({write, {105, 106, 107, 108}}));
    EXPECT_EQ(rig.states.State(1), 8);
    // An answer with error 0x16 leaves the state at 0x68, while a clean answer below leads to 4.
    SendBytes(fd, Answer(0x04, 0x16, write));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68; }));

    // FETCH of the partner's M 0, 6 bytes, into M 200; the answer in pieces.
    PostJob(*c, kCommandFetch, B(2, 0, 0, 6), B(2, 0, 200, 6));
    const Bytes fetch = Request(0x05, 2, 0, 0, 6);
    EXPECT_EQ(ReadN(fd, 16), fetch);
    const Bytes answer = Cat({Answer(0x06, 0, fetch), {1, 2, 3, 4, 5, 6}});
    // The answer is split at byte 10, inside the header, so the line has to gather the rest before
    // it reaches the data.
    SendBytes(fd, Bytes(answer.begin(), answer.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendBytes(fd, Bytes(answer.begin() + 10, answer.end()));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(Bytes(Memory().begin() + 200, Memory().begin() + 206), (Bytes{1, 2, 3, 4, 5, 6}));

    // Refused before they leave: a FETCH to the end over TCP, a partner DB
    // above 255, a local DB that does not exist.
    PostJob(*c, kCommandFetch, B(2, 0, 0, 0xFFFF), B(2, 0, 200, 6));
    // Each refusal sets 0x68 and returns the job message to the pool (count 1 again); the state is
    // set back to 8 by hand before the next job.
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68 && c->Pool().Count() == 1; }));
    rig.states.SetState(1, 8);
    // Partner DB 300 does not fit the frame's one-byte DB field.
    PostJob(*c, kCommandWrite, B(2, 0, 0, 4), B(1, 300, 0, 4));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68 && c->Pool().Count() == 1; }));
    rig.states.SetState(1, 8);
    // Local DB 77 maps to 177, which is not installed.
    PostJob(*c, kCommandWrite, B(1, 77, 0, 4), B(2, 0, 0, 4));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68 && c->Pool().Count() == 1; }));

    // A partner's request is served while this station's requests run.
    const Bytes partner = Request(0x05, 2, 0, 200, 2);
    SendBytes(fd, partner);
    EXPECT_EQ(ReadN(fd, 18), Cat({Answer(0x06, 0, partner), {1, 2}}));
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == 3; }));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

TEST_F(FetchWriteFixture, OwnWriteAndAnswersNeverInterleaveWhileThePartnerDoesNotRead) {
    const int peer = Listen(0);
    const int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    LineValues v;
    v.code = CONN_TYPE_SOCKET_FETCH_WRITE;
    v.remotePort = PortOf(peer);
    v.flags = 0x01;
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));
    // The partner asks 20 times for 1000 bytes and reads nothing meanwhile,
    // while channel 10 writes all of bit memory to it.
    const Bytes fetch = Request(0x05, 2, 0, 100, 1000);
    for (int k = 0; k < 20; ++k) SendBytes(fd, fetch);
    // 16384 bytes from M 0 is all of bit memory, as the full-size comparison below shows.
    PostJob(*c, kCommandWrite, B(2, 0, 0, 16384), B(2, 0, 0, 16384));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Bytes request = Request(0x03, 2, 0, 0, 16384);
    int answers = 0;
    int writes = 0;
    // The headers are taken in whatever order they arrive, and each must be followed by exactly
    // its own data. A 16-byte header that is neither the FETCH answer nor the WRITE request fails
    // the test.
    while (answers < 20 || writes < 1) {
        const Bytes header = ReadN(fd, 16);
        ASSERT_EQ(header.size(), 16u);
        if (header == Answer(0x06, 0, fetch)) {
            EXPECT_TRUE(std::ranges::equal(ReadN(fd, 1000), Memory().subspan(100, 1000)));
            ++answers;
        } else {
            ASSERT_EQ(header, request);
            EXPECT_TRUE(std::ranges::equal(ReadN(fd, 16384), Memory()));
            ++writes;
        }
    }
    // The own WRITE finishes with state 4 only after its answer comes back.
    SendBytes(fd, Answer(0x04, 0, request));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

TEST_F(FetchWriteFixture, Rfc1006FramesKeepTheirBoundaries) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_FETCH_WRITE;
    v.remotePort = PortOf(peer);
    v.flags = 0x01;
    v.remoteTsap = Tsap::Text("FW");
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    // The first 4 bytes of the line's connection request give its total size, so the rest is read
    // and skipped.
    const Bytes cr = ReadN(fd, 4);
    ASSERT_EQ(cr.size(), 4u);
    ReadN(fd, (cr[2] << 8 | cr[3]) - 4u);
    SendBytes(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00});
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));

    // A WRITE of 1000 bytes in DTs of 512 and 504 payload bytes.
    const Bytes write = Request(0x03, 1, 20, 100, 1000);
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
    const Bytes frame = Cat({write, data});
    SendBytes(fd, Cat({DtBytes(Bytes(frame.begin(), frame.begin() + 512), false),
                       DtBytes(Bytes(frame.begin() + 512, frame.end()), true)}));
    EXPECT_EQ(ReadDtMessage(fd), Answer(0x04, 0, write));
    // DB 20 is DB 120 here, and its bytes 100 to 1099 now hold i * 3.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Db(120).begin() + 100));

    // The header split over two DTs; a FETCH of 600 bytes answers in DTs.
    const Bytes fetch = Request(0x05, 1, 20, 100, 600);
    SendBytes(fd, Cat({DtBytes(Bytes(fetch.begin(), fetch.begin() + 5), false),
                       DtBytes(Bytes(fetch.begin() + 5, fetch.end()), true)}));
    EXPECT_EQ(ReadDtMessage(fd), Cat({Answer(0x06, 0, fetch), Bytes(data.begin(), data.begin() + 600)}));

    // A WRITE carrying more than its count: error 6, nothing written, the
    // message dropped to its end bit; an unsolicited FETCH answer and a frame
    // without the mark are dropped; the link stays.
    const Bytes over = Request(0x03, 2, 0, 0, 2);
    SendBytes(fd, DtBytes(Cat({over, {1, 2, 3}}), true));
    EXPECT_EQ(ReadDtMessage(fd), Answer(0x04, 6, over));
    const uint8_t m0 = Memory()[0];
    SendBytes(fd, DtBytes(Cat({Answer(0x06, 0, fetch), Bytes(50, 1)}), true));
    SendBytes(fd, DtBytes(Bytes(30, 0x77), true));
    const Bytes small = Request(0x05, 2, 0, 0, 1);
    SendBytes(fd, DtBytes(small, true));
    EXPECT_EQ(ReadDtMessage(fd), Cat({Answer(0x06, 0, small), {m0}}));

    // An own FETCH to the end over RFC 1006: the answer's message bounds it.
    PostJob(*c, kCommandFetch, B(2, 0, 0, 0xFFFF), B(2, 0, 300, 4));
    const Bytes own = Request(0x05, 2, 0, 0, 0xFFFF);
    EXPECT_EQ(ReadDtMessage(fd), own);
    // The partner sends 6 data bytes, but the destination block is 4 bytes long. Only M 300 to 303
    // change, and M 304 keeps 304 * 7 + 3 reduced to 8 bits.
    SendBytes(fd, DtBytes(Cat({Answer(0x06, 0, own), {4, 3, 2, 1, 0, 0}}), true));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(Bytes(Memory().begin() + 300, Memory().begin() + 305), (Bytes{4, 3, 2, 1, static_cast<uint8_t>(304 * 7 + 3)}));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

TEST_F(FetchWriteFixture, TimersMoveThroughTheTimerInterface) {
    int fd = -1;
    std::shared_ptr<ConnectionTask> c = Passive(0x01, fd);
    ASSERT_GE(fd, 0);
    const TimerInterface timers(buffer.image());
    // Timer 4 starts with word 0x9000 | 12 and counter 1200. A FETCH of T 4 returns the word high
    // byte first, as 0x90 then 12.
    timers.Store(4, 0x8000 | 0x1000 | 12, 1200);
    const Bytes fetch = Request(0x05, 7, 0, 4, 1);
    SendBytes(fd, fetch);
    EXPECT_EQ(ReadN(fd, 18), Cat({Answer(0x06, 0, fetch), {0x90, 12}}));
    // A written word keeps the running bit; value and base set the counter.
    const Bytes write = Request(0x03, 7, 0, 4, 1);
    SendBytes(fd, Cat({write, {0x20, 5}}));
    EXPECT_EQ(ReadN(fd, 16), Answer(0x04, 0, write));
    // Written as 0x20, 5, the word becomes 0xA005 with counter 5000: the 0x8000 bit survives even
    // though the written high byte lacked it.
    EXPECT_EQ(timers.LoadWord(4), 0x8000 | 0x2000 | 5);
    EXPECT_EQ(timers.LoadCounter(4), 5000u);
    c->Stop();
    ::close(fd);
}

// Over RFC 1006 with a confirm that offers code 7 (128-byte DTs), an S5
// line: a WRITE answer nobody asked for is dropped and the link stays;
// answers leave in DTs of at most 128 bytes; an own FETCH of the partner's
// DX names words, and an odd byte start is refused before it leaves.
TEST_F(FetchWriteFixture, Rfc1006Code7OfferStrayAnswerAndS5FetchOfDx) {
    const int peer = Listen(0);
    LineValues v;
    v.code = CONN_TYPE_RFC_FETCH_WRITE;
    v.remotePort = PortOf(peer);
    v.flags = 0x00;
    v.remoteTsap = Tsap::Text("FW");
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    const Bytes cr = ReadN(fd, 4);
    ASSERT_EQ(cr.size(), 4u);
    ReadN(fd, (cr[2] << 8 | cr[3]) - 4u);
    SendBytes(fd, {0x03, 0x00, 0x00, 0x0E, 0x09, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00, 0xC0, 0x01, 0x07});
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));

    SendBytes(fd, DtBytes(Answer(0x04, 0, Request(0x03, 2, 0, 0, 4)), true));
    const Bytes fetch = Request(0x05, 2, 0, 100, 300);
    SendBytes(fd, DtBytes(fetch, true));
    Bytes message;
    std::vector<size_t> dts;
    // Each DT is read separately and its payload size recorded, so the split is checked and not
    // just the joined message.
    for (bool last = false; !last;) {
        const Bytes header = ReadN(fd, 7);
        ASSERT_EQ(header.size(), 7u);
        const Bytes part = ReadN(fd, (header[2] << 8 | header[3]) - 7u);
        dts.push_back(part.size());
        message.insert(message.end(), part.begin(), part.end());
        last = (header[6] & 0x80) != 0;
    }
    EXPECT_EQ(message, Cat({Answer(0x06, 0, fetch), Bytes(Memory().begin() + 100, Memory().begin() + 400)}));
    // 16 header bytes plus 300 data bytes make 316, which leaves as 128 + 128 + 60.
    EXPECT_EQ(dts, (std::vector<size_t>{128, 128, 60}));

    // The partner's DX 7 from word 2, 4 words, into M 400.
    PostJob(*c, kCommandFetch, B(10, 7, 4, 8), B(2, 0, 400, 8));
    // In S5 the local byte start 4 with 8 bytes becomes word 2 with 4 words in the header.
    const Bytes own = Request(0x05, 10, 7, 2, 4);
    EXPECT_EQ(ReadDtMessage(fd), own);
    SendBytes(fd, DtBytes(Cat({Answer(0x06, 0, own), {8, 7, 6, 5, 4, 3, 2, 1}}), true));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    EXPECT_EQ(Bytes(Memory().begin() + 400, Memory().begin() + 408), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // Byte start 3 is odd, so this FETCH is refused before any frame leaves; the 0x68 state and
    // the message back in the pool show it.
    PostJob(*c, kCommandFetch, B(10, 7, 3, 8), B(2, 0, 400, 8));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 0x68 && c->Pool().Count() == 1; }));
    c->Stop();
    ::close(fd);
    ::close(peer);
}

}  // namespace
}  // namespace vanrix::testing
