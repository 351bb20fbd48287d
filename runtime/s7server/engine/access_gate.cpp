#include "runtime/s7server/engine/access_gate.h"

#include <algorithm>

namespace vanrix {

bool AccessGate::Enter(const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutdown_) return false;
    const uint64_t ticket = nextTicket_++;
    ++waiting_;
    ++activity_;
    opener_.notify_all();
    // A job that waited at the opening gets in even when its thread wakes
    // after the opening stopped taking newcomers.
    jobs_.wait(lock, [&] {
        return open_ || ticket < admitBelow_ || shutdown_ || cancel.load(std::memory_order_acquire);
    });
    --waiting_;
    ++activity_;
    if (ticket < admitBelow_) --admittedWaiting_;
    if (shutdown_ || cancel.load(std::memory_order_acquire)) {
        opener_.notify_all();
        return false;
    }
    ++inside_;
    return true;
}

void AccessGate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
    ++activity_;
    opener_.notify_all();
}

void AccessGate::Interrupt() {
    // Under the lock, so that a waiter between its look at the cancel flag
    // and its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.notify_all();
}

void AccessGate::Open(TickSource& ticks, uint32_t pauseMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_ == 0 || shutdown_) {
        lock.unlock();
        if (pauseMs != 0) ticks.SleepMs(pauseMs);
        return;
    }
    open_ = true;
    ++openings_;
    admitBelow_ = nextTicket_;
    admittedWaiting_ = waiting_;
    jobs_.notify_all();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + limits_.budget;
    Clock::time_point idleSince = start;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= end || shutdown_) break;
        if (waiting_ > 0 || inside_ > 0) {
            // Busy: the idle time counts from the moment the last job left.
            const uint64_t seen = activity_;
            opener_.wait_until(lock, end, [&] { return activity_ != seen || shutdown_; });
            idleSince = Clock::now();
            continue;
        }
        if (now - idleSince >= limits_.idle) break;
        const uint64_t seen = activity_;
        opener_.wait_until(lock, std::min(end, idleSince + limits_.idle),
                           [&] { return activity_ != seen || shutdown_; });
    }
    open_ = false;
    // Those waiting at the opening are served before OB1 goes on, and no job
    // let in still runs its items when it does.
    opener_.wait(lock, [&] { return shutdown_ || (admittedWaiting_ == 0 && inside_ == 0); });
}

void AccessGate::Shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    open_ = false;
    jobs_.notify_all();
    opener_.notify_all();
}

int AccessGate::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

uint64_t AccessGate::Openings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openings_;
}

}  // namespace vanrix
