// WaitForRun while OB1's side flips the CPU between STOP and RUN as fast as
// it can: no waiter misses a RUN, and every waiter ends when the run flag
// clears.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob1_cycle.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix::testing {
namespace {

const DispatchTable& Table() {
    static const std::unique_ptr<const DispatchTable> table = standin::StandInTable();
    return *table;
}

struct Waiter {
    explicit Waiter(CpuHarness& h, int ob) : owner(ob), cpu(owner, h.Setup()) {
        EXPECT_EQ(cpu.Initialize(), 0);
    }
    TestCpuOwner owner;
    CpuContext cpu;
    std::atomic<uint64_t> returns{0};
    std::thread thread;
};

TEST(RestartConcurrencyTest, WaitForRunUnderSetAndResetStress) {
    CpuHarness h(Table());
    CpuRuntime& rt = h.runtime;
    StoreOperatingState(h.image, STATE_STOP);
    rt.RunEvent().Reset();

    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int ob : {35, 36, 90}) waiters.push_back(std::make_unique<Waiter>(h, ob));
    for (auto& w : waiters) {
        w->thread = std::thread([&rt, &w = *w] {
            while (rt.Running()) {
                WaitForRun(w.cpu);
                if (!rt.Running()) break;
                w.returns.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    for (int round = 0; round < 300; ++round) {
        // OB1 entering STOP: the state first, then the event.
        StoreOperatingState(h.image, STATE_STOP);
        rt.RunEvent().Reset();
        if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        std::vector<uint64_t> before;
        for (auto& w : waiters) before.push_back(w->returns.load());
        // The end of a restart: RUN, then the event. Every third round the
        // event comes a moment late, so waiters see RUN without it.
        StoreOperatingState(h.image, STATE_RUN);
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50));
        rt.RunEvent().Set();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (size_t i = 0; i < waiters.size(); ++i) {
            while (waiters[i]->returns.load() == before[i]) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiter " << i << " missed RUN in round " << round;
                std::this_thread::yield();
            }
        }
    }

    // In STOP, with the waiters inside WaitForRun: the run flag ends them.
    StoreOperatingState(h.image, STATE_STOP);
    rt.RunEvent().Reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    h.cpu.StopLoops();
    for (auto& w : waiters) w->thread.join();
}

}  // namespace
}  // namespace vanrix::testing
