#pragma once
// The cycle control point: the one place, on OB1's thread with its task lock
// released, where operations that need every task held run (a station
// restart asked for inside an OB, image loads), the memory compression that
// a system function requested, and where the S7 server's waiting jobs get
// their turn.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/time_source.h"
#include "runtime/cpu/cpu_context.h"

namespace vanrix {

class CpuContext;
class CycleHost;

// Trigger codes of the S7 server's cycle jobs.
inline constexpr int kJobsAfterInputs = 2;
inline constexpr int kJobsEndOfCycle = 3;
inline constexpr int kJobsEnteringStop = 4;
inline constexpr int kJobsEndOfCycleLast = 6;

// What the online S7 server sessions do at the cycle's fixed points. The
// defaults are a runtime without online sessions; the S7 server fills it.
class OnlineSessions : public DebugSessions {
public:
    // RunCycleJobs(trigger) on every online session.
    virtual void RunCycleJobs(int trigger) { (void)trigger; }
    // Some online session has an active breakpoint.
    virtual bool ActiveBreakpoint() { return false; }
    // Moves the context's program-status cursor on.
    virtual void UpdateStatusCursor(CpuContext& cpu) { (void)cpu; }
    // The gate: open for the pause, so jobs waiting or arriving in it are
    // served while OB1 pauses anyway; an idle pause costs nothing more.
    virtual void Gate(TickSource& ticks, uint32_t pauseMs) {
        if (pauseMs != 0) ticks.SleepMs(pauseMs);
    }
};

// The sessions of a runtime without an S7 server.
OnlineSessions& NoOnlineSessions();

class ControlPoint {
public:
    // The point of `host`, whose watchdog it disarms and whose sessions'
    // gate it opens.
    explicit ControlPoint(CycleHost& host) : host_(host) {}
    ControlPoint(const ControlPoint&) = delete;
    ControlPoint& operator=(const ControlPoint&) = delete;

    // Any thread: `operation` runs at OB1's next control point, where no OB
    // of OB1 runs and OB1's task lock is free, so it may take every lock.
    void Defer(std::function<void()> operation);
    size_t Pending() const;

    // OB1's thread, task lock released: the deferred operations in the
    // order they came, the compression flags of `cpu`, then the gate with
    // `pauseMs` of pause.
    void Step(CpuContext& cpu, uint32_t pauseMs);

private:
    CycleHost& host_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> deferred_;
};

}  // namespace vanrix
