#pragma once
// The runtime's 10 ms heartbeat: one thread that watches the OB1 cycle,
// counts down the 2048 S7 timers and toggles the clock-memory byte.
//
// Passes run on a grid of absolute deadlines 10 ms apart. A pass that wakes
// late runs once with elapsed = 10 ms x the deadlines it missed and keeps
// the grid, so timers and clock memory neither drift nor run in bursts.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/thread.h"
#include "platform/time_source.h"
#include "runtime/image/memory_image.h"
#include "runtime/tasks/cycle_watchdog.h"

namespace vanrix {

// What the watchdog calls on the OB1 task, from the timer thread.
class CycleWatchdogClient {
public:
    virtual ~CycleWatchdogClient() = default;
    // The watchdog ran out. True when the CPU is being stopped.
    virtual bool CycleTimeExceeded() = 0;
    // The remaining time fell by more than 10 ms since the last check.
    virtual void CheckCycleLoad() = 0;
};

struct SystemTimerSetup {
    MemoryImage image;
    TickSource& ticks;
    CycleWatchdog& watchdog;
    // TM of the published configuration; below 0 or from 16384 on: none.
    std::function<int32_t()> clockMemoryByte;
    // The OB1 task; null while there is none.
    std::function<CycleWatchdogClient*()> ob1;
    // True while the block store holds every task lock.
    std::function<bool()> tasksHeld;
    // Seams for fieldbus boards and onboard modules; empty: none exist.
    std::function<void()> boardWatchdog;
    std::function<void()> onboardRefresh;
};

class SystemTimer {
public:
    static constexpr uint32_t kPeriodMs = 10;
    static constexpr int kPriority = -1;
    // Half periods of clock-memory bits 0 to 7.
    static constexpr std::array<int32_t, 8> kHalfPeriods{50, 100, 200, 250, 400, 500, 800, 1000};

    explicit SystemTimer(SystemTimerSetup setup);
    // Joins the thread when Stop was not called.
    virtual ~SystemTimer();
    SystemTimer(const SystemTimer&) = delete;
    SystemTimer& operator=(const SystemTimer&) = delete;

    // Pins the thread to the first CPU of the process (under real-time
    // scheduling) and resumes it; it waits for the start event. 0.
    virtual int Start();
    // Ends the loop after its pass and joins the thread. 0.
    virtual int Stop();
    // Clears the run flag only; the loop ends after its pass. Any thread.
    void RequestStop();

    // The loop of the thread, until the run flag clears. MSG_STOP.
    int32_t TickLoop();
    // One pass at tick `now`, `elapsedMs` after the previous one.
    void Pass(uint32_t now, uint32_t elapsedMs);
    // The S7 timers by `elapsedMs`. 0.
    int32_t UpdateTimers(uint32_t elapsedMs);
    // The clock-memory byte by `elapsedMs`: one atomic XOR of the bits that
    // toggle, so writes to the other bits survive. 0.
    int32_t UpdateClockMemory(uint32_t elapsedMs);

    CycleWatchdog* Watchdog() const { return watchdog_; }

protected:
    // A timer without thread or image, for doubles.
    SystemTimer();

private:
    class Worker;
    void WatchCycle(uint32_t now, uint32_t elapsedMs);
    int32_t Run();

    MemoryImage image_;
    TickSource* ticks_ = nullptr;
    CycleWatchdog* watchdog_ = nullptr;
    std::function<int32_t()> clockMemoryByte_;
    std::function<CycleWatchdogClient*()> ob1_;
    std::function<bool()> tasksHeld_;
    std::function<void()> boardWatchdog_;
    std::function<void()> onboardRefresh_;
    // Milliseconds until bit i of the clock-memory byte toggles; the timer
    // thread's own.
    std::array<int32_t, 8> clockCounters_ = kHalfPeriods;
    std::atomic<bool> stop_{false};
    std::unique_ptr<Worker> thread_;
};

// The first CPU of the process's affinity set as a mask for
// Thread::SetAffinity; 1 when it cannot be read.
uint64_t FirstCpuMask();

}  // namespace vanrix
