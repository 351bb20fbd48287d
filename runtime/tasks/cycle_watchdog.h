#pragma once
// The cycle watchdog of the OB1 task. The cycle arms it at every cycle
// start; the system timer watches it every 10 ms.
//
// The remaining time is reload − (now − the tick of the last arming), not a
// count the timer decrements: a timer thread that stalls never stops a CPU
// whose cycles were short, and a late timer pass sees the true time. While
// the inhibit bit is set or the block store holds every task, the timer
// moves the arming tick forward by the time that passed, so the remaining
// time stands still. Both threads write the fields, so each is an atomic.
#include <atomic>
#include <cstdint>

#include "platform/time_source.h"

namespace vanrix {

class CycleWatchdog {
public:
    static constexpr int32_t kOff = -1;
    // The reload the timer leaves after a watchdog STOP, until a restart
    // re-arms with WD.
    static constexpr int32_t kReloadAfterStop = 500;

    explicit CycleWatchdog(TickSource& ticks, int32_t reloadMs = kReloadAfterStop)
        : ticks_(ticks), reload_(reloadMs), lastCheck_(reloadMs) {}
    CycleWatchdog(const CycleWatchdog&) = delete;
    CycleWatchdog& operator=(const CycleWatchdog&) = delete;

    // --- The cycle's side ---------------------------------------------------------
    // Remaining := reload from now; last check := reload (every cycle start).
    void Arm() {
        lastCheck_.store(reload_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        armedAt_.store(ticks_.NowMs(), std::memory_order_relaxed);
        armed_.store(true, std::memory_order_release);
    }
    // Remaining := off (STOP, compression, the end of the cycle).
    void Off() { armed_.store(false, std::memory_order_release); }
    // Reload and last check := `ms`; armed or off as before.
    void SetReload(int32_t ms) {
        reload_.store(ms, std::memory_order_relaxed);
        lastCheck_.store(ms, std::memory_order_relaxed);
    }
    // Both restart paths (from STOP and at power-on): reload := WD, armed
    // from now. A watchdog STOP's 500 ms therefore never outlives a restart.
    void Rearm(int32_t wdMs) {
        SetReload(wdMs);
        Arm();
    }

    // --- What everyone may read ---------------------------------------------------
    bool Armed() const { return armed_.load(std::memory_order_acquire); }
    int32_t Reload() const { return reload_.load(std::memory_order_relaxed); }
    int32_t LastCheck() const { return lastCheck_.load(std::memory_order_relaxed); }
    // kOff, or reload − (now − arming tick) limited to [0, reload].
    int32_t Remaining() const { return RemainingAt(ticks_.NowMs()); }
    int32_t RemainingAt(uint32_t now) const {
        if (!Armed()) return kOff;
        const int64_t reload = Reload();
        const uint32_t since = now - armedAt_.load(std::memory_order_relaxed);
        // An arming tick moved past `now` by a pause counts as just armed.
        const int64_t elapsed = since > 0x7FFFFFFFu ? 0 : int64_t{since};
        const int64_t left = reload - elapsed;
        return static_cast<int32_t>(left < 0 ? 0 : left > reload ? reload : left);
    }

    // --- The timer's side -----------------------------------------------------------
    // The remaining time stands still for `elapsedMs`. An arming that
    // happens meanwhile wins.
    void Hold(uint32_t elapsedMs) {
        uint32_t at = armedAt_.load(std::memory_order_relaxed);
        armedAt_.compare_exchange_strong(at, at + elapsedMs, std::memory_order_relaxed);
    }
    // Last check := `ms` (the cycle-load check).
    void SetLastCheck(int32_t ms) { lastCheck_.store(ms, std::memory_order_relaxed); }
    TickSource& Ticks() const { return ticks_; }

private:
    TickSource& ticks_;
    std::atomic<bool> armed_{false};
    std::atomic<uint32_t> armedAt_{0};
    std::atomic<int32_t> reload_;
    std::atomic<int32_t> lastCheck_;
};

}  // namespace vanrix
