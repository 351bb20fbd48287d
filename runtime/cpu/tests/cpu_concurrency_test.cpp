// Contexts on several threads: two contexts faulting at once share one
// snapshot and keep their own fault records; a stop request from another
// thread ends a running block at the next instruction boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::Mc7Encoder;
using testing::TestCpuOwner;
namespace standin = testing::standin;

using Bytes = std::vector<uint8_t>;

// Both threads wait here so that their faults meet.
std::atomic<int> gArrived{0};
void Rendezvous(CpuContext& cpu) {
    gArrived.fetch_add(1);
    while (gArrived.load() < 2) std::this_thread::yield();
    cpu.ip += 1;
}

TEST(CpuConcurrency, TwoContextsFaultingAtOnceLeaveOneSnapshotAndTheirOwnEntries) {
    const auto table = standin::StandInTable({{DispatchIndex(0xFF, 0x01), Rendezvous}});
    CpuHarness h(*table);
    TestCpuOwner owner35(35);
    CpuContext cpu35(owner35, h.Setup());
    ASSERT_EQ(cpu35.Initialize(), 0);
    // OB1's FC 1 meets an undefined instruction, OB35's FC 2 an area error.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw(0xFF01).raw(0xFFFF));
    h.InstallCode(BLOCK_OB, 35, Mc7Encoder().UC_FC(2).BE());
    h.InstallCode(BLOCK_FC, 2, Mc7Encoder().raw(0xFF01).L_MW(16383).BE());

    int wins[2] = {0, 0};
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        gArrived = 0;
        h.image.Store(layout::kSnapshotMarker, 0);
        h.image.Store(layout::kSavedStackDepth, 0);
        h.image.Store(layout::kDiagCount, 0);
        std::thread t1([&] { h.RunOb(1); });
        std::thread t35([&] {
            cpu35.ResetRegisters();
            cpu35.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 35));
        });
        t1.join();
        t35.join();

        const uint32_t marker = h.image.Load(layout::kSnapshotMarker);
        ASSERT_TRUE(marker == kFaultUndefined || marker == kFaultProgramming) << marker;
        const bool ob1Won = marker == kFaultUndefined;
        ++wins[ob1Won ? 0 : 1];
        // The saved frames and their task byte belong to the winner.
        ASSERT_EQ(h.image.Load(layout::kSavedStackDepth), 2u);
        EXPECT_EQ(h.image.Load(layout::kFaultTaskOb), ob1Won ? 1 : 35);
        const std::span<uint8_t> frames = h.image.Bytes(layout::kSavedStackFrames);
        EXPECT_EQ(frames[4], ob1Won ? 1 : 35);
        EXPECT_EQ(frames[100 + 4], ob1Won ? 1 : 2);
        EXPECT_EQ(h.cpu.FaultFlags() | cpu35.FaultFlags(), 0u);

        // OB35's own event and the winner's STOP entry, each naming its own FC.
        ASSERT_EQ(h.DiagCount(), 2u);
        std::vector<Bytes> entries = {h.DiagEntry(0), h.DiagEntry(1)};
        if (entries[0][0] == 0x25) std::swap(entries[0], entries[1]);
        const Bytes stop(entries[0].begin(), entries[0].begin() + 12);
        const Bytes event(entries[1].begin(), entries[1].begin() + 12);
        EXPECT_EQ(event, (Bytes{0x25, 0x22, 35, 0x79, 0x8C, 0x23, 0x3F, 0xFF, 0x00, 0x02, 0x00, 0x02}));
        if (ob1Won) {
            EXPECT_EQ(stop, (Bytes{0xFF, 0xFF, 0xFE, 0x84, 0x8C, 0x70, 0x00, 0x00, 0x00, 0x01, 0x00, 0x02}));
        } else {
            EXPECT_EQ(stop, (Bytes{0x45, 0x62, 0xFE, 0x84, 0x8C, 0x70, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02}));
        }
    }
    std::printf("first snapshot taken by OB1 %d times, by OB35 %d times\n", wins[0], wins[1]);
}

// A block that counts (FF 02) in a loop; the fifth count waits until the
// stop request has been set from outside.
std::atomic<int> gCount{0};
std::atomic<bool> gReached{false};
std::atomic<bool> gStopSet{false};
void Count(CpuContext& cpu) {
    if (gCount.fetch_add(1) + 1 == 5) {
        gReached = true;
        while (!gStopSet.load()) std::this_thread::yield();
    }
    cpu.ip += 1;
}

TEST(CpuConcurrency, AStopRequestFromAnotherThreadEndsTheBlockAtTheNextBoundary) {
    const auto table = standin::StandInTable({{DispatchIndex(0xFF, 0x02), Count}});
    CpuHarness h(*table);
    Mc7Encoder loop;
    const auto top = loop.NewLabel();
    loop.Bind(top).raw(0xFF02).JU(top);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).raw({0x7E36, 0}).BE());
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().UC_FC(2).raw({0x7E36, 0}).BE());
    h.InstallCode(BLOCK_FC, 2, loop);

    std::thread ob1([&] { h.RunOb(1); });
    while (!gReached.load()) std::this_thread::yield();
    h.cpu.SetStopRequest();
    gStopSet = true;
    ob1.join();

    EXPECT_EQ(gCount.load(), 5) << "no instruction ran after the one in progress";
    EXPECT_EQ(h.MW(0), 0) << "no caller went on";
    EXPECT_EQ(h.cpu.Depth(), 0u);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u) << "a stop request alone is no fault";
}

}  // namespace
}  // namespace vanrix
