#pragma once
// Events and semaphores on a mutex and a condition variable.
//
// Event::Pulse works by generation: it releases exactly the threads waiting
// at that moment and leaves the event unsignalled. Semaphore may be released
// by any thread (unlike std::mutex) and saturates at its maximum (unlike
// std::counting_semaphore, where releasing past the maximum is undefined).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vanrix {

// Time-outs are milliseconds; kInfinite waits without limit.
inline constexpr int32_t kInfinite = -1;

class Event {
public:
    explicit Event(bool manualReset = true, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // Manual reset: releases every thread waiting now; the event stays
    // unsignalled. Auto reset: releases one waiting thread, if any.
    void Pulse();
    // True when the event was signalled (or pulsed) within the time-out.
    bool Wait(int32_t timeoutMs);
    // As Wait, but also returns (false) once `cancel` is true. Whoever sets
    // `cancel` calls Interrupt() afterwards so that sleeping waiters look.
    bool Wait(int32_t timeoutMs, const std::atomic<bool>& cancel);
    // Wakes every waiter to re-check its cancel flag; changes no state.
    void Interrupt();
    bool IsSet() const;
    // Threads inside Wait now; lets tests and benchmarks pulse a known crowd.
    int Waiters() const;

private:
    bool WaitImpl(int32_t timeoutMs, const std::atomic<bool>* cancel);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    const bool manualReset_;
    bool signalled_;
    uint64_t generation_ = 0;  // bumped by each pulse; a waiter may only take a pulse given after it arrived
    int waiters_ = 0;
    int pulsedAuto_ = 0;       // auto-reset pulses not yet taken
};

class Semaphore {
public:
    explicit Semaphore(int32_t initial = 1, int32_t maximum = 1);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // True when a unit was taken within the time-out.
    bool Wait(int32_t timeoutMs);
    bool TryWait() { return Wait(0); }
    // Adds one unit; at the maximum it returns false and changes nothing.
    bool Release();
    int32_t Count() const;
    int32_t Maximum() const { return maximum_; }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int32_t count_;
    const int32_t maximum_;
};

// Scoped hold of a Semaphore used as a lock.
class SemaphoreGuard {
public:
    explicit SemaphoreGuard(Semaphore& s) : s_(s) { s_.Wait(kInfinite); }
    ~SemaphoreGuard() { s_.Release(); }
    SemaphoreGuard(const SemaphoreGuard&) = delete;
    SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

private:
    Semaphore& s_;
};

}  // namespace vanrix
