// Downloads, removals and compressions from another thread while OB 1 runs
// cycle after cycle under its task lock, as the cycle runs it, calling one
// FC all through each cycle. Every version of the FC loads its own number
// twice and has it compared, so a call that ran code through the record of
// a block that has moved or changed shows up as a pair that differs (or as
// a stop); ThreadSanitizer sees any access the store's locks and change
// count do not order.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/cpu/block_change_checks.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// L v; L v; UC SFC 1; `padding` NOPs; BE.
Mc7Encoder Version(uint8_t v, int padding) {
    Mc7Encoder code;
    code.L8(v).L8(v).UC_SFC(1);
    for (int i = 0; i < padding; ++i) code.NOP0();
    return code.BE();
}

TEST(CalledBlockChangesConcurrency, CallsInACycleNeverRunAMovedOrReplacedBlock) {
    FlowRig r;
    const PairCheck check;
    r.Sfc(1, check);
    r.Code(BLOCK_FC, 4, Version(4, 50));
    r.Code(BLOCK_FC, 1, Version(1, 0));
    r.Code(BLOCK_FC, 6, Version(6, 100));
    Mc7Encoder ob;
    for (int i = 0; i < 32; ++i) ob.UC_FC(1);
    r.Code(BLOCK_OB, 1, ob.BE());

    CyclingOb1 ob1(r);

    // Versions 2 to 255 of FC 1, 0 to 120 NOPs long: a longer one moves it;
    // FC 4 comes and goes, and compressions move FC 1 and FC 6 down between
    // cycles.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint32_t changes = 0;
    for (uint8_t version = 2; changes < 400 && std::chrono::steady_clock::now() < deadline; ++changes) {
        switch (changes % 4) {
        case 0: r.Code(BLOCK_FC, 1, Version(version, 40 * static_cast<int>(changes % 3))); break;
        case 1: ASSERT_EQ(r.h.store.RemoveBlock(BLOCK_FC, 4), 0); break;
        case 2: ASSERT_EQ(r.h.store.CompressMemory(true), 0); break;
        case 3: r.Code(BLOCK_FC, 4, Version(4, 50)); break;
        }
        version = version == 255 ? 2 : static_cast<uint8_t>(version + 1);
    }
    while (ob1.Cycles() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ob1.Stop();

    EXPECT_EQ(changes, 400u);
    EXPECT_GE(ob1.Cycles(), 20u);
    EXPECT_EQ(check.checks.load(), 32u * ob1.Cycles());
    EXPECT_EQ(check.differing.load(), 0u);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
    EXPECT_EQ(r.h.store.CheckInvariants(), "");
}

}  // namespace
}  // namespace vanrix::testing
