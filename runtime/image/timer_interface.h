#pragma once
// The one way to the S7 timers: 2048 timer words (16-bit, big-endian in the
// image: bit 15 running, bits 12-13 time base, bits 0-9 value) and their
// 2048 run-down counters (32-bit, little-endian, milliseconds).
//
// The system timer counts them down while the timer instructions start,
// reset and read them, so every change of a word or a counter happens
// under one short process-wide lock, as one aligned atomic store each.
// Readers take single values with an atomic load and no lock. A view like
// MemoryImage: cheap to copy, it owns nothing.
#include <endian.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/image/memory_image.h"

namespace vanrix {

// The timer lock: taken by one exchange, given back by one release store.
// A std::mutex took twice as many locked operations and a library call each
// way, which was most of what a timer start cost. Every hold is a few loads
// and stores long; a waiter spins briefly and then yields, so a holder the
// scheduler preempted still gets the processor back.
class TimerLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) [[unlikely]]
            WaitUntilFree();
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    void WaitUntilFree() const;

    std::atomic<bool> held_{false};
};

class TimerInterface {
public:
    static constexpr uint16_t kRunning = 0x8000;
    static constexpr uint16_t kTimeBaseMask = 0x3000;
    static constexpr uint16_t kValueMask = 0x03FF;

    explicit TimerInterface(MemoryImage image) : image_(image) {}

    // The timer word in host order; 0 for a number outside the timers or an
    // unbound image.
    uint16_t LoadWord(uint32_t timer) const {
        if (!Valid(timer)) return 0;
        return be16toh(__atomic_load_n(WordAt(timer), __ATOMIC_RELAXED));
    }
    // The run-down counter in ms; 0 likewise.
    uint32_t LoadCounter(uint32_t timer) const {
        if (!Valid(timer)) return 0;
        return le32toh(__atomic_load_n(CounterAt(timer), __ATOMIC_RELAXED));
    }

    // Runs `change(word, counter)` on the timer's pair under the timer lock
    // and stores both back. Keep it short: the system timer waits for it.
    // False (nothing runs) for a number outside the timers.
    template <typename Change>
    bool Modify(uint32_t timer, Change&& change) const {
        if (!Valid(timer)) return false;
        std::lock_guard<TimerLock> lock(Lock());
        uint16_t word = LoadWord(timer);
        uint32_t counter = LoadCounter(timer);
        change(word, counter);
        StoreLocked(timer, word, counter);
        return true;
    }
    // Sets both under the lock. False for a number outside the timers.
    bool Store(uint32_t timer, uint16_t word, uint32_t counter) const;
    // Every word and counter to 0 under the lock (restart from STOP).
    void ClearAll() const;

    // The lock of every change; never held while waiting for anything else.
    static TimerLock& Lock() { return lock_; }

private:
    bool Valid(uint32_t timer) const { return timer < layout::kTimerCount && image_.IsBound(); }
    // The regions start 8-byte aligned in an 8-byte aligned image, so each
    // word and counter is naturally aligned for its atomic access.
    uint16_t* WordAt(uint32_t timer) const {
        return reinterpret_cast<uint16_t*>(image_.Base() + layout::kTimerWords.offset + 2 * timer);
    }
    uint32_t* CounterAt(uint32_t timer) const {
        return reinterpret_cast<uint32_t*>(image_.Base() + layout::kTimerRunDown.offset + 4 * timer);
    }
    void StoreLocked(uint32_t timer, uint16_t word, uint32_t counter) const {
        __atomic_store_n(CounterAt(timer), htole32(counter), __ATOMIC_RELAXED);
        __atomic_store_n(WordAt(timer), htobe16(word), __ATOMIC_RELAXED);
    }

    MemoryImage image_;
    static TimerLock lock_;
};

}  // namespace vanrix
