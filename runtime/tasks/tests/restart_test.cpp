// STOP and the restart from it: entries, start information, the refusals,
// a stop inside the restart OB and the periods of the cyclic interrupts.
#include <gtest/gtest.h>

#include "runtime/base/mailbox.h"
#include "testing/cycle_rig.h"

namespace vanrix::testing {
namespace {

// A rig that powers on into STOP; at its first STOP control point `inStop`
// runs (a request from outside), and the run ends once the diagnostic
// buffer holds `stopEntries` STOP entries or OB1 ran once.
struct StopRig {
    // Hooks go in before the state word is stored, so everything is set up when Run starts from
    // STOP. A successful restart ends the run at the first OB1 pass; a refused one ends it at the
    // second 0x530D entry under the default `stopEntries` of 2.
    explicit StopRig(std::function<void(CycleRig&)> inStop, int stopEntries = 2) {
        // Recording and then calling StopLoops makes OB1 run exactly once. `ob1Info` left empty
        // therefore shows OB1 never ran.
        rig.InstallHookOb(1, [this](CpuContext& cpu) {
            ob1Info = StartInfo(cpu, 4);
            cpu.StopLoops();
        });
        for (uint16_t ob : {100, 102})
            rig.InstallHookOb(ob, [this](CpuContext& cpu) {
                restartInfo = StartInfo(cpu, 12);
                // Read through `this` when the OB runs, so tests can set `stopInRestartOb` after
                // construction as long as they do so before Run.
                if (stopInRestartOb) cpu.RequestStop();
            });
        // Every hook captures `this`, so a StopRig must not be copied or moved once built: the
        // lambdas would still point at the original.
        rig.AtControlPoint([this, inStop] { inStop(rig); });
        rig.StopWhen([this, stopEntries] {
            const std::vector<uint16_t> ids = rig.EventIds();
            // Uses `>=` rather than `==`, so the run still ends if more STOP entries than
            // `stopEntries` arrive before this check runs.
            return std::count(ids.begin(), ids.end(), 0x530D) >= stopEntries;
        });
        rig.harness.image.StoreStateWord(STATE_STOP);
    }
    void Run() { rig.Run(); }

    CycleRig rig;
    bool stopInRestartOb = false;
    std::vector<uint8_t> ob1Info;
    std::vector<uint8_t> restartInfo;
};

// Copies the start information the runtime kept in the image. WarmRestartFromStop expects it to
// equal what the restart OB itself read.
std::vector<uint8_t> LastRestartInfo(const CycleRig& rig) {
    const std::span<uint8_t> saved = rig.harness.image.Bytes(layout::kRestartStartInfo);
    return {saved.begin(), saved.end()};
}

TEST(RestartTest, WarmRestartFromStop) {
    StopRig s([](CycleRig& rig) { rig.RequestState(STATE_STARTUP_WARM); });
    s.Run();
    CycleRig& rig = s.rig;
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x530D, 0x4301, 0x1381, 0x4302}));
    EXPECT_EQ(rig.Entry(1), PinnedEntry({0x53, 0x0D, 0xFF, 0x04, 0xC7, 0x77, 0x00, 0x41, 0x08, 0x00, 0x07, 0x00}));
    EXPECT_EQ(rig.Entry(3), PinnedEntry({0x13, 0x81, 0xFE, 0x64, 0x72, 0xC7, 0x43, 0x07, 0x08, 0x04, 0x07, 0x04}));
    const std::vector<uint8_t> info = {0x13, 0x81, 0x1B, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(s.restartInfo, info);
    EXPECT_EQ(LastRestartInfo(rig), info);
    EXPECT_EQ(s.ob1Info, (std::vector<uint8_t>{0x11, 0x01, 0xF2, 0x01}));
    EXPECT_EQ(rig.State(), STATE_RUN);

    EXPECT_EQ(rig.host.CallsOf("PostClock"),
              (std::vector<std::string>{"PostClock -1010", "PostClock -1000", "PostClock -1010"}));
    EXPECT_EQ(rig.host.CallsOf("ParseParameters").size(), 1u);
    EXPECT_EQ(rig.host.CallsOf("ClearTimers").size(), 1u);
    EXPECT_EQ(rig.host.CallsOf("ArmWatchdog"), (std::vector<std::string>{"ArmWatchdog 500"}));
    EXPECT_EQ(rig.host.sessions.Calls(),
              (std::vector<std::string>{"NotifyStateChange 4", "RunCycleJobs 4", "NotifyStateChange 7",
                                        "NotifyStateChange 8"}));
}

// Boards that note whether an OB's token is held at their restart steps.
class TokenWatchingBoards final : public FieldbusIo {
public:
    // Holds a reference only, so the token must outlive these boards.
    explicit TokenWatchingBoards(ExecutionToken& token) : token_(token) {}
    int32_t BoardCount() const override { return 1; }
    int32_t ExchangeAll(std::span<uint8_t>, std::span<uint8_t>) override { return -1; }
    void OutputsOff() override {}
    // Records at call time whether an OB holds the token. The test can then check the order of the
    // steps and the token state together.
    void ClearIoBuffers() override { calls.push_back(token_.HeldByOb() ? "ClearIoBuffers, token" : "ClearIoBuffers"); }
    void ClampIoWindows() override {}
    void EnterRunState() override { calls.push_back(token_.HeldByOb() ? "EnterRunState, token" : "EnterRunState"); }
    std::vector<std::string> calls;

private:
    ExecutionToken& token_;
};

// The boards' run-state step may wait 30 s for a board: it comes after
// their clears, which hold the token, and holds none itself.
TEST(RestartTest, BoardsEnterRunStateAfterTheirClearsWithoutTheToken) {
    StopRig s([](CycleRig& rig) { rig.RequestState(STATE_STARTUP_WARM); });
    // Installed after the rig is built but before Run, so the restart uses these boards instead of
    // the host's own.
    TokenWatchingBoards boards(s.rig.harness.cpu.Runtime().Token());
    s.rig.host.fieldbus = &boards;
    s.Run();
    EXPECT_EQ(s.rig.State(), STATE_RUN);
    // The clear runs under the token and the run-state step runs after it without the token. A
    // long wait for a board therefore cannot block an OB.
    EXPECT_EQ(boards.calls, (std::vector<std::string>{"ClearIoBuffers, token", "EnterRunState"}));
}

TEST(RestartTest, ColdRestartFromStopClearsTheTimers) {
    StopRig s([](CycleRig& rig) {
        // Filling with 0x77 while in STOP lets the test tell cleared bytes from untouched ones.
        // After the cold restart the timer regions read 0, while bit memory still reads 0x77.
        for (const layout::Region r : {layout::kTimerWords, layout::kTimerRunDown, layout::kBitMemory}) {
            const std::span<uint8_t> bytes = rig.harness.image.Bytes(r);
            std::fill(bytes.begin(), bytes.end(), uint8_t{0x77});
        }
        rig.RequestState(STATE_STARTUP_COLD);
    });
    s.Run();
    CycleRig& rig = s.rig;
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x530D, 0x4301, 0x1380, 0x4302}));
    EXPECT_EQ(s.restartInfo, (std::vector<uint8_t>{0x13, 0x85, 0x1B, 0x66, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Counts the bytes of region `r` equal to `v`. Comparing the count with the region size checks
    // that every byte has that value.
    const auto count = [&](layout::Region r, uint8_t v) {
        const std::span<uint8_t> bytes = rig.harness.image.Bytes(r);
        return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), v));
    };
    EXPECT_EQ(count(layout::kTimerWords, 0), layout::kTimerWords.size);
    EXPECT_EQ(count(layout::kTimerRunDown, 0), layout::kTimerRunDown.size);
    EXPECT_EQ(count(layout::kBitMemory, 0x77), layout::kBitMemory.size);
    EXPECT_EQ(rig.host.sessions.Calls()[2], "NotifyStateChange 6");
}

TEST(RestartTest, RefusedRestarts) {
    struct Case {
        const char* name;
        bool imageUnusable;
        bool incomplete;
        std::vector<uint8_t> secondStop;  // bytes 6-11 of the second 16#530D
        uint32_t flags;                   // 0x10 and 0x100 afterwards
    };
    // Each case sets exactly one cause of refusal, so the expected second STOP entry and flag bit
    // can be tied to that cause.
    const Case cases[] = {
        {"image not usable", true, false, {0x40, 0x01, 0x08, 0x00, 0x00, 0x00}, 0x010},
        {"parameter text without END", false, true, {0x20, 0x41, 0x08, 0x00, 0x07, 0x00}, 0x100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captures `c` by reference; this holds only because Run finishes within the same loop
        // iteration.
        StopRig s([&c](CycleRig& rig) {
            if (c.imageUnusable) rig.harness.image.SetFlags(layout::kFlagImageUnusable);
            StationConfig config = StationConfig::Defaults(2);
            config.incomplete = c.incomplete ? 1 : 0;
            rig.host.SetConfig(config);
            rig.RequestState(STATE_STARTUP_WARM);
        });
        s.Run();
        CycleRig& rig = s.rig;
        // A refused restart writes a second STOP entry and no restart entries. The rig then stops
        // at that second 0x530D.
        EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x530D, 0x530D}));
        const std::vector<uint8_t> second = rig.Entry(2);
        EXPECT_EQ(std::vector<uint8_t>(second.begin() + 6, second.begin() + 12), c.secondStop);
        // The mask keeps only bits 0x10 and 0x100, so other flags the restart may set do not
        // affect the comparison.
        EXPECT_EQ(rig.harness.image.Flags() & 0x110, c.flags);
        EXPECT_EQ(rig.State(), STATE_STOP);
        EXPECT_TRUE(s.restartInfo.empty());
    }
}

TEST(RestartTest, StopDuringTheRestartObLeavesTheCpuInStop) {
    StopRig s([](CycleRig& rig) { rig.RequestState(STATE_STARTUP_WARM); });
    s.stopInRestartOb = true;
    s.Run();
    CycleRig& rig = s.rig;
    // The stop requested inside the restart OB appears as the second 0x530D. That ends the run
    // before OB1, so no further entry follows.
    EXPECT_EQ(rig.EventIds(), (std::vector<uint16_t>{0x4300, 0x530D, 0x4301, 0x1381, 0x530D}));
    EXPECT_EQ(rig.State(), STATE_STOP);
    EXPECT_TRUE(s.ob1Info.empty());
}

TEST(RestartTest, CyclicPeriods) {
    struct Case {
        int32_t zyk;
        uint32_t period;
    };
    // Traced from the table: values at or below 0, including INT32_MIN, give 0; 1 is raised to 2;
    // 2 to 60000 pass through unchanged; anything above 60000, up to INT32_MAX, is capped at
    // 60000.
    const Case cases[] = {{-5, 0},         {0, 0},         {1, 2},         {2, 2},          {3, 3},
                          {60000, 60000}, {60001, 60000}, {2147483647, 60000}, {-2147483647 - 1, 0}};
    for (const Case& c : cases) EXPECT_EQ(CyclicPeriod(c.zyk), c.period) << c.zyk;

    StopRig s([](CycleRig& rig) {
        StationConfig config = StationConfig::Defaults(2);
        // One value per cyclic interrupt, applied in index order to OBs 30 to 38. For example, -7
        // gives 0 for OB 34, 60001 gives 60000 for OB 35, and 70000 gives 60000 for OB 38.
        const int32_t zyk[kCyclicInterruptCount] = {0, 1, 2, 3, -7, 60001, 100, 5000, 70000};
        for (int i = 0; i < kCyclicInterruptCount; ++i) config.cyclic[static_cast<size_t>(i)].ZYK = zyk[i];
        rig.host.SetConfig(config);
        rig.RequestState(STATE_STARTUP_WARM);
    });
    s.Run();
    EXPECT_EQ(s.rig.host.CallsOf("SetCyclicPeriod"),
              (std::vector<std::string>{"SetCyclicPeriod 30 0", "SetCyclicPeriod 31 2", "SetCyclicPeriod 32 2",
                                        "SetCyclicPeriod 33 3", "SetCyclicPeriod 34 0", "SetCyclicPeriod 35 60000",
                                        "SetCyclicPeriod 36 100", "SetCyclicPeriod 37 5000",
                                        "SetCyclicPeriod 38 60000"}));
}

TEST(RestartTest, OutputsStayOffInStop) {
    StopRig s(
        [](CycleRig& rig) {
            // Outputs written while in STOP are not refreshed anywhere, and
            // entering STOP again switches them off.
            const std::span<uint8_t> q = rig.harness.image.Area(ImageArea::Outputs);
            std::fill(q.begin(), q.end(), uint8_t{0xFF});
            // The unusable flag makes the restart fail, so the CPU enters STOP a second time. That
            // second entry is what clears the 0xFF outputs.
            rig.harness.image.SetFlags(layout::kFlagImageUnusable);
            rig.RequestState(STATE_STARTUP_WARM);
        });
    s.Run();
    const std::span<uint8_t> q = s.rig.harness.image.Area(ImageArea::Outputs);
    EXPECT_EQ(static_cast<size_t>(std::count(q.begin(), q.end(), 0)), q.size());
}

TEST(RestartTest, WarmRestartRequestedInRunGoesThroughStop) {
    CycleRig rig;
    int runs = 0;
    // The first pass requests the warm restart and the second ends the run, so OB1 runs once
    // before the restart and once after it.
    rig.InstallHookOb(1, [&](CpuContext& cpu) {
        if (++runs == 1) rig.RequestState(STATE_STARTUP_WARM);
        if (runs == 2) cpu.StopLoops();
    });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.Run();
    EXPECT_EQ(runs, 2);
    // Starting from RUN, the request first produces a STOP entry (0x530D) before the restart
    // entries repeat. A restart from RUN therefore passes through STOP.
    EXPECT_EQ(rig.EventIds(),
              (std::vector<uint16_t>{0x4300, 0x4301, 0x1382, 0x4302, 0x530D, 0x4301, 0x1381, 0x4302}));
    EXPECT_EQ(rig.State(), STATE_RUN);
}

TEST(RestartTest, RequestDuringTheRestartObIsNotLost) {
    struct Case {
        const char* name;
        int32_t request;
        std::vector<uint16_t> events;
        int32_t state;
    };
    const Case cases[] = {
        {"STOP", 4, {0x4300, 0x530D, 0x4301, 0x1381, 0x530D}, 4},
        {"cold restart", 6, {0x4300, 0x530D, 0x4301, 0x1381, 0x530D, 0x4301, 0x1380, 0x4302}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleRig rig;
        int restarts = 0;
        // Only the first restart issues the request, so the restart that follows the request does
        // not repeat it.
        rig.InstallHookOb(100, [&](CpuContext&) {
            if (++restarts == 1) rig.RequestState(c.request);
        });
        rig.InstallHookOb(1, [](CpuContext& cpu) { cpu.StopLoops(); });
        // Requests a warm restart at each STOP control point. In the STOP case this is what starts
        // the first restart; the run then ends on the second 0x530D once the state is STOP.
        rig.AtControlPoint([&] { rig.RequestState(STATE_STARTUP_WARM); });
        rig.StopWhen([&] {
            const std::vector<uint16_t> ids = rig.EventIds();
            // In the cold-restart case the second STOP is followed by another restart, so that run
            // ends through the OB1 hook, not through this predicate.
            return std::count(ids.begin(), ids.end(), 0x530D) == 2 && rig.State() == STATE_STOP;
        });
        rig.harness.image.StoreStateWord(STATE_STOP);
        rig.Run();
        EXPECT_EQ(rig.EventIds(), c.events);
        EXPECT_EQ(rig.State(), c.state);
    }
}

}  // namespace
}  // namespace vanrix::testing
