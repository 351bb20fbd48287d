#pragma once
// The OB1 cycle of one execution context: the power-on start-up, the free
// cycle (control point, input refresh, OB1, output refresh, cycle time)
// under the system timer's cycle watchdog, the cycle without OB1, the STOP
// and HOLD loop and the restart from it.
//
// Threads: OB1's thread runs everything but CycleTimeExceeded and
// CheckCycleLoad, which the system timer's thread calls. Of the cycle's own
// state those two touch only the OB80 request count and the time-error
// stop, both atomics; the rest is the image's, the diagnostic buffer's and
// the context's atomics.
#include <atomic>
#include <cstdint>
#include <span>

#include "platform/time_source.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/tasks/cycle_host.h"

namespace vanrix {

// Diagnostic events of the cycle, STOP and restart.
inline constexpr uint16_t kEventPowerOnAfterReset = 0x4309;
inline constexpr uint16_t kEventPowerOn = 0x4300;
inline constexpr uint16_t kEventStopToStartup = 0x4301;
inline constexpr uint16_t kEventStartupToRun = 0x4302;
inline constexpr uint16_t kEventWarmRestartPowerOn = 0x1382;
inline constexpr uint16_t kEventWarmRestart = 0x1381;
inline constexpr uint16_t kEventColdRestart = 0x1380;
inline constexpr uint16_t kEventCycleTimeExceeded = 0x3501;
inline constexpr uint16_t kEventTimeErrorStop = 0x4568;
inline constexpr uint16_t kEventStop = 0x530D;

// Run-flag bits that take the CPU to STOP at the end of a cycle or restart.
inline constexpr uint32_t kRunStopBits = 0x03;

class Ob1Cycle {
public:
    // `host`: what the cycle reaches beyond the context; null: a runtime of
    // nothing but the context.
    explicit Ob1Cycle(CpuContext& cpu, CycleHost* host = nullptr);
    Ob1Cycle(const Ob1Cycle&) = delete;
    Ob1Cycle& operator=(const Ob1Cycle&) = delete;

    // Before the cycle runs.
    void SetCycleHost(CycleHost* host) { host_ = host; }
    CycleHost& Host() const { return host_ != nullptr ? *host_ : NoCycleHost(); }

    // OB1's task: power-on start-up, then cycles until the run flag clears.
    void FreeCycle();
    // Cycles without OB1 until it is loaded and not inhibited (OB1's entry,
    // task lock held) or the run flag clears (an empty entry, lock free).
    EntryRef CycleWithoutOb1();
    // End of an OB1 cycle: cycle times, and the wait for the minimum cycle
    // time, which the next control point takes.
    void MeasureCycleTime();
    // The system timer's thread, when the watchdog ran out. True when the
    // CPU is being stopped.
    bool CycleTimeExceeded();
    // The system timer's thread: yield request when the last cycle was more
    // than 10 ms over the minimum.
    void CheckCycleLoad();
    // Returns in RUN or when the run flag clears; handles STOP and HOLD and
    // the restart from STOP otherwise.
    void StopModeLoop();

    // Overruns handed to OB80 since the cycle started: the system timer
    // counts them, every cycle start and a restart from STOP reset them.
    std::atomic<int32_t> ob80Requests{0};

private:
    enum class RestartPath { kPowerOn, kFromStop };

    // The cycle's parts (ob1_cycle.cpp).
    void CycleTimesFromParameters(const StationConfig& config);
    void WriteOb1StartInfo();
    void WriteCycleStatistics();
    void StampStartInfo();
    // OB85 or STOP after a refresh result `r`; true when the rest of the
    // cycle is skipped.
    bool RefreshFault(int32_t r, uint32_t mask, uint16_t eventId);
    void EndOfCycle();
    void PulsePoints(ImageUser& io);
    void PrepareIo(bool cold);
    void SleepUntilTick(uint32_t tick);
    // The rest of the minimum cycle time, at the control point; true when
    // a stop cut it short.
    bool WaitMinimumCycle();
    // Enters 16#4568 for the block at which the context stopped.
    void ReportTimeErrorStop();

    // STOP and the restart (stop_restart.cpp).
    // `state`: the state word the restart starts from (RUN at power-on).
    bool RunRestart(RestartPath path, bool cold, int32_t state);
    void EnterStop();
    void LeaveStop(int32_t state);

    CpuContext& cpu_;
    CycleHost* host_;
    // The context's parts the cycle works on; the image is the context's
    // own view, which its Initialize binds.
    const MemoryImage& image_;
    BlockStore& store_;
    CpuRuntime& runtime_;
    DiagWriter& diag_;
    // The local-data stack: OB1's start information lies at its bottom.
    std::span<uint8_t> localStack_;

    // The minimum cycle time MZ.
    std::atomic<uint32_t> period_{0};
    // The planned start of the running cycle.
    uint32_t cycleStart_ = 0;
    // The cycle ended before the next one's planned start: the control
    // point waits until `waitUntil_`.
    bool minimumWait_ = false;
    uint32_t waitUntil_ = 0;
    Stopwatch cycleStopwatch_;
    // The cycle-time statistics; OB1's L 8-11 get copies, never read back.
    uint16_t longest_ = 0;
    uint16_t shortest_ = 0;
    // Cycle time towards the S7 server's cycle jobs, in microseconds.
    uint64_t jobTimeUs_ = 0;
    // The watchdog stopped the CPU; OB1 enters 16#4568 when it takes the stop.
    std::atomic<bool> timeErrorStop_{false};
};

// ZYK of a cyclic interrupt as the restart sets it: 0 and below disabled (0),
// 1 and 2 become 2, at most 60000.
uint32_t CyclicPeriod(int32_t zyk);

// The other OB tasks' side of OB1's STOP: returns in RUN, with the
// registers reset, or when the run flag clears. True when it came back to
// RUN after a wait: a cyclic task's period starts afresh from there.
bool WaitForRun(CpuContext& cpu);

}  // namespace vanrix
