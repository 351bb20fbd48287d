// The OB1 cycle: cycle times and the minimum cycle time, the watchdog's
// calls, the cycle-load check and the power-on start-up.
#include <gtest/gtest.h>

#include "runtime/base/mailbox.h"
#include "testing/cycle_rig.h"

namespace vanrix::testing {
namespace {

// What OB1 saw when it started, per cycle.
struct Seen {
    // Tick source reading, in milliseconds, when this OB1 began. The gaps between consecutive
    // entries are the start-to-start intervals the tests compare.
    uint32_t tick;
    // OB1's start information as StartInfo copied it at that moment. StartInformationOfOb1
    // compares it byte for byte.
    std::vector<uint8_t> info;
};

// Runs OB1 for as many cycles as `ob1Ms` has entries, each taking that
// many milliseconds; returns what each cycle's OB1 saw.
std::vector<Seen> RunCycles(CycleRig& rig, const std::vector<uint32_t>& ob1Ms,
                            const std::function<void(CpuContext&, size_t)>& extra = {}) {
    std::vector<Seen> seen;
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        // k is the number of cycles already seen, taken before the push. Cycle 0 therefore uses
        // ob1Ms[0], cycle 1 uses ob1Ms[1], and so on.
        const size_t k = seen.size();
        // The tick is read before Advance, so it marks when this OB1 started, not when it ended.
        seen.push_back({rig.harness.ticks.NowMs(), StartInfo(cpu)});
        // extra runs before time advances, so it sees the image as it was at OB1's start.
        // CycleTimes reads the previous cycle's time here.
        if (extra) extra(cpu, k);
        // Advancing the fake tick source is how a cycle takes ob1Ms[k] milliseconds. No real time
        // passes.
        rig.harness.ticks.Advance(ob1Ms[k]);
        // StopLoops ends rig.Run after this OB1, so the number of cycles equals the number of
        // entries in ob1Ms.
        if (seen.size() == ob1Ms.size()) cpu.StopLoops();
    });
    // This is the state word the power-on start-up finds. PowerOn's cases show which stored states
    // lead on into the cycle and which stay stopped.
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    return seen;
}

// Default configuration with the watchdog time WD and minimum cycle time MZ overridden. CycleTimes
// checks that both reach the image as kCycleTimeMax and kCycleTimeMin.
StationConfig Config(int32_t wd, int32_t mz) {
    StationConfig c = StationConfig::Defaults(2);
    c.sdp.WD = wd;
    c.sdp.MZ = mz;
    return c;
}

TEST(CycleTest, CycleTimes) {
    struct Case {
        const char* name;
        int32_t wd, mz;
        std::vector<uint32_t> ob1Ms;
        std::vector<uint16_t> last;      // reported per cycle
        std::vector<uint32_t> intervals; // between the starts of OB1
        uint16_t longest, shortest;
    };
    // Worked cases: a 7 ms OB1 with MZ 0 gives starts 8 ms apart, and the first cycle still
    // reports 1. With MZ 50, a 5 ms OB1 waits out the minimum, so both the starts and the reports
    // are 50 apart.
    const Case cases[] = {
        {"0 ms counts as 1", 500, 0, {0, 0, 0}, {1, 1, 1}, {1, 1}, 1, 1},
        {"the first cycle counts as 1", 500, 0, {7, 7, 7}, {1, 7, 7}, {8, 8}, 7, 1},
        {"MZ 50 with a 5 ms OB1", 500, 50, {5, 5, 5}, {50, 50, 50}, {50, 50}, 50, 50},
        {"a long cycle, then the planned starts catch up", 500, 50, {5, 80, 5, 5}, {50, 80, 50, 50}, {50, 81, 6},
         80, 50},
        {"WD caps the longest", 20, 0, {5, 30, 5}, {1, 30, 5}, {6, 31}, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        rig.host.config = Config(c.wd, c.mz);
        // Collects kCycleTimeLast as read inside cycles 1 onward; the push after Run adds the
        // final cycle's value.
        std::vector<uint16_t> last;
        const std::vector<Seen> seen = RunCycles(rig, c.ob1Ms, [&](CpuContext&, size_t k) {
            // At the start of cycle k, the image holds cycle k-1's time. k == 0 is skipped because
            // no cycle has finished yet.
            if (k > 0) last.push_back(rig.harness.image.Load(layout::kCycleTimeLast));
        });
        last.push_back(rig.harness.image.Load(layout::kCycleTimeLast));
        EXPECT_EQ(last, c.last);
        std::vector<uint32_t> intervals;
        // Unsigned difference of consecutive start ticks, one entry fewer than there are cycles.
        for (size_t k = 1; k < seen.size(); ++k) intervals.push_back(seen[k].tick - seen[k - 1].tick);
        EXPECT_EQ(intervals, c.intervals);
        EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeLongest), c.longest);
        EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeShortest), c.shortest);
        // WD and MZ must reach the image unchanged, even when the longest time was capped below a
        // cycle's real length.
        EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeMax), c.wd);
        EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeMin), c.mz);
    }
}

TEST(CycleTest, StartInformationOfOb1) {
    CycleRig rig;
    rig.host.config = Config(500, 0);
    const std::vector<Seen> seen = RunCycles(rig, {4, 9, 2}, [](CpuContext& cpu, size_t) {
        // OB1 overwrites its copies of the statistics; they are never read back.
        const std::span<uint8_t> local = cpu.LocalData();
        // The fill covers bytes 8 to 11. If the runtime read OB1's copies back, the next cycle's
        // expected bytes would show 0xFF.
        std::fill(local.begin() + 8, local.begin() + 12, uint8_t{0xFF});
    });
    // Bytes 0-3, last, shortest, longest, the pinned time of the cycle start.
    const std::vector<uint8_t> stamp = {0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96};
    std::vector<std::vector<uint8_t>> expected = {
        {0x11, 0x01, 0xF2, 0x01, 0, 0, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00},
        {0x11, 0x03, 0xF2, 0x01, 0, 0, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01},
        {0x11, 0x03, 0xF2, 0x01, 0, 0, 0x00, 0x09, 0x00, 0x01, 0x00, 0x09},
    };
    // Asserted before indexing, so a short run fails here instead of reading past the end of seen.
    ASSERT_EQ(seen.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // The same stamp is appended to each expectation, so all three cycles must report an
        // identical start time despite the advancing ticks.
        expected[k].insert(expected[k].end(), stamp.begin(), stamp.end());
        EXPECT_EQ(seen[k].info, expected[k]);
    }
    EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeLongest), 9);
    EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeShortest), 1);
}

TEST(CycleTest, NoBurstOfCyclesAfterAnHourInStop) {
    CycleRig rig;
    rig.host.config = Config(500, 50);
    std::vector<uint32_t> starts;
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        starts.push_back(rig.harness.ticks.NowMs());
        rig.harness.ticks.Advance(5);
        if (starts.size() == 2) {
            // AtControlPoint runs the lambda at the control point after this OB1. The STOP is
            // requested first, and the hour and the warm restart follow from there.
            rig.RequestState(STATE_STOP);
            rig.AtControlPoint([&] {
                // A whole hour passes while the CPU is stopped. Keeping planned starts from before
                // the STOP would leave them 72000 periods of 50 ms behind.
                rig.harness.ticks.Advance(3600 * 1000);
                rig.RequestState(STATE_STARTUP_WARM);
            });
        }
        if (starts.size() == 5) cpu.StopLoops();
    });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    ASSERT_EQ(starts.size(), 5u);
    EXPECT_EQ(starts[1] - starts[0], 50u);
    // Greater, not equal: the gap holds the hour plus whatever the STOP and the warm restart took.
    EXPECT_GT(starts[2] - starts[1], 3600u * 1000);
    // Straight back to 50 ms: no cycles run back to back to make up for the hour.
    EXPECT_EQ(starts[3] - starts[2], 50u);
    EXPECT_EQ(starts[4] - starts[3], 50u);
}

TEST(CycleTest, CycleTimeExceeded) {
    struct Case {
        const char* name;
        uint32_t state;
        bool ob80;
        int32_t requestsBefore;
        bool stops;
        std::vector<uint8_t> entry;  // empty: none
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"not in RUN", 4, true, 0, false, {}, {}},
        {"OB80 runs the first overrun", 8, true, 0, false,
         {0x35, 0x01, 0x13, 0x50, 0xC3, 0x58, 0x00, 0x64, 0x03, 0x11, 0xF2, 0x01}, {"PulseOb80"}},
        {"a second overrun in the cycle stops", 8, true, 1, true,
         {0x35, 0x01, 0x13, 0x50, 0xC3, 0x58, 0x00, 0x64, 0x03, 0x11, 0xF2, 0x01}, {"StopAllTasks 16"}},
        {"without OB80", 8, false, 0, true,
         {0x35, 0x01, 0xFE, 0x50, 0xC3, 0x58, 0x00, 0x64, 0x03, 0x11, 0xF2, 0x01}, {"StopAllTasks 16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        CpuContext& cpu = rig.harness.cpu;
        // Without OB80 installed, the last case expects an overrun to stop the CPU.
        if (c.ob80) rig.InstallHookOb(80, {});
        rig.harness.image.StoreStateWord(c.state);
        // Written straight into the image, since no start-up runs in this test.
        rig.harness.image.Store(layout::kCycleTimeMax, 100);
        const std::span<uint8_t> outputs = rig.harness.image.Area(ImageArea::Outputs);
        // All outputs are set to 0xFF, so a stop shows as outputs[0] cleared and a non-stop leaves
        // them untouched.
        std::fill(outputs.begin(), outputs.end(), uint8_t{0xFF});
        // Per the case names, 1 makes this call the second overrun in the cycle, which stops
        // instead of pulsing OB80.
        rig.ob1.ob80Requests = c.requestsBefore;

        // Called directly on the test thread in place of the timer thread. No cycle runs, so every
        // effect can be checked right after the call.
        EXPECT_EQ(rig.ob1.CycleTimeExceeded(), c.stops);
        if (c.entry.empty()) {
            EXPECT_EQ(rig.harness.DiagCount(), 0u);
        } else {
            EXPECT_EQ(rig.harness.DiagEntry(0), PinnedEntry(c.entry));
        }
        EXPECT_EQ(rig.host.Calls(), c.calls);
        // The stop request and the cycle-time fault bit must both be set exactly when the call
        // returned true.
        EXPECT_EQ((cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.stops);
        EXPECT_EQ((cpu.FaultFlags() & kFaultCycleTime) != 0, c.stops);
        EXPECT_EQ(outputs[0], c.stops ? 0 : 0xFF);
    }
}

TEST(CycleTest, WatchdogStopEntersTheTimeErrorBeforeTheStop) {
    CycleRig rig;
    rig.host.config = Config(100, 0);
    int cycles = 0;
    rig.InstallHookOb(1, [&](CpuContext&) {
        // The second cycle overruns: the timer's call, on this thread.
        if (++cycles == 2) { EXPECT_TRUE(rig.ob1.CycleTimeExceeded()); }
    });
    // StopWhen ends Run once the CPU reaches STOP, which is what the watchdog's stop brings about.
    rig.StopWhen([&] { return rig.State() == STATE_STOP; });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    // Compared as a whole sequence, so entries written in any other order fail the test.
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x4301, 0x1382, 0x4302, 0x3501, 0x4568, 0x530D}));
    // The block that ran: OB1 (type 08), stopped after its first word.
    EXPECT_EQ(rig.Entry(5), PinnedEntry({0x45, 0x68, 0xFF, 0x84, 0x88, 0x70, 0xF2, 0x01, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(rig.Entry(6), PinnedEntry({0x53, 0x0D, 0xFF, 0x04, 0xC7, 0x77, 0x00, 0x41, 0x08, 0x00, 0x07, 0x00}));
    EXPECT_EQ(rig.State(), STATE_STOP);
}

TEST(CycleTest, WatchdogStopBetweenTwoCyclesIsTaken) {
    // The timer's thread may call while OB1's task is between two OBs (the
    // control point, the input refresh): the next OB1 must not clear the
    // request and run on in RUN.
    CycleRig rig;
    rig.host.config = Config(100, 0);
    int cycles = 0;
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        // The request comes at the first cycle's control point, when no OB is running.
        if (++cycles == 1) rig.AtControlPoint([&] { EXPECT_TRUE(rig.ob1.CycleTimeExceeded()); });
        // Only reached if the stop was lost. The check below requires cycles to stay 1.
        if (cycles == 3) cpu.StopLoops();
    });
    rig.StopWhen([&] { return rig.State() == STATE_STOP; });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(rig.State(), STATE_STOP);
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x4301, 0x1382, 0x4302, 0x3501, 0x4568, 0x530D}));
    EXPECT_EQ(rig.harness.cpu.FaultFlags() & kFaultCycleTime, 0u) << "taken into the STOP's snapshot";
}

TEST(CycleTest, CheckCycleLoad) {
    struct Case {
        uint16_t last, minimum;
        bool yield;
    };
    // 21 against 20 with minimum 10 pins the boundary: 20 does not yield and 21 does. 0 with
    // minimum 0 never yields.
    const Case cases[] = {{21, 10, true}, {20, 10, false}, {5, 50, false}, {40, 0, true}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.last << " over " << c.minimum);
        CycleRig rig;
        rig.harness.image.Store(layout::kCycleTimeLast, c.last);
        rig.harness.image.Store(layout::kCycleTimeMin, c.minimum);
        rig.ob1.CheckCycleLoad();
        EXPECT_EQ(rig.harness.cpu.YieldRequested(), c.yield);
    }
}

TEST(CycleTest, PowerOn) {
    struct Case {
        const char* name;
        uint32_t state;
        uint32_t flags;
        uint8_t incomplete;
        uint8_t po;
        std::vector<uint16_t> events;
        int32_t stateAfter;
        uint32_t flagsAfter;  // of 0x20, 0x100 and 0x08
        std::vector<uint8_t> restartInfo;  // what OB100 or OB102 saw; empty: not run
    };
    const Case cases[] = {
        {"memory reset at start-up", 4, 0x20, 0, 'N', {0x4309, 0x4301, 0x1382, 0x4302}, 8, 0x000,
         {0x13, 0x82, 0x1B, 0x64, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RUN, warm", 8, 0, 0, 'N', {0x4300, 0x4301, 0x1382, 0x4302}, 8, 0x000,
         {0x13, 0x82, 0x1B, 0x64, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RUN, PO K: cold", 8, 0, 0, 'K', {0x4300, 0x4301, 0x1380, 0x4302}, 8, 0x000,
         {0x13, 0x86, 0x1B, 0x66, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"image not usable", 8, 0x10, 0, 'N', {0x4300, 0x530D}, 4, 0x008, {}},
        {"parameter text incomplete", 8, 0, 1, 'N', {0x4300, 0x530D}, 4, 0x108, {}},
        {"STOP stays STOP", 4, 0, 0, 'N', {0x4300, 0x530D}, 4, 0x008, {}},
        {"a start-up state becomes STOP", 7, 0, 0, 'N', {0x4300, 0x530D}, 4, 0x008, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        StationConfig config = Config(500, 0);
        config.incomplete = c.incomplete;
        config.sdp.PO = c.po;
        rig.host.config = config;
        std::vector<uint8_t> restartInfo;
        // OB100 and OB102 share one hook. restartInfo stays empty when neither runs, which is what
        // the stopping cases expect.
        for (uint16_t ob : {100, 102})
            rig.InstallHookOb(ob, [&](CpuContext& cpu) { restartInfo = StartInfo(cpu, 12); });
        // OB1 ends Run at its first call, so a case that reaches RUN finishes right after its
        // start-up.
        rig.InstallHookOb(1, [](CpuContext& cpu) { cpu.StopLoops(); });
        // Cases that end in STOP never reach OB1, so StopWhen ends Run for them instead.
        rig.StopWhen([&] { return rig.State() == STATE_STOP; });
        rig.harness.image.StoreStateWord(c.state);
        rig.harness.image.StoreFlags(c.flags);
        rig.Run();

        EXPECT_EQ(rig.EventIds(), c.events);
        EXPECT_EQ(rig.State(), c.stateAfter);
        // Only the three bits the cases check are compared. Any other flags the start-up sets are
        // ignored.
        EXPECT_EQ(rig.harness.image.Flags() & 0x128, c.flagsAfter);
        EXPECT_EQ(restartInfo, c.restartInfo);
        // The restart OB's start information must also be kept in the image, byte for byte what
        // the OB saw.
        if (!c.restartInfo.empty()) {
            const std::span<uint8_t> saved = rig.harness.image.Bytes(layout::kRestartStartInfo);
            EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.end()), c.restartInfo);
        }
    }
}

TEST(CycleTest, StopRequestedBeforeThePowerOnIsKept) {
    CycleRig rig;
    rig.InstallHookOb(1, [](CpuContext& cpu) { cpu.StopLoops(); });
    rig.StopWhen([&] { return rig.State() == STATE_STOP; });
    rig.harness.image.StoreFlags(0x20);
    rig.RequestState(STATE_STOP);  // the host's STOP, before OB1's task ran
    rig.Run();
    // Only two entries, compared with four in PowerOn's memory-reset case, where no STOP was
    // pending before the start-up.
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4309, 0x530D}));
    EXPECT_EQ(rig.State(), STATE_STOP);
}

TEST(CycleTest, PowerOnEntriesAndCalls) {
    CycleRig rig;
    rig.host.config = Config(300, 20);
    rig.InstallHookOb(1, [](CpuContext& cpu) { cpu.StopLoops(); });
    rig.harness.image.StoreFlags(0x20);
    rig.Run();
    EXPECT_EQ(rig.Entry(0), PinnedEntry({0x43, 0x09, 0xFF, 0x32, 0x00, 0xC0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rig.host.CallsOf("PostClock"), (std::vector<std::string>{"PostClock -1010"}));
    EXPECT_EQ(rig.host.CallsOf("ArmWatchdog"), (std::vector<std::string>{"ArmWatchdog 300"}));
    // One call for each of OBs 30 to 38, the OBs ObThreadTable gives a thread of their own, in
    // ascending OB order.
    EXPECT_EQ(rig.host.CallsOf("SetCyclicPeriod"),
              (std::vector<std::string>{"SetCyclicPeriod 30 5000", "SetCyclicPeriod 31 2000", "SetCyclicPeriod 32 1000",
                                        "SetCyclicPeriod 33 500", "SetCyclicPeriod 34 200", "SetCyclicPeriod 35 100",
                                        "SetCyclicPeriod 36 50", "SetCyclicPeriod 37 20", "SetCyclicPeriod 38 10"}));
    // 7, a start-up state in PowerOn's cases, is reported before 8.
    EXPECT_EQ(rig.host.sessions.Calls(),
              (std::vector<std::string>{"NotifyStateChange 7", "NotifyStateChange 8"}));
    EXPECT_EQ(rig.host.CallsOf("ResetWatchdog").size(), 1u);
    // A lower bound only: this test does not fix how often rearming happens.
    EXPECT_GE(rig.host.rearms.load(), 1);
    EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeMax), 300);
    EXPECT_EQ(rig.harness.image.Load(layout::kCycleTimeMin), 20);
    const std::span<uint8_t> indicators = rig.harness.image.Bytes(layout::kIndicators);
    EXPECT_EQ(indicators[layout::kIndicatorRUN], 1);
    EXPECT_EQ(indicators[layout::kIndicatorSTOP], 0);
}

TEST(CycleTest, DeletingOb1LeavesForTheCycleWithoutIt) {
    CycleRig rig;
    int runs = 0;
    rig.InstallHookOb(1, [&](CpuContext&) {
        // Removed as a download would: at the control point, every task held.
        if (++runs == 2) rig.AtControlPoint([&] { rig.harness.store.RemoveBlock(BLOCK_OB, 1); });
    });
    // Cycles without OB1 go on: the inputs and outputs, the point events.
    int pulses = 0;
    // && short-circuits, so pulses counts only the checks made after the removal. The fourth of
    // them ends Run, showing the cycle went on without OB1.
    rig.StopWhen([&] { return !rig.harness.image.IsLoaded(rig.harness.store.LookupBlock(BLOCK_OB, 1)) && ++pulses > 3; });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    // OB1 ran twice. The removal at the second run's control point left no third call.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(rig.State(), STATE_RUN);
}


TEST(CycleTest, ControlPointRunsDeferredOperationsThenCompression) {
    CycleRig rig;
    CpuContext& cpu = rig.harness.cpu;
    // DB 2 lies behind DB 1; once DB 1 is gone, compression moves it down.
    rig.harness.Install(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(100)).Build());
    const EntryRef db2 = rig.harness.Install(BLOCK_DB, 2, DbBuilder(2).Data(std::vector<uint8_t>(10)).Build());
    const uint32_t before = rig.harness.image.LoadEntry(db2).header;
    ControlPoint& control = rig.host.Control();
    std::vector<int> order;
    control.Defer([&] {
        order.push_back(1);
        rig.harness.store.RemoveBlock(BLOCK_DB, 1);
    });
    control.Defer([&] {
        order.push_back(2);
        control.Defer([&] { order.push_back(3); });  // the next step's
    });
    // Both compression flags are set before the step. Afterwards only kEventCompressDone remains.
    cpu.SetEventFlags(kEventCompress | kEventCompressReport);
    const uint32_t t0 = rig.harness.ticks.NowMs();

    // The operations deferred so far run in order, then compression. The operation queued from
    // inside the second one waits for the next step.
    control.Step(cpu, 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(control.Pending(), 1u);
    EXPECT_EQ(cpu.GetEventFlags(), kEventCompressDone);
    // A lower header for DB 2 shows compression ran after the deferred removal of DB 1 in the same
    // step. In the other order there would be no gap to close.
    EXPECT_LT(rig.harness.image.LoadEntry(db2).header, before);
    // One disarm for a step that had work to do.
    EXPECT_EQ(rig.host.CallsOf("DisarmWatchdog").size(), 1u);
    EXPECT_EQ(rig.harness.ticks.NowMs() - t0, 1u);  // the pause

    // The operation queued during the previous step runs here, with its own disarm.
    control.Step(cpu, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rig.host.CallsOf("DisarmWatchdog").size(), 2u);
    // Nothing to do: no disarming, no pause.
    control.Step(cpu, 0);
    EXPECT_EQ(rig.host.CallsOf("DisarmWatchdog").size(), 2u);
    EXPECT_EQ(rig.harness.ticks.NowMs() - t0, 1u);
}

TEST(CycleTest, CycleJobsOfTheS7ServerEvery100MsOfCycleTime) {
    CycleRig rig;
    rig.host.config = Config(500, 0);
    // Three cycles of 60 ms each, with no minimum cycle time.
    RunCycles(rig, {60, 60, 60});
    EXPECT_EQ(rig.host.sessions.Calls(),
              (std::vector<std::string>{"NotifyStateChange 7", "NotifyStateChange 8", "RunCycleJobs 3",
                                        "RunCycleJobs 6", "RunCycleJobs 2"}));
}

// Boards that count the cyclic exchanges.
class CountingBoards final : public FieldbusIo {
public:
    int32_t BoardCount() const override { return 1; }
    int32_t ExchangeAll(std::span<uint8_t>, std::span<uint8_t>) override {
        // Counted per call, so the test can tell whether a cycle's output exchange took place.
        ++exchanges;
        // The return value goes unchecked here; only the number of calls matters.
        return -1;
    }
    void OutputsOff() override {}
    void ClearIoBuffers() override {}
    void ClampIoWindows() override {}
    int exchanges = 0;
};

// A shut-down during OB1 closes the token: that cycle's outputs stay off
// the field, which the shut-down is switching off.
TEST(CycleTest, NoOutputRefreshAfterTheShutDownBegan) {
    CycleRig rig;
    CountingBoards boards;
    rig.host.fieldbus = &boards;
    int runs = 0;
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        // StopLoops inside the second OB1 starts the shut-down in the middle of that cycle.
        if (++runs == 2) cpu.StopLoops();
    });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    EXPECT_EQ(runs, 2);
    // Two OB1 runs but one exchange: the cycle cut short by the shut-down makes none.
    EXPECT_EQ(boards.exchanges, 1);
}

TEST(CycleTest, IoFaultAtTheInputRefresh) {
    struct Case {
        const char* name;
        bool ob85;
        std::vector<std::string> runs;
        std::vector<uint16_t> events;  // after the start-up's four
    };
    const Case cases[] = {
        {"OB85 runs, then OB1 in the same cycle", true, {"OB1", "OB85", "OB1", "OB1"}, {0x2942}},
        {"without OB85 the CPU stops", false, {"OB1"}, {0x2942, 0x4563, 0x530D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        SysParam parameters(2);
        StationConfig config = StationConfig::Defaults(2);
        config.sdp.PII = 1;  // the input refresh reports 0: no onboard transfer
        parameters.Publish(config);
        rig.host.ioParameters = &parameters;
        std::vector<std::string> runs;
        rig.InstallHookOb(1, [&](CpuContext& cpu) {
            runs.push_back("OB1");
            // Raised during the first OB1, so the next input refresh meets the fault.
            if (runs.size() == 1) rig.harness.ioFaults.RaiseOnboard();
            // Counts only OB1 entries, because OB85's hook also pushes to runs.
            if (std::count(runs.begin(), runs.end(), "OB1") == 3) cpu.StopLoops();
        });
        // OB85 is installed only in the first case; without it, the fault stops the CPU.
        if (c.ob85) rig.InstallHookOb(85, [&](CpuContext&) { runs.push_back("OB85"); });
        rig.StopWhen([&] { return rig.State() == STATE_STOP; });
        rig.harness.image.StoreStateWord(STATE_RUN);
        rig.Run();
        EXPECT_EQ(runs, c.runs);
        const std::vector<uint16_t> ids = rig.EventIds();
        // Guards the slicing below against a start-up that wrote fewer than four entries.
        ASSERT_GE(ids.size(), 4u);
        EXPECT_EQ(std::vector<uint16_t>(ids.begin() + 4, ids.end()), c.events);
        // 16#2942 names the refresh: priority class 0xFE, OB 85, area 0x10.
        const std::vector<uint8_t> entry = rig.Entry(4);
        // Only the first six bytes of the refresh entry are pinned; the rest is left free.
        EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + 6),
                  (std::vector<uint8_t>{0x29, 0x42, 0xFE, 0x55, 0x80, 0x10}));
    }
}

}  // namespace
}  // namespace vanrix::testing
