// The OB1 cycle on its own thread while the system timer's calls
// (CycleTimeExceeded, CheckCycleLoad) and the host's state requests come
// from other threads: every request is taken, the CPU ends in a state a
// request or the watchdog explains, and everything ends with the run flag.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "runtime/tasks/task_table.h"
#include "testing/cycle_rig.h"

namespace vanrix::testing {
namespace {

TEST(CycleConcurrencyTest, TimerCallsAndStateRequestsRaceTheCycle) {
    CycleRig rig;
    std::atomic<int> ob1Runs{0};
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        ob1Runs.fetch_add(1, std::memory_order_relaxed);
        // OB1 writes its start information, as a program may.
        cpu.LocalData()[10] = 0xFF;
    });
    rig.InstallHookOb(80, {});
    rig.InstallHookOb(100, {});
    rig.harness.image.StoreStateWord(STATE_RUN);
    CpuContext& cpu = rig.harness.cpu;

    std::thread cycle([&] { rig.Run(); });
    std::atomic<bool> quit{false};
    std::thread timer([&] {
        while (!quit.load()) {
            rig.ob1.CycleTimeExceeded();
            rig.ob1.CheckCycleLoad();
            std::this_thread::sleep_for(std::chrono::microseconds(700));
        }
    });
    ImageHolder holder(rig.harness.image.Base());
    TaskTable none;
    for (int round = 0; round < 60; ++round) {
        const int32_t request = round % 3 == 0 ? STATE_STOP : round % 3 == 1 ? STATE_STARTUP_WARM : STATE_STARTUP_COLD;
        cpu.SetStopRequest();
        holder.SetOperatingState(request, &none);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // The last request is a cold restart (round 59): RUN comes, unless the
    // watchdog stopped the CPU after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (rig.State() != STATE_RUN && rig.State() != STATE_STOP) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "state " << rig.State();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    quit = true;
    timer.join();
    // The timer's stops are taken even between two cycles, so OB1 may not
    // have run in the race; with the timer quiet a restart runs it again.
    const int before = ob1Runs.load();
    cpu.SetStopRequest();
    holder.SetOperatingState(STATE_STARTUP_COLD, &none);
    const auto ran = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ob1Runs.load() == before && std::chrono::steady_clock::now() < ran)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cpu.StopLoops();
    cycle.join();

    EXPECT_GT(ob1Runs.load(), before) << "state " << rig.State();
    const std::set<uint16_t> known = {0x4300, 0x4301, 0x1380, 0x1381, 0x1382, 0x4302, 0x3501, 0x4568, 0x530D};
    for (uint16_t id : rig.EventIds()) EXPECT_TRUE(known.count(id)) << std::hex << id;
}

}  // namespace
}  // namespace vanrix::testing
