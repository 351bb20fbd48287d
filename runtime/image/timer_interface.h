#pragma once
// The one way to the S7 timers: 2048 timer words (16-bit, big-endian in the
// image: bit 15 running, bits 12-13 time base, bits 0-9 value) and their
// 2048 run-down counters (32-bit, little-endian, milliseconds).
//
// The system timer counts them down while the timer instructions start,
// reset and read them, so a change of a word and its counter is never
// interleaved with another: the timer instructions change them without a
// lock (TimerWriter), every other change under one short process-wide lock
// that keeps those writers out; each store is one aligned atomic store.
// Readers take single values with an atomic load and no lock. A view like
// MemoryImage: cheap to copy, it owns nothing.
#include <endian.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "runtime/image/memory_image.h"

namespace vanrix {

// The side of a timer change that runs often and must stay cheap: the
// timer instructions of one context (one thread at a time; the execution
// token lets one OB run at a time). Its change takes no locked operation:
// it marks its slot, sees that writers are not kept out, changes the pair
// with plain atomic stores and clears the mark.
//
// Every other change (the system timer's pass, a client's write, a clear)
// holds the timer lock, and taking it keeps the writers out: it sets the
// lock's `out` word, and when that was clear it runs one process-wide
// memory barrier (membarrier, which interrupts every running thread of the
// process once) and waits for every marked slot to clear. After that
// barrier a writer either had its mark visible, and the holder waited for
// its change to end, or sees `out` and changes under the lock. So a writer
// needs no fence of its own and no change of either side is lost or torn.
//
// A holder clears `out` as it leaves unless the hold before it ended within
// 1 ms, so a pass every 10 ms costs one barrier, and holds back to back (a
// late system timer's passes, a client reading timer after timer, a
// benchmark) share one: the writers then change under the lock, as they
// would wait for it anyway. A writer that has changed under the lock with
// no other holder for 1 ms (looked at every 256 changes) clears it. Where
// the barrier is not available no writer gets a slot, and every change
// takes the lock.
class TimerWriter {
public:
    TimerWriter();
    ~TimerWriter();
    TimerWriter(const TimerWriter&) = delete;
    TimerWriter& operator=(const TimerWriter&) = delete;

private:
    friend class TimerInterface;
    friend class TimerLock;
    // Null: every change of this writer takes the lock.
    std::atomic<uint32_t>* slot_ = nullptr;
    // The lock's hold count at this writer's previous change under the
    // lock, how many such changes in a row saw no other hold, and when the
    // first look at the clock in that row was (steady ns).
    uint64_t seenHolds_ = ~uint64_t{0};
    uint32_t quietChanges_ = 0;
    int64_t quietFromNs_ = 0;
};

// The timer lock of every change but a writer's lock-free one: one exchange
// to take, then the keeping out described above; a release store to give
// back. Every hold is short; a waiter spins briefly and then yields, so a
// holder the scheduler preempted still gets the processor back.
class TimerLock {
public:
    void lock() {
        Acquire();
        holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        if (out_.load(std::memory_order_relaxed) == 0) KeepWritersOut();
    }
    // Lets the writers back in unless the hold before this one ended within
    // 1 ms: holds back to back share one barrier.
    void unlock() { unlock(NowNs()); }
    // The same with the time of this hold's end read by the caller before
    // it took the lock, so that the clock is not read while others wait.
    void unlock(int64_t nowNs);
    // The steady clock in ns, as unlock(nowNs) wants it.
    static int64_t NowNs();
    // Leaves them out, for a holder that will be back at once.
    void UnlockKeepingWritersOut() { held_.store(false, std::memory_order_release); }
    // Lets them back in whatever came before.
    void UnlockLettingWritersIn() {
        // Release: a writer that sees it clear sees the holder's changes.
        out_.store(0, std::memory_order_release);
        held_.store(false, std::memory_order_release);
    }

    // Holds that end closer together than this keep the writers out; a
    // writer that saw no other hold for as long lets itself back in.
    static constexpr int64_t kBackToBackNs = 1'000'000;
    // A writer's changes under the lock with no other hold between two looks
    // at the clock.
    static constexpr uint32_t kChangesPerLook = 256;

private:
    friend class TimerInterface;
    void Acquire() {
        while (held_.exchange(true, std::memory_order_acquire)) [[unlikely]]
            WaitUntilFree();
    }
    void WaitUntilFree() const;
    // Sets `out`, runs the barrier and waits for the writers that were
    // changing a pair.
    void KeepWritersOut();
    // For a writer's change under the lock that saw no other hold: true when
    // none came for kBackToBackNs (the first call of a row starts the clock).
    static bool QuietSpellOver(TimerWriter& writer);

    // The holders' line: taken, given back and counted on every hold.
    alignas(64) std::atomic<bool> held_{false};
    // Holds other than writers' (only the holder writes it).
    std::atomic<uint64_t> holds_{0};
    // When the last hold that unlock ended ended (steady ns; only the holder
    // writes it).
    std::atomic<int64_t> lastReleaseNs_{INT64_MIN / 2};
    // Non-zero: writers change under the lock. On a line of its own that
    // changes only when the writers are kept out or let in, so a writer's
    // look at it does not wait for the line a holder has just changed.
    alignas(64) std::atomic<uint32_t> out_{0};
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
    // and stores both back (counter first). Keep it short: the system timer
    // waits for it. False (nothing runs) for a number outside the timers.
    template <typename Change>
    bool Modify(uint32_t timer, Change&& change) const {
        if (!Valid(timer)) return false;
        std::lock_guard<TimerLock> lock(Lock());
        return ModifyHeld(timer, change);
    }
    // The same for `writer`'s context without a locked operation while the
    // writers are not kept out (TimerWriter); else under the lock.
    template <typename Change>
    bool Modify(TimerWriter& writer, uint32_t timer, Change&& change) const {
        if (!Valid(timer)) return false;
        if (BeginChange(writer)) [[likely]] {
            ModifyHeld(timer, change);
            EndChange(writer);
        } else {
            ModifyLocked(writer, timer, change);
        }
        return true;
    }
    // The lock-free change in parts, for a caller that keeps it in line:
    // true when `writer` may change pairs now, and then EndChange follows
    // the change (ModifyHeld); false: ModifyLocked instead.
    static bool BeginChange(TimerWriter& writer) {
        std::atomic<uint32_t>* const slot = writer.slot_;
        if (slot == nullptr) [[unlikely]]
            return false;
        slot->store(1, std::memory_order_relaxed);
        // The compiler keeps the mark before the look; the hardware order
        // is the lock holder's barrier's business.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (lock_.out_.load(std::memory_order_acquire) == 0) [[likely]]
            return true;
        slot->store(0, std::memory_order_release);
        return false;
    }
    static void EndChange(TimerWriter& writer) { writer.slot_->store(0, std::memory_order_release); }
    // A writer's change under the lock. Only the lock's own holders count:
    // when none came for 1 ms it lets the writers in; the clock is looked at
    // every 256 such changes in a row.
    template <typename Change>
    bool ModifyLocked(TimerWriter& writer, uint32_t timer, Change&& change) const {
        if (!Valid(timer)) return false;
        lock_.Acquire();
        ModifyHeld(timer, change);
        const uint64_t holds = lock_.holds_.load(std::memory_order_relaxed);
        writer.quietChanges_ = holds == writer.seenHolds_ ? writer.quietChanges_ + 1 : 0;
        writer.seenHolds_ = holds;
        if (writer.quietChanges_ % TimerLock::kChangesPerLook == TimerLock::kChangesPerLook - 1 &&
            TimerLock::QuietSpellOver(writer)) {
            writer.quietChanges_ = 0;
            lock_.UnlockLettingWritersIn();
        } else {
            lock_.UnlockKeepingWritersOut();
        }
        return true;
    }
    // Under a hold of Lock() the caller took: the change alone.
    template <typename Change>
    bool ModifyHeld(uint32_t timer, Change&& change) const {
        if (!Valid(timer)) return false;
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
