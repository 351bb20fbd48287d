#pragma once
// What the OB1 cycle (Ob1Cycle), its STOP loop and its restart reach beyond
// the execution context: the station configuration, the system timer's
// cycle watchdog, the clock, the other OB tasks, the PLC-memory services,
// the S7 server's sessions and the control point.
//
// Every member has the behaviour of a runtime that holds nothing but the
// context, so a test overrides what it watches and the runtime plugs its
// services in.
#include <cstdint>
#include <memory>

#include "runtime/config/station_config.h"
#include "runtime/tasks/control_point.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

class CpuContext;
struct ConnectionJobs;  // runtime/endpoints/connection_jobs.h

// The watchdog's reload after it stopped the CPU and at the end of a cycle.
inline constexpr int32_t kWatchdogIdleReload = 500;
// The logical priority of OB1's task; its low byte is start-information byte 2.
inline constexpr int32_t kOb1Priority = -14;

class CycleHost {
public:
    CycleHost() = default;
    virtual ~CycleHost() = default;
    CycleHost(const CycleHost&) = delete;
    CycleHost& operator=(const CycleHost&) = delete;

    // --- Station configuration -----------------------------------------------
    // The published record (default: the built-in defaults for word 2).
    virtual std::shared_ptr<const StationConfig> Parameters();
    // SysParam::Parse over the image's parameter blocks.
    virtual void ParseParameters() {}

    // --- The system timer's cycle watchdog -------------------------------------
    // reload := `reloadMs`, then armed: remaining := reload, counted from now.
    virtual void ArmWatchdog(int32_t reloadMs) { (void)reloadMs; }
    // Armed again with its reload: remaining := reload, counted from now.
    virtual void RearmWatchdog() {}
    // remaining := -1 (off); the reload stays for the next arming.
    virtual void DisarmWatchdog() {}
    // remaining := -1; reload and last check := kWatchdogIdleReload.
    virtual void ResetWatchdog() {}

    // --- The clock ---------------------------------------------------------------
    // MSG_HALT or MSG_START.
    virtual void PostClock(int32_t message) { (void)message; }

    // --- The OB tasks -------------------------------------------------------------
    // OB1's logical priority.
    virtual int32_t Ob1Priority() { return kOb1Priority; }
    // A request for the time-error task (OB80): latched on its task and
    // served once for each request made in RUN.
    virtual void PulseOb80() {}
    // Stop request, fault flag `faultFlag` and outputs off in every OB task;
    // `ob1` is OB1's context (the default stops only that one).
    virtual void StopAllTasks(CpuContext& ob1, uint32_t faultFlag);
    // Period of cyclic task OB `obNumber` (30-38), then its task event set;
    // an absent task is skipped.
    virtual void SetCyclicPeriod(int obNumber, uint32_t periodMs) {
        (void)obNumber;
        (void)periodMs;
    }
    // Timer words and run-down counters to 0 (the timer's interface in the
    // runtime; the default writes the image directly).
    virtual void ClearTimers(const MemoryImage& image);

    // --- PLC-memory services and the S7 server ------------------------------------
    virtual ImageUserOptions IoOptions() { return {}; }
    virtual OnlineSessions& Sessions() { return NoOnlineSessions(); }
    // The configured connections the handling and communication blocks
    // reach; null: none.
    virtual const ConnectionJobs* Jobs() { return nullptr; }
    ControlPoint& Control() { return control_; }

private:
    ControlPoint control_{*this};
};

// The host of a cycle that was given none.
CycleHost& NoCycleHost();

}  // namespace vanrix
