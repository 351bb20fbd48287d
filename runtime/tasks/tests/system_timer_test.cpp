// The system timer: S7 timers, clock memory, the cycle watchdog and the
// grid of its passes, on a heap image and manual ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "runtime/base/mailbox.h"
#include "runtime/image/image_holder.h"
#include "runtime/image/timer_interface.h"
#include "runtime/tasks/ob1_cycle.h"
#include "runtime/tasks/system_timer.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/dispatch_workload.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::ImageBuffer;

// Stands in for OB1's side of the watchdog. It counts expiries and load checks. Its `stops` answer
// decides what an expiry does: the WatchdogExpiry cases show true leaving the watchdog off with
// reload 500, and false re-arming it.
class FakeOb1 : public CycleWatchdogClient {
public:
    bool CycleTimeExceeded() override {
        ++expiries;
        return stops;
    }
    void CheckCycleLoad() override { ++loadChecks; }
    bool stops = false;
    int expiries = 0;
    int loadChecks = 0;
};

// Members are built in declaration order, so `timer` must stay last. Setup() reads buffer, ticks,
// watchdog and the flags, and they must already exist when timer's initializer runs.
struct TimerRig {
    // The default -1 selects no byte, which the ClockMemoryByte cases show leaves bit memory
    // untouched.
    explicit TimerRig(int32_t tm = -1) : clockMemoryByte(tm) {}
    SystemTimerSetup Setup() {
        // The lambdas capture `this`, so a test can change clockMemoryByte, withOb1 or tasksHeld
        // after construction and the timer sees the new value at its next pass. The last two
        // members are left default.
        return {buffer.image(),
                ticks,
                watchdog,
                [this] { return clockMemoryByte; },
                [this]() -> CycleWatchdogClient* { return withOb1 ? &ob1 : nullptr; },
                [this] { return tasksHeld; },
                {},
                {}};
    }
    uint8_t M(uint32_t byte) const { return buffer.image().Area(ImageArea::BitMemory, byte, 1)[0]; }

    ImageBuffer buffer;
    ManualTickSource ticks{0};
    CycleWatchdog watchdog{ticks};
    int32_t clockMemoryByte;
    FakeOb1 ob1;
    bool withOb1 = true;
    bool tasksHeld = false;
    SystemTimer timer{Setup()};
};

TEST(SystemTimer, UpdateTimersCountsDownAndStopsAtZero) {
    struct Case {
        const char* what;
        uint16_t word;
        uint32_t counter;
        uint32_t elapsed;
        uint16_t wordAfter;
        uint32_t counterAfter;
    };
    // Bit 15 runs the timer, bits 12-13 pick the base, and the low bits hold the remaining time in
    // base units, rounded up. In the first case base 1 counts 100 ms, 250 - 10 = 240, and 240 /
    // 100 rounds up to 3, so the word becomes 0x9003. Base 0 counts 10 ms (990 gives 99 = 0x63)
    // and base 3 counts 10 s (599990 gives 60 = 0x3C). At 0, even after a longer pass, bit 15 and
    // the value clear and the other bits stay.
    const Case cases[] = {
        {"base 1, 250 ms: 240 / 100 rounded up", 0x9000, 250, 10, 0x9003, 240},
        {"counter 5: stopped, base kept", 0xA007, 5, 10, 0x2000, 0},
        {"not running: untouched", 0x1005, 300, 10, 0x1005, 300},
        {"base 0", 0x8000, 1000, 10, 0x8063, 990},
        {"base 3, rounded up", 0xB000, 600000, 10, 0xB03C, 599990},
        {"bits 10, 11 and 14 stay", 0xCC00, 100, 10, 0xCC09, 90},
        {"a late pass of 30 ms", 0x8000, 25, 30, 0x0000, 0},
        {"exactly the elapsed time: stopped", 0x8005, 10, 10, 0x0000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerRig rig;
        const TimerInterface timers(rig.buffer.image());
        // 2047 is the highest timer number the interface accepts; the next test shows 2048
        // refused.
        timers.Store(2047, c.word, c.counter);
        rig.timer.UpdateTimers(c.elapsed);
        EXPECT_EQ(timers.LoadWord(2047), c.wordAfter);
        EXPECT_EQ(timers.LoadCounter(2047), c.counterAfter);
        // Stored big-endian and little-endian.
        const std::span<uint8_t> w = rig.buffer.image().Area(ImageArea::TimerWords, 2 * 2047, 2);
        // Each timer word takes two bytes at offset 2 * number in TimerWords, high byte first.
        EXPECT_EQ(w[0] << 8 | w[1], c.wordAfter);
    }
}

TEST(SystemTimer, TimerInterfaceRefusesNumbersOutsideTheTimers) {
    ImageBuffer buffer;
    const TimerInterface timers(buffer.image());
    // One past the last timer: Store and Modify report false, Modify never runs its callback, and
    // loads read 0.
    EXPECT_FALSE(timers.Store(2048, 0x8000, 5));
    EXPECT_FALSE(timers.Modify(2048, [](uint16_t&, uint32_t&) { ADD_FAILURE() << "ran"; }));
    EXPECT_EQ(timers.LoadWord(2048), 0);
    EXPECT_EQ(timers.LoadCounter(4096), 0u);
    EXPECT_EQ(TimerInterface(MemoryImage()).LoadWord(0), 0);
}

TEST(SystemTimer, ClockMemoryByte) {
    struct Case {
        int32_t tm;
        uint32_t passes;  // of 10 ms
        uint32_t byte;    // where to look
        uint8_t expected;
    };
    // The expected bytes agree with bit k being a square wave that starts at 0 and toggles every
    // 50, 100, 200, 250, 400, 500, 800 and 1000 ms for k = 0..7. At 250 ms, bits 0, 2 and 3 have
    // toggled an odd number of times, giving 0x0D. At 1000 ms, bits 2, 6 and 7 have, giving 0xC4.
    const Case cases[] = {
        {100, 5, 100, 0x01},  {100, 10, 100, 0x02}, {100, 25, 100, 0x0D}, {100, 100, 100, 0xC4},
        {16383, 100, 16383, 0xC4},  // the last byte of bit memory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        TimerRig rig(c.tm);
        for (uint32_t i = 0; i < c.passes; ++i) rig.timer.UpdateClockMemory(10);
        EXPECT_EQ(rig.M(c.byte), c.expected);
    }
    // -1, one past the last byte and INT32_MIN all select no byte, and after 2.5 s every
    // bit-memory byte is still 0.
    for (int32_t tm : {-1, 16384, int32_t{-2147483647 - 1}}) {
        SCOPED_TRACE(tm);
        TimerRig rig(tm);
        for (int i = 0; i < 250; ++i) rig.timer.UpdateClockMemory(10);
        const std::span<uint8_t> m = rig.buffer.image().Area(ImageArea::BitMemory);
        EXPECT_EQ(std::count(m.begin(), m.end(), 0), static_cast<std::ptrdiff_t>(m.size()));
    }
}

TEST(SystemTimer, LatePassesKeepTheClockMemoryPhase) {
    TimerRig onTime(100), late(100);
    for (int i = 0; i < 100; ++i) onTime.timer.UpdateClockMemory(10);
    // 33 passes of 30 ms plus one of 10 make the same 1000 ms as 100 passes of 10, so the byte
    // follows elapsed time, not the count of passes.
    for (int i = 0; i < 33; ++i) late.timer.UpdateClockMemory(30);
    late.timer.UpdateClockMemory(10);
    EXPECT_EQ(late.M(100), onTime.M(100));
    EXPECT_EQ(late.M(100), 0xC4);
}

TEST(SystemTimer, WatchdogOffAndInhibited) {
    TimerRig rig;
    // Off: no expiry and no load check.
    for (uint32_t t = 10; t <= 2000; t += 10) rig.timer.Pass(t, 10);
    EXPECT_EQ(rig.ob1.expiries, 0);
    EXPECT_EQ(rig.ob1.loadChecks, 0);

    // The inhibit bit holds the remaining time where it is.
    rig.watchdog.Rearm(100);
    rig.ticks.Advance(40);
    // With 40 of the 100 ms used, the inhibit word freezes the remaining 60 through 500 ms of
    // passes. Only the 60 ms after it is cleared count toward the expiry.
    rig.buffer.image().Store(layout::kInhibitWord, 0x01);
    for (int i = 0; i < 50; ++i) {
        rig.ticks.Advance(10);
        rig.timer.Pass(rig.ticks.NowMs(), 10);
    }
    EXPECT_EQ(rig.watchdog.Remaining(), 60);
    EXPECT_EQ(rig.ob1.expiries, 0);
    rig.buffer.image().Store(layout::kInhibitWord, 0);
    rig.ticks.Advance(60);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    EXPECT_EQ(rig.ob1.expiries, 1);
}

TEST(SystemTimer, WatchdogPausesWhileTheStoreHoldsEveryTask) {
    TimerRig rig;
    rig.watchdog.Rearm(100);
    // While every task is held, a full second of passes leaves the remaining time at 100 ms.
    rig.tasksHeld = true;
    for (int i = 0; i < 100; ++i) {
        rig.ticks.Advance(10);
        rig.timer.Pass(rig.ticks.NowMs(), 10);
    }
    EXPECT_EQ(rig.ob1.expiries, 0);
    EXPECT_EQ(rig.watchdog.Remaining(), 100);
    rig.tasksHeld = false;
    rig.watchdog.Arm();  // OB1 at its next cycle start
    // Counting restarts from this Arm, so exactly 100 ms later the pass reports one expiry.
    rig.ticks.Advance(100);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    EXPECT_EQ(rig.ob1.expiries, 1);
}

TEST(SystemTimer, WatchdogExpiry) {
    struct Case {
        const char* what;
        bool stops;
        bool armed;
        int32_t reload;
    };
    // 99 ms after Rearm(100) there is no expiry yet, and the 100th ms gives one. The client's
    // answer then sets the outcome: false re-arms with 100 ms, true turns the watchdog off with
    // reload 500.
    const Case cases[] = {
        {"the overrun went to OB80: armed again with the reload", false, true, 100},
        {"the CPU stops: off, reload 500", true, false, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerRig rig;
        rig.ob1.stops = c.stops;
        rig.watchdog.Rearm(100);
        rig.ticks.Advance(99);
        rig.timer.Pass(rig.ticks.NowMs(), 10);
        EXPECT_EQ(rig.ob1.expiries, 0);
        rig.ticks.Advance(1);
        rig.timer.Pass(rig.ticks.NowMs(), 10);
        EXPECT_EQ(rig.ob1.expiries, 1);
        EXPECT_EQ(rig.watchdog.Armed(), c.armed);
        EXPECT_EQ(rig.watchdog.Reload(), c.reload);
        if (c.armed) { EXPECT_EQ(rig.watchdog.Remaining(), 100); }
    }
}

TEST(SystemTimer, NoExpiryWithoutTheOb1Task) {
    TimerRig rig;
    rig.withOb1 = false;
    // 200 ms is well past the 50 ms reload, but with no OB1 client the watchdog is left armed.
    rig.watchdog.Rearm(50);
    rig.ticks.Advance(200);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    EXPECT_TRUE(rig.watchdog.Armed());
}

TEST(SystemTimer, AStalledTimerNeverStopsShortCycles) {
    struct Case {
        const char* what;
        uint32_t lastArm;  // tick of the cycle's last arming
        int expiries;
    };
    // The single pass after a 1000 ms stall measures from the last Arm, not the pass's 1000 ms.
    // 1000 - 990 = 10 and 1000 - 901 = 99 stay under the 100 ms reload, while 1000 - 900 = 100
    // reaches it.
    const Case cases[] = {
        {"cycles of 20 ms armed it at 990", 990, 0},
        {"armed at 900, 100 ms before", 900, 1},
        {"armed at 901", 901, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimerRig rig;
        rig.watchdog.Rearm(100);
        // The timer thread stalls for a second while the cycle goes on.
        for (uint32_t t = 0; t <= c.lastArm; t += 1) {
            rig.ticks.Set(t);
            if (t % 20 == 0 || t == c.lastArm) rig.watchdog.Arm();
        }
        rig.ticks.Set(1000);
        rig.timer.Pass(1000, 1000);
        EXPECT_EQ(rig.ob1.expiries, c.expiries);
    }
}

TEST(SystemTimer, CycleLoadCheckEveryTenMilliseconds) {
    TimerRig rig;
    rig.watchdog.Rearm(100);
    std::vector<int> checks;
    for (uint32_t ms = 5; ms <= 50; ms += 5) {
        rig.ticks.Set(ms);
        rig.timer.Pass(ms, 5);
        checks.push_back(rig.ob1.loadChecks);
    }
    // More than 10 ms fell since the last check at 15, 30 and 45 ms.
    EXPECT_EQ(checks, (std::vector<int>{0, 0, 1, 1, 1, 2, 2, 2, 3, 3}));
    // 55 is 10 ms past the last check at 45.
    EXPECT_EQ(rig.watchdog.LastCheck(), 55);
}

TEST(SystemTimer, ReloadAfterAWatchdogStopGivesWayToWd) {
    TimerRig rig;
    rig.ob1.stops = true;
    rig.watchdog.Rearm(200);
    rig.ticks.Advance(200);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    ASSERT_FALSE(rig.watchdog.Armed());
    // kReloadAfterStop is the 500 seen in WatchdogExpiry.
    ASSERT_EQ(rig.watchdog.Reload(), CycleWatchdog::kReloadAfterStop);
    // A restart arms with WD again, and the next overrun is measured by it.
    rig.watchdog.Rearm(200);
    rig.ticks.Advance(199);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    // Still 1, the count from the stop: 199 ms under the new 200 ms is not an expiry, so Rearm
    // replaced the 500.
    EXPECT_EQ(rig.ob1.expiries, 1);
    rig.ticks.Advance(1);
    rig.timer.Pass(rig.ticks.NowMs(), 10);
    EXPECT_EQ(rig.ob1.expiries, 2);
}

// Ticks whose sleeps wake up to 35 ms late; the timer stops itself after
// `limit` sleeps.
class LateTicks final : public TickSource {
public:
    uint32_t NowMs() override { return now; }
    // Advances time by the requested sleep plus 0 to 35 ms from a fixed-seed generator, so every
    // run repeats. On the limit-th sleep it asks the timer to stop, which ends TickLoop.
    void SleepMs(uint32_t ms) override {
        const uint32_t late = dist(rng);
        maxLate = std::max(maxLate, late);
        now += ms + late;
        if (++sleeps == limit && timer != nullptr) timer->RequestStop();
    }
    uint32_t now = 123456;
    std::mt19937 rng{7};
    std::uniform_int_distribution<uint32_t> dist{0, 35};
    uint32_t maxLate = 0;
    int sleeps = 0;
    int limit = 10000;
    SystemTimer* timer = nullptr;
};

TEST(SystemTimer, NoDriftOverTenThousandLateWakes) {
    ImageBuffer buffer;
    LateTicks ticks;
    CycleWatchdog watchdog(ticks);
    SystemTimer timer({buffer.image(), ticks, watchdog, [] { return 100; }, {}, {}, {}, {}});
    ticks.timer = &timer;
    const TimerInterface timers(buffer.image());
    const uint32_t start = ticks.now;
    constexpr uint32_t kCounter = 5'000'000;
    // Running, base 3, with a large counter, so the drop in its counter is the time the timers
    // were given.
    timers.Store(0, 0xB000, kCounter);

    EXPECT_EQ(timer.TickLoop(), MSG_STOP);

    // Every millisecond of the grid counted once: the timers saw what the
    // ticks saw, to less than one period plus one late wake.
    const uint32_t counted = kCounter - timers.LoadCounter(0);
    const uint32_t passed = ticks.now - start;
    // Only whole 10 ms periods are counted. The count is never more than the ticks plus one
    // period, and never short by more than one period plus the worst late wake.
    EXPECT_EQ(counted % 10, 0u);
    EXPECT_LE(counted, passed + 10);
    EXPECT_GE(counted + 10 + ticks.maxLate, passed);
    EXPECT_GT(passed, 10000u * 10);
    // The clock memory's slowest bit agrees with the grid.
    EXPECT_EQ((buffer.image().Area(ImageArea::BitMemory, 100, 1)[0] >> 7) & 1, (counted / 1000) % 2);
}

// --- The watchdog against OB1's context ------------------------------------------------

class Ob80Host : public CycleHost {
public:
    void PulseOb80() override { ++ob80Pulses; }
    int ob80Pulses = 0;
};

class Ob1Context : public CycleWatchdogClient {
public:
    // Forwards both watchdog calls to a real Ob1Cycle held by reference, so the cycle must outlive
    // this object.
    explicit Ob1Context(Ob1Cycle& cycle) : cycle_(cycle) {}
    bool CycleTimeExceeded() override { return cycle_.CycleTimeExceeded(); }
    void CheckCycleLoad() override { cycle_.CheckCycleLoad(); }

private:
    Ob1Cycle& cycle_;
};

TEST(SystemTimer, ExpiryOnOb1sContextWithAndWithoutOb80) {
    struct Case {
        const char* what;
        bool ob80;
        int pulses;          // OB80's task event
        bool stoppedAtFirst;  // the first expiry stops the CPU
    };
    const Case cases[] = {
        {"OB80 loaded: its event, then a stop at the second expiry", true, 1, false},
        {"no OB80: the first expiry stops the CPU", false, 0, true},
    };
    // Built once and shared by both cases' harnesses.
    const auto table = testing::WorkloadTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::CpuHarness h(*table);
        Ob80Host host;
        Ob1Cycle cycle(h.cpu, &host);
        h.image.StoreStateWord(STATE_RUN);
        if (c.ob80) h.InstallCode(BLOCK_OB, 80, testing::Mc7Encoder().BE());
        Ob1Context ob1(cycle);
        CycleWatchdog watchdog(h.ticks);
        SystemTimer timer({h.image, h.ticks, watchdog, [] { return -1; }, [&]() -> CycleWatchdogClient* { return &ob1; },
                           {}, {}, {}});
        watchdog.Rearm(100);
        h.ticks.Advance(100);
        timer.Pass(h.ticks.NowMs(), 10);
        // With OB80 the first expiry raises its event once and the watchdog stays armed. Without
        // it the cycle sets RUN_STOP_REQUEST and the watchdog goes off.
        EXPECT_EQ(host.ob80Pulses, c.pulses);
        EXPECT_EQ(watchdog.Armed(), !c.stoppedAtFirst);
        EXPECT_EQ((h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.stoppedAtFirst);
        if (c.stoppedAtFirst) continue;
        // The second expiry of the same cycle stops the CPU even with OB80.
        h.ticks.Advance(100);
        timer.Pass(h.ticks.NowMs(), 10);
        // No second OB80 event: the second expiry stops the CPU, turns the watchdog off with
        // kReloadAfterStop and sets kFaultCycleTime.
        EXPECT_EQ(host.ob80Pulses, 1);
        EXPECT_FALSE(watchdog.Armed());
        EXPECT_EQ(watchdog.Reload(), CycleWatchdog::kReloadAfterStop);
        EXPECT_NE(h.cpu.FaultFlags() & kFaultCycleTime, 0u);
    }
}

}  // namespace
}  // namespace vanrix
