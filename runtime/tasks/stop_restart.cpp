// STOP and the restart: OB1 takes the CPU into STOP at its control point,
// waits there for a start-up state and restarts with OB100 or OB102; the
// other tasks wait for RUN.
#include <algorithm>

#include "runtime/base/mailbox.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob1_cycle.h"
#include "runtime/tasks/ob_task.h"

namespace vanrix {
namespace {

constexpr uint32_t kPollMs = 10;

// The restart OBs' start information (its first 12 local bytes).
constexpr size_t kRestartInfoSize = 12;
constexpr uint8_t kRestartEvent = 0x13;
constexpr uint8_t kRestartObWarm = 100;
constexpr uint8_t kRestartObCold = 102;

struct RestartKind {
    uint8_t infoByte1;
    uint16_t requestEvent;
};

RestartKind KindOf(bool powerOn, bool cold) {
    if (powerOn) return cold ? RestartKind{0x86, kEventColdRestart} : RestartKind{0x82, kEventWarmRestartPowerOn};
    return cold ? RestartKind{0x85, kEventColdRestart} : RestartKind{0x81, kEventWarmRestart};
}

int32_t StateOf(const MemoryImage& image) { return static_cast<int32_t>(image.LoadStateWord()); }

}  // namespace

uint32_t CyclicPeriod(int32_t zyk) {
    if (zyk <= 0) return 0;
    return static_cast<uint32_t>(std::clamp(zyk, 2, 60000));
}

void Ob1Cycle::StopModeLoop() {
    if (StateOf(image_) == STATE_RUN) return;
    TickSource& ticks = runtime_.Ticks();
    for (;;) {
        const int32_t state = StateOf(image_);
        if (state == STATE_RUN) break;
        if (!runtime_.Running()) return;
        image_.Store(layout::kInterruptDisableMask, 0);
        image_.Store(layout::kInterruptDelayCounter, 0);
        if (state == STATE_HOLD) {
            // The S7 server's waiting jobs are served here too; without
            // any this is the plain pause.
            Host().Sessions().Gate(ticks, kPollMs);
            continue;
        }
        EnterStop();
        ImageUser io(image_, Host().IoOptions());
        int32_t next = StateOf(image_);
        while (next <= STATE_STOP) {
            if (!runtime_.Running()) return;
            // No cycle to protect: the S7 server's jobs get in at once
            // for the whole poll, not only those waiting when it begins.
            Host().Control().Step(cpu_, kPollMs);
            PulsePoints(io);
            next = StateOf(image_);
        }
        LeaveStop(next);
    }
    // Leaving STOP or HOLD: the time spent there is no cycle time. The
    // restart cleared older stop requests; one made in RUN since stays.
    cycleStart_ = ticks.NowMs();
    cpu_.ResetRegisters(CpuContext::StopRequest::kKeep);
}

void Ob1Cycle::EnterStop() {
    CycleHost& host = Host();
    host.DisarmWatchdog();
    ImageUser io(image_, host.IoOptions());
    {
        // Outside every OB: the clear takes the token, so an OB that
        // still runs (OB35 before it sees STOP) never writes half a word
        // into it.
        const ObTokenHold token(runtime_.Token(), cpu_, LogicalPriority(1));
        io.OutputsOff();
    }
    if (cpu_.FaultFlags() != 0) cpu_.TakeFaultSnapshot();
    if (timeErrorStop_.exchange(false, std::memory_order_acq_rel)) ReportTimeErrorStop();
    const bool unusable = image_.AnyFlag(layout::kFlagImageUnusable);
    uint16_t info1 = 0x4001;
    if (!unusable) info1 = image_.AnyFlag(layout::kFlagParamIncomplete) ? 0x2041 : 0x0041;
    diag_.AddEntry(kEventStop, 0xFF, 0x04, 0xC777, info1, 0x0800, unusable ? 0x0000 : 0x0700);
    host.Sessions().NotifyStateChange(STATE_STOP);
    if (OnboardIo* onboard = io.Options().onboard; onboard != nullptr && onboard->ModuleCount() >= 1)
        onboard->Prepare();
    runtime_.RunEvent().Reset();
    host.Sessions().RunCycleJobs(kJobsEnteringStop);
    cpu_.SetInRun(false);
}

void Ob1Cycle::LeaveStop(int32_t state) {
    cpu_.SetInRun(true);
    image_.SetFlags(layout::kFlagStarted);
    if (image_.AnyFlag(layout::kFlagImageUnusable)) {
        ReplaceOperatingState(image_, state, STATE_STOP);
        return;
    }
    cpu_.ClearFaultSnapshot();
    image_.ClearFlags(layout::kFlagNotRun);
    Host().ParseParameters();
    if (Host().Parameters()->incomplete != 0) {
        image_.SetFlags(layout::kFlagParamIncomplete);
        ReplaceOperatingState(image_, state, STATE_STOP);
        return;
    }
    image_.ClearFlags(layout::kFlagParamIncomplete);
    RunRestart(RestartPath::kFromStop, state == STATE_STARTUP_COLD, state);
}

bool Ob1Cycle::RunRestart(RestartPath path, bool cold, int32_t state) {
    CycleHost& host = Host();
    const bool fromStop = path == RestartPath::kFromStop;
    if (fromStop) {
        // A block that cannot be moved leaves the image unusable: the
        // restart OB would run on it.
        if (store_.Reorganise(true) != 0) {
            ReplaceOperatingState(image_, state, STATE_STOP);
            return false;
        }
        PrepareIo(cold);
    }
    std::shared_ptr<const StationConfig> config = host.Parameters();
    for (int ob = 30; ob <= 38; ++ob)
        host.SetCyclicPeriod(ob, CyclicPeriod(config->cyclic[static_cast<size_t>(ob - 30)].ZYK));
    if (fromStop) {
        host.PostClock(MSG_HALT);
        host.PostClock(MSG_START);
    }

    const RestartKind kind = KindOf(!fromStop, cold);
    diag_.AddEventById(kEventStopToStartup);
    diag_.AddEventById(kind.requestEvent);
    host.Sessions().NotifyStateChange(cold ? STATE_STARTUP_COLD : STATE_STARTUP_WARM);
    if (!fromStop) {
        const int32_t startup = cold ? STATE_STARTUP_COLD : STATE_STARTUP_WARM;
        if (!ReplaceOperatingState(image_, state, startup)) return false;
        state = startup;
    }
    runtime_.ResetTickBase();
    cpu_.ResetRegisters();
    uint8_t* info = localStack_.data();
    const uint8_t keep5 = info[5];
    std::fill_n(info, kRestartInfoSize, uint8_t{0});
    info[0] = kRestartEvent;
    info[1] = kind.infoByte1;
    info[2] = 0x1B;
    info[3] = cold ? 0x66 : 0x64;
    info[5] = keep5;
    const std::span<uint8_t> lastRestart = image_.Bytes(layout::kRestartStartInfo);
    std::copy_n(info, kRestartInfoSize, lastRestart.begin());

    {
        // The restart OB runs as every OB does: no block changes under it.
        SemaphoreGuard task(cpu_.TaskLock());
        cpu_.ExecuteOb(store_.LookupBlock(BLOCK_OB, cold ? kRestartObCold : kRestartObWarm));
    }
    // Shut-down ended the OB: no RUN, no entries.
    if (!runtime_.Running()) return false;
    if ((cpu_.RunFlags() & kRunStopBits) != 0) {
        ReplaceOperatingState(image_, state, STATE_STOP);
        return false;
    }
    // A request that came during the restart is the STOP loop's.
    if (!ReplaceOperatingState(image_, state, STATE_RUN)) return false;

    ImageUser io(image_, host.IoOptions());
    if (fromStop) {
        // The restart OB's start information lay where OB1's does.
        CycleTimesFromParameters(*config);
        WriteOb1StartInfo();
    }
    diag_.AddEventById(kEventStartupToRun);
    host.Sessions().NotifyStateChange(STATE_RUN);
    if (fromStop) {
        if (OnboardIo* onboard = io.Options().onboard; onboard != nullptr && onboard->ModuleCount() >= 1)
            onboard->Prepare();
        host.ClearTimers(image_);
    }
    {
        // The restart OB has returned the token; the cyclic OBs may run
        // already.
        const ObTokenHold token(runtime_.Token(), cpu_, LogicalPriority(1));
        io.ClearIoBuffers();
    }
    if (fromStop) ob80Requests.store(0, std::memory_order_relaxed);
    // The boards' run-state wait holds no token (it may take 30 s).
    if (FieldbusIo* boards = io.Options().fieldbus; boards != nullptr && boards->BoardCount() >= 1)
        boards->EnterRunState();
    // Both paths arm with WD, also after a watchdog stop left 500 behind.
    host.ArmWatchdog(config->sdp.WD);
    cycleStart_ = runtime_.Ticks().NowMs();
    runtime_.RunEvent().Set();
    return true;
}

bool WaitForRun(CpuContext& cpu) {
    CpuRuntime& runtime = cpu.Runtime();
    TickSource& ticks = runtime.Ticks();
    Event& runEvent = runtime.RunEvent();
    bool waited = false;
    for (;;) {
        const int32_t state = StateOf(cpu.Image());
        if (state == STATE_RUN) break;
        if (!runtime.Running()) return false;
        waited = true;
        if (state == STATE_HOLD) {
            ticks.SleepMs(kPollMs);
            continue;
        }
        if (cpu.FaultFlags() != 0) cpu.TakeFaultSnapshot();
        if (runEvent.IsSet()) {
            // OB1 has not taken the STOP yet; it resets the event when it does.
            ticks.SleepMs(1);
            continue;
        }
        // Set by the end of a restart and by StopLoops.
        runEvent.Wait(kInfinite);
    }
    cpu.ResetRegisters();
    return waited;
}

}  // namespace vanrix
