// The master control relay as sequences of whole OB 1 runs: the MCR
// instructions with their RLO, then =, S, R and T under the zone they
// leave; zones nested inside a switched-off zone stay off; the flag is the
// block's own while the stack is the task's; OB 121 shares the stack; the
// status bits of MCR( and )MCR; the ninth level.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/instructions/common/addressing.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::At;
using testing::Bits;
using testing::Bytes;
using testing::ContactRig;
using testing::FaultBytes;
using testing::Mc7Encoder;
using namespace testing::mc7;

// One step of an MCR sequence: an MCR instruction with the RLO it sees.
enum class Mcr : uint8_t { A, D, Open0, Open1, Close };

Mc7Encoder& Emit(Mc7Encoder& e, Mcr m) {
    switch (m) {
    case Mcr::A:
        return e.MCRA();
    case Mcr::D:
        return e.MCRD();
    case Mcr::Open0:
        return e.CLR().MCR_OPEN();
    case Mcr::Open1:
        return e.SET().MCR_OPEN();
    case Mcr::Close:
        return e.MCR_CLOSE();
    }
    return e;
}

// The writes under the zone, all with RLO 1: = M 10.0 (was 0), S M 10.1
// (was 0), R M 10.2 (was 1), T MW 12 of 16#1234 (was 16#5555).
void EmitWrites(Mc7Encoder& e) {
    e.SET().ASSIGN(M(10, 0)).S(M(10, 1)).R(M(10, 2)).L16(0x07, 0x1234).T(MW(12));
}

struct Effect {
    uint8_t m10;   // 0x03 written, 0x04 blocked
    Bytes mw12;    // 12 34 written, 00 00 blocked
};
const Effect kWritten{0x03, {0x12, 0x34}};
const Effect kBlocked{0x04, {0x00, 0x00}};

struct SequenceCase {
    const char* name;
    std::vector<Mcr> steps;
    Effect effect;
    uint32_t depth;
};

const SequenceCase kSequences[] = {
    {"MCRA at depth 0 blocks nothing", {Mcr::A}, kWritten, 0},
    {"a zone opened with RLO 0", {Mcr::A, Mcr::Open0}, kBlocked, 1},
    {"a zone opened with RLO 1", {Mcr::A, Mcr::Open1}, kWritten, 1},
    {"a zone with RLO 0 but no MCRA", {Mcr::Open0}, kWritten, 1},
    {"MCRA after the zone opened", {Mcr::Open0, Mcr::A}, kBlocked, 1},
    {"MCRD inside an off zone", {Mcr::A, Mcr::Open0, Mcr::D}, kWritten, 1},
    {"RLO 1 inside an off zone stays off", {Mcr::A, Mcr::Open0, Mcr::Open1}, kBlocked, 2},
    {"MCR( 0, MCR( 1, then MCRA: still off", {Mcr::Open0, Mcr::Open1, Mcr::A}, kBlocked, 2},
    {"off at depth 1, on up to depth 8",
     {Mcr::A, Mcr::Open0, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1},
     kBlocked, 8},
    {"on up to depth 7, off at depth 8",
     {Mcr::A, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open0},
     kBlocked, 8},
    {"on at all eight depths",
     {Mcr::A, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1, Mcr::Open1},
     kWritten, 8},
    {"an on zone inside an on zone, the inner closed", {Mcr::A, Mcr::Open1, Mcr::Open1, Mcr::Close}, kWritten, 1},
    {"an off zone closed again", {Mcr::A, Mcr::Open0, Mcr::Close}, kWritten, 0},
    {"an off inner zone closed: the outer on zone", {Mcr::A, Mcr::Open1, Mcr::Open0, Mcr::Close}, kWritten, 1},
    {"an on inner zone closed: the outer off zone", {Mcr::A, Mcr::Open0, Mcr::Open1, Mcr::Close}, kBlocked, 1},
    {")MCR at depth 0 is ignored", {Mcr::A, Mcr::Close, Mcr::Close}, kWritten, 0},
    {"the vacated entry reads 1 when reopened with RLO 1",
     {Mcr::A, Mcr::Open0, Mcr::Close, Mcr::Open1}, kWritten, 1},
    {"more )MCR than MCR(", {Mcr::A, Mcr::Open0, Mcr::Close, Mcr::Close, Mcr::Close}, kWritten, 0},
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class McrSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(McrSequence, LeavesTheWritesAsListed) {
    const SequenceCase& c = GetParam();
    Mc7Encoder ob1;
    for (Mcr m : c.steps) Emit(ob1, m);
    EmitWrites(ob1);
    ob1.BE();
    ContactRig r;
    r.Code(BLOCK_OB, 1, ob1);
    r.Bits()[10] = 0x04;
    r.Bits()[12] = 0x55;
    r.Bits()[13] = 0x55;
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.Bits()[10], c.effect.m10);
    EXPECT_EQ(At(r.Bits(), 12, 2), c.effect.mw12);
    EXPECT_EQ(r.cpu.mcrDepth, c.depth);
}

INSTANTIATE_TEST_SUITE_P(Zones, McrSequence, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             std::string n;
                             for (char ch : std::string(info.param.name)) n += std::isalnum(ch) ? ch : '_';
                             return n;
                         });

// The stack state a sequence leaves, entry by entry: each MCR( stores the
// RLO AND the entry below, each )MCR restores 1.
TEST(McrStack, EntriesAfterNestingAndClosing) {
    Mc7Encoder ob1;
    for (Mcr m : {Mcr::Open1, Mcr::Open0, Mcr::Open1, Mcr::Open1, Mcr::Close}) Emit(ob1, m);
    ob1.BE();
    ContactRig r;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.cpu.mcrDepth, 3u);
    EXPECT_EQ(r.cpu.mcrStack, (std::array<uint8_t, kMcrStackSize>{1, 1, 0, 0, 1, 1, 1, 1, 1}));
}

// OB 1: MCRA, MCR( with RLO 0, = M 10.0, UC FC 1, = M 10.1 (all with RLO
// 1). FC 1: = M 20.0; MCRA; = M 20.1; MCR( with RLO 1; = M 20.2; )MCR.
// Inside FC 1 the MCR is off until its own MCRA, then the caller's zone
// gates it; back in OB 1 the caller's flag is on again.
TEST(McrBlocks, TheFlagIsTheBlocksOwnTheStackIsShared) {
    ContactRig r;
    Mc7Encoder fc1;
    fc1.SET().ASSIGN(M(20, 0)).MCRA().SET().ASSIGN(M(20, 1)).SET().MCR_OPEN().SET().ASSIGN(M(20, 2)).MCR_CLOSE().BE();
    r.Code(BLOCK_FC, 1, fc1);
    Mc7Encoder ob1;
    ob1.MCRA().CLR().MCR_OPEN().SET().ASSIGN(M(10, 0)).UC_FC(1).SET().ASSIGN(M(10, 1)).BE();
    r.Code(BLOCK_OB, 1, ob1);
    r.Bits()[10] = 0xFF;
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.Bits()[20], 0x01) << "M 20.0 written while FC 1 had no MCRA; 20.1 and 20.2 inside the off zone";
    EXPECT_EQ(r.Bits()[10], 0xFC) << "OB 1 is gated before and after the call";
    EXPECT_EQ(r.cpu.mcrDepth, 1u);
}

// The gate asked for the calling block's frame answers for that frame's
// flag, whatever the running block's says.
TEST(McrBlocks, TheGateAnswersForTheFrameItIsGiven) {
    ContactRig r;
    r.Enter(Mc7Encoder().BE(), 8);
    r.cpu.Frame().mcrActive = 1;
    r.cpu.mcrDepth = 1;
    r.cpu.mcrStack[1] = 0;
    const EntryRef fc = r.Code(BLOCK_FC, 1, Mc7Encoder().BE());
    const std::optional<ConstBlockView> block = r.h.image.Block(fc);
    ASSERT_TRUE(block && r.cpu.PushFrame({block->Type(), block->Number(), 0, fc, block->body}));
    ASSERT_EQ(r.cpu.Depth(), 2u);
    EXPECT_TRUE(McrAllowsWrite(r.cpu)) << "the called block has no MCRA";
    EXPECT_FALSE(McrAllowsWrite(r.cpu, r.cpu.FrameAt(1))) << "its caller's zone is off";
    r.cpu.Frame().mcrActive = 1;
    EXPECT_FALSE(McrAllowsWrite(r.cpu));
    r.cpu.mcrStack[1] = 1;
    EXPECT_TRUE(McrAllowsWrite(r.cpu, r.cpu.FrameAt(1)));
}

// OB 121 runs inside S I 16384.0 of an off zone, on its own frame (no
// MCRA: = M 30.0 writes) and then under the shared stack (MCRA: = M 30.1
// writes 0); its MCR( stays on the stack OB 1 continues with.
TEST(McrBlocks, Ob121SharesTheStack) {
    ContactRig r;
    Mc7Encoder ob121;
    ob121.SET().ASSIGN(M(30, 0)).MCRA().SET().ASSIGN(M(30, 1)).SET().MCR_OPEN().BE();
    r.Code(BLOCK_OB, 121, ob121);
    Mc7Encoder ob1;
    ob1.MCRA().CLR().MCR_OPEN().SET().S(I(16384, 0)).BE();
    r.Code(BLOCK_OB, 1, ob1);
    r.Bits()[30] = 0x02;
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.Bits()[30], 0x01);
    EXPECT_EQ(r.cpu.mcrDepth, 2u);
    EXPECT_EQ(r.cpu.mcrStack[2], 0) << "RLO 1 AND the off entry below";
}

// MCR( and )MCR: /FC := 0, STA := 1, OR := 0, the rest as it was; MCRA and
// MCRD change no status bit. Every one advances one word.
TEST(McrStatus, BitsAfterEachInstruction) {
    struct Row {
        const char* name;
        uint16_t word;
        const char* before;
        const char* after;
    };
    const Row rows[] = {
        {"MCR( from all set", 0x683C, "FC RLO STA OR OS OV CC0 CC1 BR", "RLO STA OS OV CC0 CC1 BR"},
        {"MCR( from none set", 0x683C, "", "STA"},
        {")MCR from all set", 0x683D, "FC RLO STA OR OS OV CC0 CC1 BR", "RLO STA OS OV CC0 CC1 BR"},
        {")MCR at depth 0 from none set", 0x683D, "", "STA"},
        {"MCRA", 0x683A, "FC OR CC1", "FC OR CC1"},
        {"MCRD", 0x683B, "RLO OS BR", "RLO OS BR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContactRig r;
        r.Enter(Mc7Encoder().raw(row.word).BE());
        r.cpu.status = Bits(row.before);
        r.Step();
        EXPECT_EQ(r.cpu.status, Bits(row.after));
        EXPECT_EQ(r.cpu.ip, 1u);
    }
}

// Nine MCR( in a row: the ninth stops the CPU with fault flag 0x100 and
// STOP event 16#FFFF, makes no entry of its own and runs no OB 121; the
// stack stays at depth 8.
TEST(McrStatus, TheNinthLevelStops) {
    for (const bool withOb121 : {false, true}) {
        SCOPED_TRACE(withOb121 ? "OB 121 loaded" : "no OB 121");
        ContactRig r;
        if (withOb121) r.WithOb121();
        Mc7Encoder ob1;
        for (int i = 0; i < 9; ++i) ob1.raw(0x683C);
        ob1.raw(0x2801).T(MB(101)).BE();  // not reached
        r.Enter(ob1);
        r.Outputs()[3] = 0xFF;
        r.cpu.status = Bits("RLO OR");
        for (int i = 0; i < 9; ++i) r.Step();
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.cpu.FaultFlags(), kFaultMcrStack);
        EXPECT_EQ(r.Fault(), (FaultBytes{0, 0, 0, 0xFFFF, 16}));
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Ob121Ran());
        EXPECT_EQ(r.Outputs()[3], 0) << "outputs off";
        EXPECT_EQ(r.cpu.mcrDepth, 8u);
        EXPECT_EQ(r.cpu.status, Bits("RLO STA"));
        EXPECT_EQ(r.cpu.ip, 9u);
    }
}

}  // namespace
}  // namespace vanrix
