// Whole OB 1 cycles with edges: the input image preset, the input refresh,
// OB 1, the output refresh (no module: the images are what the program
// sees and leaves), the outputs read afterwards. A one-shot on I 0.0 (FP and FN), and FN through a
// pointer in MD 0: an area pointer read whole fails the bound, a plain one
// edges DB 1's DBX 0.0.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/tasks/image_user.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

struct Cycle {
    uint8_t input;   // I 0.0
    uint8_t output;  // Q 0.0 afterwards
};

void RunCycles(const Bytes& code, const std::vector<Cycle>& cycles) {
    LoadTransferRig r;
    Mc7Encoder ob1;
    for (size_t i = 0; i + 1 < code.size(); i += 2) ob1.raw(static_cast<uint16_t>(code[i] << 8 | code[i + 1]));
    r.Code(BLOCK_OB, 1, ob1.BE());
    ImageUser io(r.h.image, {});
    int n = 0;
    for (const Cycle& c : cycles) {
        SCOPED_TRACE(++n);
        r.Inputs()[0] = c.input;
        EXPECT_EQ(io.TransferInputs(), -1) << "no module";
        ASSERT_EQ(r.Run(), 0);
        io.TransferOutputs();
        EXPECT_EQ(r.Outputs()[0], c.output);
        EXPECT_FALSE(r.Stopped());
    }
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(EdgeScenario, OneShotOnTheRisingEdge) {
    // A I 0.0, FP M 1.0, = Q 0.0.
    const Bytes code{0xC0, 0x00, 0x49, 0x30, 0x00, 0x01, 0xD8, 0x80};
    EXPECT_EQ(Mc7Encoder().A(I(0, 0)).FP(M(1, 0)).ASSIGN(Q(0, 0)).Code(), code);
    RunCycles(code, {{0, 0}, {1, 1}, {1, 0}, {1, 0}, {0, 0}, {1, 1}, {0, 0}, {1, 1}, {1, 0}});
}

TEST(EdgeScenario, OneShotOnTheFallingEdge) {
    const Bytes code{0xC0, 0x00, 0x49, 0xB0, 0x00, 0x01, 0xD8, 0x80};
    EXPECT_EQ(Mc7Encoder().A(I(0, 0)).FN(M(1, 0)).ASSIGN(Q(0, 0)).Code(), code);
    RunCycles(code, {{0, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 0}, {1, 0}, {0, 1}});
}

// L P#..., T MD 0, OPN DB 1, FN DBX [MD 0].
Bytes EdgeThroughPointer(uint8_t areaByte) {
    return {0x38, 0x04, areaByte, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x20, 0x01, 0x59, 0xBC, 0x00, 0x00, 0x65, 0x00};
}

TEST(EdgeScenario, AnAreaPointerReadWholeFailsTheBound) {
    EXPECT_EQ(Mc7Encoder().L32(0x04, 0x84000000).T(MD(0)).OPN_DB(1).FN(DBX.at(MD(0))).BE().Code(),
              EdgeThroughPointer(0x84));
    for (const bool withOb121 : {false, true}) {
        SCOPED_TRACE(withOb121 ? "with OB 121" : "without OB 121");
        LoadTransferRig r;
        r.Db(1, Bytes{0x01, 0x00});
        if (withOb121) r.WithOb121();
        r.Code(BLOCK_OB, 1, Mc7Encoder().words({0x3804, 0x8400, 0x0000, 0x1B00, 0x2001, 0x59BC, 0x0000, 0x6500}));
        r.Outputs()[3] = 0xFF;
        ASSERT_EQ(r.Run(), 0);
        // The STOP entry takes the STOP event from the record.
        EXPECT_EQ(r.Record(), (Recorded{0x10800000, 0x04, static_cast<uint16_t>(withOb121 ? 0x4562 : 0)}));
        ASSERT_GE(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(withOb121 ? 0 : 1), ErrorEntry(0x2523, 0x04, 0x0000, 1, 10));
        EXPECT_EQ(r.DbData(1)[0], 0x01) << "the edge bit stays";
        EXPECT_EQ(r.Stopped(), !withOb121);
        EXPECT_EQ(r.Ob121Ran(), withOb121);
        EXPECT_EQ(r.Outputs()[3], withOb121 ? 0xFF : 0x00);
    }
}

TEST(EdgeScenario, APlainPointerEdgesDbx00) {
    LoadTransferRig r;
    r.Db(1, Bytes{0x81, 0x00});
    r.Code(BLOCK_OB, 1, Mc7Encoder().words({0x3804, 0x0000, 0x0000, 0x1B00, 0x2001, 0x59BC, 0x0000}).ASSIGN(M(2, 0)).BE());
    // RLO 0 at the OB's start and the edge bit 1: FN sees the falling edge.
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.DbData(1)[0], 0x80);
    EXPECT_EQ(r.Bits()[2], 0x01);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

}  // namespace
}  // namespace vanrix::testing
