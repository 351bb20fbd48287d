// PUT/GET lines under stop and under load: a requester awaiting its
// answer and a partner's read waiting at the gate or for the handling
// block's pulse end within the bound, with ids free and no descriptor
// left; own writes and answers to the partner never interleave on TCP.
#include "runtime/connections/tests/connection_rig.h"

#include <algorithm>
#include <atomic>

#include "platform/byte_order.h"
#include "runtime/connections/gate_waits.h"
#include "runtime/connections/put_get.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

// Upper bound for Stop() in the first test: whatever wait a row leaves the line in, Stop() must
// return within 2000 ms.
constexpr auto kGone = std::chrono::milliseconds(2000);

// Builds a 16-byte header with both DB-number fields left zero: code in byte 0 and area in byte 1,
// start and length big-endian in bytes 4-7, block B's area in byte 9, and its start and length in
// bytes 12-15. For example, Header(kPutGetRead, 2, 0, 4) is a read of area 2 from 0 for 4 bytes,
// with block B's start and length zero.
Bytes Header(uint8_t code, uint8_t area, uint16_t start, uint16_t length, uint8_t areaB = 0, uint16_t startB = 0,
             uint16_t lengthB = 0) {
    Bytes h{code, area, 0, 0, 0, 0, 0, 0, 0, areaB, 0, 0, 0, 0, 0, 0};
    store_be16(&h[4], start);
    store_be16(&h[6], length);
    store_be16(&h[12], startB);
    store_be16(&h[14], lengthB);
    return h;
}

// Holds everything one row or test needs: the image and its lock and events, the hub the gated
// user goes through, and the partner's listening and accepted sockets, which the destructor closes
// even when an ASSERT ends the row early.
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
    // A gated user is built through the hub, so a partner's read can be held at the hub's access
    // gate; an ungated one waits on the block events directly.
    std::shared_ptr<ImageUser> User(ConnectionRig& rig, bool gated) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.blockReadEvent = &blockRead;
        o.blockWriteEvent = &blockWrite;
        return gated ? MakeGatedImageUser(hub, o, buffer.image()) : std::make_shared<ImageUser>(buffer.image(), o);
    }
};

// Posts a fetch on channel 10 using a message taken from the pool, waiting up to 5000 ms for one.
// The source is area 2 from 0 and the destination is area 2 from 10, both `bytes` long, and bytes
// 8-15 become the job's address block. With bytes 4, the station asks the partner for 4 bytes; the
// caller never answers, so the line stays waiting.
void PostGet(ConnectionTask& c, uint16_t bytes) {
    MailItem item;
    ASSERT_EQ(c.Pool().Receive(item, 5000), kMailOk);
    std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
    job->job.kind = kCommandFetch;
    job->job.id = c.Id(10);
    const uint8_t blocks[16] = {0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0};
    std::copy(std::begin(blocks), std::end(blocks), job->Data().begin());
    store_be16(&job->Data()[6], bytes);
    store_be16(&job->Data()[14], bytes);
    std::copy_n(job->Data().begin() + 8, 8, job->addressBlock.begin());
    c.ChannelMailbox(10).Send(std::move(job));
}

TEST(PutGetStop, EveryWaitOfAPutGetLineEndsPromptly) {
    struct Row {
        const char* name;
        int32_t code;
        uint32_t flags;
        bool gated;
        bool ownGet;  // else the partner reads
    };
    // The first two rows leave this station's own GET unanswered, once over TCP and once over the
    // RFC 1006 kind. The last two leave a partner's read blocked, either on the block-read event
    // or at the hub's access gate.
    const Row rows[] = {
        {"TCP answer wait", CONN_TYPE_SOCKET_PUT_GET, 0, false, true},
        {"RFC 1006 answer wait", CONN_TYPE_RFC_PUT_GET, 0x0100, false, true},
        {"TCP pulse", CONN_TYPE_SOCKET_PUT_GET, 0x20, false, false},
        {"TCP gate", CONN_TYPE_SOCKET_PUT_GET, 0x10, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionRig rig;
        World w;
        rig.setup.image = w.User(rig, row.gated);
        w.listenFd = Listen(0);
        LineValues v;
        v.code = row.code;
        v.remotePort = PortOf(w.listenFd);
        v.flags = row.flags;
        if (row.code == CONN_TYPE_RFC_PUT_GET) v.remoteTsap = Tsap::Text("PG");
        // Counted after Listen but before Start, so afterwards exactly one descriptor more is
        // expected: the accepted partner socket.
        const int fdsBefore = OpenFds();
        std::shared_ptr<ConnectionTask> c = rig.Start(41, v);
        w.fd = AcceptWithin(w.listenFd);
        ASSERT_GE(w.fd, 0);
        // The RFC 1006 line first sends its request: 4 lead bytes whose bytes 2-3 give the total
        // length, with the rest read by that length. The confirm is then sent back.
        if (row.code == CONN_TYPE_RFC_PUT_GET) {
            const Bytes cr = ReadN(w.fd, 4);
            ASSERT_EQ(cr.size(), 4u);
            ReadN(w.fd, (cr[2] << 8 | cr[3]) - 4u);
            const Bytes cc{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
            ASSERT_EQ(::send(w.fd, cc.data(), cc.size(), 0), ssize_t(cc.size()));
        }
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(41) == 8 && rig.states.State(42) == 234; }));
        if (row.ownGet) {
            PostGet(*c, 4);
            // Reading the 16-byte request shows that the GET left before Stop.
            ASSERT_GE(ReadN(w.fd, 16).size(), 16u);
        } else {
            const Bytes read = Header(kPutGetRead, 2, 0, 4);
            ASSERT_EQ(::send(w.fd, read.data(), read.size(), 0), ssize_t(read.size()));
            // Waits until the read is really parked, with one waiter at the gate or on the
            // block-read event, so Stop meets the wait this row is about.
            if (row.gated) {
                ASSERT_TRUE(WaitFor([&] { return w.hub->AccessGateRef().Waiting() == 1; }));
            } else {
                ASSERT_TRUE(WaitFor([&] { return w.blockRead.Waiters() == 1; }));
            }
        }
        // The pause lets the blocked thread settle into its wait before timing starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto t0 = Clock::now();
        c->Stop();
        EXPECT_LT(Clock::now() - t0, kGone);
        EXPECT_TRUE(rig.IdsFree(41));
        EXPECT_EQ(rig.states.State(41), 250);
        EXPECT_EQ(rig.states.State(42), 250);
        // The test's reference is released before counting descriptors, so anything it kept open
        // would be counted.
        c.reset();
        EXPECT_EQ(OpenFds() - 1, fdsBefore) << "only the partner's socket is left";
    }
}

TEST(PutGetStop, OwnWritesAndAnswersNeverInterleaveOnTcp) {
    ConnectionRig rig;
    World w;
    rig.setup.image = w.User(rig, false);
    std::span<uint8_t> m = w.buffer.image().Area(ImageArea::BitMemory);
    // Each byte differs from its neighbours (i * 13 + 1), so data shifted or mixed between frames
    // fails the comparisons below.
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 13 + 1);
    // Set on the listening socket so the accepted one starts with a 4096-byte receive buffer.
    // While the partner reads nothing, the station's sends back up, and the answers and the PUT
    // queue behind one another; that is where any interleaving would show.
    const int small = 4096;
    w.listenFd = Listen(0);
    ::setsockopt(w.listenFd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    LineValues v;
    v.code = CONN_TYPE_SOCKET_PUT_GET;
    v.remotePort = PortOf(w.listenFd);
    std::shared_ptr<ConnectionTask> c = rig.Start(1, v);
    w.fd = AcceptWithin(w.listenFd);
    ASSERT_GE(w.fd, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(2) == 234; }));
    // The partner asks 20 times for 1000 bytes and reads nothing meanwhile,
    // while channel 10 puts 8000 bytes of bit memory.
    const Bytes read = Header(kPutGetRead, 2, 100, 1000);
    // 20 requests of 1000 bytes each make 20000 answer bytes, plus the 8000-byte PUT, far more
    // than the small buffer holds.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(::send(w.fd, read.data(), read.size(), 0), ssize_t(read.size()));
    {
        MailItem item;
        ASSERT_EQ(c->Pool().Receive(item, 5000), kMailOk);
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = kCommandWrite;
        // Block A and block B are both area 2 from 0 for 8000 bytes; the first 8 bytes also become
        // the address block.
        const Bytes blocks = Header(0, 2, 0, 8000, 2, 0, 8000);
        std::copy(blocks.begin(), blocks.end(), job->Data().begin());
        std::copy_n(blocks.begin(), 8, job->addressBlock.begin());
        c->ChannelMailbox(10).Send(std::move(job));
    }
    // Gives the line time to start answering and putting into the full buffer before anything is
    // drained.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Bytes answer = Header(kPutGetAnswer, 2, 100, 1000);
    const Bytes put = Header(kPutGetWrite, 2, 0, 8000, 2, 0, 8000);
    int answers = 0;
    int puts = 0;
    // Every frame must begin with one of the two exact headers. A header read from inside another
    // frame's data would fail the equality check.
    while (answers < 20 || puts < 1) {
        const Bytes header = ReadN(w.fd, 16);
        ASSERT_EQ(header.size(), 16u);
        if (header == answer) {
            EXPECT_TRUE(std::ranges::equal(ReadN(w.fd, 1000), m.subspan(100, 1000)));
            ++answers;
        } else {
            ASSERT_EQ(header, put);
            EXPECT_TRUE(std::ranges::equal(ReadN(w.fd, 8000), m.first(8000)));
            ++puts;
        }
    }
    const Bytes done = Header(kPutGetAnswer, 2, 0, 0, 2, 0, 8000);
    ASSERT_EQ(::send(w.fd, done.data(), done.size(), 0), ssize_t(done.size()));
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4; }));
    c->Stop();
}

}  // namespace
}  // namespace vanrix::testing
