#include "runtime/tasks/control_point.h"

#include "runtime/cpu/cpu_context.h"
#include "runtime/tasks/cycle_host.h"

namespace vanrix {

OnlineSessions& NoOnlineSessions() {
    static OnlineSessions none;
    return none;
}

void ControlPoint::Defer(std::function<void()> operation) {
    std::lock_guard<std::mutex> lock(mutex_);
    deferred_.push_back(std::move(operation));
}

size_t ControlPoint::Pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deferred_.size();
}

void ControlPoint::Step(CpuContext& cpu, uint32_t pauseMs) {
    std::deque<std::function<void()>> operations;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        operations.swap(deferred_);
    }
    const uint32_t flags = cpu.GetEventFlags();
    const bool compress = (flags & (kEventCompress | kEventCompressReport)) != 0;
    // Whatever holds every task from here on is no overrun of the cycle;
    // the cycle arms the watchdog again when it takes its task lock.
    if (!operations.empty() || compress) host_.DisarmWatchdog();
    for (std::function<void()>& operation : operations) operation();

    if (flags & kEventCompress) {
        cpu.Store().CompressMemory(true);
        cpu.ClearEventFlags(kEventCompress);
    }
    if (flags & kEventCompressReport) {
        cpu.Store().CompressMemory(true);
        cpu.ClearEventFlags(kEventCompressReport);
        cpu.SetEventFlags(kEventCompressDone);
    }
    host_.Sessions().Gate(cpu.Runtime().Ticks(), pauseMs);
}

}  // namespace vanrix
