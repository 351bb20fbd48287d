// The nesting stack: each opener's entry and status bits, the closing
// bracket's result for every kind, O alone, eight levels, the carried bits
// 4-7, a block called inside a bracket, and the two stops of a stack that
// is full or empty.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::FlowRig;
using testing::LoadTransferRig;
using testing::Mc7Encoder;
using testing::Probe;

using Opener = std::function<void(Mc7Encoder&)>;
const Opener kA = [](Mc7Encoder& e) { e.A_(); };
const Opener kAN = [](Mc7Encoder& e) { e.AN_(); };
const Opener kO = [](Mc7Encoder& e) { e.O_(); };
const Opener kON = [](Mc7Encoder& e) { e.ON_(); };
const Opener kX = [](Mc7Encoder& e) { e.X_(); };
const Opener kXN = [](Mc7Encoder& e) { e.XN_(); };

struct BracketCase {
    const char* name;
    const Opener& opener;
    const char* before;   // /FC, RLO, OR before the opener
    uint8_t entry;        // what the opener wrote
    uint8_t result;       // the RLO inside the bracket when ) runs
    const char* after;    // status after )
};

const BracketCase kBrackets[] = {
    {"A( starting a string, result 0", kA, "RLO", 0x01, 0, "FC STA"},
    {"A( starting a string, result 1", kA, "", 0x01, 1, "FC RLO STA"},
    {"O( starting a string, result 1", kO, "", 0x08, 1, "FC RLO STA"},
    {"O( starting a string, result 0", kO, "RLO", 0x08, 0, "FC STA"},
    {"AN( after RLO 1, result 1", kAN, "FC RLO", 0x03, 1, "FC STA"},
    {"AN( starting a string, result 0", kAN, "", 0x03, 0, "FC RLO STA"},
    {"A( after RLO 0, result 1", kA, "FC", 0x00, 1, "FC STA"},
    {"A( after RLO 1, result 1", kA, "FC RLO", 0x01, 1, "FC RLO STA"},
    {"X( after RLO 1, result 1", kX, "FC RLO", 0x0D, 1, "FC STA"},
    {"XN( after RLO 1, result 1", kXN, "FC RLO", 0x0F, 1, "FC RLO STA"},
    {"X( starting a string, result 1", kX, "", 0x0C, 1, "FC RLO STA"},
    // An AND term after an O that found RLO 1 cannot clear the result.
    {"A( with OR 1, result 0", kA, "FC RLO OR", 0x05, 0, "FC RLO STA OR"},
    {"A( with OR 1, result 1", kA, "FC RLO OR", 0x05, 1, "FC RLO STA OR"},
    {"ON( after RLO 0, result 0", kON, "FC", 0x0A, 0, "FC RLO STA"},
    {"ON( after RLO 0, result 1", kON, "FC", 0x0A, 1, "FC STA"},
    {"O( after RLO 1 with OR 1, result 0", kO, "FC RLO OR", 0x09, 0, "FC RLO STA"},
    {"XN( starting a string, result 0", kXN, "OR", 0x0E, 0, "FC RLO STA"},
};

TEST(Nesting, OpenerEntryAndClosingResult) {
    for (const BracketCase& c : kBrackets) {
        SCOPED_TRACE(c.name);
        FlowRig r;
        Mc7Encoder code;
        c.opener(code);
        r.Enter(code.Close().BE());
        // OS, OV, CC0, CC1 and BR ride along untouched.
        StatusBits before = Bits(c.before);
        before[kOs] = before[kCc1] = before[kBr] = 1;
        r.cpu.status = before;
        r.Step();
        EXPECT_EQ(r.cpu.Frame().nestingDepth, 1u);
        EXPECT_EQ(r.cpu.Frame().nesting[0], c.entry);
        // A new string starts inside; RLO is kept.
        StatusBits opened = before;
        opened[kSta] = 1, opened[kFc] = 0, opened[kOr] = 0;
        EXPECT_EQ(r.cpu.status, opened);
        EXPECT_EQ(r.cpu.ip, 1u);

        r.cpu.status[kRlo] = c.result;
        r.Step();
        StatusBits after = Bits(c.after);
        after[kOs] = after[kCc1] = after[kBr] = 1;
        EXPECT_EQ(r.cpu.status, after);
        EXPECT_EQ(r.cpu.Frame().nestingDepth, 0u);
        EXPECT_EQ(r.cpu.ip, 2u);
    }
}

TEST(Nesting, OAloneEndsAnAndTerm) {
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {"FC RLO", "FC RLO STA OR"},     // RLO 1: OR set, the string goes on
        {"FC OR", "STA"},                // RLO 0: a new string starts
        {"RLO OR", "RLO STA OR"},        // no string open: only STA
        {"", "STA"},
        {"FC RLO OR OS", "FC RLO STA OR OS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        FlowRig r;
        r.Enter(Mc7Encoder().O().BE());
        r.cpu.status = Bits(c.before);
        r.Step();
        EXPECT_EQ(r.cpu.status, Bits(c.after));
        EXPECT_EQ(r.cpu.ip, 1u);
    }
}

TEST(Nesting, EightLevelsUnwindInReverseOrder) {
    FlowRig r;
    // A( X( O( AN( XN( ON( A( O(, each after a different status.
    const std::array<const Opener*, 8> openers{&kA, &kX, &kO, &kAN, &kXN, &kON, &kA, &kO};
    const std::array<const char*, 8> before{"", "FC RLO", "FC", "FC RLO OR", "FC", "", "FC RLO", "FC RLO"};
    const std::array<uint8_t, 8> entries{0x01, 0x0D, 0x08, 0x07, 0x0E, 0x0A, 0x01, 0x09};
    Mc7Encoder code;
    for (const Opener* o : openers) (*o)(code);
    for (int i = 0; i < 8; ++i) code.Close();
    r.Enter(code.BE());
    for (uint32_t level = 0; level < 8; ++level) {
        r.cpu.status = Bits(before[level]);
        r.Step();
        ASSERT_EQ(r.cpu.Frame().nestingDepth, level + 1);
    }
    for (uint32_t level = 0; level < 8; ++level) EXPECT_EQ(r.cpu.Frame().nesting[level], entries[level]) << level;

    // Innermost first: each ) reads the entry at the depth it leaves and
    // folds the bracket's RLO into it.
    const std::array<uint8_t, 8> result{1, 0, 1, 0, 1, 0, 1, 0};
    const std::array<const char*, 8> after{
        "FC RLO STA",     // O( after RLO 1: 1 OR 1
        "FC STA",         // A( after RLO 1: 1 AND 0
        "FC STA",         // ON( starting a string: 0 OR NOT 1
        "FC RLO STA",     // XN( after RLO 0: 0 XOR NOT 0
        "FC RLO STA OR",  // AN( with OR 1: 1 whatever the bracket gave, OR back
        "FC STA",         // O( after RLO 0: 0 OR 0
        "FC STA",         // X( after RLO 1: 1 XOR 1
        "FC STA",         // A( starting a string: 1 AND 0
    };
    for (uint32_t level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        r.cpu.status[kRlo] = result[level];
        r.Step();
        EXPECT_EQ(r.cpu.Frame().nestingDepth, 7 - level);
        EXPECT_EQ(r.cpu.status, Bits(after[level]));
    }
    EXPECT_EQ(r.cpu.ip, 16u);
}

TEST(Nesting, BitsFourToSevenAreCarriedAndNeverRead) {
    FlowRig r;
    r.Enter(Mc7Encoder().A_().O_().Close().Close().BE());
    r.cpu.Frame().nesting[0] = 0xA6;
    r.cpu.Frame().nesting[1] = 0xF5;
    r.cpu.status = Bits("");
    r.Step();  // A( starting a string
    r.Step();  // O( starting a string
    EXPECT_EQ(r.cpu.Frame().nesting[0], 0xA1);
    EXPECT_EQ(r.cpu.Frame().nesting[1], 0xF8);
    r.cpu.status[kRlo] = 0;
    r.Step();
    EXPECT_EQ(r.cpu.status, Bits("FC STA"));  // 0 OR 0
    r.cpu.status[kRlo] = 1;
    r.Step();
    EXPECT_EQ(r.cpu.status, Bits("FC RLO STA"));  // 1 AND 1
    // ) only reads: the entries keep what they hold.
    EXPECT_EQ(r.cpu.Frame().nesting[0], 0xA1);
    EXPECT_EQ(r.cpu.Frame().nesting[1], 0xF8);
}

TEST(Nesting, ACalledBlockHasItsOwnStack) {
    LoadTransferRig r;
    Probe inFc, afterFc;
    r.Sfc(1, inFc);
    r.Sfc(2, afterFc);
    // FC 1 opens three brackets and ends with them open.
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).A_().X_().O_().BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().A_().XN_().UC_FC(1).UC_SFC(2).Close().Close().BE());
    ASSERT_EQ(r.Run(), 0);
    ASSERT_EQ(inFc.Calls(), 1u);
    ASSERT_EQ(afterFc.Calls(), 1u);
    // The probe's caller frame is the block that called it.
    EXPECT_EQ(inFc.Last().caller.nestingDepth, 0u);
    EXPECT_EQ(afterFc.Last().caller.nestingDepth, 2u);
    EXPECT_EQ(afterFc.Last().caller.nesting[0], 0x01);  // A( starting a string
    EXPECT_EQ(afterFc.Last().caller.nesting[1], 0x0E);  // XN( starting a string
    EXPECT_EQ(afterFc.Last().caller.nesting[2], 0x00);
    EXPECT_FALSE(r.Stopped());
}

// Decision: eight entries. A ninth ( or a ) with none open stops the CPU
// like an MCR stack overflow: no entry, no OB 121, fault flag 0x100.
struct StackStop {
    const char* name;
    std::function<void(Mc7Encoder&)> program;
    uint32_t faultingIp;    // the instruction's word
    uint32_t depthAfter;
    const char* before;
    const char* after;
};

const StackStop kStops[] = {
    {"a ninth open bracket",
     [](Mc7Encoder& e) {
         for (int i = 0; i < 9; ++i) e.A_();
     },
     8, 8, "FC RLO OR OS", "RLO STA OS"},
    {"a closing bracket at depth 0", [](Mc7Encoder& e) { e.Close(); }, 0, 0, "RLO OR CC0", "FC RLO OR STA CC0"},
    {"a closing bracket after one pair", [](Mc7Encoder& e) { e.X_().Close().Close(); }, 2, 0, "OR", "FC STA OR"},
};

TEST(Nesting, FullOrEmptyStackStopsTheCpu) {
    for (const StackStop& c : kStops) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        r.WithOb121();
        Mc7Encoder code;
        c.program(code);
        r.Enter(code.BE(), 24);
        r.Inputs()[3] = 0x5A;
        r.Outputs()[7] = 0xA5;
        const BlockFrame frame = r.cpu.Frame();
        for (uint32_t i = 0; i < c.faultingIp; ++i) {
            r.Step();
            ASSERT_FALSE(r.Stopped());
        }
        r.cpu.status = Bits(c.before);
        const std::array<uint8_t, 8> entries = r.cpu.Frame().nesting;
        r.Step();

        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.cpu.FaultFlags(), kFaultMcrStack);
        EXPECT_EQ(r.Record(), (testing::Recorded{0, 0, 0xFFFF}));
        EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), 2 * c.faultingIp);
        EXPECT_EQ(testing::At(r.h.image.Bytes(layout::kFaultEventId), 0, 2), (Bytes{0, 0}));
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Ob121Ran());
        EXPECT_EQ(r.Inputs()[3], 0);
        EXPECT_EQ(r.Outputs()[7], 0);
        EXPECT_EQ(r.cpu.ip, c.faultingIp + 1);
        EXPECT_EQ(r.cpu.status, Bits(c.after));
        const BlockFrame& now = r.cpu.Frame();
        EXPECT_EQ(now.nestingDepth, c.depthAfter);
        EXPECT_EQ(now.nesting, entries);
        EXPECT_EQ(now.localUsed, frame.localUsed);
        EXPECT_EQ(now.localSize, frame.localSize);
        EXPECT_EQ(now.local, frame.local);
        EXPECT_EQ(now.prevLocal, frame.prevLocal);
        EXPECT_EQ(now.paramList, frame.paramList);
        EXPECT_EQ(r.cpu.LocalDataSize(), 24u);
    }
}

TEST(Nesting, NineBracketsStopARunningProgram) {
    LoadTransferRig r;
    r.WithOb121();
    Mc7Encoder code;
    for (int i = 0; i < 9; ++i) code.A_();
    r.Code(BLOCK_OB, 1, code.BE());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_TRUE(r.Stopped());
    EXPECT_FALSE(r.Ob121Ran());
    // The snapshot keeps the fault flag; the STOP entry is the only one.
    EXPECT_EQ(r.Snapshot(), kFaultMcrStack);
    EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), 16u);
    EXPECT_EQ(r.h.DiagCount(), 1u);
    EXPECT_EQ(r.Entry(0, 2), (Bytes{0xFF, 0xFF}));
}

}  // namespace
}  // namespace vanrix
