// Counters over OB 1 cycles: edges from bit memory into CU, CD and S, the
// value read back with L C and LC C and the status with A C.
#include <gtest/gtest.h>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// A M 0.0; CU C 1; A M 0.1; CD C 1; A M 0.2; L MW 20; S C 1; L C 1;
// T MW 10; LC C 1; T MW 12; A C 1; = M 1.0.
class CounterCycles : public ::testing::Test {
protected:
    CounterCycles() {
        r.Code(BLOCK_OB, 1,
               Mc7Encoder()
                   .A(M(0, 0)).CU(C(1))
                   .A(M(0, 1)).CD(C(1))
                   .A(M(0, 2)).L(MW(20)).S(C(1))
                   .L(C(1)).T(MW(10)).LC(C(1)).T(MW(12))
                   .A(C(1)).ASSIGN(M(1, 0))
                   .BE());
    }
    // One cycle with M 0.0-0.2 as given.
    void Cycle(uint8_t inputs) {
        r.Bits()[0] = inputs;
        r.Run();
        ASSERT_FALSE(r.Stopped());
    }
    // `n` rising edges of one input, each followed by a cycle without it.
    void Edges(uint8_t input, int n) {
        for (int i = 0; i < n; ++i) {
            Cycle(input);
            Cycle(0);
        }
    }
    uint16_t Value() const { return r.h.MW(10); }
    uint16_t Bcd() const { return r.h.MW(12); }
    bool Status() const { return (r.Bits()[1] & 1) != 0; }

    static constexpr uint8_t kUp = 1, kDown = 2, kSet = 4;
    CountRig r;
};

TEST_F(CounterCycles, TenRisingEdgesCountTen) {
    Edges(kUp, 10);
    EXPECT_EQ(Value(), 10);
    EXPECT_EQ(Bcd(), 0x0010);
    EXPECT_TRUE(Status());
    // RLO held at 1 counts once.
    Cycle(kUp);
    Cycle(kUp);
    EXPECT_EQ(Value(), 11);
}

TEST_F(CounterCycles, PresetFiveThenSixDownEdgesStopAtZero) {
    r.h.SetMW(20, 0x0005);
    Edges(kSet, 1);
    EXPECT_EQ(Value(), 5);
    EXPECT_TRUE(Status());
    Edges(kDown, 6);
    EXPECT_EQ(Value(), 0);
    EXPECT_EQ(Bcd(), 0x0000);
    EXPECT_FALSE(Status());
}

TEST_F(CounterCycles, PresetNineHundredNinetyNineThenUpStays) {
    r.h.SetMW(20, 0x0999);
    Edges(kSet, 1);
    Edges(kUp, 1);
    EXPECT_EQ(Value(), 999);
    EXPECT_EQ(Bcd(), 0x0999);
    EXPECT_TRUE(Status());
    EXPECT_EQ(r.Counter(1), 0x83E7);
}

}  // namespace
}  // namespace vanrix::testing
