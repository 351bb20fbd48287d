// Timers as contacts while the system timer runs them down on its own
// thread: each read is one atomic load of the timer word, so the status a
// program sees for a timer goes from 1 to 0 once and never back, and
// ThreadSanitizer finds no race between the two threads.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/image/timer_interface.h"
#include "runtime/tasks/system_timer.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

constexpr uint16_t kTimers = 32;

TEST(TimerStatusConcurrency, ContactsReadTimersTheSystemTimerRunsDown) {
    LoadTransferRig r;
    // For each timer n: A T n, L STW, T MW 2n; the RLO is bit 1 of the word.
    Mc7Encoder ob1;
    for (uint16_t n = 0; n < kTimers; ++n) ob1.A(T(static_cast<uint8_t>(n))).L_STW().T(MW(2 * n));
    r.Code(BLOCK_OB, 1, ob1.BE());
    // Running with time base 100 ms: timer n runs 1 + n seconds, up to
    // 3,200 passes, so the reads and the passes interleave.
    const TimerInterface timers(r.h.image);
    for (uint16_t n = 0; n < kTimers; ++n) {
        const uint32_t ms = 1000 + 1000u * n;
        timers.Store(n, static_cast<uint16_t>(TimerInterface::kRunning | 0x1000 | (ms / 100)), ms);
    }

    CycleWatchdog watchdog(r.h.ticks);
    SystemTimer system({r.h.image, r.h.ticks, watchdog, [] { return int32_t{-1}; }, {}, {}, {}, {}});
    std::atomic<bool> done{false};
    std::thread tick([&] {
        // One 10 ms pass after another, as fast as they go, until all stopped.
        while (!done.load()) system.UpdateTimers(SystemTimer::kPeriodMs);
    });

    std::array<bool, kTimers> stopped{};
    bool allStopped = false;
    int runs = 0;
    while (!allStopped && runs < 100000) {
        if (r.Run() != 0) {
            ADD_FAILURE() << "OB 1 failed in run " << runs;
            break;
        }
        ++runs;
        allStopped = true;
        for (uint16_t n = 0; n < kTimers; ++n) {
            const bool on = (r.h.MW(2 * n) & 0x0002) != 0;
            EXPECT_FALSE(on && stopped[n]) << "T " << n << " read 1 after it had read 0";
            stopped[n] = stopped[n] || !on;
            allStopped = allStopped && stopped[n];
        }
    }
    done.store(true);
    tick.join();
    RecordProperty("ob1_runs", runs);
    EXPECT_TRUE(allStopped);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

}  // namespace
}  // namespace vanrix::testing
