// A called FC that the block store changes between two calls of it: a new
// download, placed elsewhere or shorter, a deletion, a deletion of another
// block with a compression that moves it. Every later call runs the block
// as it now is (or finds it not loaded), never the code at the place it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

constexpr uint32_t kMaskFcNotLoaded = 1u << 28;

// L MW w; INC 1; T MW w; `padding` NOPs; BE.
Mc7Encoder Counting(uint32_t w, int padding) {
    Mc7Encoder code;
    code.L(MW(w)).INC(1).T(MW(w));
    for (int i = 0; i < padding; ++i) code.NOP0();
    return code.BE();
}

TEST(CalledBlockChanges, EveryCallAfterAChangeRunsTheBlockAsItNowIs) {
    struct Case {
        const char* name;
        std::function<void(FlowRig&)> change;
        uint16_t mw10, mw12;
        uint32_t maskedErrors;  // programming-error register
    };
    const Case cases[] = {
        {"a longer download, placed elsewhere", [](FlowRig& r) { r.Code(BLOCK_FC, 1, Counting(12, 40)); }, 1, 1, 0},
        {"a shorter download", [](FlowRig& r) { r.Code(BLOCK_FC, 1, Counting(12, 0)); }, 1, 1, 0},
        {"a deletion", [](FlowRig& r) { ASSERT_EQ(r.h.store.RemoveBlock(BLOCK_FC, 1), 0); }, 1, 0,
         kMaskFcNotLoaded},
        {"a deletion and compression that move the block down",
         [](FlowRig& r) {
             const EntryRef fc1 = r.h.store.LookupBlock(BLOCK_FC, 1);
             const std::span<const uint8_t> old = r.h.image.Block(fc1)->bytes;
             ASSERT_EQ(r.h.store.RemoveBlock(BLOCK_FC, 2), 0);
             ASSERT_EQ(r.h.store.CompressMemory(true), 0);
             const std::span<const uint8_t> now = r.h.image.Block(fc1)->bytes;
             ASSERT_LE(now.data() + now.size(), old.data()) << "FC 1 moved below its old place";
             // The old place is free now: what lies there is no longer FC 1.
             std::span<uint8_t> left = r.h.image.Bytes(static_cast<uint32_t>(old.data() - r.h.image.Base()),
                                                       static_cast<uint32_t>(old.size()));
             std::fill(left.begin(), left.end(), uint8_t{0});
         },
         2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig r;
        r.Code(BLOCK_FC, 2, Counting(14, 200));
        r.Code(BLOCK_FC, 1, Counting(10, 20));
        Probe change;
        change.action = [&](CpuContext&) { c.change(r); };
        r.Sfc(1, change);
        r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).UC_SFC(1).UC_FC(1).BE());
        r.cpu.progErrorMask = kMaskFcNotLoaded;
        r.h.RunOb(1);
        EXPECT_EQ(change.Calls(), 1u);
        EXPECT_EQ(r.h.MW(10), c.mw10);
        EXPECT_EQ(r.h.MW(12), c.mw12);
        EXPECT_EQ(r.h.MW(14), 0);
        EXPECT_EQ(r.cpu.progErrorRegister, c.maskedErrors);
        EXPECT_EQ(r.h.store.CheckInvariants(), "");
        EXPECT_FALSE(r.Stopped());
    }
}

}  // namespace
}  // namespace vanrix::testing
