#pragma once
// Which OBs run in a thread of their own, and the table of the OB tasks.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/tasks/ob_task.h"

namespace vanrix {

inline constexpr int kObTableSize = 100;

struct ObThreadEntry {
    uint32_t obNumber;  // 0 for numbers that are not OBs of the CPU
    uint8_t ownThread;  // 1: start-up creates an ObTask for it
};

namespace detail {
constexpr std::array<ObThreadEntry, kObTableSize> MakeObThreadTable() {
    std::array<ObThreadEntry, kObTableSize> t{};
    auto present = [](int n) {
        return n == 1 || (n >= 10 && n <= 17) || (n >= 20 && n <= 23) || (n >= 30 && n <= 38) ||
               (n >= 40 && n <= 47) || n == 60 || (n >= 80 && n <= 87) || n == 90;
    };
    auto own = [](int n) { return n == 1 || (n >= 30 && n <= 38) || n == 80 || n == 90; };
    for (int n = 0; n < kObTableSize; ++n) {
        if (present(n)) t[static_cast<size_t>(n)] = {static_cast<uint32_t>(n), static_cast<uint8_t>(own(n) ? 1 : 0)};
    }
    return t;
}
}  // namespace detail

// Indexed by OB number.
inline constexpr std::array<ObThreadEntry, kObTableSize> ObThreadTable = detail::MakeObThreadTable();

// The OB tasks by OB number. The owner fills it during start-up and empties
// it at destruction; other threads (the host's state changes) read it
// meanwhile, so each slot is read through an atomic.
class TaskTable {
public:
    TaskTable() = default;
    TaskTable(const TaskTable&) = delete;
    TaskTable& operator=(const TaskTable&) = delete;
    ~TaskTable() { Clear(); }

    ObTask* Get(int obNumber) const {
        if (obNumber < 0 || obNumber >= kObTableSize) return nullptr;
        return view_[static_cast<size_t>(obNumber)].load(std::memory_order_acquire);
    }
    // Stores the task before it is started, so that destruction finds it.
    void Set(int obNumber, std::unique_ptr<ObTask> task) {
        if (obNumber < 0 || obNumber >= kObTableSize) return;
        const auto i = static_cast<size_t>(obNumber);
        view_[i].store(task.get(), std::memory_order_release);
        owned_[i] = std::move(task);
    }
    // Destroys the task of one slot (its destructor joins its thread).
    void Reset(int obNumber) {
        if (obNumber < 0 || obNumber >= kObTableSize) return;
        const auto i = static_cast<size_t>(obNumber);
        view_[i].store(nullptr, std::memory_order_release);
        owned_[i].reset();
    }
    void Clear() {
        for (int n = 0; n < kObTableSize; ++n) Reset(n);
    }
    int Count() const {
        int c = 0;
        for (int n = 0; n < kObTableSize; ++n) c += Get(n) != nullptr;
        return c;
    }

private:
    std::array<std::atomic<ObTask*>, kObTableSize> view_{};
    std::array<std::unique_ptr<ObTask>, kObTableSize> owned_{};
};

// The task table of the runtime that exists, null before and after.
TaskTable* CurrentTaskTable();
void SetCurrentTaskTable(TaskTable* table);

}  // namespace vanrix
