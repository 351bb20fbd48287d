// Program status and breakpoints as the dispatch loop fills the sessions'
// records: encoder-built programs on the production table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "runtime/image/image_holder.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::Mc7Encoder;

// Type codes that status records and breakpoints use for OB and FC, distinct from the BLOCK_OB and
// BLOCK_FC passed to InstallCode.
constexpr uint16_t kOb = 0x08;
constexpr uint16_t kFc = 0x0C;

// Session 0 online with its records; what the kernel told it.
class FakeSessions final : public DebugSessions {
public:
    // Only slot 0 gets records, and only while online; a null result means the session is not
    // served, as AnOfflineSessionIsNotServed shows.
    DebugRecords* OnlineRecords(int slot) override { return slot == 0 && online ? records.get() : nullptr; }
    // Packs slot and entry into one number: slot 0, entry 3 gives 3.
    void BreakpointReached(int slot, int entry) override { reached.push_back(slot * 100 + entry); }
    void NotifyStateChange(int32_t state) override { states.push_back(state); }

    std::unique_ptr<DebugRecords> records = std::make_unique<DebugRecords>();
    bool online = true;
    std::vector<int> reached;
    std::vector<int32_t> states;
};

// OB1: INC 1, UC FC 5, BE. FC 5: seven INC 1, BE (byte addresses 0 to 14);
// ACCU1 counts the instructions that ran.
class ProgramStatus : public ::testing::Test {
protected:
    // The sessions pointer and a DebugActivity of 1 turn on the dispatch loop's debug path; OB 35
    // repeats OB 1's code so that FC 5 can be run from a different caller.
    void SetUp() override {
        h.owner.debugging = &sessions;
        h.runtime.DebugActivity().store(1);
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().INC(1).UC_FC(5).BE());
        h.InstallCode(BLOCK_OB, 35, Mc7Encoder().INC(1).UC_FC(5).BE());
        Mc7Encoder fc;
        for (int i = 0; i < 7; ++i) fc.INC(1);
        // Seven one-word INC instructions at bytes 0 to 12, followed by BE at 14.
        h.InstallCode(BLOCK_FC, 5, fc.BE());
    }
    // Fills status[0] as an active job on one block from byte address `start` with room for
    // `lines` lines, and returns it so a test can set more fields before running.
    BlockStatusRecord& Job(uint16_t code, uint16_t type, uint16_t number, uint32_t start, uint32_t lines) {
        BlockStatusRecord& j = sessions.records->status[0];
        j.slot = 1;
        j.messageCode = code;
        j.blockId = {type, number, start};
        j.lineCount = lines;
        j.lines[0].captured = 1;
        j.active = 1;
        return j;
    }
    static std::vector<uint32_t> Captured(const BlockStatusRecord& j, uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < n; ++i) v.push_back(j.lines[i].captured);
        return v;
    }
    // ACCU1 and address of lines 0 to n - 1.
    static std::vector<std::pair<uint32_t, uint32_t>> Values(const BlockStatusRecord& j, uint32_t n) {
        std::vector<std::pair<uint32_t, uint32_t>> v;
        for (uint32_t i = 0; i < n; ++i) v.emplace_back(j.lines[i].registers.accu1, j.lines[i].address);
        return v;
    }

    CpuHarness h{ProductionDispatchTable()};
    FakeSessions sessions;
};

TEST_F(ProgramStatus, ASequentialJobArmsAtItsStartAndCompletesWhenExecutionComesBack) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 8, 10);
    j.lines[6].captured = 1;  // left from a longer pass
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 5u);
    EXPECT_EQ(Values(j, 5), (std::vector<std::pair<uint32_t, uint32_t>>{{6, 8}, {6, 8}, {7, 10}, {8, 12}, {8, 14}}));
    // Still capturing after the first run, because execution left FC 5 through BE without
    // re-entering it.
    EXPECT_EQ(j.capturing, 1);
    EXPECT_EQ(j.active, 1);

    // The next call reaches address 0, at or below the start: complete.
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(Captured(j, 8), (std::vector<uint32_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(j.capturing, 0);
    EXPECT_EQ(j.active, 0);
    EXPECT_EQ(j.lineCount, 10u);  // a short pass does not shrink the job
}

TEST_F(ProgramStatus, AJobOnAnotherBlockRecordsNothing) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 6, 0, 10);
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 0u);
    EXPECT_EQ(j.capturing, 0);
    EXPECT_EQ(Values(j, 1), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
}

TEST_F(ProgramStatus, AJobEndsWhenItsLinesAreFull) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 3);
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(Values(j, 3), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {2, 0}, {3, 2}}));
    EXPECT_EQ(j.active, 0);
    EXPECT_EQ(j.lineCount, 3u);
}

TEST_F(ProgramStatus, ALineWithoutStatusIsPassedButNotCaptured) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 4);
    j.lines[2].lineWord = 200 << 8;  // high byte 200: no items, no status
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(Captured(j, 4), (std::vector<uint32_t>{1, 1, 0, 1}));
}

TEST_F(ProgramStatus, TheSecondFormCapturesTheListedAddressesOnly) {
    BlockStatusRecord& j = Job(kCodeBlockStatusExtended, kFc, 5, 0, 3);
    j.lines[1].lineAddress = 6;
    j.lines[2].lineAddress = 12;
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(Captured(j, 3), (std::vector<uint32_t>{1, 1, 1}));
    // Only bytes 6 and 12 are captured: after the INC at 6, ACCU1 is 1 + 4 = 5, and after the INC
    // at 12 it is 1 + 7 = 8.
    EXPECT_EQ(Values(j, 3), (std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {5, 6}, {8, 12}}));
}

TEST_F(ProgramStatus, TheCallPathSelectsTheCaller) {
    struct Row {
        uint32_t returnAddressCount;
        uint16_t caller;
        uint16_t returnAddress;
        int ob;
        uint32_t filled;
    };
    // UC FC 5 is OB1's one-word instruction at byte 2: return address 4.
    const Row rows[] = {
        {0, 1, 0, 35, 0}, {0, 1, 0, 1, 9}, {1, 1, 4, 1, 9}, {1, 1, 6, 1, 0}, {0, 35, 0, 35, 9},
    };
    for (const Row& row : rows) {
        BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 20);
        // The same status[0] record serves every row, so fill state from the previous row is reset
        // first.
        j.filledLines = 0;
        j.capturing = 0;
        j.callingBlockCount = 1;
        j.callingBlocks[0] = {kOb, row.caller};
        j.returnAddressCount = row.returnAddressCount;
        j.returnAddresses[0] = row.returnAddress;
        ASSERT_EQ(h.RunOb(static_cast<uint16_t>(row.ob)), 0);
        EXPECT_EQ(j.filledLines, row.filled) << "caller OB " << row.caller << " run from OB " << row.ob;
    }
}

TEST_F(ProgramStatus, ACallPathLongerThanTheStackNeverMatches) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 20);
    j.callingBlockCount = 7;  // clamped to 3; OB1 is the only caller
    j.callingBlocks[0] = {kOb, 1};
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 0u);
}

TEST_F(ProgramStatus, TheDbConditionNeedsTheOpenDb) {
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 20);
    // Neither OB 1 nor FC 5 opens DB 3, so this condition on DB 3 never holds and nothing is
    // captured.
    j.dbCondition = 0x0A;
    j.dbNumber = 3;
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 0u);
}

TEST_F(ProgramStatus, WithoutDebugActivityTheLoopStaysPlain) {
    h.runtime.DebugActivity().store(0);
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 20);
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 0u);
}

TEST_F(ProgramStatus, AnOfflineSessionIsNotServed) {
    sessions.online = false;
    BlockStatusRecord& j = Job(kCodeBlockStatus, kFc, 5, 0, 20);
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(j.filledLines, 0u);
}

// --- Breakpoints ---------------------------------------------------------------------

class Breakpoints : public ProgramStatus {
protected:
    // Fills breakpoints[n] with number n, the place as type, block number and byte address, and
    // the armed flag.
    BreakpointEntry& Set(int n, uint16_t type, uint16_t number, uint16_t address, bool armed) {
        BreakpointEntry& b = sessions.records->breakpoints[static_cast<size_t>(n)];
        b.number = static_cast<uint32_t>(n);
        b.place = {type, number, address};
        b.armed = armed ? 1 : 0;
        return b;
    }
};

// Four INCs put byte 4 at the third INC. The hold callback sees ACCU1 2 and then switches HOLD
// back to RUN, which resumes the block.
TEST_F(Breakpoints, AnArmedBreakpointHoldsBeforeItsInstruction) {
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().INC(1).INC(1).INC(1).INC(1).BE());
    StoreOperatingState(h.image, STATE_RUN);
    BreakpointEntry& b = Set(3, kOb, 1, 4, true);
    uint32_t heldWithAccu = 0;
    uint32_t heldInState = 0;
    h.owner.onHold = [&](CpuContext& cpu) {
        heldWithAccu = cpu.accu1;
        heldInState = h.image.LoadStateWord();
        ReplaceOperatingState(h.image, STATE_HOLD, STATE_RUN);
    };
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(heldWithAccu, 2u);  // before the third one-word instruction
    EXPECT_EQ(heldInState, static_cast<uint32_t>(STATE_HOLD));
    EXPECT_EQ(b.registers.accu1, 2u);
    EXPECT_EQ(b.registers.status[kSta], 1);
    EXPECT_EQ(sessions.reached, (std::vector<int>{3}));
    // The kernel reports HOLD on entry to the hold and RUN after the callback restored it.
    EXPECT_EQ(sessions.states, (std::vector<int32_t>{STATE_HOLD, STATE_RUN}));
    EXPECT_EQ(h.cpu.accu1, 4u);  // the CPU ran on
}

// OB 1 here is SetUp's program, so ACCU1 ends at 1 + 7 = 8 through FC 5.
TEST_F(Breakpoints, AnUnarmedBreakpointAndOneElsewhereOnlyMoveThePosition) {
    BreakpointEntry& unarmed = Set(1, kOb, 1, 2, false);
    BreakpointEntry& elsewhere = Set(2, kFc, 9, 0, true);
    StoreOperatingState(h.image, STATE_RUN);
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_TRUE(sessions.reached.empty());
    // An unarmed entry is not tracked, so its position stays zero.
    EXPECT_EQ(unarmed.position, (std::array<uint16_t, 3>{0, 0, 0}));
    // The last instruction checked: OB1's BE at byte 4.
    EXPECT_EQ(elsewhere.position, (std::array<uint16_t, 3>{kOb, 1, 4}));
    EXPECT_EQ(h.cpu.accu1, 8u);
}

// The armed breakpoint at byte 0 is passed, because the operating state is STOP.
TEST_F(Breakpoints, AHoldOnlyBeginsInRun) {
    Set(1, kOb, 1, 0, true);
    StoreOperatingState(h.image, STATE_STOP);
    h.owner.onHold = [](CpuContext&) { FAIL() << "held outside RUN"; };
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_TRUE(sessions.reached.empty());
}

// The stop request made during the hold ends OB 1 before the INC at byte 4 runs, so ACCU1 stays at
// 2.
TEST_F(Breakpoints, AStopDuringTheHoldEndsTheBlockBeforeTheInstruction) {
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().INC(1).INC(1).INC(1).INC(1).BE());
    Set(1, kOb, 1, 4, true);
    StoreOperatingState(h.image, STATE_RUN);
    h.owner.onHold = [&](CpuContext& cpu) {
        cpu.SetStopRequest();
        StoreOperatingState(h.image, STATE_STOP);
    };
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.cpu.accu1, 2u);
    EXPECT_EQ(sessions.states, (std::vector<int32_t>{STATE_HOLD, STATE_STOP}));
}

}  // namespace
}  // namespace vanrix
