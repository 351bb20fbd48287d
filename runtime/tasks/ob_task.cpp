#include "runtime/tasks/ob_task.h"

#include <string>

#include "platform/thread.h"
#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/config/sysparam.h"
#include "runtime/cpu/float_environment.h"
#include "runtime/image/image_holder.h"
#include "runtime/image/timer_interface.h"

namespace vanrix {

namespace {

bool HasInterruptLoop(int obNumber) { return (obNumber >= 30 && obNumber <= 38) || obNumber == 80 || obNumber == 90; }

// The task whose thread this is; null on every other thread (tests run a
// task's OB from their own).
thread_local const ObTask* tOwnTask = nullptr;

}  // namespace

int LogicalPriority(int obNumber) {
    if (obNumber >= 30 && obNumber <= 38) return -13 + (obNumber - 30);
    if (obNumber == 80) return -4;
    if (obNumber == 90) return -15;
    return ObTask::kInitialPriority;
}

class ObTask::Worker final : public Thread {
public:
    explicit Worker(ObTask& owner)
        : Thread("OB" + std::to_string(owner.obNumber_), kStackSize, kInitialPriority), owner_(owner) {}
    ~Worker() override { Join(); }
    int32_t Run() override { return owner_.Run(); }

private:
    ObTask& owner_;
};

ObTask::ObTask() = default;

ObTask::ObTask(ObTaskSetup setup)
    : obNumber_(setup.obNumber),
      hooks_(std::move(setup.hooks)),
      cycleHost_(std::move(setup.cycleHost)),
      watchdog_(setup.watchdog),
      cpu_(std::make_unique<CpuContext>(*this, setup.cpu)),
      cycle_(obNumber_ == 1 ? std::make_unique<Ob1Cycle>(*cpu_, cycleHost_.get()) : nullptr),
      interrupts_(HasInterruptLoop(obNumber_) ? std::make_unique<InterruptLoop>(*cpu_, cycleHost_.get(), period_,
                                                                                  LogicalPriority(obNumber_))
                                              : nullptr),
      thread_(std::make_unique<Worker>(*this)) {}

ObTask::~ObTask() {
    if (thread_) Stop();
}

int ObTask::Start() {
    if (!cpu_) return 0;
    if (const int r = cpu_->Initialize(); r != 0) return r;
    thread_->SetAffinity(FirstCpuMask());
    thread_->Resume();
    return 0;
}

void ObTask::RequestStop() {
    if (cpu_) cpu_->SetStopRequest();
}

int ObTask::Stop() {
    if (!thread_) return 0;
    if (!stopped_.exchange(true)) {
        // No outputs off here: the OBs of this and the other tasks may still
        // write until they are joined; the runtime switches every output
        // off once all have been.
        cpu_->StopLoops();
        // After the run flag: the OB that runs now ends at its next
        // boundary and the loops around it see the flag cleared.
        cpu_->SetRunFlags(kRunShutDown);
        stop_.store(true, std::memory_order_release);
        WakeStartWaiters();
    }
    // A thread that never started (a failed initialisation) is released at once.
    thread_->Join();
    return 0;
}

int32_t ObTask::Run() {
    // REAL results must not depend on what the creating thread set.
    InstallDefaultFloatEnvironment();
    tOwnTask = this;
    if (!WaitForStart(stop_)) return 1;
    thread_->SetPriority(LogicalPriority(obNumber_));
    while (Execute() != MSG_STOP) {
    }
    return 1;
}

int32_t ObTask::Execute() {
    if (obNumber_ == 1) {
        if (hooks_.loadPlugins) hooks_.loadPlugins();
        if (hooks_.registerBuiltins) hooks_.registerBuiltins();
        cycle_->FreeCycle();
    } else if (obNumber_ >= 30 && obNumber_ <= 38) {
        interrupts_->CyclicInterruptLoop(obNumber_, true);
    } else if (obNumber_ == 90) {
        interrupts_->CyclicInterruptLoop(obNumber_, false);
    } else if (obNumber_ == 80) {
        interrupts_->ExecuteOb80(obNumber_);
    }
    return MSG_STOP;
}

// --- Host interface ---------------------------------------------------------------

int ObTask::InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) {
    if (!cpu_) return -1;
    return cpu_->Store().InstallBlock(type, number, bytes) != nullptr ? 0 : -1;
}

int ObTask::RemoveBlock(uint8_t type, uint32_t number) {
    if (!cpu_) return -1;
    return cpu_->Store().RemoveBlock(type, number) == 0 ? 0 : -1;
}

int ObTask::GetPriority() const { return thread_ ? thread_->GetPriority() : LogicalPriority(obNumber_); }

int ObTask::Restart() {
    if (hooks_.postClock) hooks_.postClock(MSG_HALT);
    if (watchdog_ != nullptr) watchdog_->Off();
    if (const int r = hooks_.restartImage ? hooks_.restartImage() : 0; r != 0) {
        // A refused image changed nothing: the clock goes on.
        if (hooks_.postClock && r == -30) hooks_.postClock(MSG_START);
        return r;
    }
    if (hooks_.loadPlugins) hooks_.loadPlugins();
    if (watchdog_ != nullptr && hooks_.watchdogTime) watchdog_->SetReload(hooks_.watchdogTime());
    return 0;
}

int ObTask::EraseMemory() {
    if (hooks_.deleteImage && hooks_.deleteImage() != 0) return -1;
    return Restart();
}

// --- Context hooks ------------------------------------------------------------------

void ObTask::EndCycle(CpuContext&) {
    if (cycle_) cycle_->MeasureCycleTime();
}

bool ObTask::BeginExecution(CpuContext& cpu) {
    ExecutionToken& token = cpu.Runtime().Token();
    if (!token.AcquireForOb(cpu, LogicalPriority(obNumber_))) return false;
    // The loop looked at the state and the disable words before it waited
    // for the token; the holder may have changed them since (OB1 leaving
    // RUN after its clear, a DIS_IRT), so they are looked at again.
    if (interrupts_ && tOwnTask == this && !interrupts_->Admit()) {
        token.ReleaseFromOb(cpu);
        return false;
    }
    return true;
}

void ObTask::EndExecution(CpuContext& cpu) { cpu.Runtime().Token().ReleaseFromOb(cpu); }

void ObTask::HandOver(CpuContext& cpu) {
    if (!cpu.Runtime().Token().HandOver(cpu)) cpu.SetRunFlags(kRunShutDown);
}

namespace {
// The HOLD wait looks at the state word this often.
constexpr uint32_t kHoldPollMs = 10;
}  // namespace

DebugSessions* ObTask::Debugging() { return cycleHost_ ? &cycleHost_->Sessions() : nullptr; }

void ObTask::HoldAtBreakpoint(CpuContext& cpu) {
    CpuRuntime& runtime = cpu.Runtime();
    if (cycleHost_) cycleHost_->DisarmWatchdog();
    runtime.Token().ReleaseFromOb(cpu);
    // Held OB1 keeps its task lock: deferred operations and compression wait
    // for the next control point, only the gate opens.
    while (cpu.Image().LoadStateWord() == STATE_HOLD && runtime.Running() &&
           (cpu.RunFlags() & (RUN_STOP_REQUEST | kRunShutDown)) == 0) {
        if (cycleHost_ && obNumber_ == 1) {
            cycleHost_->Sessions().Gate(runtime.Ticks(), kHoldPollMs);
        } else {
            runtime.Ticks().SleepMs(kHoldPollMs);
        }
    }
    if (!runtime.Token().AcquireForOb(cpu, LogicalPriority(obNumber_))) cpu.SetRunFlags(kRunShutDown);
    if (cycleHost_) cycleHost_->RearmWatchdog();
}

bool ObTask::CycleTimeExceeded() { return cycle_ ? cycle_->CycleTimeExceeded() : false; }

void ObTask::CheckCycleLoad() {
    if (cycle_) cycle_->CheckCycleLoad();
}

}  // namespace vanrix
