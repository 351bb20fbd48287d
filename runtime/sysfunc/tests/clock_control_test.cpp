// The clock, run-time tick and program-control SFCs, called from OB 1 on
// the runtime's registry with the harness's manual tick and wall clock.
// RET_VAL and outputs go to M with sentinels around them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/sysfunc/tests/sysfunc_call_rig.h"
#include "runtime/tasks/plc_clock.h"
#include "testing/cycle_rig.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::CpuHarness;
using testing::Mc7Encoder;
using testing::PointerRecord;
using testing::Ptr;
using testing::SfcCallRig;

constexpr uint8_t kM = 0x83, kV = 0x87;
// kPinnedTime as DATE_AND_TIME.
const Bytes kPinned = {0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96};
// DT#2026-12-13-10:20:30.456, a Sunday.
const Bytes kDecember = {0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};

Bytes Now(SfcCallRig& rig) {
    const PlcTimeStamp t = rig.r.h.relay.ReadTime();
    return Bytes(t.dateAndTime.begin(), t.dateAndTime.end());
}

// A clock without its thread, serving the rig's PLC time through the relay.
struct ClockOn {
    explicit ClockOn(CpuHarness& h)
        : clock(ClockSetup{h.image, h.wall, h.ticks, nullptr, &h.tickLock, &h.clockLock, nullptr, &h.relay}) {
        Clock::ForgetOffset();
    }
    ~ClockOn() { Clock::ForgetOffset(); }
    Clock clock;
};

TEST(ClockFunctions, ReadClkWritesIntoADbThroughAPointer) {
    struct Case {
        const char* name;
        uint32_t cdt;
        bool br;
        uint16_t retVal;
        Bytes db;
    };
    const Bytes untouched(20, 0xEE);
    Bytes stamped = untouched;
    std::copy(kPinned.begin(), kPinned.end(), stamped.begin() + 4);
    const Case cases[] = {
        {"POINTER in V to DB 12", Ptr(kV, 0), true, 0x0000, stamped},
        {"CDT not in V", Ptr(kM, 30), false, 0xFFFF, untouched},
        {"record past V", Ptr(kV, 36), false, 0xFFFF, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcCallRig rig;
        rig.r.Db(12, untouched);
        rig.local = PointerRecord(12, Ptr(0x84, 4));
        rig.r.h.SetMW(10, 0x5A5A);
        EXPECT_EQ(rig.Call(1, {Ptr(kM, 10), c.cdt}), c.br);
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(rig.DbBytes(12, 0, 20), c.db);
    }
}

// SET_CLK's date in M 20 through a POINTER record in V. A date the clock
// refuses, or no clock, answers 16#8080 with BR 0 and the time unchanged;
// the host's clock never moves.
TEST(ClockFunctions, SetClkSetsValidDatesOnly) {
    struct Case {
        const char* name;
        Bytes date;
        bool withClock;
        uint32_t pdt;
        bool br;
        uint16_t retVal;
        Bytes after;
    };
    const Case cases[] = {
        {"valid", kDecember, true, Ptr(kV, 0), true, 0x0000, kDecember},
        {"month 16#13", {0x26, 0x13, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61}, true, Ptr(kV, 0), false, 0x8080, kPinned},
        {"31 February", {0x26, 0x02, 0x31, 0x10, 0x20, 0x30, 0x45, 0x61}, true, Ptr(kV, 0), false, 0x8080, kPinned},
        {"hour nibble 16#1A", {0x26, 0x12, 0x13, 0x1A, 0x20, 0x30, 0x45, 0x61}, true, Ptr(kV, 0), false, 0x8080,
         kPinned},
        {"no clock", kDecember, false, Ptr(kV, 0), false, 0x8080, kPinned},
        {"PDT not in V", kDecember, true, Ptr(kM, 20), false, 0xFFFF, kPinned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcCallRig rig;
        std::optional<ClockOn> clock;
        if (c.withClock) clock.emplace(rig.r.h);
        rig.SetM(20, c.date);
        rig.local = PointerRecord(0, Ptr(kM, 20));
        rig.r.h.SetMW(10, 0x5A5A);
        EXPECT_EQ(rig.Call(0, {c.pdt, Ptr(kM, 10)}), c.br);
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(Now(rig), c.after);
        EXPECT_EQ(rig.r.h.wall.LocalNow(), testing::kPinnedTime);
    }
}

// Set, let 1.5 s pass, read back into DB 12; a refused month changes nothing.
TEST(ClockScenario, SetReadAndARefusedMonth) {
    SfcCallRig rig;
    ClockOn clock(rig.r.h);
    rig.r.Db(12, Bytes(8, 0));
    rig.SetM(20, kDecember);
    rig.local = PointerRecord(0, Ptr(kM, 20));
    ASSERT_TRUE(rig.Call(0, {Ptr(kV, 0), Ptr(kM, 10)}));

    CivilTime later = testing::kPinnedTime;
    later.second = 58;  // 12:34:58.289
    later.millisecond = 289;
    rig.r.h.wall.Set(later);
    rig.local = PointerRecord(12, Ptr(0x84, 0));
    ASSERT_TRUE(rig.Call(1, {Ptr(kM, 10), Ptr(kV, 0)}));
    const Bytes read = {0x26, 0x12, 0x13, 0x10, 0x20, 0x31, 0x95, 0x61};
    EXPECT_EQ(rig.DbBytes(12, 0, 8), read);

    rig.SetM(20, {0x26, 0x13, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61});
    rig.local = PointerRecord(0, Ptr(kM, 20));
    EXPECT_FALSE(rig.Call(0, {Ptr(kV, 0), Ptr(kM, 10)}));
    EXPECT_EQ(rig.r.h.MW(10), 0x8080);
    EXPECT_EQ(Now(rig), read);
}

// SET_RTM, CTRL_RTM, READ_RTM: RET_VAL 16#8080 and BR 0; NR, PV, CQ and CV
// (M 20-27, 16#A5) untouched; without RET_VAL nothing is written.
TEST(ClockFunctions, RunTimeMetersAreNotAvailable) {
    struct Case {
        uint16_t sfc;
        std::vector<uint32_t> params;
        uint16_t retVal;
    };
    const Case cases[] = {
        {2, {Ptr(kM, 20), Ptr(kM, 22), Ptr(kM, 10)}, 0x8080},
        {3, {Ptr(kM, 20), Ptr(kM, 22, 1), Ptr(kM, 10)}, 0x8080},
        {4, {Ptr(kM, 20), Ptr(kM, 10), Ptr(kM, 24, 0), Ptr(kM, 26)}, 0x8080},
        {2, {Ptr(kM, 20), Ptr(kM, 22)}, 0x5A5A},
        {4, {}, 0x5A5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sfc) + " with " + std::to_string(c.params.size()));
        SfcCallRig rig;
        rig.SetM(20, Bytes(8, 0xA5));
        rig.r.h.SetMW(10, 0x5A5A);
        EXPECT_FALSE(rig.Call(c.sfc, c.params));
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(rig.MBytes(20, 8), Bytes(8, 0xA5));
    }
}

// TIME_TCK counts from the runtime's one base and wraps with the tick.
TEST(TimeTick, WrapsAndReadsTheSameInTwoContexts) {
    SfcCallRig rig;
    rig.r.h.ticks.Set(0xFFFFFF9C);
    ASSERT_TRUE(rig.Call(64, {Ptr(kM, 20)}));
    EXPECT_EQ(rig.MD(20), 0xFFFFFF9Cu);
    rig.r.h.ticks.Advance(150);
    ASSERT_TRUE(rig.Call(64, {Ptr(kM, 20)}));
    EXPECT_EQ(rig.MD(20), 50u) << "wrapped";

    // A context built later reads the same base.
    testing::TestCpuOwner owner(35);
    CpuContext second(owner, rig.r.h.Setup());
    ASSERT_EQ(second.Initialize(), 0);
    rig.SetMD(20, 0);
    second.ResetRegisters();
    second.ExecuteOb(rig.r.h.store.LookupBlock(BLOCK_OB, 1));
    EXPECT_EQ(rig.MD(20), 50u);

    // Not resolved: nothing written, BR 0.
    rig.SetMD(20, 0x11223344);
    EXPECT_FALSE(rig.Call(64, {Ptr(kM, 16382)}));
    EXPECT_FALSE(rig.Call(64, {}));
    EXPECT_EQ(rig.MD(20), 0x11223344u);
}

// A warm restart sets the base anew: the restart OB reads 0 although the
// tick stands at 5,000 ms and more.
TEST(TimeTick, AWarmRestartResetsTheBase) {
    testing::CycleRig rig;
    uint32_t inRestart = 0xFFFFFFFF;
    uint32_t tickThen = 0;
    rig.InstallHookOb(1, [](CpuContext& cpu) { cpu.StopLoops(); });
    rig.InstallHookOb(100, [&](CpuContext& cpu) {
        inRestart = cpu.Runtime().MsSinceTickBase();
        tickThen = cpu.Runtime().Ticks().NowMs();
    });
    rig.harness.image.StoreStateWord(STATE_STOP);
    rig.AtControlPoint([&] {
        rig.harness.ticks.Advance(5000);
        rig.RequestState(STATE_STARTUP_WARM);
    });
    rig.StopWhen([] { return false; });
    rig.Run();
    EXPECT_GE(tickThen, 5000u);
    EXPECT_EQ(inRestart, 0u);
}

TEST(ProgramControl, WaitReturnsAtOnce) {
    SfcCallRig rig;
    const uint32_t before = rig.r.h.ticks.NowMs();
    EXPECT_TRUE(rig.Call(47, {Ptr(kM, 10)}));
    EXPECT_EQ(rig.r.h.ticks.NowMs(), before);
}

TEST(ProgramControl, RetriggerRearmsTheWatchdog) {
    SfcCallRig rig;
    EXPECT_TRUE(rig.Call(43, {})) << "no cycle host";
    testing::RecordingHost host;
    rig.r.h.owner.cycleHost = &host;
    EXPECT_TRUE(rig.Call(43, {}));
    EXPECT_EQ(host.rearms.load(), 1);
}

TEST(ProgramControl, StpRequestsTheStop) {
    SfcCallRig rig;
    rig.r.h.SetMW(100, 0);
    rig.Call(46, {});
    EXPECT_TRUE(rig.r.Stopped());
    EXPECT_EQ(rig.r.h.MW(100), 0) << "the OB ended at the call, before = M 100.0";
}

// XCODE (FUNC M 10, ARG M 12, RESULT MD 20) without files: stopwatches,
// the sleep on the manual tick, the numbers that do nothing, and the
// failures.
TEST(ProgramControl, XcodeFunctions) {
    struct Case {
        const char* name;
        uint16_t func, arg;
        std::vector<uint32_t> params;
        bool br;
        uint32_t result;
        uint32_t advanced;
    };
    const std::vector<uint32_t> normal = {Ptr(kM, 10), Ptr(kM, 12), Ptr(kM, 20)};
    const Case cases[] = {
        {"sleep 0 ms", 2, 0, normal, true, 0, 0},
        {"sleep 20 ms", 2, 20, normal, true, 0, 20},
        {"a slot never started counts from the context's start", 1, 200, normal, true, 0, 0},
        {"slot 256", 0, 256, normal, false, 0xFFFFFFFF, 0},
        {"read slot 65535", 1, 65535, normal, false, 0xFFFFFFFF, 0},
        {"FUNC 5 does nothing", 5, 9, normal, true, 0, 0},
        {"FUNC 13 does nothing", 13, 9, normal, true, 0, 0},
        {"FUNC 65535 does nothing", 65535, 9, normal, true, 0, 0},
        {"ARG not resolved", 2, 20, {Ptr(kM, 10), Ptr(kM, 16383), Ptr(kM, 20)}, false, 0xFFFFFFFF, 0},
        {"FUNC past the list", 2, 20, {}, false, 0x5A5A5A5A, 0},
        {"RESULT not resolved", 2, 20, {Ptr(kM, 10), Ptr(kM, 12), Ptr(kM, 16381)}, false, 0x5A5A5A5A, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcCallRig rig;
        rig.r.h.SetMW(10, c.func);
        rig.r.h.SetMW(12, c.arg);
        rig.SetMD(20, 0x5A5A5A5A);
        const uint32_t before = rig.r.h.ticks.NowMs();
        EXPECT_EQ(rig.Call(252, c.params), c.br);
        EXPECT_EQ(rig.MD(20), c.result);
        EXPECT_EQ(rig.r.h.ticks.NowMs() - before, c.advanced);
    }
}

TEST(ProgramControl, XcodeStopwatchCountsMilliseconds) {
    SfcCallRig rig;
    const std::vector<uint32_t> params = {Ptr(kM, 10), Ptr(kM, 12), Ptr(kM, 20)};
    rig.r.h.ticks.Set(1000);
    rig.r.h.SetMW(12, 7);
    rig.r.h.SetMW(10, 0);
    ASSERT_TRUE(rig.Call(252, params));
    rig.r.h.ticks.Advance(123);
    rig.r.h.SetMW(10, 1);
    ASSERT_TRUE(rig.Call(252, params));
    EXPECT_EQ(rig.MD(20), 123000u);
    rig.r.h.SetMW(12, 8);
    ASSERT_TRUE(rig.Call(252, params));
    EXPECT_EQ(rig.MD(20), 1123000u) << "slot 8 from the context's construction at tick 0";
}

// Time that moves only by sleeps the test lets end one at a time, so each
// slice of a sleep is seen.
class SteppedTicks final : public TickSource {
public:
    uint32_t NowMs() override { return static_cast<uint32_t>(NowUs() / 1000); }
    uint64_t NowUs() override { return us_.load(); }
    void SleepMs(uint32_t ms) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++asleep_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return go_ > 0 || released_; });
        if (go_ > 0) --go_;
        --asleep_;
        us_ += uint64_t{ms} * 1000;
        ++slept_;
        cv_.notify_all();
    }
    void Advance(uint32_t ms) { us_ += uint64_t{ms} * 1000; }
    // Lets the next sleep end and waits until it has; false once the
    // sleeper finished.
    bool Step() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return asleep_ > 0 || finished_; });
        if (asleep_ == 0) return false;
        const uint64_t before = slept_;
        ++go_;
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return slept_ > before; });
        return true;
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        cv_.notify_all();
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<uint64_t> us_{0};
    int asleep_ = 0, go_ = 0;
    uint64_t slept_ = 0;
    bool finished_ = false, released_ = false;
};

// FUNC 2 on a context of its own on the stepped time: the sleep goes in
// 1 ms slices, gives the token to a higher-priority task that asks for it,
// and ends on a stop.
struct SleepRig {
    SleepRig() {
        rig.r.h.SetMW(10, 2);
        rig.r.Code(BLOCK_OB, 1,
                   Mc7Encoder()
                       .CALL_SFC(252, Mc7Encoder::ParamList().Pointer(Ptr(kM, 10)).Pointer(Ptr(kM, 12)).Pointer(
                                          Ptr(kM, 20)))
                       .BE(),
                   testing::kCallerLocal);
        if (context.Initialize() != 0) throw std::runtime_error("no context");
    }
    void Start(uint16_t ms) {
        rig.r.h.SetMW(12, ms);
        rig.SetMD(20, 0x5A5A5A5A);
        thread = std::thread([this] {
            context.ResetRegisters();
            context.ExecuteOb(rig.r.h.store.LookupBlock(BLOCK_OB, 1));
            ticks.Finish();
        });
    }
    // Slices until the sleep ended.
    int Rest() {
        int slices = 0;
        while (ticks.Step()) ++slices;
        thread.join();
        return slices;
    }
    ~SleepRig() {
        ticks.Release();
        if (thread.joinable()) thread.join();
    }

    SfcCallRig rig;
    SteppedTicks ticks;
    CpuRuntime runtime{ticks, rig.r.h.relay};
    testing::TestCpuOwner owner{35};
    CpuContext context{owner, CpuSetup{runtime, rig.r.h.store, rig.r.h.table, rig.r.h.functions}};
    std::thread thread;
};

TEST(ProgramControl, XcodeSleepsInSlicesAndHandsOver) {
    SleepRig s;
    uint32_t handedOverAt = 0;
    s.owner.onHandOver = [&](CpuContext& cpu) {
        // The higher-priority task runs for 5 ms meanwhile.
        EXPECT_EQ(cpu.Depth(), 2u) << "inside the SFC";
        handedOverAt = s.ticks.NowMs();
        s.ticks.Advance(5);
    };
    s.Start(20);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.ticks.Step());
    s.context.RequestHandOver();
    EXPECT_EQ(s.Rest(), 12) << "20 ms: 15 slices of 1 ms and 5 ms handed over";
    EXPECT_EQ(s.owner.handOvers.load(), 1);
    // At the check after the third slice, or after the fourth when the
    // request came while that one began.
    EXPECT_GE(handedOverAt, 3u);
    EXPECT_LE(handedOverAt, 4u);
    EXPECT_EQ(s.ticks.NowMs(), 20u);
    EXPECT_EQ(s.rig.MD(20), 0u);
}

TEST(ProgramControl, XcodeSleepEndsOnAStop) {
    SleepRig s;
    s.Start(65535);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.ticks.Step());
    s.context.SetStopRequest();
    EXPECT_LE(s.Rest(), 1) << "at most the slice under way";
    EXPECT_LE(s.ticks.NowMs(), 4u);
    EXPECT_EQ(s.rig.MD(20), 0u);
}

// FUNC 10-12 in a temporary working directory, where the image file lives.
class XcodeFiles : public ::testing::Test {
protected:
    XcodeFiles() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir_.path());
        rig.r.h.owner.cycleHost = &host;
    }
    ~XcodeFiles() override { std::filesystem::current_path(previous_); }
    uint32_t Xcode(uint16_t func) {
        rig.r.h.SetMW(10, func);
        rig.r.h.SetMW(12, 0);
        rig.SetMD(20, 0x5A5A5A5A);
        EXPECT_TRUE(rig.Call(252, {Ptr(kM, 10), Ptr(kM, 12), Ptr(kM, 20)}));
        return rig.MD(20);
    }
    std::filesystem::path File() const { return dir_.path() / "IMAGE@ST.S7D"; }

    testing::TempDir dir_;
    std::filesystem::path previous_;
    testing::RecordingHost host;
    SfcCallRig rig;
};

TEST_F(XcodeFiles, SaveThenDelete) {
    EXPECT_EQ(Xcode(10), 0u);
    ASSERT_TRUE(std::filesystem::exists(File()));
    EXPECT_EQ(std::filesystem::file_size(File()), 0xC60000u);
    EXPECT_EQ(Xcode(12), 0u);
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_EQ(host.CallsOf("DisarmWatchdog").size(), 2u) << "the watchdog stays off";
}

TEST_F(XcodeFiles, DeleteWithoutAFile) {
    EXPECT_EQ(Xcode(12), 0xFFFF0000u);
}

// Another task runs (holds its task lock): the save does not wait for it.
TEST_F(XcodeFiles, SaveWhileAnotherTaskRuns) {
    testing::TestCpuOwner owner(35);
    CpuContext other(owner, rig.r.h.Setup());
    ASSERT_EQ(other.Initialize(), 0);
    EXPECT_EQ(Xcode(11), 0xFFE20000u) << "OB 1 installed while no task runs";
    rig.r.h.SetMW(10, 10);
    other.TaskLock().Wait(kInfinite);
    rig.r.h.RunOb(1);
    other.TaskLock().Release();
    EXPECT_EQ(rig.MD(20), 0xFFD80000u);
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// FUNC 11 checks the file's size and leaves the restart to OB 1's control
// point.
TEST_F(XcodeFiles, LoadIsDeferredToTheControlPoint) {
    EXPECT_EQ(Xcode(11), 0xFFE20000u) << "no file";
    {
        std::ofstream(File(), std::ios::binary) << std::string(100, 'x');
    }
    EXPECT_EQ(Xcode(11), 0xFFE20000u) << "a short file";
    EXPECT_EQ(host.Control().Pending(), 0u);
    std::filesystem::resize_file(File(), 0xC60000);
    EXPECT_EQ(Xcode(11), 0u);
    EXPECT_EQ(host.Control().Pending(), 1u);
}

// STP in OB 1 of a running cycle: the CPU goes to STOP (state 4).
TEST(ProgramControlScenario, StpStopsTheCpu) {
    testing::CycleRig rig;
    rig.InstallHookOb(1, [](CpuContext& cpu) {
        SfcCall call(cpu);
        ProductionSystemFunctions().Sfc(46)(call);
    });
    rig.harness.image.StoreStateWord(STATE_RUN);
    rig.StopWhen([&] { return rig.State() == STATE_STOP; });
    rig.Run();
    EXPECT_EQ(rig.State(), STATE_STOP);
}

}  // namespace
}  // namespace vanrix
