// The IEC timers and counters as a program uses them: OB 1 calls the block
// with its instance DB in the tools' layout, moving the actual parameters
// into the instance and the outputs out of it, cycle after cycle on the
// runtime's registry with a manual tick.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/sysfunc/registrar.h"
#include "runtime/sysfunc/tests/sysfunc_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::FlowRig;
using testing::Mc7Encoder;
namespace op = testing::mc7;

// Each timer scenario runs from tick 0 and again from kLate, so any span past 200 ms crosses the
// 32-bit tick wrap: kLate + 500 wraps to 300 as a uint32_t, and the expected Q and ET must not
// change.
constexpr uint32_t kLate = 0xFFFFFF38;  // 2^32 - 200 ms

// Wraps a FlowRig with the production system functions installed, so UC SFB n in OB 1 reaches the
// registry's blocks; inputs go in and outputs come out through the process image.
struct Plant {
    Plant() { r.h.functions = ProductionSystemFunctions(); }
    void In(uint32_t byte, uint8_t bit, bool on) const {
        uint8_t& b = r.h.image.Area(ImageArea::Inputs)[byte];
        // Sets or clears one bit and keeps the byte's other bits, so I 0.0 and I 0.1 can be driven
        // apart (CU and R for CTU in CallCounter).
        b = static_cast<uint8_t>(on ? b | 1u << bit : b & ~(1u << bit));
    }
    bool Out(uint32_t byte, uint8_t bit) const { return ((r.h.image.Area(ImageArea::Outputs)[byte] >> bit) & 1) != 0; }
    // Joins two big-endian words, high word first: MW 10 = 16#0000 and MW 12 = 16#01F4 give 500,
    // the ET that CallTimer moves to MD 10.
    uint32_t MD(uint32_t address) const { return uint32_t{r.h.MW(address)} << 16 | r.h.MW(address + 2); }
    // One cycle of OB 1 at `now`.
    void Cycle(uint32_t now) {
        r.h.ticks.Set(now);
        // An ASSERT inside this helper only returns from Cycle; a failed OB 1 run still lets the
        // calling test go on to its EXPECTs.
        ASSERT_EQ(r.h.RunOb(1), 0);
    }
    FlowRig r;
};

// CALL SFB n, DB 40 (IN := I 0.0, PT := T#pt, Q := Q 4.1, ET := MD 10).
Mc7Encoder CallTimer(uint16_t sfb, uint32_t pt) {
    Mc7Encoder code;
    // Places the instance at P#DBX 0.0 of DB 40 in the layout Tmr builds: IN goes to DIX 0.0 and
    // PT to DID 2 before the call; Q is read from DIX 6.0 and ET from DID 8 after it.
    code.OPN_DI(40)
        .LAR2_P(Mc7Encoder::AreaPointer(0x84, 0, 0))
        .A(op::I(0, 0))
        .ASSIGN(op::DIX(0, 0))
        .L32(0x02, pt)
        .T(op::DID(2))
        .UC_SFB(sfb)
        .A(op::DIX(6, 0))
        .ASSIGN(op::Q(4, 1))
        .L(op::DID(8))
        .T(op::MD(10))
        .BE();
    return code;
}

TEST(IecScenario, TonQRisesAtTheFirstCallAtOrAfterPt) {
    for (uint32_t t0 : {0u, kLate}) {
        SCOPED_TRACE(t0);
        Plant p;
        p.r.Db(40, Bytes(22, 0));
        p.r.Code(BLOCK_OB, 1, CallTimer(4, 500), 20);
        p.In(0, 0, true);
        // With no call between 490 and 507, Q first shows at 507, and ET is held at PT (500), not
        // 507.
        for (uint32_t t : {0u, 250u, 490u}) {
            p.Cycle(t0 + t);
            EXPECT_FALSE(p.Out(4, 1)) << t;
            EXPECT_EQ(p.MD(10), t);
        }
        p.Cycle(t0 + 507);
        EXPECT_TRUE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 500u);
        p.Cycle(t0 + 900);
        EXPECT_TRUE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 500u);
        // The cycle at 901 is 1 ms after the last one, so the reset comes from IN alone and not
        // from elapsed time.
        p.In(0, 0, false);
        p.Cycle(t0 + 901);
        EXPECT_FALSE(p.Out(4, 1)) << "IN 0 resets at once";
        EXPECT_EQ(p.MD(10), 0u);
    }
}

TEST(IecScenario, TpGivesOneSecondWhateverInDoes) {
    for (uint32_t t0 : {0u, kLate}) {
        SCOPED_TRACE(t0);
        Plant p;
        p.r.Db(40, Bytes(22, 0));
        p.r.Code(BLOCK_OB, 1, CallTimer(3, 1000), 20);
        p.In(0, 0, true);
        // The pulse starts at t0 and lasts PT whatever IN does: IN falls at 200 and rises again at
        // 999, and Q still ends at exactly 1000.
        p.Cycle(t0);
        EXPECT_TRUE(p.Out(4, 1));
        p.In(0, 0, false);
        p.Cycle(t0 + 200);
        EXPECT_TRUE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 200u);
        p.In(0, 0, true);
        p.Cycle(t0 + 999);
        EXPECT_TRUE(p.Out(4, 1)) << "a rising IN does not restart the pulse";
        EXPECT_EQ(p.MD(10), 999u);
        p.Cycle(t0 + 1000);
        EXPECT_FALSE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 1000u);
        p.In(0, 0, false);
        p.Cycle(t0 + 1100);
        EXPECT_FALSE(p.Out(4, 1));
        // ET drops back to 0 only once the pulse is over and IN is 0.
        EXPECT_EQ(p.MD(10), 0u);
    }
}

TEST(IecScenario, TofHoldsQForTwoSecondsAfterInFalls) {
    for (uint32_t t0 : {0u, kLate}) {
        SCOPED_TRACE(t0);
        Plant p;
        p.r.Db(40, Bytes(22, 0));
        p.r.Code(BLOCK_OB, 1, CallTimer(5, 2000), 20);
        // With IN 0 since the first call, TOF reports ET equal to PT (2000) and Q 0.
        p.Cycle(t0);
        EXPECT_FALSE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 2000u) << "IN 0 from the start";
        p.In(0, 0, true);
        p.Cycle(t0 + 10);
        EXPECT_TRUE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 0u);
        p.In(0, 0, false);
        // IN falls at 100, so the 2000 ms delay ends at 2100: ET is 1999 one millisecond earlier.
        p.Cycle(t0 + 100);
        p.Cycle(t0 + 2099);
        EXPECT_TRUE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 1999u);
        p.Cycle(t0 + 2100);
        EXPECT_FALSE(p.Out(4, 1));
        EXPECT_EQ(p.MD(10), 2000u);
    }
}

// Two tasks run one instance: both read the one tick, so the time OB 1
// started is the time OB 35 measures from.
TEST(IecScenario, OneInstanceRunByTwoContexts) {
    Plant p;
    p.r.Db(40, Bytes(22, 0));
    p.r.Code(BLOCK_OB, 1, CallTimer(4, 500), 20);
    p.r.Code(BLOCK_OB, 35, CallTimer(4, 500), 20);
    // OB 35 runs in a second CpuContext built from the same Setup(); the checks below show it
    // reads and writes the same DB 40, Q 4.1 and MD 10 as OB 1.
    testing::TestCpuOwner owner35(35);
    CpuContext ob35(owner35, p.r.h.Setup());
    ASSERT_EQ(ob35.Initialize(), 0);
    p.In(0, 0, true);
    p.Cycle(1000);
    p.r.h.ticks.Set(1400);
    ob35.ResetRegisters();
    ASSERT_EQ(ob35.ExecuteOb(p.r.h.store.LookupBlock(BLOCK_OB, 35)), 0);
    EXPECT_FALSE(p.Out(4, 1));
    // 400 = 1400 - 1000: OB 35 measures from the start time that OB 1's cycle wrote into the
    // instance.
    EXPECT_EQ(p.MD(10), 400u);
    p.Cycle(1450);
    EXPECT_EQ(p.MD(10), 450u);
    p.r.h.ticks.Set(1500);
    ob35.ResetRegisters();
    ASSERT_EQ(ob35.ExecuteOb(p.r.h.store.LookupBlock(BLOCK_OB, 35)), 0);
    // At 1500, 500 ms have passed since OB 1 started the timer, so OB 35's call raises Q.
    EXPECT_TRUE(p.Out(4, 1));
    EXPECT_EQ(p.MD(10), 500u);
}

// CALL SFB n, DB 41 (CU := I 0.0, second input := I 0.1, third := I 0.2,
// fourth := I 0.3, PV := 3, outputs := Q 4.0 and Q 4.1, CV := MW 20).
Mc7Encoder CallCounter(uint16_t sfb) {
    Mc7Encoder code;
    // DB 41 at P#DBX 0.0: I 0.0 to 0.3 go to DIX 0.0 to 0.3, PV 3 goes to DIW 2, and the outputs
    // DIX 4.0 and 4.1 and CV at DIW 6 are read back, as Ctr lays them out.
    code.OPN_DI(41).LAR2_P(Mc7Encoder::AreaPointer(0x84, 0, 0));
    for (uint8_t bit = 0; bit < 4; ++bit) code.A(op::I(0, bit)).ASSIGN(op::DIX(0, bit));
    code.L8(3)
        .T(op::DIW(2))
        .UC_SFB(sfb)
        .A(op::DIX(4, 0))
        .ASSIGN(op::Q(4, 0))
        .A(op::DIX(4, 1))
        .ASSIGN(op::Q(4, 1))
        .L(op::DIW(6))
        .T(op::MW(20))
        .BE();
    return code;
}

TEST(IecScenario, CtuCountsEdgesToPvAndResets) {
    Plant p;
    p.r.Db(41, Bytes(10, 0));
    p.r.Code(BLOCK_OB, 1, CallCounter(0), 20);
    // Each falling cycle lets the next rising one count as an edge; Q rises when CV reaches PV, at
    // the third edge.
    for (int edge = 1; edge <= 3; ++edge) {
        p.In(0, 0, true);
        p.Cycle(0);
        EXPECT_EQ(p.r.h.MW(20), edge);
        EXPECT_EQ(p.Out(4, 0), edge == 3);
        p.In(0, 0, false);
        p.Cycle(0);
    }
    p.In(0, 0, true);
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 4);
    for (int held = 0; held < 3; ++held) p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 4) << "holding CU adds nothing";
    EXPECT_TRUE(p.Out(4, 0));
    // I 0.1 is R for CTU: it clears CV to 0 and Q with it, even though CU is still held.
    p.In(0, 1, true);
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 0);
    EXPECT_FALSE(p.Out(4, 0));
}

TEST(IecScenario, CtudDoubleEdgeLeavesCv) {
    Plant p;
    p.r.Db(41, Bytes(10, 0));
    p.r.Code(BLOCK_OB, 1, CallCounter(2), 20);
    p.In(0, 0, true);
    p.Cycle(0);
    p.In(0, 0, false);
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 1);
    p.In(0, 0, true);
    p.In(0, 1, true);
    // CU and CD rising in the same call cancel out, and CV stays 1; QU and QD both stay 0 because
    // CV lies strictly between 0 and PV.
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 1) << "rising CU and CD in one call";
    EXPECT_FALSE(p.Out(4, 0));
    EXPECT_FALSE(p.Out(4, 1));
    p.In(0, 0, false);
    p.Cycle(0);
    p.In(0, 0, true);
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 2) << "CD held, CU rising";
    p.In(0, 0, false);
    p.Cycle(0);
    p.In(0, 0, true);
    p.Cycle(0);
    EXPECT_EQ(p.r.h.MW(20), 3);
    EXPECT_TRUE(p.Out(4, 0)) << "QU: CV reached PV";
}

}  // namespace
}  // namespace vanrix
