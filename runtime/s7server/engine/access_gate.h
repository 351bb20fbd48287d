#pragma once
// The cycle-consistent access gate. S7 jobs that read or write PLC memory
// get in only while OB1 stands at a control point between two cycles (or in
// STOP or HOLD). OB1 holds the gate open for the whole pause it takes there
// anyway, so a job arriving in the pause is served at once; after the pause
// newcomers still get in while they keep coming (none for `idle` closes it),
// but never later than `budget` after the opening's first job got in: they
// stop one idle span before, which leaves that span for OB1's wake-up and
// the jobs inside leaving. A job that misses an opening waits for the next
// one: at most one OB1 execution.
//
// A job gets in either at once (Enter) or in two steps: Pass, then the lock
// its items need (DataLock), then Claim. OB1 waits at a close only for the
// jobs inside and for those the opening owes a place: jobs that were already
// waiting when it opened, however late their threads wake. A newcomer that
// passed but was still queued for DataLock when OB1 closed the gate does not
// keep OB1 waiting: its claim is refused, it lets the lock go and waits for
// the next opening, which owes it a place. So a crowd of clients behind
// DataLock costs OB1 at most the one job that holds it, and a job is turned
// away at most once.
//
// A read job does not hold OB1 at all: it passes (PassToRead), takes its
// locks, notes the opening's sequence number (ReadStart), copies its items
// into its own buffer and keeps the copy only when the sequence is unchanged
// (ReadValid): OB1's close bumps it before OB1 goes on. A copy OB1's close
// overtook is discarded and the reader tries again at the next opening,
// which lets it in for as long as it is open, not only while it takes
// newcomers. OB1's close never waits for readers, inside or owed.
//
// Once an opening has served a job its end is fixed, and readers pass it
// without the gate's mutex: a reader looks at the sequence number (odd),
// the opening it was served under and the newcomers' end, counts itself in
// with an atomic and looks at the sequence again (a close in between sends
// it the mutex's way to the next opening); EndRead counts it out and notes
// the leave with atomics too. So readers flat out never hold the mutex OB1
// needs to wake from its pause or a timed look and to close; they take it
// only as an opening's first job and to wait for the next opening.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/time_source.h"

namespace vanrix {

// What Pass hands to Claim: the opening passed and whether it owes the job
// a place.
struct GatePass {
    uint64_t opening = 0;
    bool owed = false;
};

struct GateLimits {
    std::chrono::microseconds idle{200};
    std::chrono::microseconds budget{2000};
};

class AccessGate {
public:
    explicit AccessGate(GateLimits limits = {}) : limits_(limits) {}
    AccessGate(const AccessGate&) = delete;
    AccessGate& operator=(const AccessGate&) = delete;

    // --- Jobs (any thread but OB1's) ------------------------------------------
    // Waits for an opening. True: the job is inside and must call Leave when
    // its items are done. False (not inside): `cancel` became true or the
    // gate was closed for good.
    bool Enter(const std::atomic<bool>& cancel);
    // The two steps for a job that takes its locks after the gate. Pass
    // waits as Enter does (false: cancelled or shut) but is not inside yet.
    // Claim, called with the locks held: true, the job is inside (Leave
    // follows); false, the opening closed meanwhile and the job lets its
    // locks go and passes again. A passed job always claims.
    bool Pass(const std::atomic<bool>& cancel, GatePass& pass);
    bool Claim(const GatePass& pass);
    void Leave();
    // Readers. PassToRead waits for an open gate (`again`: a reader whose
    // copy was discarded, let in for as long as the gate is open); false
    // when cancelled or shut. A passed reader keeps the opening busy, never
    // OB1 at the close, and calls EndRead when its copy is done
    // (`discarded`: it will pass again).
    bool PassToRead(const std::atomic<bool>& cancel, bool again);
    void EndRead(bool discarded);
    // The opening's sequence number: odd while the gate is open; every
    // opening and every close changes it.
    uint64_t ReadStart() const { return sequence_.load(std::memory_order_acquire); }
    static bool IsOpenSequence(uint64_t sequence) { return (sequence & 1) != 0; }
    // True when a copy made since ReadStart returned `sequence` (odd) lies
    // within that opening: OB1 has not closed it.
    bool ReadValid(uint64_t sequence) const {
        std::atomic_thread_fence(std::memory_order_acquire);
        return IsOpenSequence(sequence) && sequence_.load(std::memory_order_relaxed) == sequence;
    }
    // Wakes every waiting job so that it looks at its cancel flag.
    void Interrupt();

    // --- OB1's control point ----------------------------------------------------
    // Open for the pause of `pauseMs` on `ticks`; after it, while jobs keep
    // coming, until idle or the budget from the first job let in; then
    // closed, returning when every job let in has left. Without a pause and
    // without a waiting job it returns at once.
    void Open(TickSource& ticks, uint32_t pauseMs);

    // Releases every waiter for good: Enter fails from now on.
    void Shutdown();

    const GateLimits& Limits() const { return limits_; }
    // Jobs waiting now, and passed but not yet in (tests wait for a known
    // crowd).
    int Waiting() const;
    int Passed() const;
    // Openings that let at least one job in, so far.
    uint64_t Openings() const;
    // Claims refused and reads discarded so far (the job passed again).
    uint64_t Refusals() const;
    // OB1's longest wait at a close for jobs to get in or leave.
    std::chrono::microseconds LongestCloseWait() const;
    // OB1's longest delay, past the end of its pause or of a timed look
    // while the gate is open, until it holds the gate again (its thread's
    // wake-up and the gate's mutex).
    std::chrono::microseconds LongestLateWake() const;

private:
    using Clock = std::chrono::steady_clock;

    // Waits for an opening; true when one lets the job through (`owed`: the
    // opening owes it a place), false when cancelled or shut.
    bool WaitForOpening(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& cancel, bool& owed);
    // A reader's pass without the mutex: true when the gate is open in an
    // opening that has served a job and (unless `again`) still takes
    // newcomers; the reader is counted in.
    bool PassToReadAtOnce(bool again);
    // Inside from now on.
    void GetIn(bool owed);
    // The opening let a job in (starts its budget).
    void MarkServed();
    // Closes the gate: the sequence becomes even before OB1 goes on.
    void Close();
    // Newcomers are let in (the opening's first job, or before its end).
    bool Admitting() const { return open_ && (!served_ || Clock::now() < ServingEnd()); }
    // After the pause: newcomers in until idle or the budget runs out.
    void KeepOpenWhileBusy(std::unique_lock<std::mutex>& lock);
    // Notes an arrival, enter or leave now (also without the mutex).
    Clock::time_point Touch();
    Clock::time_point LastActivity() const {
        return Clock::time_point(Clock::duration(lastActivity_.load(std::memory_order_relaxed)));
    }
    // OB1 holds the gate again after waiting for `deadline`.
    void NoteWake(Clock::time_point deadline);
    // Once a job got in: the pause, or the budget from that job if later,
    // less one idle span: newcomers stop that early so that OB1's wake-up
    // and the jobs inside leaving fit in the budget too.
    Clock::time_point ServingEnd() const {
        return std::max(pauseEnd_, firstIn_ + limits_.budget - std::min(limits_.idle, limits_.budget));
    }

    GateLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable jobs_;     // waiting jobs: an opening or an interrupt
    std::condition_variable opener_;   // OB1: the last job left a closed gate, a cancel, shut-down
    int waiting_ = 0;                  // guarded by mutex_
    int inside_ = 0;                   // guarded by mutex_
    int passed_ = 0;                   // guarded by mutex_; passed, not yet claimed
    int readersWaiting_ = 0;           // guarded by mutex_; of waiting_, readers
    bool open_ = false;                // guarded by mutex_
    bool shutdown_ = false;            // guarded by mutex_
    bool served_ = false;              // guarded by mutex_; this opening let a job in
    Clock::time_point firstIn_{};      // guarded by mutex_; when it did
    Clock::time_point pauseEnd_{};     // guarded by mutex_; the opening's pause ends
    uint64_t openings_ = 0;            // guarded by mutex_
    uint64_t opening_ = 0;             // guarded by mutex_; every Open that opens counts
    Clock::duration longestClose_{};   // guarded by mutex_
    Clock::duration lateWake_{};       // guarded by mutex_
    uint64_t nextTicket_ = 0;          // guarded by mutex_; a job's place in the arrival order
    uint64_t admitBelow_ = 0;          // guarded by mutex_; tickets waiting at the last opening
    int admittedWaiting_ = 0;          // guarded by mutex_; of those, not yet inside

    // What readers look at on every pass, written only under mutex_ (by OB1
    // and the opening's first job): the sequence, odd while open; that
    // sequence again once the opening has served a job, and newcomers'
    // end then (ServingEnd, steady clock ticks).
    alignas(64) std::atomic<uint64_t> sequence_{0};
    std::atomic<uint64_t> servedSequence_{0};
    std::atomic<Clock::rep> admitEnd_{0};
    // What readers write on every pass, also without mutex_: readers
    // passed and not yet done, the last enter, arrival or leave (steady
    // clock ticks), claims refused and reads discarded.
    alignas(64) std::atomic<int> reading_{0};
    std::atomic<Clock::rep> lastActivity_{0};
    std::atomic<uint64_t> refusals_{0};
};

}  // namespace vanrix
