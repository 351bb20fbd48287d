// OB1 and OB35 on real task threads, real time and one execution token: a
// due OB35 runs at OB1's next instruction boundary and never beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "runtime/base/globals.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob_task.h"
#include "testing/eventually.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;

// What both OBs' test instruction sees, from two threads.
struct Watch {
    std::atomic<int> ob1Inside{0};     // OB1 between its first and last instruction
    std::atomic<int> ob1Executing{0};  // inside one of OB1's instructions
    std::atomic<int> ob35Executing{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> interruptions{0};  // OB35 runs that came between two OB1 instructions
    std::atomic<int> ob35Runs{0};
};
Watch& TheWatch() {
    static Watch w;
    return w;
}

constexpr uint32_t kOb1Instructions = 3000;

void WatchInstruction(CpuContext& cpu) {
    cpu.ip += 1;
    Watch& w = TheWatch();
    if (cpu.Owner().GetObNumber() == 1) {
        w.ob1Executing.fetch_add(1);
        if (w.ob35Executing.load() != 0) w.overlaps.fetch_add(1);
        if (cpu.ip == 1) w.ob1Inside.store(1);
        if (cpu.ip == kOb1Instructions) w.ob1Inside.store(0);
        // A few microseconds each, so that one OB1 outlasts OB35's period.
        const auto until = std::chrono::steady_clock::now() + 5us;
        while (std::chrono::steady_clock::now() < until) {
        }
        w.ob1Executing.fetch_sub(1);
        return;
    }
    w.ob35Executing.fetch_add(1);
    if (w.ob1Executing.load() != 0) w.overlaps.fetch_add(1);
    if (w.ob1Inside.load() != 0) w.interruptions.fetch_add(1);
    w.ob35Runs.fetch_add(1);
    w.ob35Executing.fetch_sub(1);
}

using testing::Eventually;

class PeriodHost : public CycleHost {
public:
    std::shared_ptr<const StationConfig> Parameters() override {
        StationConfig c = StationConfig::Defaults(2);
        c.cyclic[5].ZYK = 10;
        return std::make_shared<const StationConfig>(c);
    }
    void SetCyclicPeriod(int ob, uint32_t ms) override {
        if (ObTask* t = ob == 35 ? ob35.load() : nullptr) {
            t->SetPeriod(ms);
            t->Context()->TaskEvent().Set();
        }
    }
    std::atomic<ObTask*> ob35{nullptr};
};

TEST(CyclicInterruptToken, Ob35InterruptsALongOb1AtInstructionBoundaries) {
    const std::unique_ptr<const DispatchTable> table =
        testing::standin::StandInTable({{DispatchIndex(0xFE, 0x01), WatchInstruction}});
    testing::CpuHarness h(*table, 121);
    CpuRuntime runtime(RealTicks(), h.relay);
    testing::Mc7Encoder ob1;
    for (uint32_t i = 0; i < kOb1Instructions; ++i) ob1.raw(0xFE01);
    h.InstallCode(BLOCK_OB, 1, ob1.BE());
    h.InstallCode(BLOCK_OB, 35, testing::Mc7Encoder().raw(0xFE01).raw({0x7E36, 50}).BE(), 20);
    // A run that a loaded machine stretches past the period asks for OB 80
    // instead of stopping the CPU.
    h.InstallCode(BLOCK_OB, 80, testing::Mc7Encoder().BE());
    StoreOperatingState(h.image, STATE_RUN);

    auto host = std::make_shared<PeriodHost>();
    auto make = [&](int ob) {
        return std::make_unique<ObTask>(
            ObTaskSetup{ob, CpuSetup{runtime, h.store, h.table, h.functions}, {}, host, nullptr});
    };
    std::unique_ptr<ObTask> task35 = make(35);
    std::unique_ptr<ObTask> task1 = make(1);
    host->ob35 = task35.get();
    ASSERT_EQ(task35->Start(), 0);
    ASSERT_EQ(task1->Start(), 0);
    GetGlobals().StartEvent.Set();

    Watch& w = TheWatch();
    const auto until = std::chrono::steady_clock::now() + 60s;
    while ((w.interruptions.load() < 5 || w.ob35Runs.load() < 20) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    task1->Stop();
    task35->Stop();
    GetGlobals().StartEvent.Reset();

    EXPECT_GE(w.interruptions.load(), 5);
    EXPECT_GE(w.ob35Runs.load(), 20);
    EXPECT_EQ(w.overlaps.load(), 0);
    // Every run counted, none lost to OB1.
    EXPECT_EQ(h.MW(50), static_cast<uint16_t>(w.ob35Runs.load()));
    EXPECT_EQ(h.image.LoadStateWord(), static_cast<uint32_t>(STATE_RUN));
}

// A DIS_IRT by the token's holder reaches a cyclic OB that already passed
// its look at the disable words and waits for the token: it does not run
// once granted, and runs when the interrupt is enabled again.
TEST(CyclicInterruptToken, DisableWhileWaitingForTheTokenHoldsTheOb) {
    const std::unique_ptr<const DispatchTable> table = testing::standin::StandInTable();
    testing::CpuHarness h(*table, 121);
    CpuRuntime runtime(RealTicks(), h.relay);
    // Each run counts MW 50.
    h.InstallCode(BLOCK_OB, 35, testing::Mc7Encoder().raw({0x7E36, 50}).BE(), 20);
    StoreOperatingState(h.image, STATE_RUN);
    runtime.RunEvent().Set();  // the end of a restart, without OB1's task
    auto host = std::make_shared<PeriodHost>();
    ObTask task35(ObTaskSetup{35, CpuSetup{runtime, h.store, h.table, h.functions}, {}, host, nullptr});
    host->ob35 = &task35;

    {
        // The test thread holds the token as OB1 would while it runs.
        const TokenHold holder(runtime.Token());
        ASSERT_TRUE(holder.Held());
        ASSERT_EQ(task35.Start(), 0);
        GetGlobals().StartEvent.Set();
        // Due after its period, enabled: it waits for the token.
        ASSERT_TRUE(Eventually([&] { return runtime.Token().Waiting() == 1; }));
        // DIS_IRT MODE 2, OB_NR 35.
        h.image.Store(layout::kInterruptDisableMask, CyclicDisableBit(35));
    }
    {
        // The token went to OB35 as the holder let it go; it comes back once
        // OB35 has either run or given it up.
        const TokenHold again(runtime.Token());
        ASSERT_TRUE(again.Held());
        EXPECT_EQ(h.MW(50), 0) << "OB35 ran after the DIS_IRT";
    }
    EXPECT_EQ(task35.Interrupts()->Executions(), 0u);
    // EN_IRT: it runs.
    h.image.Store(layout::kInterruptDisableMask, 0);
    EXPECT_TRUE(Eventually([&] { return task35.Interrupts()->Executions() >= 1; }));
    task35.Stop();
    GetGlobals().StartEvent.Reset();
    EXPECT_EQ(h.MW(50), task35.Interrupts()->Executions());
}

}  // namespace
}  // namespace vanrix
