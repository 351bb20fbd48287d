// Cyclic reads: the subscription answer, the push period per time factor,
// the 32 entries, unsubscribing and cancelling.
#include <gtest/gtest.h>

#include <map>

#include "runtime/s7server/tests/service_rig.h"

namespace vanrix::testing {
namespace {

// A subscription of `items` with time factor `factor` (time base 1).
Bytes Subscribe(uint16_t reference, uint8_t factor, const std::vector<Bytes>& items) {
    Bytes payload = Concat({Be16(static_cast<uint16_t>(items.size())), {0x01, factor}});
    for (const Bytes& i : items) payload.insert(payload.end(), i.begin(), i.end());
    return UserData(reference, 0x02, 0x01, 0x00, payload);
}
Bytes Unsubscribe(uint16_t reference, uint8_t job) { return UserData(reference, 0x02, 0x04, 0x00, {0x00, job}); }

const Bytes kMw10 = Item(0x04, 1, 0, 0x83, 80);

class CyclicReads : public ::testing::Test {
protected:
    void SetUp() override {
        rig.Area(ImageArea::BitMemory)[10] = 0x12;
        rig.Area(ImageArea::BitMemory)[11] = 0x34;
    }
    // One pass of the 1 s clock, called here instead of by the job thread,
    // whose manual clock never moves in these tests. A control value the
    // pass finds first (the job thread's MSG_START not yet taken) costs a
    // pass of its own.
    void Tick() {
        for (int i = 0; i < 3 && rig.Tick() != 0; ++i) {
        }
    }
    // The entries pushed by one tick, by their sequence byte.
    std::vector<int> PushedBy() {
        Tick();
        std::vector<int> entries;
        for (Bytes push = rig.Next(); !push.empty(); push = rig.Next()) entries.push_back(push.at(17));
        return entries;
    }
    ServiceRig rig;
};

TEST_F(CyclicReads, AnswerAndPushCarryTheValues) {
    EXPECT_EQ(rig.Ask(Subscribe(0x0A0B, 1, {kMw10})),
              (Bytes{0x32, 0x07, 0x00, 0x00, 0x0A, 0x0B, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x01, 0x12, 0x08, 0x12, 0x82,
                     0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09, 0x00, 0x08, 0x00, 0x01, 0xFF, 0x04, 0x00, 0x02,
                     0x12, 0x34}));
    Tick();
    EXPECT_TRUE(rig.Next().empty());
    Tick();
    // A push: reference 0, type 0 group 2; lengths in bits.
    EXPECT_EQ(rig.Next(), (Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x0C, 0x00, 0x01,
                                 0x12, 0x08, 0x12, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x09,
                                 0x00, 0x08, 0x00, 0x01, 0xFF, 0x04, 0x00, 0x10, 0x12, 0x34}));
}

TEST_F(CyclicReads, PushEveryFactorPlusOneSeconds) {
    ASSERT_EQ(rig.Ask(Subscribe(1, 0, {kMw10})).at(17), 1);
    ASSERT_EQ(rig.Ask(Subscribe(2, 1, {kMw10})).at(17), 2);
    ASSERT_EQ(rig.Ask(Subscribe(3, 5, {kMw10})).at(17), 3);
    std::map<int, std::vector<int>> pushes;  // entry -> seconds
    for (int second = 1; second <= 12; ++second)
        for (int entry : PushedBy()) pushes[entry].push_back(second);
    EXPECT_EQ(pushes[1], (std::vector<int>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(pushes[2], (std::vector<int>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(pushes[3], (std::vector<int>{6, 12}));
}

TEST_F(CyclicReads, ThirtyThirdSubscriptionIsRefused) {
    for (int i = 1; i <= 32; ++i) ASSERT_EQ(rig.Ask(Subscribe(static_cast<uint16_t>(i), 1, {kMw10})).at(17), i);
    EXPECT_EQ(rig.Ask(Subscribe(33, 1, {kMw10})),
              (Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x21, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12, 0x08, 0x12,
                     0x82, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}));
    // A freed entry is taken again, the lowest first.
    EXPECT_EQ(rig.Ask(Unsubscribe(34, 7)).at(17), 1);
    EXPECT_EQ(rig.Ask(Subscribe(35, 1, {kMw10})).at(17), 7);
}

TEST_F(CyclicReads, SubscriptionsThatCannotBeServedGetNoEntry) {
    const std::vector<Bytes> tooLong(1, Item(0x02, 215, 0, 0x83, 0));  // 28 + 4 + 215 > 240
    const std::vector<Bytes> fortyThree(43, kMw10);                       // 8 + 43 x 12 > 512
    Bytes truncated = Subscribe(3, 1, {kMw10, kMw10});
    store_be16(&truncated[22], 3);  // three items announced, two present
    for (const Bytes& request : {Subscribe(1, 1, tooLong), Subscribe(2, 1, fortyThree), truncated,
                                 Subscribe(4, 1, {})}) {
        const Bytes answer = rig.Ask(request);
        ASSERT_EQ(answer.size(), 26u);
        EXPECT_EQ(answer.at(17), 0);
        EXPECT_EQ(answer.at(22), 0x0A);
    }
    EXPECT_EQ(rig.Ask(Subscribe(5, 1, std::vector<Bytes>(1, Item(0x02, 208, 0, 0x83, 0)))).at(17), 1);
}

TEST_F(CyclicReads, UnsubscribeAndCancelStopThePushes) {
    ASSERT_EQ(rig.Ask(Subscribe(1, 0, {kMw10})).at(17), 1);
    ASSERT_EQ(rig.Ask(Subscribe(2, 0, {kMw10})).at(17), 2);
    EXPECT_EQ(rig.Ask(Unsubscribe(3, 1)),
              (Bytes{0x32, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x01, 0x12, 0x08, 0x12,
                     0x82, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00}));
    // Ending a free entry or an id outside 1..32 changes nothing.
    rig.Ask(Unsubscribe(4, 1));
    rig.Ask(Unsubscribe(5, 0));
    rig.Ask(Unsubscribe(6, 33));
    EXPECT_EQ(rig.engine().Cyclic().activeCount, 1u);
    PushedBy();
    EXPECT_EQ(PushedBy(), std::vector<int>{2});
    rig.engine().CancelJobs(255, 0);
    for (int second = 0; second < 4; ++second) EXPECT_TRUE(PushedBy().empty());
}

TEST_F(CyclicReads, TheJobThreadPushesOnItsClock) {
    ASSERT_EQ(rig.Ask(Subscribe(1, 1, {kMw10})).at(17), 1);
    // The thread starts its clock when it takes MSG_START; move the clock
    // until the push of the second second comes.
    Bytes push;
    for (int i = 0; i < 100 && push.empty(); ++i) {
        rig.ticks().Advance(1000);
        push = rig.Next(50);
    }
    ASSERT_EQ(push.size(), 34u);
    EXPECT_EQ(push.at(15), 0x02);
}

}  // namespace
}  // namespace vanrix::testing
