#pragma once
// The cycle-consistent access gate. S7 jobs that read or write PLC memory
// wait here until OB1 reaches a control point between two cycles; OB1 then
// holds the gate open and stays at the control point while it serves them:
// every job waiting at the opening (however late its thread wakes), and
// every job that arrives while it is open. It stops letting newcomers in
// when nothing has waited or run for `idle`, or once `budget` has passed; a
// job that misses an opening waits for the next one. OB1 goes on when every
// job let in has left. An idle cycle (no job waiting) only takes its pause.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/time_source.h"

namespace vanrix {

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
    void Leave();
    // Wakes every waiting job so that it looks at its cancel flag.
    void Interrupt();

    // --- OB1's control point ----------------------------------------------------
    // Without a waiting job: the pause of `pauseMs` on `ticks`. With one:
    // open, let jobs in until idle or budget, close, and return when every
    // job let in has left (the opening replaces the pause).
    void Open(TickSource& ticks, uint32_t pauseMs);

    // Releases every waiter for good: Enter fails from now on.
    void Shutdown();

    const GateLimits& Limits() const { return limits_; }
    // Jobs waiting now (tests wait for a known crowd).
    int Waiting() const;
    // Openings so far.
    uint64_t Openings() const;

private:
    using Clock = std::chrono::steady_clock;

    GateLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable jobs_;     // waiting jobs: an opening or an interrupt
    std::condition_variable opener_;   // OB1: activity while open
    int waiting_ = 0;                  // guarded by mutex_
    int inside_ = 0;                   // guarded by mutex_
    bool open_ = false;                // guarded by mutex_
    bool shutdown_ = false;            // guarded by mutex_
    uint64_t openings_ = 0;            // guarded by mutex_
    uint64_t activity_ = 0;            // guarded by mutex_; bumps on every enter and leave
    uint64_t nextTicket_ = 0;          // guarded by mutex_; a job's place in the arrival order
    uint64_t admitBelow_ = 0;          // guarded by mutex_; tickets waiting at the last opening
    int admittedWaiting_ = 0;          // guarded by mutex_; of those, still waiting
};

}  // namespace vanrix
