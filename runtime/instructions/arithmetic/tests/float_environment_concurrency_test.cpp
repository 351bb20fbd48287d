// An OB task thread computes REALs in the default floating-point
// environment even when the thread that created it flushes denormals: *R
// of 1.0E-30 and 1.0E-10 stores the denormal, and >R of it against 0.0
// gives RLO 1. The same program on the flushing thread shows that the
// setting would change both.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/sync.h"
#include "runtime/base/globals.h"
#include "runtime/instructions/installers.h"
#include "runtime/tasks/ob_task.h"
#include "testing/cpu_harness.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace vanrix::testing {
namespace {

#if defined(__x86_64__) || defined(__i386__)

constexpr unsigned kFlushBits = 0x8040;  // flush-to-zero, denormals-are-zero

// Sets both bits on this thread for its lifetime.
class FlushingThread {
public:
    FlushingThread() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushBits); }
    ~FlushingThread() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

// OB 1: MD 0 := 1.0E-30 * 1.0E-10, MW 4 := the status word after it;
// MW 6 := the status word after >R of MD 0 against 0.0.
Mc7Encoder DenormalProgram() {
    using Cmp = Mc7Encoder::Cmp;
    Mc7Encoder ob1;
    ob1.L_REAL(1.0e-30f).L_REAL(1.0e-10f).MUL_R().T(mc7::MD(0)).L_STW().T(mc7::MW(4));
    ob1.L(mc7::MD(0)).L_REAL(0.0f).CMP_R(Cmp::GT).L_STW().T(mc7::MW(6)).BE();
    return ob1;
}

struct Outcome {
    uint32_t product;
    uint16_t statusAfterProduct;
    uint16_t statusAfterCompare;
};

Outcome Read(CpuHarness& h) {
    return {uint32_t{h.MW(0)} << 16 | h.MW(2), h.MW(4), h.MW(6)};
}

// L STW: bit 0 /FC, 1 RLO, 2 STA, 3 OR, 4 OS, 5 OV, 6 CC0, 7 CC1, 8 BR.
constexpr uint16_t kTinyStatus = 0x0034;    // CC 0 0, OV, OS; STA as the OB starts
constexpr uint16_t kGreaterStatus = 0x0097; // /FC RLO STA OS CC1

TEST(FloatEnvironment, AnObTaskIgnoresItsCreatorsDenormalFlushing) {
    // The OB task's context takes OB 1; the harness's own takes OB 121.
    CpuHarness h(ProductionDispatchTable(), 121);
    h.InstallCode(BLOCK_OB, 1, DenormalProgram());

    FlushingThread flushing;
    unsigned inherited = 0;
    std::thread([&] { inherited = _mm_getcsr(); }).join();
    ASSERT_EQ(inherited & kFlushBits, kFlushBits) << "threads inherit the creator's settings";

    unsigned taskCsr = kFlushBits;
    Event done(true, false);
    std::unique_ptr<ObTask> task;
    ObTaskHooks hooks;
    // OB 1's task calls this on its own thread before its first cycle.
    hooks.loadPlugins = [&] {
        taskCsr = _mm_getcsr();
        CpuContext& cpu = *task->Context();
        cpu.ResetRegisters();
        cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1));
        h.runtime.ClearRunFlag();
        done.Set();
    };
    task = std::make_unique<ObTask>(ObTaskSetup{1, CpuSetup{h.runtime, h.store, h.table, h.functions}, hooks, nullptr});
    ASSERT_EQ(task->Start(), 0);
    GetGlobals().StartEvent.Set();
    ASSERT_TRUE(done.Wait(10000));
    task->Stop();
    GetGlobals().StartEvent.Reset();

    EXPECT_EQ(taskCsr & kFlushBits, 0u);
    const Outcome o = Read(h);
    EXPECT_EQ(o.product, 0x000116C2u);
    EXPECT_EQ(o.statusAfterProduct, kTinyStatus);
    EXPECT_EQ(o.statusAfterCompare, kGreaterStatus);
}

TEST(FloatEnvironment, OnTheFlushingThreadTheSameProgramLosesTheDenormal) {
    CpuHarness h(ProductionDispatchTable(), 1);
    h.InstallCode(BLOCK_OB, 1, DenormalProgram());
    {
        FlushingThread flushing;
        h.RunOb(1);
    }
    const Outcome o = Read(h);
    // The status still comes from the double-precision product.
    EXPECT_EQ(o.product, 0u);
    EXPECT_EQ(o.statusAfterProduct, kTinyStatus);
    EXPECT_EQ(o.statusAfterCompare, 0x0011u);  // equal: /FC and OS only
}

#endif

}  // namespace
}  // namespace vanrix::testing
