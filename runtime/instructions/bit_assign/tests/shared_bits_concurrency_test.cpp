// Shared bytes lose no update: OB 1 and OB 35 run for real on their own
// threads and the execution token, each owning four bits of M 10 and four
// of DBX 0 of DB 1, each keeping private copies of its bits in bytes only it
// uses. Every pass compares the shared bits with the copies (a mismatch
// latches with S), toggles the copies and writes them back with =, with S
// and R, and as FP and FN edge memory. OB 1 is thousands of instructions
// long, and OB 35 counts the runs that found OB 1 in the middle of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/image/image_holder.h"
#include "runtime/instructions/installers.h"
#include "runtime/tasks/ob_task.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/deadline.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::Mc7Encoder;
using testing::WithinSeconds;
using namespace testing::mc7;

// One task's bytes: its four bits start at `low` in M 10 and DBX 0; its
// copies are M copy (of M 10) and M copy + 1 (of DBX 0); its latches M latch;
// M scratch ends its edge strings.
struct Owner {
    uint8_t low;
    uint16_t copy;
    uint16_t latch;
    uint16_t scratch;
};
constexpr Owner kOb1{0, 20, 41, 43};
constexpr Owner kOb35{4, 30, 42, 44};

// One pass over the task's eight shared bits.
void Pass(Mc7Encoder& code, const Owner& o) {
    for (uint8_t k = 0; k < 4; ++k) {
        const auto bit = static_cast<uint8_t>(o.low + k);
        const auto copyM = M(o.copy, bit);
        const auto copyDb = M(static_cast<uint16_t>(o.copy + 1), bit);
        // Compare, latching a mismatch.
        code.A(M(10, bit)).X(copyM).S(M(o.latch, 0));
        code.A(DBX(0, bit)).X(copyDb).S(M(o.latch, 1));
        // Toggle the copies.
        code.AN(copyM).ASSIGN(copyM);
        code.AN(copyDb).ASSIGN(copyDb);
        // Write them back, one way per bit.
        for (const auto& [shared, copy] : {std::pair{M(10, bit), copyM}, std::pair{DBX(0, bit), copyDb}}) {
            switch (k) {
            case 0: code.A(copy).ASSIGN(shared); break;
            case 1: code.A(copy).S(shared).AN(copy).R(shared); break;
            // FP and FN leave /FC = 1: a private scratch bit ends the string.
            case 2: code.A(copy).FP(shared).ASSIGN(M(o.scratch, bit)); break;
            case 3: code.A(copy).FN(shared).ASSIGN(M(o.scratch, bit)); break;
            }
        }
    }
}

constexpr int kOb1Passes = 60;
constexpr int kOb1Cycles = 40;
constexpr int kOb35Runs = 400;

Mc7Encoder Ob1() {
    Mc7Encoder ob1;
    ob1.OPN_DB(1).SET().ASSIGN(M(50, 0));
    for (int i = 0; i < kOb1Passes; ++i) Pass(ob1, kOb1);
    return ob1.CLR().ASSIGN(M(50, 0)).BE();
}

Mc7Encoder Ob35() {
    Mc7Encoder ob35;
    const Mc7Encoder::Label idle = ob35.NewLabel();
    ob35.OPN_DB(1);
    Pass(ob35, kOb35);
    // MW 52 counts the runs that interrupted OB 1.
    ob35.A(M(50, 0)).JCN(idle).L(MW(52)).ADD8(1).T(MW(52)).Bind(idle).BE();
    return ob35;
}

class SharingRig {
public:
    SharingRig()
        : image(buffer.base(), BuiltinImages()),
          store(image, BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &ticks, &time, {}}),
          runtime(ticks, time) {}
    ~SharingRig() {
        for (auto& task : tasks)
            if (task) task->Stop();
    }

    ObTask& Task(int slot, int ob) {
        auto& task = tasks[slot];
        if (!task) {
            task = std::make_unique<ObTask>(
                ObTaskSetup{ob, CpuSetup{runtime, store, ProductionDispatchTable(), functions}, {}, nullptr});
            if (task->Context()->Initialize() != 0) throw std::runtime_error("Initialize");
        }
        return *task;
    }
    void Install(uint8_t type, uint16_t number, std::vector<uint8_t> bytes) {
        if (store.InstallBlock(type, number, bytes) == nullptr) throw std::runtime_error("InstallBlock");
    }
    // What the cycle does for one OB: its task lock, the reset, the run.
    void RunOb(ObTask& task, uint16_t number) {
        CpuContext& cpu = *task.Context();
        cpu.TaskLock().Wait(kInfinite);
        cpu.ResetRegisters();
        cpu.ExecuteOb(store.LookupBlock(BLOCK_OB, number));
        cpu.TaskLock().Release();
    }
    uint8_t M(uint32_t byte) const { return image.Area(ImageArea::BitMemory)[byte]; }

    testing::ImageBuffer buffer;
    MemoryImage image;
    ManualTickSource ticks;
    ManualWallClock wall{testing::kPinnedTime};
    WallClockPlcTime time{wall};
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store;
    CpuRuntime runtime;
    SystemFunctions functions;
    std::unique_ptr<ObTask> tasks[2];
};

TEST(SharedBits, NoUpdateIsLostBetweenObTasks) {
    SharingRig rig;
    rig.Install(BLOCK_DB, 1, testing::DbBuilder(1).Data(std::vector<uint8_t>(4, 0)).Build());
    rig.Install(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(Ob1().Code()).Build());
    rig.Install(BLOCK_OB, 35, testing::BlockBuilder(BLOCK_OB, 35).Body(Ob35().Code()).Build());
    ObTask& ob1 = rig.Task(0, 1);
    ObTask& ob35 = rig.Task(1, 35);
    std::atomic<bool> ob1Done{false};
    // Set once OB 35 counted enough runs inside OB 1: a loaded machine may
    // starve either thread for a while, so both go on until then (OB 1 for
    // at most a minute more, so a fault still ends in a report).
    std::atomic<bool> enough{false};
    WithinSeconds(120, [&] {
        std::thread low([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (int i = 0; i < kOb1Cycles || (!enough.load() && std::chrono::steady_clock::now() < giveUp); ++i)
                rig.RunOb(ob1, 1);
            ob1Done = true;
        });
        std::thread high([&] {
            for (int i = 0; (i < kOb35Runs || !enough.load()) && !ob1Done.load(); ++i) {
                rig.RunOb(ob35, 35);
                // MW 52 is OB 35's own count, written on this thread.
                if ((rig.M(52) << 8 | rig.M(53)) >= 20) enough = true;
                std::this_thread::yield();
            }
        });
        low.join();
        high.join();
    });
    EXPECT_EQ(rig.M(41), 0) << "OB 1 found a shared bit changed behind it";
    EXPECT_EQ(rig.M(42), 0) << "OB 35 found a shared bit changed behind it";
    // The shared bytes hold both tasks' last copies.
    EXPECT_EQ(rig.M(10), (rig.M(20) & 0x0F) | (rig.M(30) & 0xF0));
    const std::optional<BlockView> db = rig.image.WritableBlock(rig.store.LookupBlock(BLOCK_DB, 1));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->body[0], (rig.M(21) & 0x0F) | (rig.M(31) & 0xF0));
    const uint16_t interruptions = static_cast<uint16_t>(rig.M(52) << 8 | rig.M(53));
    EXPECT_GE(interruptions, 20) << "OB 35 rarely ran inside OB 1";
    RecordProperty("interruptions", interruptions);
    EXPECT_EQ(ob1.Context()->FaultFlags(), 0u);
    EXPECT_EQ(ob35.Context()->FaultFlags(), 0u);
}

// OB 35 every 2 ms of real time on its own cyclic loop, the runtime's
// way, in place of the test's higher thread: it interrupts OB 1 through the
// token at instruction boundaries and no update is lost either.
class Ob35Every2Ms : public CycleHost {
public:
    std::shared_ptr<const StationConfig> Parameters() override {
        StationConfig c = StationConfig::Defaults(2);
        c.cyclic[5].ZYK = 2;
        return std::make_shared<const StationConfig>(c);
    }
};

TEST(SharedBits, NoUpdateIsLostWithOb35OnItsCyclicLoop) {
    SharingRig rig;
    rig.Install(BLOCK_DB, 1, testing::DbBuilder(1).Data(std::vector<uint8_t>(4, 0)).Build());
    rig.Install(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(Ob1().Code()).Build());
    rig.Install(BLOCK_OB, 35, testing::BlockBuilder(BLOCK_OB, 35).Body(Ob35().Code()).LocalDataSize(20).Build());
    // A run of OB 35 that a loaded machine stretches past 2 ms asks for OB 80
    // instead of stopping the CPU.
    rig.Install(BLOCK_OB, 80, testing::BlockBuilder(BLOCK_OB, 80).Body(Mc7Encoder().BE().Code()).Build());
    // In RUN, as after a restart: a run of OB 35 would take a CPU not in RUN to STOP.
    StoreOperatingState(rig.image, STATE_RUN);
    rig.image.ClearFlags(layout::kFlagNotRun);
    CpuRuntime runtime(RealTicks(), rig.time);
    runtime.RunEvent().Set();
    auto make = [&](int ob) {
        return std::make_unique<ObTask>(ObTaskSetup{
            ob, CpuSetup{runtime, rig.store, ProductionDispatchTable(), rig.functions}, {}, std::make_shared<Ob35Every2Ms>()});
    };
    std::unique_ptr<ObTask> ob1 = make(1);
    ASSERT_EQ(ob1->Context()->Initialize(), 0);
    std::unique_ptr<ObTask> ob35 = make(35);
    ASSERT_EQ(ob35->Start(), 0);
    GetGlobals().StartEvent.Set();
    WithinSeconds(120, [&] {
        // What the cycle does for OB 1, until OB 35 ran often enough.
        CpuContext& cpu = *ob1->Context();
        for (int i = 0; i < kOb1Cycles || ob35->Interrupts()->Executions() < 200; ++i) {
            cpu.TaskLock().Wait(kInfinite);
            cpu.ResetRegisters();
            cpu.ExecuteOb(rig.store.LookupBlock(BLOCK_OB, 1));
            cpu.TaskLock().Release();
        }
    });
    ob35->Stop();
    GetGlobals().StartEvent.Reset();
    EXPECT_EQ(rig.M(41), 0) << "OB 1 found a shared bit changed behind it";
    EXPECT_EQ(rig.M(42), 0) << "OB 35 found a shared bit changed behind it";
    EXPECT_EQ(rig.M(10), (rig.M(20) & 0x0F) | (rig.M(30) & 0xF0));
    const std::optional<BlockView> db = rig.image.WritableBlock(rig.store.LookupBlock(BLOCK_DB, 1));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->body[0], (rig.M(21) & 0x0F) | (rig.M(31) & 0xF0));
    const uint16_t interruptions = static_cast<uint16_t>(rig.M(52) << 8 | rig.M(53));
    EXPECT_GE(interruptions, 20) << "OB 35 rarely ran inside OB 1";
    RecordProperty("interruptions", interruptions);
    EXPECT_EQ(ob1->Context()->FaultFlags(), 0u);
    EXPECT_EQ(ob35->Context()->FaultFlags(), 0u);
    ob1->Stop();
}

}  // namespace
}  // namespace vanrix
