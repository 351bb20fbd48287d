// The execution token with OB tasks on their own threads: a higher-priority
// OB takes over at the next instruction boundary of a lower one and nothing
// of the lower runs meanwhile; threads that are not OBs take DataLock and
// then the token, in order, and nobody deadlocks; shut-down ends every wait.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/blocks/builtin_blocks.h"
#include "runtime/tasks/ob_task.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/deadline.h"
#include "testing/image_buffer.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using testing::WithinSeconds;
using testing::Mc7Encoder;

// Test instructions.
constexpr uint16_t kRec = 0xFE02;      // records (OB, hand-over bit seen), next
constexpr uint16_t kRecLoop = 0xFE03;  // records, and runs again while its OB's loop flag is set
constexpr uint16_t kHook = 0xFE04;     // the OB's hook, then the next instruction
constexpr uint16_t kHookBe = 0xFE05;   // the OB's hook, then block end

// Who ran, in order. Threads that are not OBs record 1000 + their number.
struct Entry {
    int who;
    bool sawHandOver;
};

struct Recorder {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::array<std::atomic<bool>, 128> looping{};
    std::array<std::atomic<int>, 128> count{};
    std::array<std::function<void(CpuContext&)>, 128> hooks;

    void Add(int who, bool saw) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back({who, saw});
    }
    std::vector<Entry> Entries() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};
Recorder* gRec = nullptr;

int Ob(CpuContext& cpu) { return cpu.Owner().GetObNumber(); }

void Record(CpuContext& cpu) {
    gRec->Add(Ob(cpu), (cpu.RunFlags() & kRunHandOver) != 0);
    ++gRec->count[static_cast<size_t>(Ob(cpu))];
}
void Rec(CpuContext& cpu) {
    Record(cpu);
    cpu.ip += 1;
}
void RecLoop(CpuContext& cpu) {
    Record(cpu);
    if (!gRec->looping[static_cast<size_t>(Ob(cpu))].load()) cpu.ip += 1;
}
void Hook(CpuContext& cpu) {
    if (auto& h = gRec->hooks[static_cast<size_t>(Ob(cpu))]) h(cpu);
    cpu.ip += 1;
}
void HookBe(CpuContext& cpu) {
    if (auto& h = gRec->hooks[static_cast<size_t>(Ob(cpu))]) h(cpu);
    cpu.SetRunFlags(kRunBlockEnd);
}

uint16_t Index(uint16_t word) { return DispatchIndex(static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)); }

void WaitUntil(const std::function<bool()>& condition) {
    while (!condition()) std::this_thread::yield();
}

class TokenRig {
public:
    TokenRig()
        : image(buffer.base(), BuiltinImages()),
          store(image, BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &ticks, &time, {}}),
          runtime(ticks, time),
          table(testing::standin::StandInTable({{Index(kRec), Rec},
                                                {Index(kRecLoop), RecLoop},
                                                {Index(kHook), Hook},
                                                {Index(kHookBe), HookBe}})) {
        gRec = &rec;
    }
    ~TokenRig() {
        for (auto& [ob, task] : tasks) task->Stop();
        tasks.clear();
        gRec = nullptr;
    }

    ObTask& Task(int ob) {
        auto& slot = tasks[ob];
        if (!slot) {
            slot = std::make_unique<ObTask>(ObTaskSetup{ob, CpuSetup{runtime, store, *table, functions}, {}, nullptr});
            if (slot->Context()->Initialize() != 0) throw std::runtime_error("Initialize");
        }
        return *slot;
    }
    void InstallOb(uint16_t number, const Mc7Encoder& code) { Install(BLOCK_OB, number, code); }
    void Install(uint8_t type, uint16_t number, const Mc7Encoder& code) {
        const auto bytes = testing::BlockBuilder(type, number).Body(code.Code()).Build();
        if (store.InstallBlock(type, number, bytes) == nullptr) throw std::runtime_error("InstallBlock");
    }
    // What the cycle does for one OB: its task lock, the reset, the execution.
    void RunOb(int ob, uint16_t number) {
        CpuContext& cpu = *Task(ob).Context();
        cpu.TaskLock().Wait(kInfinite);
        cpu.ResetRegisters();
        cpu.ExecuteOb(store.LookupBlock(BLOCK_OB, number));
        cpu.TaskLock().Release();
    }
    std::thread RunObThread(int ob) {
        Task(ob);
        return std::thread([this, ob] { RunOb(ob, static_cast<uint16_t>(ob)); });
    }

    testing::ImageBuffer buffer;
    MemoryImage image;
    ManualTickSource ticks;
    ManualWallClock wall{testing::kPinnedTime};
    WallClockPlcTime time{wall};
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    CpuRuntime runtime;
    std::unique_ptr<const DispatchTable> table;
    SystemFunctions functions;
    Recorder rec;
    std::map<int, std::unique_ptr<ObTask>> tasks;
};

// Index of the first entry of `who`, or -1.
int First(const std::vector<Entry>& log, int who) {
    for (size_t i = 0; i < log.size(); ++i)
        if (log[i].who == who) return static_cast<int>(i);
    return -1;
}
int Last(const std::vector<Entry>& log, int who) {
    for (size_t i = log.size(); i-- > 0;)
        if (log[i].who == who) return static_cast<int>(i);
    return -1;
}

TEST(ExecutionToken, AHigherTaskTakesOverAtTheNextBoundaryAndRunsAlone) {
    TokenRig rig;
    rig.InstallOb(1, Mc7Encoder().raw(kRecLoop).raw(kRec).BE());
    Mc7Encoder ob35;
    for (int i = 0; i < 50; ++i) ob35.raw(kRec);
    rig.InstallOb(35, ob35.BE());
    WithinSeconds(30, [&] {
        for (int round = 0; round < 20; ++round) {
            rig.rec.looping[1] = true;
            const int before = rig.rec.count[1];
            std::thread low = rig.RunObThread(1);
            WaitUntil([&] { return rig.rec.count[1] > before + 100; });
            std::thread high = rig.RunObThread(35);
            high.join();
            rig.rec.looping[1] = false;
            low.join();
        }
    });
    const std::vector<Entry> log = rig.rec.Entries();
    ASSERT_EQ(rig.rec.count[35], 20 * 50);
    // Each run of OB35 is one unbroken stretch, and a lower instruction that
    // saw the hand-over bit is the last before it.
    int stretches = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].who == 1 && log[i].sawHandOver) {
            ASSERT_LT(i + 1, log.size());
            EXPECT_EQ(log[i + 1].who, 35) << "at " << i;
        }
        if (log[i].who == 35 && (i == 0 || log[i - 1].who != 35)) {
            ++stretches;
            for (size_t k = 0; k < 50; ++k) ASSERT_EQ(log[i + k].who, 35) << "OB1 ran inside OB35 at " << i + k;
        }
    }
    EXPECT_EQ(stretches, 20);
    // OB1 went on afterwards each time: its last instruction follows OB35's.
    EXPECT_GT(Last(log, 1), Last(log, 35));
}

TEST(ExecutionToken, ARequestDuringABlockReturnIsServedBeforeTheCallersNextInstruction) {
    TokenRig rig;
    // OB1 calls FC1, whose last instruction asks OB35 to start and waits
    // until it waits for the token; the return comes next.
    rig.Install(BLOCK_FC, 1, Mc7Encoder().raw(kRec).raw(kHookBe));
    rig.InstallOb(1, Mc7Encoder().UC_FC(1).raw(kRec).raw(kRec).BE());
    rig.InstallOb(35, Mc7Encoder().raw(kRec).raw(kRec).raw(kRec).BE());
    std::thread high;
    rig.rec.hooks[1] = [&](CpuContext&) {
        high = rig.RunObThread(35);
        WaitUntil([&] { return rig.runtime.Token().Waiting() == 1; });
    };
    rig.Task(35);
    WithinSeconds(10, [&] {
        std::thread low = rig.RunObThread(1);
        low.join();
        high.join();
    });
    const std::vector<Entry> log = rig.rec.Entries();
    std::vector<int> who;
    for (const Entry& e : log) who.push_back(e.who);
    // FC1's REC, then all of OB35, then OB1's two instructions after the call.
    EXPECT_EQ(who, (std::vector<int>{1, 35, 35, 35, 1, 1}));
}

TEST(ExecutionToken, ShutDownEndsEveryWait) {
    TokenRig rig;
    rig.InstallOb(1, Mc7Encoder().raw(kRecLoop).BE());
    rig.InstallOb(35, Mc7Encoder().raw(kRecLoop).BE());
    rig.InstallOb(90, Mc7Encoder().raw(kRec).BE());
    rig.rec.looping[1] = true;
    rig.rec.looping[35] = true;
    WithinSeconds(10, [&] {
        std::thread low = rig.RunObThread(1);
        WaitUntil([&] { return rig.rec.count[1] > 10; });
        // OB35 takes over and never ends by itself; OB1 waits in its hand-over.
        std::thread high = rig.RunObThread(35);
        WaitUntil([&] { return rig.rec.count[35] > 10; });
        // OB90 and a thread that is not an OB wait for the token.
        std::thread background = rig.RunObThread(90);
        std::atomic<bool> otherGot{true};
        std::thread other([&] { otherGot = rig.runtime.Token().Acquire(); });
        WaitUntil([&] { return rig.runtime.Token().Waiting() == 3; });

        // The shut-down of every task: the run flag cleared, the running OB
        // ended without STOP.
        for (int ob : {1, 35, 90}) rig.Task(ob).Stop();
        low.join();
        high.join();
        background.join();
        other.join();
        EXPECT_FALSE(otherGot.load());
    });
    EXPECT_EQ(rig.rec.count[90], 0) << "OB90 ran after the shut-down";
    EXPECT_FALSE(rig.runtime.Token().Acquire());
    for (int ob : {1, 35}) EXPECT_EQ(rig.Task(ob).Context()->RunFlags() & RUN_STOP_REQUEST, 0u);
}

TEST(ExecutionToken, OthersAreServedInOrderWhenNoObHoldsIt) {
    TokenRig rig;
    rig.InstallOb(1, Mc7Encoder().raw(kRecLoop).BE());
    rig.InstallOb(35, Mc7Encoder().raw(kRec).BE());
    rig.rec.looping[1] = true;
    ExecutionToken& token = rig.runtime.Token();
    WithinSeconds(10, [&] {
        std::thread low = rig.RunObThread(1);
        WaitUntil([&] { return rig.rec.count[1] > 10; });
        std::vector<std::thread> others;
        for (int k = 1; k <= 3; ++k) {
            others.emplace_back([&, k] {
                if (!token.Acquire()) return;
                rig.rec.Add(1000 + k, false);
                token.Release();
            });
            WaitUntil([&] { return token.Waiting() == k; });
        }
        // A higher OB still comes first: it takes the token from OB1.
        std::thread high = rig.RunObThread(35);
        high.join();
        // The first other got the token when OB35 returned it.
        WaitUntil([&] { return First(rig.rec.Entries(), 1001) >= 0; });
        rig.rec.looping[1] = false;
        low.join();
        for (std::thread& t : others) t.join();
    });
    const std::vector<Entry> log = rig.rec.Entries();
    const int ob35 = First(log, 35), n1 = First(log, 1001), n2 = First(log, 1002), n3 = First(log, 1003);
    ASSERT_GE(ob35, 0);
    EXPECT_LT(ob35, n1);
    EXPECT_LT(n1, n2);
    EXPECT_LT(n2, n3);
    // The others never ran while OB1 had the token: the second waited for
    // OB1's end.
    EXPECT_GT(n2, Last(log, 1));
}

TEST(ExecutionToken, OthersWithDataLockAndOBsAndCompressionNeverDeadlock) {
    TokenRig rig;
    for (int ob : {1, 35, 90}) rig.InstallOb(static_cast<uint16_t>(ob), Mc7Encoder().raw(kRec).raw(kRec).BE());
    for (int ob : {1, 35, 90}) rig.Task(ob);
    std::atomic<int> othersServed{0};
    std::atomic<int> compressions{0};
    WithinSeconds(60, [&] {
        std::vector<std::thread> threads;
        for (int ob : {1, 35, 90}) {
            threads.emplace_back([&, ob] {
                for (int i = 0; i < 300; ++i) rig.RunOb(ob, static_cast<uint16_t>(ob));
            });
        }
        for (int k = 0; k < 3; ++k) {
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    SemaphoreGuard data(rig.dataLock);
                    TokenHold hold(rig.runtime.Token());
                    if (hold.Held()) ++othersServed;
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 30; ++i) {
                if (rig.store.CompressMemory(true) == 0) ++compressions;
            }
        });
        for (std::thread& t : threads) t.join();
    });
    EXPECT_EQ(othersServed.load(), 600);
    EXPECT_EQ(compressions.load(), 30);
    for (int ob : {1, 35, 90}) EXPECT_EQ(rig.rec.count[static_cast<size_t>(ob)], 600);
}

}  // namespace
}  // namespace vanrix
