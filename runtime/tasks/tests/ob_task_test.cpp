// The OB task: priorities, start and stop, the host interface and the order
// of a station restart.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/plc_clock.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/dispatch_workload.h"

namespace vanrix {
namespace {

class TaskRig {
public:
    // The harness's own context takes OB 121, so the tasks may take any
    // number of a thread of their own.
    TaskRig() : table(testing::WorkloadTable()), h(*table, 121) {}

    std::unique_ptr<ObTask> Make(int ob, ObTaskHooks hooks = {}) {
        return std::make_unique<ObTask>(ObTaskSetup{ob, CpuSetup{h.runtime, h.store, h.table, h.functions},
                                                    std::move(hooks), nullptr, &watchdog});
    }

    std::unique_ptr<const DispatchTable> table;
    testing::CpuHarness h;
    CycleWatchdog watchdog{h.ticks};
    std::vector<std::string> calls;
};

TEST(ObTask, LogicalPriorities) {
    struct Case {
        int ob;
        int priority;
    };
    const Case cases[] = {{1, -14}, {30, -13}, {35, -8}, {38, -5}, {80, -4}, {90, -15}, {121, -14}};
    for (const Case& c : cases) EXPECT_EQ(LogicalPriority(c.ob), c.priority) << c.ob;
    // OB1's start information carries the low byte.
    EXPECT_EQ(LogicalPriority(1) & 0xFF, 0xF2);
    // The table's order: OB90 < OB1 < OB30 ... OB38 < OB80 < timer and clock.
    const int order[] = {90, 1, 30, 31, 32, 33, 34, 35, 36, 37, 38, 80};
    for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(LogicalPriority(order[i - 1]), LogicalPriority(order[i]));
    EXPECT_LT(LogicalPriority(80), SystemTimer::kPriority);
    EXPECT_LT(LogicalPriority(80), Clock::kPriority);
}

TEST(ObTask, AFailedInitialisationLeavesTheTaskStoppable) {
    TaskRig rig;
    // OB 121 is the harness's: the second enrolment of its task lock fails.
    std::unique_ptr<ObTask> task = rig.Make(121);
    EXPECT_EQ(task->Start(), kCpuInitEnrolFailed);
    EXPECT_EQ(task->Stop(), 0);
    EXPECT_EQ(task->Stop(), 0);
}

TEST(ObTask, ThreadTakesItsPriorityAtTheStartEventAndStops) {
    TaskRig rig;
    std::unique_ptr<ObTask> task = rig.Make(35);
    EXPECT_EQ(task->GetPriority(), ObTask::kInitialPriority);
    ASSERT_EQ(task->Start(), 0);
    GetGlobals().StartEvent.Set();
    while (task->GetPriority() != -8) std::this_thread::yield();
    // Its loop waits for the run flag; the stop ends it.
    EXPECT_EQ(task->Stop(), 0);
    EXPECT_FALSE(rig.h.runtime.Running());
    GetGlobals().StartEvent.Reset();
}

TEST(ObTask, HostInterfaceOnTheBlockStore) {
    TaskRig rig;
    std::unique_ptr<ObTask> task = rig.Make(1);
    const std::vector<uint8_t> ob = testing::BlockBuilder(BLOCK_OB, 7).Body(testing::Mc7Encoder().BE().Code()).Build();
    EXPECT_EQ(task->InstallBlock(BLOCK_OB, 7, ob), 0);
    EXPECT_TRUE(rig.h.image.IsLoaded(rig.h.store.LookupBlock(BLOCK_OB, 7)));
    EXPECT_EQ(task->InstallBlock(0x99, 7, ob), -1);
    EXPECT_EQ(task->InstallBlock(BLOCK_FC, 7, ob), -1);  // an OB's bytes under FC 7
    EXPECT_EQ(task->RemoveBlock(BLOCK_OB, 7), 0);
    EXPECT_FALSE(rig.h.image.IsLoaded(rig.h.store.LookupBlock(BLOCK_OB, 7)));
    EXPECT_EQ(task->RemoveBlock(BLOCK_SFC, 46), -1);
    EXPECT_EQ(task->RemoveBlock(0x99, 1), -1);
}

TEST(ObTask, StationRestartAndErase) {
    struct Case {
        const char* what;
        int deleteResult;
        int imageResult;
        bool erase;
        int result;
        std::vector<std::string> calls;
        int32_t reload;  // the watchdog's afterwards
    };
    const Case cases[] = {
        {"restart", 0, 0, false, 0, {"clock -1000", "image", "plug-ins"}, 250},
        {"a refused image changes nothing; the clock goes on", 0, -30, false, -30,
         {"clock -1000", "image", "clock -1010"}, 500},
        {"a failed compression leaves the clock halted", 0, -3, false, -3, {"clock -1000", "image"}, 500},
        {"erase", 0, 0, true, 0, {"delete", "clock -1000", "image", "plug-ins"}, 250},
        {"an image file that stays: nothing", -1, 0, true, -1, {"delete"}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaskRig rig;
        ObTaskHooks hooks;
        hooks.deleteImage = [&] {
            rig.calls.push_back("delete");
            return c.deleteResult;
        };
        hooks.restartImage = [&] {
            rig.calls.push_back("image");
            // The watchdog is off while the image changes.
            EXPECT_FALSE(rig.watchdog.Armed());
            return c.imageResult;
        };
        hooks.loadPlugins = [&] { rig.calls.push_back("plug-ins"); };
        hooks.postClock = [&](int32_t m) { rig.calls.push_back("clock " + std::to_string(m)); };
        hooks.watchdogTime = [] { return 250; };
        std::unique_ptr<ObTask> task = rig.Make(1, std::move(hooks));
        rig.watchdog.Arm();
        TaskHostInterface& host = *task;
        EXPECT_EQ(c.erase ? host.EraseMemory() : host.Restart(), c.result);
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.watchdog.Reload(), c.reload);
    }
}

}  // namespace
}  // namespace vanrix
