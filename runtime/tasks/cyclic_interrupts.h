#pragma once
// The loops of the OB tasks beside OB1: a cyclic interrupt (OB30-OB38) at
// every period, the background OB90 back to back, and the time-error OB80
// at each request. They are the context's CyclicInterruptLoop and
// ExecuteOb80, kept here beside the OB1 cycle because the context knows
// nothing of cycles.
//
// Threads: each loop runs on its task's thread. Other threads reach it
// through the period (the restart sets it), RequestOb80 and the counters,
// all atomics, and through the context's task event.
#include <atomic>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/tasks/cycle_host.h"

namespace vanrix {

// Diagnostic event of a cyclic interrupt that overran its period.
inline constexpr uint16_t kEventCyclicOverrun = 0x3502;
// Start-information byte 0 of OB80.
inline constexpr uint8_t kOb80Event = 0x35;
// Disable-mask bit of every cyclic OB, and inhibit-word bit of the same.
inline constexpr uint32_t kDisableAllInterrupts = 0x01;
inline constexpr uint32_t kInhibitCyclicObs = 0x01;

// OB n's bit in the interrupt disable mask (OB30 0x800 ... OB38 0x08).
constexpr uint32_t CyclicDisableBit(int obNumber) { return uint32_t{0x800} >> (obNumber - 30); }

class InterruptLoop {
public:
    // `period`: the task's period in ms, which the restart sets; `priority`
    // the task's logical priority (its low byte is start-information byte 2).
    InterruptLoop(CpuContext& cpu, CycleHost* host, std::atomic<uint32_t>& period, int priority);
    InterruptLoop(const InterruptLoop&) = delete;
    InterruptLoop& operator=(const InterruptLoop&) = delete;

    CycleHost& Host() const { return host_ != nullptr ? *host_ : NoCycleHost(); }

    // OB30-OB38 with `periodic`, OB90 without: runs the OB at every period
    // (every 1 ms) while the CPU is in RUN; returns when the run flag clears.
    void CyclicInterruptLoop(int obNumber, bool periodic);
    // OB80: runs the OB once for each request made in RUN; returns when the
    // run flag clears.
    void ExecuteOb80(int obNumber);

    // Any thread: a time error for OB80. Latched until the loop serves it,
    // also when the loop is busy or not yet waiting; dropped outside RUN.
    void RequestOb80();
    int32_t PendingOb80Requests() const { return ob80Requests_.load(std::memory_order_acquire); }

    // The execution token has been granted for the OB (its task's
    // BeginExecution, on the loop's thread): whether it may run now. Not
    // outside RUN, where OB1 has switched the outputs off; a cyclic OB not
    // while the disable words hold it (a DIS_IRT that came after the loop's
    // look): the loop then waits until they let it and runs it then.
    bool Admit();

    // Executions (an OB held back by Admit not counted), and periods that
    // passed without one (no replay).
    uint64_t Executions() const { return executions_.load(std::memory_order_acquire); }
    uint64_t DroppedPeriods() const { return dropped_.load(std::memory_order_acquire); }
    // The planned start (tick) of the execution that runs or ran last.
    uint32_t PlannedStart() const { return planned_.load(std::memory_order_acquire); }

private:
    void FillStartInfo(uint8_t byte0, bool writeByte0, int obNumber);
    void StampStartInfo();
    // Step 2 of a period: the period (waiting while it is 0), the deadline,
    // the disable words. False when the run flag cleared.
    bool WaitForNextPeriod(int obNumber);
    // Waits until `period` > 0; true when it had to wait (a new period).
    bool WaitForPeriod(uint32_t& period);
    // The disable mask (the OB's bit or bit 0x01) or the inhibit word holds
    // cyclic OB `obNumber`.
    bool Disabled(int obNumber) const;
    void WaitWhileDisabled(int obNumber);
    // A whole period or more behind: start afresh at `now`, counting the
    // periods skipped.
    void CatchUp(uint32_t now, uint32_t period);
    void WaitForBlockChange(uint64_t seen);
    void ReportOverrun(int obNumber);
    void EndOfExecution();

    CpuContext& cpu_;
    CycleHost* host_;
    std::atomic<uint32_t>& period_;
    const int priority_;
    // The loop's OB, and whether it runs on a period (OB30-OB38); set as
    // the loop starts, on the task's thread.
    int obNumber_ = 0;
    bool periodic_ = false;
    // Admit held the OB back; the loop's thread only.
    bool heldBack_ = false;
    // The planned start of the running period, on the task's thread.
    uint32_t cycleStart_ = 0;
    // The period the schedule was planned with; another one starts afresh.
    uint32_t plannedPeriod_ = 0;
    std::atomic<int32_t> ob80Requests_{0};
    std::atomic<uint64_t> executions_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint32_t> planned_{0};
};

}  // namespace vanrix
