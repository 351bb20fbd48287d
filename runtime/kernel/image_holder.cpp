/*
 * Keeps the process's working-area base and current task table in atomics that other threads
 * publish and read. ImageHolder takes the base once at construction and again only on Rebind.
 * Storing an operating state writes the state word, then sets or clears the not-RUN flag except
 * for start-up and HOLD. SetOperatingState accepts only STOP and the two start-ups, asks each OB
 * task present to stop, then stores the state.
 */
#include "runtime/kernel/image_holder.h"

#include <atomic>

#include "runtime/kernel/log.h"
#include "runtime/kernel/task_table.h"

namespace vanrix {
namespace {

// Release stores paired with acquire loads let a reader of a pointer also see what was written
// before it was published.
std::atomic<uint8_t*> gWorkingAreaBase{nullptr};
std::atomic<TaskTable*> gTaskTable{nullptr};

}  // namespace

uint8_t* ProcessWorkingAreaBase() { return gWorkingAreaBase.load(std::memory_order_acquire); }
void SetProcessWorkingAreaBase(uint8_t* base) { gWorkingAreaBase.store(base, std::memory_order_release); }

TaskTable* CurrentTaskTable() { return gTaskTable.load(std::memory_order_acquire); }
void SetCurrentTaskTable(TaskTable* table) { gTaskTable.store(table, std::memory_order_release); }

// The base is a snapshot; a later SetProcessWorkingAreaBase is seen only after Rebind.
ImageHolder::ImageHolder() : base_(ProcessWorkingAreaBase()) {}

int ImageHolder::Rebind() {
    base_ = ProcessWorkingAreaBase();
    return 0;
}

void StoreOperatingState(const MemoryImage& image, int32_t state) {
    image.StoreStateWord(static_cast<uint32_t>(state));
    // Start-up and HOLD pass through without changing "not in RUN".
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM || state == STATE_HOLD) return;
    if (state == STATE_RUN) {
        image.ClearFlags(layout::kFlagNotRun);
    } else {
        image.SetFlags(layout::kFlagNotRun);
    }
}

void ImageHolder::StoreOperatingState(int32_t state) { vanrix::StoreOperatingState(Image(), state); }

bool ImageHolder::SetOperatingState(int32_t state) { return SetOperatingState(state, CurrentTaskTable()); }

bool ImageHolder::SetOperatingState(int32_t state, TaskTable* tasks) {
    // RUN comes only from a restart, HOLD only from a breakpoint.
    if (state != STATE_STOP && state != STATE_STARTUP_COLD && state != STATE_STARTUP_WARM) {
        LogFormat("operating state %d refused: only 4, 6 and 7 are accepted", static_cast<int>(state));
        return false;
    }
    // With no task table the state is only stored.
    if (tasks != nullptr) {
        for (int ob = 0; ob < kObTableSize; ++ob) {
            // Stop requests go to each occupied OB slot before the new state word is written;
            // empty slots are skipped.
            if (ObTask* task = tasks->Get(ob)) task->RequestStop();
        }
    }
    StoreOperatingState(state);
    return true;
}

}  // namespace vanrix
