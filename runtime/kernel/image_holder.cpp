#include "runtime/kernel/image_holder.h"

#include <atomic>

#include "runtime/kernel/task_table.h"

namespace vanrix {
namespace {

std::atomic<uint8_t*> gWorkingAreaBase{nullptr};
std::atomic<TaskTable*> gTaskTable{nullptr};

}  // namespace

uint8_t* ProcessWorkingAreaBase() { return gWorkingAreaBase.load(std::memory_order_acquire); }
void SetProcessWorkingAreaBase(uint8_t* base) { gWorkingAreaBase.store(base, std::memory_order_release); }

TaskTable* CurrentTaskTable() { return gTaskTable.load(std::memory_order_acquire); }
void SetCurrentTaskTable(TaskTable* table) { gTaskTable.store(table, std::memory_order_release); }

ImageHolder::ImageHolder() : base_(ProcessWorkingAreaBase()) {}

int ImageHolder::Rebind() {
    base_ = ProcessWorkingAreaBase();
    return 0;
}

void ImageHolder::StoreOperatingState(int32_t state) {
    const MemoryImage image = Image();
    image.StoreStateWord(static_cast<uint32_t>(state));
    // Start-up and HOLD pass through without changing "not in RUN".
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM || state == STATE_HOLD) return;
    if (state == STATE_RUN) {
        image.ClearFlags(layout::kFlagNotRun);
    } else {
        image.SetFlags(layout::kFlagNotRun);
    }
}

void ImageHolder::SetOperatingState(int32_t state) { SetOperatingState(state, CurrentTaskTable()); }

void ImageHolder::SetOperatingState(int32_t state, TaskTable* tasks) {
    StoreOperatingState(state);
    if (state == STATE_RUN || tasks == nullptr) return;
    for (int ob = 0; ob < kObTableSize; ++ob) {
        if (ObTask* task = tasks->Get(ob)) task->RequestStop();
    }
}

}  // namespace vanrix
