// Whole-kernel scenarios: blocks installed through the block store and run
// through ExecuteOb, on the production table or on stand-ins.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "platform/thread.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/installers.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using testing::BlockBuilder;
using testing::CpuHarness;
using testing::Mc7Encoder;
namespace standin = testing::standin;

using Bytes = std::vector<uint8_t>;

Bytes Head(const Bytes& entry, size_t n) { return Bytes(entry.begin(), entry.begin() + static_cast<long>(n)); }

TEST(KernelScenario, TheProductionTableStopsAtAnUndefinedInstruction) {
    const DispatchTable& table = ProductionDispatchTable();
    uint16_t index = 0;
    while (table.Get(index) != &CpuContext::UndefinedInstruction) ++index;
    CpuHarness h(table);
    // The code word of the index: its low byte is the first code byte.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().raw(static_cast<uint16_t>((index & 0xFF) << 8 | index >> 8)).BE());
    // Outputs are filled with 0xFF so that the all-zero check after the run shows the stop cleared
    // the output area.
    std::span<uint8_t> q = h.image.Area(ImageArea::Outputs);
    std::fill(q.begin(), q.end(), uint8_t{0xFF});
    // RunOb returns 0 even though the block ends in a fault; the fault shows in the snapshot
    // marker and the diagnostic buffer.
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
    ASSERT_EQ(h.DiagCount(), 1u);
    // Only the first six bytes of the single diagnostic entry are pinned here.
    EXPECT_EQ(Head(h.DiagEntry(0), 6), (Bytes{0xFF, 0xFF, 0xFE, 0x84, 0x88, 0x70}));
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](uint8_t b) { return b == 0; }));
}

// L MW 16383 raises an area error; with no OB 121 installed, the CPU stops and leaves two
// diagnostic entries.
TEST(KernelScenario, AnAreaErrorWithoutOb121Stops) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L_MW(16383).BE());
    ASSERT_EQ(h.RunOb(1), 0);
    ASSERT_EQ(h.DiagCount(), 2u);
    EXPECT_EQ(Head(h.DiagEntry(0), 4), (Bytes{0x45, 0x62, 0xFE, 0x84}));
    // The second entry carries 121 and the word address 16383 as bytes 0x3F 0xFF.
    EXPECT_EQ(Head(h.DiagEntry(1), 10), (Bytes{0x25, 0x22, 0x01, 121, 0x88, 0x23, 0x3F, 0xFF, 0x00, 0x01}));
}

// With OB 121 installed, each of the 200 area errors calls it; its instruction adds 1 to MW 20, so
// MW 20 ends at 200.
TEST(KernelScenario, Ob121KeepsTheCpuRunningThroughTwoHundredErrors) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L_MW(16383).BE());
    h.InstallCode(BLOCK_OB, 121, Mc7Encoder().raw({0x7E36, 20}).BE());
    for (int run = 0; run < 200; ++run) ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.MW(20), 200);
    EXPECT_EQ(h.DiagCount(), 120u);
    // No fault marker and no stop request: the CPU stayed in its run path through every error.
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
    EXPECT_EQ(h.cpu.RunFlags() & RUN_STOP_REQUEST, 0u);
}

// The stack depth each level of FC 1 calling itself reached, by address of
// a local of the probe handler (FF 01).
std::vector<uintptr_t> gStackMarks;
// Runs as the handler for FF 01; the address of its local shows how deep the native stack has
// grown at that block level.
void StackProbe(CpuContext& cpu) {
    volatile uint8_t mark = 0;
    gStackMarks.push_back(reinterpret_cast<uintptr_t>(&mark));
    // Steps ip by 1 past the probe so FC 1 goes on to its self-call.
    cpu.ip += 1;
}

// Runs OB 1 on a Thread whose stack is kObTaskStack, so the depth test measures a task-sized
// stack; the destructor joins so the thread never outlives the harness it references.
class SelfCallingFc final : public Thread {
public:
    explicit SelfCallingFc(CpuHarness& h) : Thread("OB1 test", kObTaskStack, 0), h_(h) {}
    ~SelfCallingFc() override { Join(); }
    // The stack of an OB task thread.
    static constexpr size_t kObTaskStack = 1024 * 1024;
    int32_t Run() override {
        h_.RunOb(1);
        return 1;
    }

private:
    CpuHarness& h_;
};

// FC 1 runs the probe and then calls itself; OB 1 plus 63 FC 1 levels reach depth 64, where the
// next call faults with kFaultDepth, hence 63 marks and a saved depth of 64.
TEST(KernelScenario, AnFcCallingItselfStopsAtTheDepthOnAnObTaskStack) {
    const auto table = standin::StandInTable({{DispatchIndex(0xFF, 0x01), StackProbe}});
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw(0xFF01).UC_FC(1).BE());
    // gStackMarks is global, so it is cleared before the thread starts, or marks from an earlier
    // run would skew the per-level size.
    gStackMarks.clear();
    {
        SelfCallingFc task(h);
        ASSERT_TRUE(task.Created());
        task.Resume();
        task.Join();
    }
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultDepth);
    EXPECT_EQ(h.image.Load(layout::kSavedStackDepth), 64u);
    ASSERT_EQ(gStackMarks.size(), 63u);
    // The first mark is the shallowest level; front minus back assumes a downward-growing stack,
    // e.g. marks 62,000 bytes apart over 62 gaps give 1,000 bytes per level.
    const uintptr_t perLevel = (gStackMarks.front() - gStackMarks.back()) / (gStackMarks.size() - 1);
    // Recorded in the design notes as the OB tasks' minimum stack.
    std::printf("stack per block level: %zu bytes, 64 levels: %zu bytes\n", static_cast<size_t>(perLevel),
                static_cast<size_t>(perLevel * 64));
    // 64 levels must use less than half of the task stack, leaving the rest as headroom.
    EXPECT_LT(perLevel * 64, SelfCallingFc::kObTaskStack / 2);
}

TEST(KernelScenario, AHeaderClaimingMoreBodyThanTheBlockHoldsIsRefused) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    // The header claims a 60000-byte body while the block holds only a 128-byte body in 200 bytes
    // in all.
    const Bytes lying = BlockBuilder(BLOCK_OB, 1).Body(Bytes(128, 0)).BodyLength(60000).Build();
    ASSERT_EQ(lying.size(), 200u);
    // The store refuses the block, so OB 1 stays unloaded and RunOb reports kExecuteNotLoaded.
    EXPECT_EQ(h.store.InstallBlock(BLOCK_OB, 1, lying), nullptr);
    EXPECT_EQ(h.RunOb(1), kExecuteNotLoaded);
}

TEST(KernelScenario, ABlockWithoutBlockEndEndsOnTheCodeEndPath) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    // No BE is appended: both increments of MW 0 run, then execution runs off the code end.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().raw({0x7E36, 0}).raw({0x7E36, 0}));
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.MW(0), 2);
    // The two instructions take 8 bytes, so the fault address 8 is the first byte past the code.
    EXPECT_EQ(h.image.Load(layout::kFaultCodeAddress), 8u);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
    EXPECT_EQ(Head(h.DiagEntry(0), 2), (Bytes{0xFF, 0xFF}));
}

}  // namespace
}  // namespace vanrix
