// Scenarios on the real kernel objects: a working file in a temporary
// directory, blocks installed through the block store, OB 1 run cycle by
// cycle through ExecuteOb on the production table, test SFCs as probes.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::FlowRig;
using testing::ImageBuffer;
using testing::Mc7Encoder;
using testing::ObThread;
using testing::Probe;

// Every FlowRig in this file uses the working-file backing of its image buffer.
constexpr ImageBuffer::Backing kWorkingFile = ImageBuffer::Backing::WorkingFile;

// One probe record of scenario 1: who, the open DB and DI by number, and
// for FC 1 the offsets of its L and V.
struct Trace {
    // 'B' marks the probe inside FB 2, 'F' the one inside FC 1, and 'A' each probe that OB 1 calls
    // after a block has returned.
    char who;
    uint16_t db, di;
    // These are zero in every record but 'F'; there they are the local and prevLocal offsets of
    // the frame under the probe.
    uint32_t l, v;
    // Defaulted equality lets EXPECT_EQ compare a whole cycle of records in one assertion.
    bool operator==(const Trace&) const = default;
};

TEST(FlowScenario, CallsKeepEveryCallersDataBlockRegisters) {
    FlowRig r(kWorkingFile);
    std::vector<Trace> trace;
    // Each probe lives in a unique_ptr held by the test for all five runs. Its action appends to
    // trace by reference and keeps its tag by value.
    const auto recorder = [&](char who) {
        auto p = std::make_unique<Probe>();
        p->action = [&trace, who](CpuContext& cpu) {
            // The probe runs as an SFC, so the frame one below the current depth is the block that
            // called it. For 'F' that is FC 1: its L area starts at 24, just past OB 1's 24 bytes,
            // and its V is OB 1's L at 0.
            const BlockFrame& caller = cpu.FrameAt(cpu.Depth() - 1);
            trace.push_back({who, cpu.DbRegister().number, cpu.DiRegister().number, who == 'F' ? caller.local : 0,
                             who == 'F' ? caller.prevLocal : 0});
        };
        return p;
    };
    const auto inFb = recorder('B'), inFc = recorder('F'), after = recorder('A');
    r.Sfc(1, *after);
    r.Sfc(2, *inFb);
    r.Sfc(3, *inFc);
    // Every data block the code opens exists, eight zero bytes each, so no OPN can fault.
    for (uint16_t n : {10, 11, 20, 30, 31}) r.Db(n, Bytes(8, 0));
    // FB 2 records before it opens DB 11 and DI 31, so its probe shows what the call itself left
    // in the registers.
    r.Code(BLOCK_FB, 2, Mc7Encoder().UC_SFC(2).OPN_DB(11).OPN_DI(31).BE());
    // FC 1, with 20 bytes of local data, opens DB 20 before its probe, so 'F' sees DB 20 with OB
    // 1's DI 30 still in place.
    r.Code(BLOCK_FC, 1, Mc7Encoder().OPN_DB(20).UC_SFC(3).BE(), 20);
    // OB 1, with 24 bytes of local data, probes after the FB call, after the FC call and after
    // CDB, which swaps the two registers.
    r.Code(BLOCK_OB, 1,
           Mc7Encoder().OPN_DB(10).OPN_DI(30).UC_FB(2).UC_SFC(1).UC_FC(1).UC_SFC(1).CDB().UC_SFC(1).BE(), 24);
    // Worked cycle: FB 2's DB 11 and DI 31 are gone when the first 'A' runs. FC 1's DB 20 is gone
    // after its return as well. The last 'A' shows CDB's swap as DB 30 and DI 10.
    const std::vector<Trace> cycle = {
        {'B', 10, 30, 0, 0}, {'A', 10, 30, 0, 0}, {'F', 20, 30, 24, 0}, {'A', 10, 30, 0, 0}, {'A', 30, 10, 0, 0},
    };
    // Five identical cycles show that nothing from one run of OB 1 leaks into the next.
    for (int run = 0; run < 5; ++run) {
        trace.clear();
        ASSERT_EQ(r.h.RunOb(1), 0);
        EXPECT_EQ(trace, cycle) << "cycle " << run;
    }
    // No diagnostic entry and a zero snapshot marker mean no run faulted.
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
}

TEST(FlowScenario, AMissingFcStopsRunsOb121OrIsMasked) {
    // FC 99 is never installed; the probe on SFC 2 tells whether OB 1 went on after the failed
    // call.
    const Mc7Encoder ob1 = Mc7Encoder().UC_FC(99).UC_SFC(2).BE();
    {
        SCOPED_TRACE("without OB 121");
        FlowRig r(kWorkingFile);
        Probe after;
        r.Sfc(2, after);
        r.Code(BLOCK_OB, 1, ob1);
        // The outputs get a nonzero pattern first, so the test can see the stop clear them.
        std::span<uint8_t> q = r.h.image.Area(ImageArea::Outputs);
        std::fill(q.begin(), q.end(), uint8_t{0x5A});
        r.h.RunOb(1);
        EXPECT_EQ(after.Calls(), 0u);
        // With no OB 121 loaded, the missing FC stops the CPU with the programming-fault marker.
        EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultProgramming);
        EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](uint8_t b) { return b == 0; }));
        // One stop leaves two diagnostic entries, each checked by its leading bytes.
        ASSERT_EQ(r.h.DiagCount(), 2u);
        EXPECT_EQ(r.Entry(1, 8), (Bytes{0x25, 0x3C, 0x01, 121, 0x88, 0x7C, 0x00, 99}));
        EXPECT_EQ(r.Entry(0, 4), (Bytes{0x45, 0x62, 0xFE, 0x84}));
    }
    {
        SCOPED_TRACE("with OB 121");
        FlowRig r(kWorkingFile);
        Probe after, inOb121;
        r.Sfc(2, after);
        r.Sfc(3, inOb121);
        // OB 121 only calls its probe, so after it returns OB 1 carries on at SFC 2.
        r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(3).BE());
        r.Code(BLOCK_OB, 1, ob1);
        // Each of the three runs enters OB 121 once, goes on to SFC 2 and writes one diagnostic
        // entry, and the CPU never stops.
        for (int run = 0; run < 3; ++run) r.h.RunOb(1);
        EXPECT_EQ(inOb121.Calls(), 3u);
        EXPECT_EQ(after.Calls(), 3u);
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
        EXPECT_EQ(r.h.DiagCount(), 3u);
    }
    {
        SCOPED_TRACE("masked");
        FlowRig r(kWorkingFile);
        Probe after;
        r.Sfc(2, after);
        r.Code(BLOCK_OB, 1, ob1);
        for (int run = 0; run < 3; ++run) {
            // This case drives OB 1 straight through ExecuteOb instead of RunOb, resetting the
            // registers and setting mask bit 28 before each run.
            r.cpu.ResetRegisters();
            r.cpu.progErrorMask = 1u << 28;
            r.cpu.ExecuteOb(r.h.store.LookupBlock(BLOCK_OB, 1));
        }
        // The masked error still leaves its bit in the error register. It writes no diagnostic
        // entry, calls no OB 121, and lets all three runs reach SFC 2.
        EXPECT_EQ(r.cpu.progErrorRegister, 1u << 28);
        EXPECT_EQ(after.Calls(), 3u);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
    }
}

TEST(FlowScenario, AJumpListDispatchesOnAccu1) {
    FlowRig r(kWorkingFile);
    uint32_t preset = 0;
    Probe set;
    // Just before the JL, the probe loads ACCU1 with whatever the loop below last stored in
    // preset.
    set.action = [&preset](CpuContext& cpu) { cpu.accu1 = preset; };
    // branch[0] to branch[2] sit behind the three list entries; branch[3], on SFC 13, is the word
    // after the list.
    Probe branch[4];
    r.Sfc(1, set);
    for (uint32_t k = 0; k < 4; ++k) r.Sfc(10 + k, branch[k]);
    Mc7Encoder ob;
    const auto b0 = ob.NewLabel(), b1 = ob.NewLabel(), b2 = ob.NewLabel();
    ob.UC_SFC(1).JL({b0, b1, b2}).UC_SFC(13).BE();
    ob.Bind(b0).UC_SFC(10).BE();
    ob.Bind(b1).UC_SFC(11).BE();
    ob.Bind(b2).UC_SFC(12).BE();
    r.Code(BLOCK_OB, 1, ob);
    const struct {
        uint32_t accu1;
        size_t branch;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {7, 3}};
    for (const auto& row : rows) {
        preset = row.accu1;
        r.h.RunOb(1);
    }
    // Each branch is reached exactly once over the four runs.
    for (const auto& row : rows) EXPECT_EQ(branch[row.branch].Calls(), 1u) << row.accu1;
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(FlowScenario, ALoopFrom100PassesEveryCount) {
    FlowRig r(kWorkingFile);
    std::vector<uint32_t> passes;
    Probe set, pass;
    set.action = [](CpuContext& cpu) { cpu.accu1 = 100; };
    // Only the low word of ACCU1 is the loop counter, so only it is recorded.
    pass.action = [&passes](CpuContext& cpu) { passes.push_back(cpu.accu1 & 0xFFFF); };
    r.Sfc(1, set);
    r.Sfc(2, pass);
    Mc7Encoder ob;
    const auto top = ob.NewLabel();
    // LOOP decrements the counter and jumps back to top while it is nonzero. The passes see 100,
    // 99, ..., 1: a hundred of them, summing to 100 * 101 / 2 = 5050.
    ob.UC_SFC(1).Bind(top).UC_SFC(2).LOOP(top).BE();
    r.Code(BLOCK_OB, 1, ob);
    r.h.RunOb(1);
    ASSERT_EQ(passes.size(), 100u);
    EXPECT_EQ(passes.front(), 100u);
    EXPECT_EQ(passes.back(), 1u);
    EXPECT_EQ(std::accumulate(passes.begin(), passes.end(), 0u), 5050u);
}

TEST(FlowScenario, ConditionalJumpTruthTables) {
    FlowRig r(kWorkingFile);
    uint8_t rlo = 0;
    Probe set, fallThrough, taken;
    // BR comes from the probe's result: 1 - RLO.
    set.action = [&rlo](CpuContext& cpu) { cpu.status[kRlo] = rlo; };
    r.Sfc(1, set);
    r.Sfc(2, fallThrough);
    r.Sfc(3, taken);
    using Jump = Mc7Encoder& (Mc7Encoder::*)(Mc7Encoder::Label);
    struct Row {
        const char* name;
        Jump jump;
        uint8_t rlo;
        bool taken;
        uint8_t br;  // BR after the jump (the probe after it sees it)
    };
    // JC and JCN leave BR as the probe set it, 1 - RLO. JCB and JNB copy RLO into BR, so in their
    // rows br equals rlo.
    const Row rows[] = {
        {"JC", &Mc7Encoder::JC, 1, true, 0},    {"JC", &Mc7Encoder::JC, 0, false, 1},
        {"JCN", &Mc7Encoder::JCN, 0, true, 1},  {"JCN", &Mc7Encoder::JCN, 1, false, 0},
        {"JCB", &Mc7Encoder::JCB, 1, true, 1},  {"JCB", &Mc7Encoder::JCB, 0, false, 0},
        {"JNB", &Mc7Encoder::JNB, 0, true, 0},  {"JNB", &Mc7Encoder::JNB, 1, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.name << " with RLO " << int(row.rlo));
        Mc7Encoder ob;
        const auto there = ob.NewLabel();
        ob.UC_SFC(1);
        (ob.*row.jump)(there);
        // The fall-through path calls SFC 2 and ends the block; the label leads to SFC 3.
        ob.UC_SFC(2).BE().Bind(there).UC_SFC(3).BE();
        // Each row installs OB 1 again with its own jump.
        r.Code(BLOCK_OB, 1, ob);
        rlo = row.rlo;
        set.result = row.rlo;
        // Probe counts accumulate over the rows, so each row checks differences.
        const size_t takenBefore = taken.Calls(), fallBefore = fallThrough.Calls();
        r.h.RunOb(1);
        EXPECT_EQ(taken.Calls() - takenBefore, row.taken ? 1u : 0u);
        EXPECT_EQ(fallThrough.Calls() - fallBefore, row.taken ? 0u : 1u);
        const Probe& reached = row.taken ? taken : fallThrough;
        // Whatever RLO the jump saw, the probe behind it finds RLO 1.
        EXPECT_EQ(reached.Last().status[kRlo], 1);
        EXPECT_EQ(reached.Last().status[kBr], row.br);
    }
}

TEST(FlowScenario, AJumpPastTheBlockEndStopsTheCpu) {
    FlowRig r(kWorkingFile);
    Mc7Encoder ob;
    // A JU at word 0 with displacement 100 targets word 100, byte address 200, far past the
    // three-word block.
    ob.raw({0x700B, 0x0064}).BE();
    r.Code(BLOCK_OB, 1, ob);
    r.h.RunOb(1);
    // This is not the programming fault of a missing block: a jump outside the code stops on the
    // undefined marker and records the target's byte address.
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
    EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), 200u);
    EXPECT_EQ(r.Entry(0, 4), (Bytes{0xFF, 0xFF, 0xFE, 0x84}));
}


TEST(FlowScenario, ASelfCallingFcStopsAt64LevelsOnAnObTaskStack) {
    FlowRig r(kWorkingFile);
    std::vector<uint32_t> depths;
    Probe depth;
    depth.action = [&depths](CpuContext& cpu) { depths.push_back(cpu.Depth()); };
    r.Sfc(1, depth);
    // FC 1, with 16 bytes of locals, probes its depth and calls itself with no way out, so only
    // the depth limit ends the recursion.
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).UC_FC(1).BE(), 16);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 20);
    {
        // OB 1 runs on a task thread of its own. The thread is joined before the block closes, so
        // every check below sees the finished run.
        ObThread task(r);
        ASSERT_TRUE(task.Created());
        task.Resume();
        task.Join();
    }
    // FC 1 at level 2 calls SFC 1 at level 3; the FC at level 64 cannot.
    ASSERT_EQ(depths.size(), 62u);
    // Levels 3 to 64 make up the 62 probes.
    EXPECT_EQ(depths.front(), 3u);
    EXPECT_EQ(depths.back(), 64u);
    // The depth-fault marker shows that the call from level 64 was refused.
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultDepth);
    // All 64 levels are saved: OB 1 at level 1 leaves one pair, and each FC level from 2 to 64
    // another, compared as they stand.
    ASSERT_EQ(r.h.image.Load(layout::kSavedStackDepth), 64u);
    EXPECT_EQ(r.SavedFrame(1), (std::pair<uint32_t, uint32_t>{0x08, 1}));
    for (uint32_t level = 2; level <= 64; ++level)
        EXPECT_EQ(r.SavedFrame(level), (std::pair<uint32_t, uint32_t>{0x0C, 1})) << level;
    // After the stop, the live call stack is empty again.
    EXPECT_EQ(r.cpu.Depth(), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

}  // namespace
}  // namespace vanrix
