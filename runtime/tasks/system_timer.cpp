#include "runtime/tasks/system_timer.h"

#include <sched.h>

#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/image/timer_interface.h"

namespace vanrix {

uint64_t FirstCpuMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &set)) return uint64_t{1} << cpu;
    return 1;
}

class SystemTimer::Worker final : public Thread {
public:
    explicit Worker(SystemTimer& owner) : Thread("SystemTimer", 512, kPriority), owner_(owner) {}
    ~Worker() override { Join(); }
    int32_t Run() override { return owner_.Run(); }

private:
    SystemTimer& owner_;
};

SystemTimer::SystemTimer() = default;

SystemTimer::SystemTimer(SystemTimerSetup setup)
    : image_(setup.image),
      ticks_(&setup.ticks),
      watchdog_(&setup.watchdog),
      clockMemoryByte_(std::move(setup.clockMemoryByte)),
      ob1_(std::move(setup.ob1)),
      tasksHeld_(std::move(setup.tasksHeld)),
      boardWatchdog_(std::move(setup.boardWatchdog)),
      onboardRefresh_(std::move(setup.onboardRefresh)),
      thread_(std::make_unique<Worker>(*this)) {}

SystemTimer::~SystemTimer() {
    if (thread_) Stop();
}

int SystemTimer::Start() {
    if (!thread_) return 0;
    thread_->SetAffinity(FirstCpuMask());
    thread_->Resume();
    return 0;
}

int SystemTimer::Stop() {
    RequestStop();
    WakeStartWaiters();
    if (thread_) thread_->Join();
    return 0;
}

void SystemTimer::RequestStop() { stop_.store(true, std::memory_order_release); }

int32_t SystemTimer::Run() {
    if (!WaitForStart(stop_)) return 1;
    if (boardWatchdog_) boardWatchdog_();
    while (TickLoop() != MSG_STOP) {
    }
    return 1;
}

int32_t SystemTimer::TickLoop() {
    uint32_t deadline = ticks_->NowMs();
    while (!stop_.load(std::memory_order_acquire)) {
        const uint32_t now = ticks_->NowMs();
        // Deadlines passed since the last pass (one when on time).
        const auto late = static_cast<int32_t>(now - deadline);
        const uint32_t passes = 1 + (late > 0 ? static_cast<uint32_t>(late) / kPeriodMs : 0);
        Pass(now, passes * kPeriodMs);
        deadline += passes * kPeriodMs;
        const auto wait = static_cast<int32_t>(deadline - ticks_->NowMs());
        if (wait > 0) ticks_->SleepMs(static_cast<uint32_t>(wait));
    }
    return MSG_STOP;
}

void SystemTimer::Pass(uint32_t now, uint32_t elapsedMs) {
    if (boardWatchdog_) boardWatchdog_();
    if (onboardRefresh_) onboardRefresh_();
    WatchCycle(now, elapsedMs);
    UpdateTimers(elapsedMs);
    UpdateClockMemory(elapsedMs);
}

void SystemTimer::WatchCycle(uint32_t now, uint32_t elapsedMs) {
    CycleWatchdog& wd = *watchdog_;
    if (!wd.Armed()) return;
    // The inhibit bit, and the block store holding every task (downloads,
    // compression, image operations), stop the countdown.
    const bool inhibited = (image_.Load(layout::kInhibitWord) & 0x01) != 0;
    if (inhibited || (tasksHeld_ && tasksHeld_())) {
        wd.Hold(elapsedMs);
    } else if (wd.RemainingAt(now) == 0) {
        CycleWatchdogClient* ob1 = ob1_ ? ob1_() : nullptr;
        if (ob1 == nullptr) return;
        if (ob1->CycleTimeExceeded()) {
            wd.Off();
            wd.SetReload(CycleWatchdog::kReloadAfterStop);
        } else {
            // Not in RUN, or the overrun went to OB80: a new period.
            wd.Arm();
        }
        return;
    }
    // The cycle-load check runs while inhibited too.
    const int32_t remaining = wd.RemainingAt(now);
    if (remaining >= 0 && wd.LastCheck() - remaining > 10) {
        wd.SetLastCheck(remaining);
        if (CycleWatchdogClient* ob1 = ob1_ ? ob1_() : nullptr) ob1->CheckCycleLoad();
    }
}

int32_t SystemTimer::UpdateTimers(uint32_t elapsedMs) {
    const TimerInterface timers(image_);
    // Most timers stand still: a lock-free look finds the next that runs.
    const auto nextRunning = [&timers](uint32_t from) {
        while (from < layout::kTimerCount && (timers.LoadWord(from) & TimerInterface::kRunning) == 0) ++from;
        return from;
    };
    uint32_t i = nextRunning(0);
    if (i == layout::kTimerCount) return 0;
    // Each running timer changes under the lock, which keeps the timer
    // instructions' lock-free changes out from the first hold (a
    // process-wide barrier) to the end of the pass. The last hold lets
    // them back in, unless this pass followed the one before within 1 ms
    // (the lock's unlock decides): passes back to back then share one
    // barrier instead of taking one each. The next running timer is looked
    // for, and the clock read, before a hold, so the timer instructions
    // that change under the lock wait for nothing but the change.
    TimerLock& lock = TimerInterface::Lock();
    const int64_t now = TimerLock::NowNs();
    while (i < layout::kTimerCount) {
        const uint32_t next = nextRunning(i + 1);
        lock.lock();
        timers.ModifyHeld(i, [elapsedMs](uint16_t& word, uint32_t& counter) {
            if ((word & TimerInterface::kRunning) == 0) return;
            counter = counter > elapsedMs ? counter - elapsedMs : 0;
            uint32_t value = 0;
            if (counter > 0) {
                static constexpr uint32_t kBaseMs[] = {10, 100, 1000, 10000};
                const uint32_t base = kBaseMs[(word & TimerInterface::kTimeBaseMask) >> 12];
                value = (counter + base - 1) / base;
            } else {
                word &= ~TimerInterface::kRunning;
            }
            word = static_cast<uint16_t>((word & ~TimerInterface::kValueMask) | (value & TimerInterface::kValueMask));
        });
        if (next == layout::kTimerCount) {
            lock.unlock(now);
        } else {
            lock.UnlockKeepingWritersOut();
        }
        i = next;
    }
    return 0;
}

int32_t SystemTimer::UpdateClockMemory(uint32_t elapsedMs) {
    uint8_t toggles = 0;
    for (size_t i = 0; i < clockCounters_.size(); ++i) {
        clockCounters_[i] -= static_cast<int32_t>(elapsedMs);
        // A late pass may cover several half periods; each one toggles.
        while (clockCounters_[i] <= 0) {
            clockCounters_[i] += kHalfPeriods[i];
            toggles ^= static_cast<uint8_t>(1u << i);
        }
    }
    const int32_t n = clockMemoryByte_ ? clockMemoryByte_() : -1;
    if (n < 0 || n >= static_cast<int32_t>(layout::kBitMemory.size) || toggles == 0) return 0;
    const std::span<uint8_t> byte = image_.Area(ImageArea::BitMemory, static_cast<uint32_t>(n), 1);
    if (!byte.empty()) __atomic_fetch_xor(byte.data(), toggles, __ATOMIC_RELAXED);
    return 0;
}

}  // namespace vanrix
