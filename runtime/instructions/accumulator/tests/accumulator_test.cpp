// Accumulator and status operations: their census and anchors, then one
// table with the edge list, ENT and LEAVE on four distinct values, INC and
// DEC wrapping in the low byte, the instructions that do nothing, and
// CLR, SET, NOT and SAVE. Every row checks all registers, all nine status
// bits and the advance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

constexpr Registers kFour{0x11111111, 0x22222222, 0x33333333, 0x44444444, kAr1, kAr2};
constexpr Registers Four(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) { return {a1, a2, a3, a4, kAr1, kAr2}; }

const std::string kAll = "FC RLO STA OR OS OV CC0 CC1 BR";

class AccumulatorOps : public OpTable {};
TEST_P(AccumulatorOps, Row) { CheckRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, AccumulatorOps,
    ::testing::Values(
        OpRow{"CAW", {0x681A}, Accu1(0x11223344), kAll, Accu1(0x11224433), kAll},
        OpRow{"CAD", {0x681B}, Accu1(0x11223344), "", Accu1(0x44332211), ""},
        OpRow{"TAK", {0x7002}, kFour, "", Four(0x22222222, 0x11111111, 0x33333333, 0x44444444), ""},
        OpRow{"PUSH", {0x682E}, kFour, "", Four(0x11111111, 0x11111111, 0x22222222, 0x33333333), ""},
        OpRow{"POP", {0x683E}, kFour, "", Four(0x22222222, 0x33333333, 0x44444444, 0x44444444), ""},
        OpRow{"ENT", {0x6008}, kFour, "", Four(0x11111111, 0x22222222, 0x22222222, 0x33333333), ""},
        OpRow{"LEAVE", {0x684E}, kFour, "", Four(0x11111111, 0x33333333, 0x44444444, 0x44444444), ""},
        OpRow{"INC 1 without carry", {0x1101}, Accu1(0x000012FF), kAll, Accu1(0x00001200), kAll},
        OpRow{"INC 16#FF", {0x11FF}, Accu1(0xAABBCC05), "", Accu1(0xAABBCC04), ""},
        OpRow{"INC 0", {0x1100}, Accu1(0xAABBCC05), "", Accu1(0xAABBCC05), ""},
        OpRow{"DEC 1 without borrow", {0x1901}, Accu1(0x00010000), "", Accu1(0x000100FF), ""},
        OpRow{"DEC 16#80", {0x1980}, Accu1(0xFFFFFF7F), "", Accu1(0xFFFFFFFF), ""},
        OpRow{"NOP 0", {0x0000}, kFour, kAll, kFour, kAll},
        OpRow{"NOP 1", {0xFFFF}, kFour, "RLO", kFour, "RLO"},
        OpRow{"BLD 7", {0x1007}, kFour, "OR CC0", kFour, "OR CC0"},
        OpRow{"BLD 255", {0x10FF}, kFour, "", kFour, ""},
        OpRow{"CLR", {0x681C}, kFour, kAll, kFour, "OS OV CC0 CC1 BR"},
        OpRow{"SET", {0x681D}, kFour, "FC OR", kFour, "RLO STA"},
        // NOT: an OR line already fulfilled leaves RLO 1.
        OpRow{"NOT with OR 1", {0x682D}, kFour, "FC RLO OR", kFour, "FC RLO STA OR"},
        OpRow{"NOT with OR 1 and RLO 0", {0x682D}, kFour, "OR", kFour, "RLO STA OR"},
        OpRow{"NOT of RLO 1", {0x682D}, kFour, "FC RLO", kFour, "FC STA"},
        OpRow{"NOT of RLO 0", {0x682D}, kFour, "STA CC1", kFour, "RLO STA CC1"},
        OpRow{"SAVE RLO 1", {0x682C}, kFour, "RLO", kFour, "RLO BR"},
        OpRow{"SAVE RLO 0", {0x682C}, kFour, "STA BR", kFour, "STA"}));

TEST(AccumulatorCensus, FourteenHandlersOver781Entries) {
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallAccumulatorOps"), 781u);
}

TEST(AccumulatorEncoder, AnchorsEncodeAsListed) {
    struct Anchor {
        Mc7Encoder code;
        std::vector<uint8_t> bytes;
    };
    const Anchor anchors[] = {
        {Mc7Encoder().CAW(), {0x68, 0x1A}},
        {Mc7Encoder().TAK(), {0x70, 0x02}},
        {Mc7Encoder().INC(1), {0x11, 0x01}},
        {Mc7Encoder().BLD(7), {0x10, 0x07}},
        {Mc7Encoder().NOP1(), {0xFF, 0xFF}},
        {Mc7Encoder().NOT(), {0x68, 0x2D}},
        {Mc7Encoder().CAD().PUSH().POP().ENT().LEAVE().DEC(2),
         {0x68, 0x1B, 0x68, 0x2E, 0x68, 0x3E, 0x60, 0x08, 0x68, 0x4E, 0x19, 0x02}},
        {Mc7Encoder().CLR().SET().SAVE().NOP0(), {0x68, 0x1C, 0x68, 0x1D, 0x68, 0x2C, 0x00, 0x00}},
    };
    for (const Anchor& a : anchors) EXPECT_EQ(a.code.Code(), a.bytes);
}

// PUSH then POP restores ACCU1 to ACCU3 and leaves ACCU4 the former ACCU3.
TEST(AccumulatorOps, PushThenPop) {
    FlowRig r;
    r.Enter(Mc7Encoder().PUSH().POP().BE());
    r.cpu.accu1 = 1;
    r.cpu.accu2 = 2;
    r.cpu.accu3 = 3;
    r.cpu.accu4 = 4;
    r.Step();
    r.Step();
    EXPECT_EQ(RegistersOf(r.cpu), (Registers{1, 2, 3, 3, 0, 0}));
}

}  // namespace
}  // namespace vanrix::testing
