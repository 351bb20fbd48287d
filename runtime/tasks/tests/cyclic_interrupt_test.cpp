// Cyclic interrupts, OB90 and OB80 on a loop thread of their own over a
// blocking manual tick source: the test moves time and watches what ran
// when, what the diagnostic buffer got and what was dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

#include "runtime/image/image_holder.h"
#include "runtime/tasks/cyclic_interrupts.h"
#include "runtime/tasks/ob_task.h"
#include "testing/eventually.h"
#include "testing/cycle_rig.h"

namespace vanrix {
namespace {

using namespace std::chrono_literals;
using testing::CycleRig;
using testing::Mc7Encoder;

using testing::Eventually;

// One interrupt task's context beside the rig's OB1 context, on a runtime
// of its own whose ticks move only when the test says so. Its CycleEndEvent
// is OB1's, so the OB1 cycle's end releases a disabled interrupt.
class LoopRig {
public:
    explicit LoopRig(int ob, TickSource* realTicks = nullptr)
        : obNumber(ob),
          runtime(realTicks != nullptr ? *realTicks : ticks, rig.harness.relay, &rig.harness.runtime.CycleEndEvent()),
          owner(ob),
          cpu(owner, CpuSetup{runtime, rig.harness.store, rig.harness.table, rig.harness.functions}),
          loop(cpu, &rig.host, period, LogicalPriority(ob)) {
        if (cpu.Initialize() != 0) throw std::runtime_error("context");
        StoreOperatingState(rig.harness.image, STATE_RUN);
        runtime.RunEvent().Set();
    }
    ~LoopRig() { Stop(); }

    // The OB counts MW 50 and records its start tick (and runs `also`).
    void InstallCountingOb(std::function<void(CpuContext&)> also = {}) {
        rig.InstallHookOb(static_cast<uint16_t>(obNumber), [this, also](CpuContext& c) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                starts_.push_back(ticks.NowMs());
                infos_.push_back(testing::StartInfo(c));
            }
            if (also) also(c);
        });
    }
    void Start(bool periodic = true) {
        thread = std::thread([this, periodic] {
            if (obNumber == 80)
                loop.ExecuteOb80(80);
            else
                loop.CyclicInterruptLoop(obNumber, periodic);
        });
    }
    void Stop() {
        if (!thread.joinable()) return;
        cpu.StopLoops();
        ticks.ReleaseSleepers();
        thread.join();
    }
    // The loop sleeps towards its next deadline (or the OB's ran `n` times).
    // A sleep the last Advance ended does not count, though its thread may
    // not have woken yet: an Advance meant for the next sleep would be lost.
    bool Sleeping() { return Eventually([&] { return ticks.WaitingSleepers() == 1; }); }
    bool Ran(size_t n) {
        return Eventually([&] { return Starts().size() >= n; });
    }
    std::vector<uint32_t> Starts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    std::vector<std::vector<uint8_t>> Infos() {
        std::lock_guard<std::mutex> lock(mutex_);
        return infos_;
    }
    void SetZyk(int32_t zyk) {
        StationConfig c = StationConfig::Defaults(2);
        c.cyclic[static_cast<size_t>(obNumber - 30)].ZYK = zyk;
        rig.host.SetConfig(c);
    }

    const int obNumber;
    CycleRig rig;
    ManualTickSource ticks{0, ManualTickSource::Mode::kBlocking};
    CpuRuntime runtime;
    testing::TestCpuOwner owner;
    CpuContext cpu;
    std::atomic<uint32_t> period{0};
    InterruptLoop loop;
    std::thread thread;

private:
    std::mutex mutex_;
    std::vector<uint32_t> starts_;
    std::vector<std::vector<uint8_t>> infos_;
};

TEST(CyclicInterrupt, ZykBecomesThePeriodOnAbsoluteDeadlines) {
    struct Case {
        int32_t zyk;
        uint32_t period;
    };
    // ZYK 1 and 2 run every 2 ms; above 60,000 every 60,000.
    const Case cases[] = {{1, 2}, {2, 2}, {100, 100}, {70000, 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zyk);
        LoopRig r(35);
        r.SetZyk(c.zyk);
        r.InstallCountingOb();
        r.Start();
        for (uint32_t k = 1; k <= 3; ++k) {
            ASSERT_TRUE(r.Sleeping());
            // Late by 1 ms each time: the next deadline keeps the grid.
            r.ticks.Advance(c.period + (k == 1 ? 1 : 0));
            ASSERT_TRUE(r.Ran(k));
        }
        EXPECT_EQ(r.Starts(), (std::vector<uint32_t>{c.period + 1, 2 * c.period + 1, 3 * c.period + 1}));
        EXPECT_EQ(r.period.load(), c.period);
        EXPECT_EQ(r.loop.DroppedPeriods(), 0u);
    }
}

TEST(CyclicInterrupt, StartInformation) {
    LoopRig r(35);
    r.SetZyk(100);
    r.cpu.LocalStack()[0] = 0xAA;
    r.InstallCountingOb();
    r.Start();
    ASSERT_TRUE(r.Sleeping());
    r.ticks.Advance(100);
    ASSERT_TRUE(r.Ran(1));
    const std::vector<uint8_t> info = r.Infos()[0];
    // Byte 0 is not written; OB35's priority -8; period 100 in bytes 10-11;
    // the pinned date and time in 12-19.
    EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 4), (std::vector<uint8_t>{0xAA, 0x00, 0xF8, 0x23}));
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 10, info.begin() + 20),
              (std::vector<uint8_t>{0x00, 0x64, 0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96}));
}

TEST(CyclicInterrupt, ZykZeroWaitsUntilTheRestartSetsAPeriod) {
    for (int32_t zyk : {0, -5}) {
        SCOPED_TRACE(zyk);
        LoopRig r(35);
        r.SetZyk(zyk);
        r.InstallCountingOb();
        r.Start();
        ASSERT_TRUE(Eventually([&] { return r.cpu.TaskEvent().Waiters() == 1; }));
        r.ticks.Advance(10000);
        EXPECT_TRUE(r.Starts().empty());
        // What RuntimeCycleHost::SetCyclicPeriod does: the first run one period on.
        r.period.store(50);
        r.cpu.TaskEvent().Set();
        ASSERT_TRUE(r.Sleeping());
        r.ticks.Advance(50);
        ASSERT_TRUE(r.Ran(1));
        EXPECT_EQ(r.Starts(), std::vector<uint32_t>{10050});
    }
}

TEST(CyclicInterrupt, OverrunWithAndWithoutOb80) {
    struct Case {
        bool ob80;
        std::vector<uint16_t> events;
        std::vector<uint8_t> overrun;  // bytes 0-11 of 16#3502
        int32_t state;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {true,
         {0x3502},
         {0x35, 0x02, 0x13, 0x50, 0xC3, 0x58, 0x00, 0x00, 0x11, 0x31, 0xF8, 0x23},
         STATE_RUN,
         {"PulseOb80"}},
        {false,
         {0x3502, 0x4568},
         {0x35, 0x02, 0xFE, 0x50, 0xC3, 0x58, 0x00, 0x00, 0x11, 0x31, 0xF8, 0x23},
         STATE_STOP,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ob80);
        LoopRig r(35);
        r.SetZyk(100);
        if (c.ob80) r.rig.harness.InstallCode(BLOCK_OB, 80, Mc7Encoder().BE());
        // The first execution takes 101 ms of a 100 ms period.
        std::atomic<bool> first{true};
        r.InstallCountingOb([&](CpuContext&) {
            if (first.exchange(false)) r.ticks.Advance(101);
        });
        r.rig.harness.image.Area(ImageArea::Outputs, 0, 1)[0] = 0x5A;
        const uint32_t before = r.rig.harness.DiagCount();
        r.Start();
        ASSERT_TRUE(r.Sleeping());
        r.ticks.Advance(100);
        ASSERT_TRUE(r.Ran(1));
        ASSERT_TRUE(Eventually([&] { return r.rig.harness.DiagCount() == before + c.events.size(); }))
            << ::testing::PrintToString(r.rig.EventIds()) << " before " << before;
        ASSERT_TRUE(Eventually([&] { return r.rig.State() == c.state; }) || c.state == STATE_RUN);
        r.Stop();
        std::vector<uint16_t> events;
        for (uint32_t i = before; i < r.rig.harness.DiagCount(); ++i) events.push_back(load_be16(r.rig.Entry(i).data()));
        EXPECT_EQ(events, c.events);
        const std::vector<uint8_t> overrun = r.rig.Entry(before);
        EXPECT_EQ(std::vector<uint8_t>(overrun.begin(), overrun.begin() + 12), c.overrun);
        EXPECT_EQ(r.rig.host.CallsOf("PulseOb80"), c.calls);
        EXPECT_EQ(r.rig.State(), c.state);
        EXPECT_EQ(r.rig.harness.image.Area(ImageArea::Outputs, 0, 1)[0], c.ob80 ? 0x5A : 0x00);
        if (!c.ob80) {
            // 16#4568 names OB35 (type code 8) and its BE, where it ended.
            const std::vector<uint8_t> stop = r.rig.Entry(before + 1);
            EXPECT_EQ(std::vector<uint8_t>(stop.begin(), stop.begin() + 12),
                      (std::vector<uint8_t>{0x45, 0x68, 0xFF, 0x84, 0x88, 0x70, 0xF8, 0x23, 0x00, 0x23, 0x00, 0x02}));
        }
    }
}

TEST(CyclicInterrupt, NoReplayAfterStopOrALongTaskLockHold) {
    struct Case {
        const char* what;
        bool stop;  // else the task lock is held
        uint32_t away;
        std::vector<uint32_t> starts;
        uint64_t dropped;
    };
    const Case cases[] = {
        {"an hour in STOP", true, 3600000, {100, 3600100}, 35999},
        {"5 s of the task lock held", false, 5000, {100, 5200}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRig r(35);
        r.SetZyk(100);
        r.InstallCountingOb();
        r.Start();
        ASSERT_TRUE(r.Sleeping());
        r.ticks.Advance(100);
        ASSERT_TRUE(r.Ran(1));
        ASSERT_TRUE(r.Sleeping());
        if (c.stop) {
            // The way OB1 takes the STOP: the state, then the RUN event reset.
            StoreOperatingState(r.rig.harness.image, STATE_STOP);
            r.runtime.RunEvent().Reset();
            r.ticks.Advance(c.away);
            ASSERT_TRUE(Eventually([&] { return r.runtime.RunEvent().Waiters() == 1; }));
            StoreOperatingState(r.rig.harness.image, STATE_RUN);
            r.runtime.RunEvent().Set();
        } else {
            r.cpu.TaskLock().Wait(kInfinite);
            r.ticks.Advance(100);
            ASSERT_TRUE(Eventually([&] { return r.ticks.Sleepers() == 0; }));
            std::this_thread::sleep_for(20ms);
            r.ticks.Advance(c.away);
            r.cpu.TaskLock().Release();
        }
        // One run at once, then the next a whole period later.
        ASSERT_TRUE(r.Ran(2));
        ASSERT_TRUE(r.Sleeping());
        r.ticks.Advance(99);
        ASSERT_TRUE(r.Sleeping());
        EXPECT_EQ(r.Starts(), c.starts);
        EXPECT_EQ(r.loop.DroppedPeriods(), c.dropped);
        r.ticks.Advance(1);
        ASSERT_TRUE(r.Ran(3));
        EXPECT_EQ(r.Starts().back(), c.starts.back() + 100);
    }
}

TEST(CyclicInterrupt, AnOverrunOfLessThanAPeriodRunsTheNextAtOnce) {
    LoopRig r(35);
    r.SetZyk(100);
    r.rig.harness.InstallCode(BLOCK_OB, 80, Mc7Encoder().BE());
    bool first = true;
    r.InstallCountingOb([&](CpuContext&) {
        if (std::exchange(first, false)) r.ticks.Advance(150);
    });
    r.Start();
    ASSERT_TRUE(r.Sleeping());
    r.ticks.Advance(100);
    ASSERT_TRUE(r.Ran(2));
    ASSERT_TRUE(r.Sleeping());
    // Planned 200, run at 250; then 300 on the grid.
    EXPECT_EQ(r.Starts(), (std::vector<uint32_t>{100, 250}));
    r.ticks.Advance(50);
    ASSERT_TRUE(r.Ran(3));
    EXPECT_EQ(r.Starts().back(), 300u);
    EXPECT_EQ(r.loop.DroppedPeriods(), 0u);
}

TEST(CyclicInterrupt, BackgroundObRunsBackToBackWithoutOverrun) {
    LoopRig r(90);
    r.InstallCountingOb([&](CpuContext&) { r.ticks.Advance(500); });
    const uint32_t before = r.rig.harness.DiagCount();
    r.Start(false);
    for (size_t k = 1; k <= 3; ++k) {
        ASSERT_TRUE(r.Sleeping());
        r.ticks.Advance(1);
        ASSERT_TRUE(r.Ran(k));
    }
    // 1 ms pause, then 500 ms in the OB each time.
    EXPECT_EQ(r.Starts(), (std::vector<uint32_t>{1, 502, 1003}));
    EXPECT_EQ(r.rig.harness.DiagCount(), before);
    EXPECT_EQ(r.Infos()[0][3], 90);
    EXPECT_EQ(r.Infos()[0][2], 0xF1);
}

// The disable words hold OB35 after its deadline; OB1's cycle end releases
// the mask, the inhibit bit stays until it is cleared.
TEST(CyclicInterrupt, DisableWordsHoldTheObUntilTheirClear) {
    struct Case {
        const char* what;
        layout::Word32 word;
        uint32_t bits;
        bool clearedAtCycleEnd;
    };
    const Case cases[] = {
        {"mask bit 0x01", layout::kInterruptDisableMask, 0x01, true},
        {"OB35's mask bit 0x40", layout::kInterruptDisableMask, 0x40, true},
        {"inhibit bit 0x01", layout::kInhibitWord, 0x01, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRig r(35);
        r.SetZyk(100);
        r.InstallCountingOb();
        r.Start();
        ASSERT_TRUE(r.Sleeping());
        int cycle = 0;
        bool heldInCycle = false;
        r.rig.InstallHookOb(1, [&](CpuContext&) {
            ++cycle;
            if (cycle == 1) {
                // Set inside OB1, past OB35's deadline.
                r.rig.harness.image.Store(c.word, c.bits);
                r.ticks.Advance(100);
                std::this_thread::sleep_for(100ms);
                heldInCycle = r.Starts().empty();
                return;
            }
            if (cycle == 2 && !c.clearedAtCycleEnd) {
                // Still held after a cycle end.
                std::this_thread::sleep_for(50ms);
                EXPECT_TRUE(r.Starts().empty());
                r.rig.harness.image.Store(c.word, 0);
            }
            if (r.Ran(1)) r.rig.harness.cpu.StopLoops();
        });
        r.rig.Run();
        EXPECT_TRUE(heldInCycle);
        EXPECT_EQ(r.Starts(), std::vector<uint32_t>{100});
    }
}

TEST(CyclicInterrupt, AnotherObsDisableBitDoesNotHoldIt) {
    LoopRig r(35);
    r.SetZyk(100);
    r.InstallCountingOb();
    r.rig.harness.image.Store(layout::kInterruptDisableMask, CyclicDisableBit(34) | CyclicDisableBit(36));
    r.Start();
    ASSERT_TRUE(r.Sleeping());
    r.ticks.Advance(100);
    ASSERT_TRUE(r.Ran(1));
}

TEST(CyclicInterrupt, DeletedObEndsItsRunsAndALoadedOneResumes) {
    LoopRig r(35);
    r.SetZyk(100);
    r.Start();
    // Not loaded: the task waits on the block store.
    ASSERT_TRUE(Eventually([&] { return r.rig.harness.store.ChangeEvent().Waiters() == 1; }));
    const uint64_t changes = r.rig.harness.store.Changes();
    r.InstallCountingOb();
    EXPECT_EQ(r.rig.harness.store.Changes(), changes + 1);
    ASSERT_TRUE(r.Sleeping());
    r.ticks.Advance(100);
    ASSERT_TRUE(r.Ran(1));
    ASSERT_TRUE(r.Sleeping());
    ASSERT_EQ(r.rig.harness.store.RemoveBlock(BLOCK_OB, 35), 0);
    r.ticks.Advance(100);
    ASSERT_TRUE(Eventually([&] { return r.rig.harness.store.ChangeEvent().Waiters() == 1; }));
    r.ticks.Advance(1000);
    r.InstallCountingOb();
    ASSERT_TRUE(r.Sleeping());
    r.ticks.Advance(100);
    ASSERT_TRUE(r.Ran(2));
    EXPECT_EQ(r.Starts(), (std::vector<uint32_t>{100, 1300}));
}

TEST(TimeErrorOb, RequestsAreLatchedInRunAndDroppedOutsideIt) {
    LoopRig r(80);
    std::atomic<int> runs{0};
    r.InstallCountingOb([&](CpuContext&) {
        // A request while OB80 runs is served next.
        if (runs.fetch_add(1) == 0) r.loop.RequestOb80();
    });
    // Made before the task waits: served once it does.
    r.loop.RequestOb80();
    r.Start();
    ASSERT_TRUE(r.Ran(2));
    ASSERT_TRUE(Eventually([&] { return r.cpu.TaskEvent().Waiters() == 1; }));
    EXPECT_EQ(r.Starts().size(), 2u);
    const std::vector<uint8_t> info = r.Infos()[0];
    EXPECT_EQ(std::vector<uint8_t>(info.begin(), info.begin() + 4), (std::vector<uint8_t>{0x35, 0x00, 0xFC, 0x50}));

    // In STOP: dropped, and not served after the return to RUN.
    StoreOperatingState(r.rig.harness.image, STATE_STOP);
    r.loop.RequestOb80();
    ASSERT_TRUE(Eventually([&] { return r.loop.PendingOb80Requests() == 0; }));
    StoreOperatingState(r.rig.harness.image, STATE_RUN);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(r.Starts().size(), 2u);
    r.loop.RequestOb80();
    ASSERT_TRUE(r.Ran(3));
}

TEST(TimeErrorOb, WithoutOb80ARequestRunsNothing) {
    LoopRig r(80);
    r.Start();
    r.loop.RequestOb80();
    ASSERT_TRUE(Eventually([&] { return r.loop.PendingOb80Requests() == 0; }));
    EXPECT_EQ(r.loop.Executions(), 0u);
}

// Every wait of the loops ends on the run flag, on real time.
TEST(CyclicInterrupt, ShutDownFromEachWait) {
    struct Case {
        const char* what;
        int ob;
        int32_t zyk;
        bool loaded;
        uint32_t mask;
    };
    const Case cases[] = {
        {"period 0", 35, 0, true, 0},
        {"OB not loaded", 35, 100, false, 0},
        {"the deadline", 35, 60000, true, 0},
        {"the disable mask", 35, 2, true, 0x01},
        {"OB90's pause", 90, 0, true, 0},
        {"OB80's request", 80, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopRig r(c.ob, &RealTicks());
        if (c.ob != 80 && c.ob != 90) r.SetZyk(c.zyk);
        if (c.loaded) r.InstallCountingOb();
        r.rig.harness.image.Store(layout::kInterruptDisableMask, c.mask);
        r.Start(c.ob != 90);
        std::this_thread::sleep_for(100ms);
        const auto before = std::chrono::steady_clock::now();
        r.cpu.StopLoops();
        r.thread.join();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    }
}

}  // namespace
}  // namespace vanrix
