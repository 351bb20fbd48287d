// Two tasks change the interrupt disable word and the delay counter at
// once: each OB runs DIS_AIRT, DIS_IRT of its own OB, EN_IRT of it and
// EN_AIRT many times. Every change is one atomic operation, so nothing is
// lost: both words end at 0, and ThreadSanitizer finds no race.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "runtime/sysfunc/tests/sysfunc_call_rig.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::Mc7Encoder;
using testing::Ptr;

constexpr uint8_t kM = 0x83, kV = 0x87;
constexpr int kRounds = 300;

// MODE 2 in MB `mode`, the OB number in MW `ob`; RET_VALs into the OB's
// own local data.
Mc7Encoder Hammer(uint16_t mode, uint16_t ob) {
    Mc7Encoder code;
    const auto list = [](std::initializer_list<uint32_t> p) {
        Mc7Encoder::ParamList l;
        for (uint32_t x : p) l.Pointer(x);
        return l;
    };
    for (int i = 0; i < 8; ++i) {
        code.CALL_SFC(41, list({Ptr(kV, 0)}));
        code.CALL_SFC(39, list({Ptr(kM, mode), Ptr(kM, ob), Ptr(kV, 2)}));
        code.CALL_SFC(40, list({Ptr(kM, mode), Ptr(kM, ob), Ptr(kV, 4)}));
        code.CALL_SFC(42, list({Ptr(kV, 6)}));
    }
    return code.BE();
}

TEST(InterruptWords, TwoTasksChangeThemAtOnce) {
    testing::SfcCallRig rig;
    CpuHarness& h = rig.r.h;
    rig.SetM(30, {2, 0});
    h.SetMW(32, 31);
    h.SetMW(34, 36);
    const EntryRef first = h.InstallCode(BLOCK_OB, 1, Hammer(30, 32), testing::kCallerLocal);
    const EntryRef second = h.InstallCode(BLOCK_OB, 36, Hammer(30, 34), testing::kCallerLocal);
    testing::TestCpuOwner owner36(36);
    CpuContext other(owner36, h.Setup());
    ASSERT_EQ(other.Initialize(), 0);

    const auto run = [](CpuContext& cpu, EntryRef ob) {
        for (int i = 0; i < kRounds; ++i) {
            cpu.ResetRegisters();
            cpu.ExecuteOb(ob);
        }
    };
    std::thread a(run, std::ref(h.cpu), first);
    std::thread b(run, std::ref(other), second);
    a.join();
    b.join();
    EXPECT_EQ(h.image.Load(layout::kInterruptDisableMask), 0u);
    EXPECT_EQ(h.image.Load(layout::kInterruptDelayCounter), 0u);
    EXPECT_FALSE(rig.r.Stopped());
    EXPECT_EQ(other.RunFlags() & RUN_STOP_REQUEST, 0u);
}

}  // namespace
}  // namespace vanrix
