// The handling blocks and the communication blocks over real connections
// on loopback: OB 1 of one CPU calls SR, CONTROL, USEND and URCV against a
// TCP pair of this runtime (A active at ids 1 and 2, B passive at 3 and 4)
// whose channels read and write the same image.
#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "runtime/connections/tests/connection_rig.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/job_rig.h"

namespace vanrix::testing {
namespace {

constexpr uint16_t kUsendDb = 40;
constexpr uint16_t kUrcvDb = 41;

class ConnectionJobsFixture : public ::testing::Test {
protected:
    ConnectionJobsFixture() {
        jobs.jobs.registry = &rig.registry;
        jobs.jobs.states = &rig.states;
        jobs.jobs.statusLock = &rig.statusLock;
        FlowRig& r = jobs.rig.r;
        r.Db(20, Bytes(100, 0xEE));
        ImageUserOptions o;
        o.dataLock = &r.h.dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        rig.setup.image = std::make_shared<ImageUser>(r.h.image, o);
        const std::span<uint8_t> m = jobs.rig.M(0, 16384);
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ~ConnectionJobsFixture() override {
        for (const std::shared_ptr<ConnectionTask>& c : running) c->Stop();
    }

    void StartPair() {
        LineValues passive;
        passive.ap = 'P';
        passive.localPort = static_cast<uint16_t>(FreePort());
        running.push_back(rig.Start(3, passive));
        LineValues active;
        active.remotePort = passive.localPort;
        running.push_back(rig.Start(1, active));
        ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8 && rig.states.State(4) == 9; }));
    }

    // SR (interface 1000) with `letter` on `job`: data ANY and status ANY in
    // V, the result at MB 5. The result byte.
    uint8_t Sr(char letter, uint16_t job, const Bytes& data, const Bytes& status) {
        jobs.rig.local = data;
        jobs.rig.local.insert(jobs.rig.local.end(), status.begin(), status.end());
        jobs.rig.SetM(0, {0x03, 0xE8, static_cast<uint8_t>(job >> 8), static_cast<uint8_t>(job),
                          static_cast<uint8_t>(letter), 0xEE});
        EXPECT_TRUE(jobs.CallSfc(244, {Ptr(kAreaM, 0), Ptr(kAreaM, 2), Ptr(kAreaM, 4), Ptr(kAreaV, 0),
                                       Ptr(kAreaM, 5), Ptr(kAreaV, 10)}));
        return jobs.rig.M(5, 1)[0];
    }

    // A USEND or URCV instance (54 bytes) in `db`: REQ or EN_R, ID, the
    // first area; STATUS afterwards.
    uint16_t Call(uint16_t sfb, uint16_t db, bool req, uint16_t id, const Bytes& area) {
        const std::optional<BlockView> b = jobs.rig.r.h.image.WritableBlock(jobs.rig.r.DbEntry(db));
        if (!b) {
            Bytes instance(54);
            jobs.rig.r.Db(db, instance);
            return Call(sfb, db, req, id, area);
        }
        const std::span<uint8_t> i = b->body;
        i[0] = req ? 1 : 0;
        store_be16(&i[2], id);
        std::copy(area.begin(), area.end(), i.begin() + 12);
        for (size_t at : {22, 32, 42}) std::copy(kNil.begin(), kNil.end(), i.begin() + static_cast<long>(at));
        EXPECT_TRUE(jobs.CallSfb(sfb, db));
        return load_be16(&i[10]);
    }
    bool Flag(uint16_t db, uint8_t bit) const {
        return (jobs.rig.DbBytes(db, 8, 1)[0] >> bit & 1) != 0;
    }
    std::span<uint8_t> Db20() { return jobs.rig.r.h.image.WritableBlock(jobs.rig.r.DbEntry(20))->body; }

    const Bytes kNil = Any(kTypeNil, 0, 0, 0);
    ConnectionRig rig;
    JobRig jobs;
    std::vector<std::shared_ptr<ConnectionTask>> running;
};

TEST_F(ConnectionJobsFixture, SendAndReceiveThroughTheHandlingBlocks) {
    StartPair();
    // The status words lie outside the area sent, which they would change.
    const Bytes md200 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 200));
    const Bytes db20 = Any(kTypeByte, 100, 20, Ptr(kAreaDb, 0));
    const Bytes md210 = Any(kTypeByte, 4, 0, Ptr(kAreaM, 210));
    EXPECT_EQ(Sr('R', 4, db20, md210), 0);
    EXPECT_EQ(rig.states.State(4), 2);
    EXPECT_EQ(Sr('S', 1, Any(kTypeByte, 100, 0, Ptr(kAreaM, 10)), md200), 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4 && rig.states.State(4) == 5; }));
    EXPECT_TRUE(std::equal(Db20().begin(), Db20().end(), jobs.rig.M(10, 100).begin()));

    // The connections wrote the marks and lengths into the status words.
    EXPECT_EQ(jobs.rig.M(201, 1)[0] & 0xF0, 0x20);
    EXPECT_EQ(load_be16(jobs.rig.M(202, 2).data()), 100);
    EXPECT_EQ(jobs.rig.M(211, 1)[0] & 0xF0, 0x40);
    EXPECT_EQ(load_be16(jobs.rig.M(212, 2).data()), 100);
    // CONTROL reads them back with the state nibbles: 4 and 5.
    jobs.rig.local = md200;
    jobs.rig.SetM(2, {0, 1});
    EXPECT_TRUE(jobs.CallSfc(247, {Ptr(kAreaM, 0), Ptr(kAreaM, 2), Ptr(kAreaM, 5), Ptr(kAreaV, 0)}));
    EXPECT_EQ(jobs.rig.MBytes(200, 4), (Bytes{0x00, 0x24, 0x00, 100}));
    jobs.rig.local = md210;
    jobs.rig.SetM(2, {0, 4});
    EXPECT_TRUE(jobs.CallSfc(247, {Ptr(kAreaM, 0), Ptr(kAreaM, 2), Ptr(kAreaM, 5), Ptr(kAreaV, 0)}));
    EXPECT_EQ(jobs.rig.MBytes(210, 4), (Bytes{0x00, 0x45, 0x00, 100}));

    EXPECT_EQ(running[1]->Status().TakePositive(), 1);
    EXPECT_EQ(running[0]->Status().TakePositive(), 1);
    EXPECT_EQ(running[1]->Status().Read(), 0);

    // RESET of A's send id: that link goes and A sets up a new one (B, which
    // reads nothing now, keeps the new client waiting until it next reads).
    const std::weak_ptr<Link> before = running[1]->CurrentLink();
    ASSERT_FALSE(before.expired());
    jobs.rig.SetM(2, {0, 1});
    EXPECT_TRUE(jobs.CallSfc(248, {Ptr(kAreaM, 0), Ptr(kAreaM, 2), Ptr(kAreaM, 5)}));
    EXPECT_EQ(jobs.rig.M(5, 1)[0], 0);
    ASSERT_TRUE(WaitFor([&] { return before.expired() && running[1]->CurrentLink() && rig.states.State(1) == 8; }));
}

TEST_F(ConnectionJobsFixture, UsendIntoUrcv) {
    StartPair();
    const Bytes db20 = Any(kTypeByte, 100, 20, Ptr(kAreaDb, 0));
    const Bytes m10 = Any(kTypeByte, 100, 0, Ptr(kAreaM, 10));
    EXPECT_EQ(Call(9, kUrcvDb, true, 4, db20), 25);
    EXPECT_EQ(Call(8, kUsendDb, true, 1, m10), 25);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 4 && rig.states.State(4) == 5; }));
    EXPECT_EQ(Call(8, kUsendDb, true, 1, m10), 0);
    EXPECT_TRUE(Flag(kUsendDb, 0)) << "DONE";
    EXPECT_EQ(Call(9, kUrcvDb, false, 4, db20), 99);
    EXPECT_TRUE(Flag(kUrcvDb, 0)) << "NDR";
    EXPECT_FALSE(Flag(kUrcvDb, 1));
    EXPECT_TRUE(std::equal(Db20().begin(), Db20().end(), jobs.rig.M(10, 100).begin()));
}

TEST_F(ConnectionJobsFixture, UsendAgainstAPartnerThatDoesNotRead) {
    // A small receive buffer, never read: the sends back up within a few rounds.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(peer, 1), 0);
    LineValues v;
    v.remotePort = PortOf(peer);
    running.push_back(rig.Start(1, v));
    const int fd = AcceptWithin(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return rig.states.State(1) == 8; }));

    const Bytes m0 = Any(kTypeByte, 16384, 0, Ptr(kAreaM, 0));
    uint16_t status = Call(8, kUsendDb, true, 1, m0);
    const auto end = Clock::now() + std::chrono::seconds(120);
    // Each cycle either posts the next 16 KiB or finds the last still pending.
    while (Clock::now() < end) {
        jobs.rig.r.h.RunOb(1);
        status = load_be16(jobs.rig.DbBytes(kUsendDb, 10, 2).data());
        // A job that stays pending for 500 ms has met the full buffers.
        if (status == 11 &&
            !WaitFor([&] { return rig.states.State(1) != 2; }, std::chrono::milliseconds(500))) {
            break;
        }
        ASSERT_TRUE(status == 0 || status == 11 || status == 25) << status;
    }
    EXPECT_EQ(Call(8, kUsendDb, true, 1, m0), 11);
    EXPECT_FALSE(Flag(kUsendDb, 1)) << "no ERROR while the send waits";
    running[0]->Stop();
    running.clear();
    ::close(fd);
    ::close(peer);
}

TEST_F(ConnectionJobsFixture, UsendToAnUnreachablePartner) {
    RefusingPort nobody;
    LineValues v;
    v.remotePort = nobody.Port();
    running.push_back(rig.Start(1, v));
    EXPECT_EQ(rig.states.State(1), 170);
    EXPECT_EQ(Call(8, kUsendDb, true, 1, Any(kTypeByte, 4, 0, Ptr(kAreaM, 0))), 1);
    EXPECT_TRUE(Flag(kUsendDb, 1)) << "ERROR";
}

}  // namespace
}  // namespace vanrix::testing
