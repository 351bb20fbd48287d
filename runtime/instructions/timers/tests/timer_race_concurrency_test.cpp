// Timer and counter instructions against the other threads that touch the
// same words: timer starts and resets racing back-to-back timer passes (no
// start or reset lost, no word beside a counter it does not fit), and CU
// and CD on one counter from two OB tasks on the real execution token (no
// edge lost).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/time_source.h"
#include "runtime/base/globals.h"
#include "runtime/image/image_holder.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/installers.h"
#include "runtime/tasks/ob_task.h"
#include "testing/block_builder.h"
#include "testing/cpu/rigs.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

constexpr uint32_t kTimers = 64;
constexpr uint32_t kRaceMs = 2000;

// What the OB thread checks after an instruction.
struct Check {
    enum What : uint8_t { kNone, kStartedWithBase, kReset } what = kNone;
    uint32_t timer = 0;
    uint16_t base = 0;
};

// Phase A starts timer n with 16#3001 (10 s) when n is even, 16#0999
// (9,990 ms) when odd, and clears its start edge (SE with RLO 0: the timer
// runs on); phase B restarts each running timer with the other value;
// phase R resets them all.
struct RaceProgram {
    Mc7Encoder code;
    std::vector<Check> checks;  // by instruction index
    uint32_t end = 0;           // the index of BE

    RaceProgram() {
        const auto at = [this](const Check& c) {
            checks.resize(code.Here() + 1);
            checks[code.Here()] = c;
        };
        for (int phase = 0; phase < 2; ++phase) {
            for (uint32_t n = 0; n < kTimers; ++n) {
                const uint16_t value = (n + phase) % 2 == 0 ? 0x3001 : 0x0999;
                code.SET().L16(0x02, value);
                at({Check::kStartedWithBase, n, static_cast<uint16_t>(value & 0x3000)});
                code.SE(T(n)).CLR().SE(T(n));
            }
        }
        for (uint32_t n = 0; n < kTimers; ++n) {
            code.SET();
            at({Check::kReset, n});
            code.R(T(n));
        }
        end = code.Here();
        checks.resize(end + 1);
        code.BE();
    }
};

TEST(TimerRace, StartsAndResetsRacingThePassLoseNothing) {
    CountRig r;
    const RaceProgram program;
    r.Enter(program.code);
    const TimerInterface timers = r.Timers();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> starts{0}, resets{0}, passes{0}, checks{0};
    std::atomic<uint64_t> wrongBase{0}, runningAfterReset{0}, torn{0};

    // The system timer's pass, back to back.
    std::thread pass([&] {
        while (!done.load(std::memory_order_relaxed)) {
            r.systemTimer.UpdateTimers(SystemTimer::kPeriodMs);
            passes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // A reader of whole pairs: running means a counter left and the value
    // that counter gives in units of the time base, rounded up.
    std::thread checker([&] {
        static constexpr uint32_t kFactorMs[] = {10, 100, 1000, 10000};
        while (!done.load(std::memory_order_relaxed)) {
            for (uint32_t n = 0; n < kTimers; ++n) {
                uint16_t word;
                uint32_t counter;
                {
                    std::lock_guard<TimerLock> lock(TimerInterface::Lock());
                    word = timers.LoadWord(n);
                    counter = timers.LoadCounter(n);
                }
                if ((word & 0x8000) == 0) continue;
                const uint32_t factor = kFactorMs[(word & 0x3000) >> 12];
                if (counter == 0 || (word & 0x03FF) != (counter + factor - 1) / factor) torn.fetch_add(1);
            }
            checks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    // The OB: the program over and over, one instruction at a time.
    Stopwatch watch;
    watch.Start();
    while (watch.ElapsedMs() < kRaceMs) {
        r.cpu.ip = 0;
        while (r.cpu.ip < program.end) {
            const Check& c = program.checks[r.cpu.ip];
            r.Step();
            if (c.what == Check::kStartedWithBase) {
                starts.fetch_add(1, std::memory_order_relaxed);
                if ((timers.LoadWord(c.timer) & 0x3000) != c.base) wrongBase.fetch_add(1);
            } else if (c.what == Check::kReset) {
                resets.fetch_add(1, std::memory_order_relaxed);
                if ((timers.LoadWord(c.timer) & 0x8000) != 0) runningAfterReset.fetch_add(1);
            }
        }
    }
    done = true;
    pass.join();
    checker.join();

    EXPECT_GT(passes.load(), 100u);
    EXPECT_GT(checks.load(), 10u);
    EXPECT_GT(starts.load(), 2 * kTimers);
    EXPECT_EQ(wrongBase.load(), 0u) << "a pass wrote an old word back over a start";
    EXPECT_EQ(runningAfterReset.load(), 0u) << "a pass brought bit 15 back after R";
    EXPECT_EQ(torn.load(), 0u) << "a running word beside a counter it does not fit";
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
}

// Changes from every side at once: two timer writers (the lock-free side
// of two contexts, each on its own timer, as one OB runs at a time), a
// client-like writer under the lock on both timers, and passes back to back
// on running timers, which keep the writers out, let them back in and make
// them wait for a barrier over and over. Each side adds its own unit to the
// counters of the two stopped timers; every addition must land, so none was
// lost under another side's change.
TEST(TimerRace, WritersLockHoldersAndPassesLoseNoChange) {
    CountRig r;
    const TimerInterface timers = r.Timers();
    constexpr uint32_t kShared = 100;  // and 101; stopped: the pass leaves them alone
    constexpr uint32_t kRunning = 5;   // running 10 s (one unit of 10 s): the pass takes the lock for them
    constexpr uint32_t kWriterChanges = 200000, kHolderChanges = 2000;
    for (uint32_t n = 0; n < kRunning; ++n) timers.Store(n, 0x8000 | 0x3000 | 1, 10000);
    timers.Store(kShared, 0x1000, 0);
    timers.Store(kShared + 1, 0x1000, 0);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> passes{0};

    std::thread pass([&] {
        while (!done.load(std::memory_order_relaxed)) {
            r.systemTimer.UpdateTimers(0);  // the timers run on, their counters kept
            passes.fetch_add(1, std::memory_order_relaxed);
        }
    });
    const auto writer = [&](uint32_t timer) {
        TimerWriter own;
        for (uint32_t i = 0; i < kWriterChanges; ++i)
            timers.Modify(own, timer, [](uint16_t&, uint32_t& counter) { counter += 1; });
    };
    std::thread first(writer, kShared), second(writer, kShared + 1);
    std::thread holder([&] {
        for (uint32_t i = 0; i < kHolderChanges; ++i)
            for (const uint32_t timer : {kShared, kShared + 1})
                timers.Modify(timer, [](uint16_t& word, uint32_t& counter) {
                    counter += 1u << 20;
                    word ^= 0x0001;
                });
    });
    first.join();
    second.join();
    holder.join();
    done = true;
    pass.join();

    for (const uint32_t timer : {kShared, kShared + 1}) {
        EXPECT_EQ(timers.LoadCounter(timer), kWriterChanges + kHolderChanges * (1u << 20)) << timer;
        EXPECT_EQ(timers.LoadWord(timer), 0x1000 | (kHolderChanges % 2)) << timer;
    }
    EXPECT_GT(passes.load(), 0u);
    for (uint32_t n = 0; n < kRunning; ++n) EXPECT_EQ(timers.LoadWord(n), 0x8000 | 0x3000 | 1) << n;
}

// The writers let in and kept out over and over: passes at spacings below
// and above the 1 ms that keeps the writers out (at their end they are let
// in or not), and a client-like holder whose holds come close together
// (they keep the writers out) or after a gap (each lets them in as it ends,
// and the next one waits for the changes in flight). The writers change
// until the holder is done; each side adds its own unit to the counters of
// two stopped timers, and every addition lands (the sum wraps as the
// counter does).
TEST(TimerRace, WritersLetInAndKeptOutAtVaryingSpacingLoseNoChange) {
    CountRig r;
    const TimerInterface timers = r.Timers();
    constexpr uint32_t kShared = 200;  // and 201
    constexpr uint32_t kHolderRounds = 150;
    timers.Store(3, 0x8000 | 0x3000 | 1, 10000);  // running: every pass holds the lock
    timers.Store(kShared, 0x1000, 0);
    timers.Store(kShared + 1, 0x1000, 0);
    std::atomic<bool> done{false}, holderDone{false};
    std::atomic<uint64_t> passes{0};

    std::thread pass([&] {
        static constexpr int kSpacingUs[] = {0, 0, 200, 1500, 0, 3000, 700};
        for (size_t i = 0; !done.load(std::memory_order_relaxed); ++i) {
            r.systemTimer.UpdateTimers(0);
            passes.fetch_add(1, std::memory_order_relaxed);
            const int us = kSpacingUs[i % std::size(kSpacingUs)];
            if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
        }
    });
    uint32_t writerChanges[2] = {0, 0};
    const auto writer = [&](uint32_t index) {
        TimerWriter own;
        while (!holderDone.load(std::memory_order_relaxed)) {
            timers.Modify(own, kShared + index, [](uint16_t&, uint32_t& counter) { counter += 1; });
            ++writerChanges[index];
        }
    };
    std::thread first(writer, 0), second(writer, 1);
    uint32_t holderChanges[2] = {0, 0};
    std::thread holder([&] {
        for (uint32_t round = 0; round < kHolderRounds; ++round) {
            for (uint32_t i = 0; i <= round % 3; ++i) {
                const uint32_t index = (round + i) % 2;
                timers.Modify(kShared + index, [](uint16_t&, uint32_t& counter) { counter += 1u << 20; });
                ++holderChanges[index];
            }
            std::this_thread::sleep_for(std::chrono::microseconds(round % 2 == 0 ? 200 : 1500));
        }
        holderDone = true;
    });
    holder.join();
    first.join();
    second.join();
    done = true;
    pass.join();

    for (const uint32_t index : {0u, 1u}) {
        EXPECT_EQ(timers.LoadCounter(kShared + index), writerChanges[index] + holderChanges[index] * (1u << 20)) << index;
        EXPECT_EQ(timers.LoadWord(kShared + index), 0x1000) << index;
    }
    EXPECT_GT(passes.load(), 0u);
    EXPECT_EQ(timers.LoadWord(3), 0x8000 | 0x3000 | 1);
}

// --- Counters on the execution token ------------------------------------------------------------

// Two OB tasks of the production table sharing the token: OB 1 and the
// higher-priority OB 35, which takes over at OB 1's next instruction
// boundary.
class CounterTokenRig {
public:
    CounterTokenRig()
        : image(buffer.base(), BuiltinImages()),
          store(image, BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &ticks, &time, {}}),
          runtime(ticks, time) {}
    ~CounterTokenRig() {
        for (auto& [ob, task] : tasks) task->Stop();
    }
    ObTask& Task(int ob) {
        auto& slot = tasks[ob];
        if (!slot) {
            slot = std::make_unique<ObTask>(
                ObTaskSetup{ob, CpuSetup{runtime, store, ProductionDispatchTable(), functions}, {}, nullptr});
            if (slot->Context()->Initialize() != 0) throw std::runtime_error("Initialize");
        }
        return *slot;
    }
    void InstallOb(uint16_t number, const Mc7Encoder& code) {
        const auto bytes = BlockBuilder(BLOCK_OB, number).Body(code.Code()).Build();
        if (store.InstallBlock(BLOCK_OB, number, bytes) == nullptr) throw std::runtime_error("InstallBlock");
    }
    // What the cycle does for one OB: its task lock, the reset, the execution.
    void RunOb(int ob) {
        CpuContext& cpu = *Task(ob).Context();
        cpu.TaskLock().Wait(kInfinite);
        cpu.ResetRegisters();
        cpu.ExecuteOb(store.LookupBlock(BLOCK_OB, static_cast<uint16_t>(ob)));
        cpu.TaskLock().Release();
    }

    ImageBuffer buffer;
    MemoryImage image;
    ManualTickSource ticks;
    ManualWallClock wall{kPinnedTime};
    WallClockPlcTime time{wall};
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    CpuRuntime runtime;
    SystemFunctions functions;
    std::map<int, std::unique_ptr<ObTask>> tasks;
};

// `edges` rising edges of one counter instruction: SET; op; CLR; op.
template <typename Op>
Mc7Encoder Edges(uint32_t edges, Op op) {
    Mc7Encoder e;
    for (uint32_t i = 0; i < edges; ++i) {
        op(e.SET());
        op(e.CLR());
    }
    return e.BE();
}

TEST(CounterToken, UpAndDownEdgesFromTwoTasksAllCount) {
    constexpr uint32_t kUp = 400, kDownPerRun = 40, kDownRuns = 6;
    CounterTokenRig rig;
    rig.InstallOb(1, Edges(kUp, [](Mc7Encoder& e) { e.CU(C(9)); }));
    rig.InstallOb(35, Edges(kDownPerRun, [](Mc7Encoder& e) { e.CD(C(9)); }));
    const CounterWords counters(rig.image);
    counters.Store(9, 0x8000 | 500);
    rig.Task(1);
    rig.Task(35);
    std::thread low([&] { rig.RunOb(1); });
    for (uint32_t i = 0; i < kDownRuns; ++i) {
        std::thread high([&] { rig.RunOb(35); });
        high.join();
    }
    low.join();
    EXPECT_EQ(counters.Load(9) & 0x03FF, 500 + kUp - kDownPerRun * kDownRuns);
    EXPECT_EQ(counters.Load(9) & 0x8000, 0x8000);
}

// The same with OB 35 on its own cyclic loop every 2 ms of real time, the
// runtime's way (one down edge a run), while OB 1 runs twenty times with
// twenty up edges each: every edge counts, however the runs interleave.
class Ob35Every2Ms : public CycleHost {
public:
    std::shared_ptr<const StationConfig> Parameters() override {
        StationConfig c = StationConfig::Defaults(2);
        c.cyclic[5].ZYK = 2;
        return std::make_shared<const StationConfig>(c);
    }
};

TEST(CounterToken, UpAndDownEdgesWithOb35OnItsCyclicLoop) {
    constexpr uint32_t kUpPerRun = 20, kOb1Runs = 20;
    CounterTokenRig rig;
    rig.InstallOb(1, Edges(kUpPerRun, [](Mc7Encoder& e) { e.CU(C(9)); }));
    rig.InstallOb(35, Edges(1, [](Mc7Encoder& e) { e.CD(C(9)); }));
    // A run of OB 35 that a loaded machine stretches past 2 ms asks for OB 80
    // instead of stopping the CPU.
    rig.InstallOb(80, Mc7Encoder().BE());
    const CounterWords counters(rig.image);
    counters.Store(9, 0x8000 | 500);
    // In RUN, as after a restart: a run of OB 35 would take a CPU not in RUN to STOP.
    StoreOperatingState(rig.image, STATE_RUN);
    rig.image.ClearFlags(layout::kFlagNotRun);
    CpuRuntime runtime(RealTicks(), rig.time);
    runtime.RunEvent().Set();
    auto make = [&](int ob) {
        return std::make_unique<ObTask>(ObTaskSetup{ob, CpuSetup{runtime, rig.store, ProductionDispatchTable(), rig.functions},
                                                    {}, std::make_shared<Ob35Every2Ms>()});
    };
    std::unique_ptr<ObTask> ob1 = make(1);
    ASSERT_EQ(ob1->Context()->Initialize(), 0);
    std::unique_ptr<ObTask> ob35 = make(35);
    ASSERT_EQ(ob35->Start(), 0);
    GetGlobals().StartEvent.Set();
    ASSERT_TRUE([&] {
        for (int i = 0; i < 10000 && ob35->Interrupts()->Executions() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ob35->Interrupts()->Executions() > 0;
    }());
    CpuContext& cpu = *ob1->Context();
    for (uint32_t i = 0; i < kOb1Runs; ++i) {
        cpu.TaskLock().Wait(kInfinite);
        cpu.ResetRegisters();
        cpu.ExecuteOb(rig.store.LookupBlock(BLOCK_OB, 1));
        cpu.TaskLock().Release();
    }
    // The removal waits for a run of OB 35 to end; none starts after it.
    ASSERT_EQ(rig.store.RemoveBlock(BLOCK_OB, 35), 0);
    const auto downs = static_cast<uint32_t>(ob35->Interrupts()->Executions());
    ob35->Stop();
    GetGlobals().StartEvent.Reset();
    ASSERT_LT(downs, 500u);
    EXPECT_EQ(counters.Load(9) & 0x03FF, 500 + kUpPerRun * kOb1Runs - downs);
    EXPECT_EQ(counters.Load(9) & 0x8000, 0x8000);
    ob1->Stop();
}

}  // namespace
}  // namespace vanrix::testing
