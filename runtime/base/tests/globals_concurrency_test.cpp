// The process-wide locks and events and the start wait.
#include <gtest/gtest.h>
#include <thread>

#include "runtime/base/globals.h"

namespace vanrix {
namespace {

// The first object gets a set start event and a taken DataLock, so the object built after
// ResetGlobals shows that no state carries over: every event unsignalled, every semaphore back to
// 1 of 1.
TEST(GlobalsTest, BuiltOnFirstUseAndFreshAfterReset) {
    Globals& g = GetGlobals();
    EXPECT_EQ(&GetGlobals(), &g);
    g.StartEvent.Set();
    ASSERT_TRUE(g.DataLock.TryWait());
    ResetGlobals();
    Globals& fresh = GetGlobals();
    EXPECT_FALSE(fresh.StartEvent.IsSet());
    for (Semaphore* lock : {&fresh.DirectoryLock, &fresh.TickLock, &fresh.DataLock, &fresh.RegistryLock,
                            &fresh.StatusLock, &fresh.ClockLock, &fresh.IoLock}) {
        EXPECT_EQ(lock->Count(), 1);
        EXPECT_EQ(lock->Maximum(), 1);
    }
    for (Event* e : {&fresh.CycleEndEvent, &fresh.ReadPointEvent, &fresh.WritePointEvent, &fresh.BlockReadEvent,
                     &fresh.BlockWriteEvent})
        EXPECT_FALSE(e->IsSet());
    // Leaves no globals behind, so the next test builds its own.
    ResetGlobals();
}

TEST(GlobalsTest, StartWaitReturnsOnStartOrOnStop) {
    struct Case {
        bool start;  // true: the start event is set; false: the owner stops
        bool result;
    };
    // Each case resets at its end, so the second one starts with an unsignalled start event.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        std::atomic<bool> stop{false};
        std::atomic<int> result{-1};
        std::thread waiter([&] { result = WaitForStart(stop) ? 1 : 0; });
        // The signal may come before or after the waiter blocks; both orders must give the same
        // result.
        if (c.start) {
            GetGlobals().StartEvent.Set();
        } else {
            stop = true;
            WakeStartWaiters();
        }
        waiter.join();
        EXPECT_EQ(result.load(), c.result ? 1 : 0);
        ResetGlobals();
    }
}

// stop is already true, so WaitForStart must return false even though StartEvent is set.
TEST(GlobalsTest, StopWinsOverAStartThatCameTooLate) {
    std::atomic<bool> stop{true};
    GetGlobals().StartEvent.Set();
    EXPECT_FALSE(WaitForStart(stop));
    ResetGlobals();
}

}  // namespace
}  // namespace vanrix
