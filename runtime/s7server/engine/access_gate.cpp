#include "runtime/s7server/engine/access_gate.h"

#include <algorithm>

namespace vanrix {

bool AccessGate::WaitForOpening(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& cancel, bool& owed) {
    if (shutdown_) return false;
    const uint64_t ticket = nextTicket_++;
    ++waiting_;
    // OB1 sees the arrival when its idle wait ends; it is woken only when
    // the last job leaves a closed gate, so jobs do not keep waking it.
    Touch();
    // A job that waited at the opening gets in even when its thread wakes
    // after the opening stopped taking newcomers. Newcomers stop at the
    // budget's end by themselves, so a stream of them never keeps OB1 from
    // the lock it needs to close the gate.
    jobs_.wait(lock, [&] {
        return Admitting() || ticket < admitBelow_ || shutdown_ || cancel.load(std::memory_order_acquire);
    });
    --waiting_;
    owed = ticket < admitBelow_;
    if (shutdown_ || cancel.load(std::memory_order_acquire)) {
        if (owed) --admittedWaiting_;
        opener_.notify_all();
        return false;
    }
    Touch();
    return true;
}

void AccessGate::MarkServed() {
    const Clock::time_point now = Touch();
    if (served_) return;
    served_ = true;
    firstIn_ = now;
    ++openings_;
    if (open_) {
        // From now on readers pass this opening without the mutex, by its
        // sequence number and the end it has now.
        admitEnd_.store(ServingEnd().time_since_epoch().count(), std::memory_order_relaxed);
        servedSequence_.store(sequence_.load(std::memory_order_relaxed), std::memory_order_release);
    }
}

void AccessGate::GetIn(bool owed) {
    if (owed) --admittedWaiting_;
    MarkServed();
    ++inside_;
}

void AccessGate::Close() {
    if (!open_) return;
    open_ = false;
    // Every store OB1 makes from here on comes after the bump, so a reader
    // whose copy saw one of them sees the new number in ReadValid.
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

bool AccessGate::PassToReadAtOnce(bool again) {
    const uint64_t sequence = sequence_.load(std::memory_order_acquire);
    if (!IsOpenSequence(sequence) || servedSequence_.load(std::memory_order_acquire) != sequence) return false;
    if (!again && Clock::now().time_since_epoch().count() >= admitEnd_.load(std::memory_order_relaxed)) return false;
    // Counted in before the second look: either the opening is still the
    // same and the reader is in it, or it closed meanwhile and the reader
    // goes the mutex's way to the next one.
    reading_.fetch_add(1, std::memory_order_seq_cst);
    if (sequence_.load(std::memory_order_seq_cst) == sequence) return true;
    reading_.fetch_sub(1, std::memory_order_release);
    return false;
}

bool AccessGate::PassToRead(const std::atomic<bool>& cancel, bool again) {
    if (!cancel.load(std::memory_order_acquire) && PassToReadAtOnce(again)) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutdown_) return false;
    ++waiting_;
    ++readersWaiting_;
    Touch();
    jobs_.wait(lock, [&] {
        return (open_ && (again || Admitting())) || shutdown_ || cancel.load(std::memory_order_acquire);
    });
    --waiting_;
    --readersWaiting_;
    if (shutdown_ || cancel.load(std::memory_order_acquire)) return false;
    MarkServed();
    reading_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void AccessGate::EndRead(bool discarded) {
    // No mutex: nobody waits for a reader. The leave is noted before the
    // count falls, so OB1 that sees the count at 0 sees the leave too.
    if (discarded) refusals_.fetch_add(1, std::memory_order_relaxed);
    Touch();
    reading_.fetch_sub(1, std::memory_order_release);
}

bool AccessGate::Enter(const std::atomic<bool>& cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool owed = false;
    if (!WaitForOpening(lock, cancel, owed)) return false;
    GetIn(owed);
    return true;
}

bool AccessGate::Pass(const std::atomic<bool>& cancel, GatePass& pass) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool owed = false;
    if (!WaitForOpening(lock, cancel, owed)) return false;
    ++passed_;
    pass = GatePass{opening_, owed};
    return true;
}

bool AccessGate::Claim(const GatePass& pass) {
    std::lock_guard<std::mutex> lock(mutex_);
    --passed_;
    // An owed place holds until the job claims it (OB1 waits for it); a
    // newcomer's only while its opening still takes newcomers.
    if (!shutdown_ && (pass.owed || (pass.opening == opening_ && Admitting()))) {
        GetIn(pass.owed);
        return true;
    }
    if (pass.owed) --admittedWaiting_;
    refusals_.fetch_add(1, std::memory_order_relaxed);
    Touch();
    if (!open_) opener_.notify_all();
    return false;
}

void AccessGate::Leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
    Touch();
    // Only a closing gate waits for the last job; while it is open OB1
    // looks by the clock, so a client that comes and goes alone does not
    // wake it with every job.
    if (inside_ == 0 && !open_) opener_.notify_all();
}

void AccessGate::Interrupt() {
    // Under the lock, so that a waiter between its look at the cancel flag
    // and its sleep cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.notify_all();
}

void AccessGate::Open(TickSource& ticks, uint32_t pauseMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shutdown_ || (pauseMs == 0 && waiting_ == 0)) {
        lock.unlock();
        if (pauseMs != 0) ticks.SleepMs(pauseMs);
        return;
    }
    open_ = true;
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    served_ = false;
    ++opening_;
    pauseEnd_ = Clock::now() + std::chrono::milliseconds(pauseMs);
    admitBelow_ = nextTicket_;
    // Readers are owed nothing: a late one waits for the next opening.
    admittedWaiting_ = waiting_ - readersWaiting_;
    if (waiting_ > 0) jobs_.notify_all();
    if (pauseMs != 0) {
        // The pause gives the processor to others; serving jobs is what it
        // is for, so they come and go while OB1's thread sleeps.
        lock.unlock();
        ticks.SleepMs(pauseMs);
        lock.lock();
        NoteWake(pauseEnd_);
    }
    KeepOpenWhileBusy(lock);
    Close();
    // Those waiting at the opening are served before OB1 goes on, and no job
    // let in still runs its items when it does. Newcomers that passed but
    // hold no place yet are not waited for: their claims are refused.
    const Clock::time_point closed = Clock::now();
    opener_.wait(lock, [&] { return shutdown_ || (admittedWaiting_ == 0 && inside_ == 0); });
    longestClose_ = std::max(longestClose_, Clock::now() - closed);
}

void AccessGate::KeepOpenWhileBusy(std::unique_lock<std::mutex>& lock) {
    const Clock::time_point afterPause = Clock::now();
    for (;;) {
        const int reading = reading_.load(std::memory_order_acquire);
        if (shutdown_ || (!served_ && waiting_ == 0 && passed_ == 0 && reading == 0)) return;
        // The bound on how long an opening may hold OB1 beyond its pause
        // counts from the first job it served.
        const Clock::time_point end = served_ ? ServingEnd() : afterPause + limits_.budget;
        const Clock::time_point now = Clock::now();
        if (now >= end) return;
        if (waiting_ > 0 || inside_ > 0 || passed_ > 0 || reading > 0) {
            // Busy: look again after an idle span, never past the end.
            const Clock::time_point look = std::min(end, now + limits_.idle);
            opener_.wait_until(lock, look);
            NoteWake(look);
            continue;
        }
        // Idle: the time counts from the last arrival, enter or leave.
        const Clock::time_point idleEnd = LastActivity() + limits_.idle;
        if (now >= idleEnd) return;
        opener_.wait_until(lock, std::min(end, idleEnd));
        NoteWake(std::min(end, idleEnd));
    }
}

void AccessGate::Shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    Close();
    jobs_.notify_all();
    opener_.notify_all();
}

int AccessGate::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

int AccessGate::Passed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passed_;
}

uint64_t AccessGate::Openings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openings_;
}

uint64_t AccessGate::Refusals() const { return refusals_.load(std::memory_order_relaxed); }

std::chrono::microseconds AccessGate::LongestCloseWait() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::microseconds>(longestClose_);
}

std::chrono::microseconds AccessGate::LongestLateWake() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::microseconds>(lateWake_);
}

AccessGate::Clock::time_point AccessGate::Touch() {
    const Clock::time_point now = Clock::now();
    lastActivity_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    return now;
}

void AccessGate::NoteWake(Clock::time_point deadline) { lateWake_ = std::max(lateWake_, Clock::now() - deadline); }

}  // namespace vanrix
