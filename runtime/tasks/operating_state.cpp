// The operating-state requests from outside set the stop request of every
// OB task before they store the state, so they live with the tasks, not
// with the image holder that declares them.
#include <atomic>

#include "runtime/base/log.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {
namespace {

std::atomic<TaskTable*> gTaskTable{nullptr};

}  // namespace

TaskTable* CurrentTaskTable() { return gTaskTable.load(std::memory_order_acquire); }
void SetCurrentTaskTable(TaskTable* table) { gTaskTable.store(table, std::memory_order_release); }

bool ImageHolder::SetOperatingState(int32_t state) { return SetOperatingState(state, CurrentTaskTable()); }

bool ImageHolder::SetOperatingState(int32_t state, TaskTable* tasks) {
    // RUN comes only from a restart, HOLD only from a breakpoint.
    if (state != STATE_STOP && state != STATE_STARTUP_COLD && state != STATE_STARTUP_WARM) {
        LogFormat("operating state %d refused: only 4, 6 and 7 are accepted", static_cast<int>(state));
        return false;
    }
    if (tasks != nullptr) {
        for (int ob = 0; ob < kObTableSize; ++ob) {
            if (ObTask* task = tasks->Get(ob)) task->RequestStop();
        }
    }
    StoreOperatingState(state);
    return true;
}

}  // namespace vanrix
