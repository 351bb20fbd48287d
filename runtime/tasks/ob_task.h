#pragma once
// One OB with a thread of its own (OB1, OB30-OB38, OB80, OB90): the thread,
// the execution context in which the OB's blocks run, OB1's cycle around
// that context, and the host interface through which the S7 server installs
// and removes blocks, restarts the station and erases it.
//
// The task owns its context's hooks: it takes the execution token when a
// top-level OB starts, returns it at the end, and hands it over when a
// higher-priority task asks for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "runtime/cpu/cpu_context.h"
#include "runtime/tasks/cycle_watchdog.h"
#include "runtime/tasks/cyclic_interrupts.h"
#include "runtime/tasks/ob1_cycle.h"
#include "runtime/tasks/system_timer.h"

namespace vanrix {


// The logical priorities of the OB tasks (the thread-priority table):
// OB90 < OB1 < OB30 ... OB38 < OB80 < timer and clock. The start
// information carries their low byte (OB1: 0xF2). OBs without a thread of
// their own have OB1's.
int LogicalPriority(int obNumber);

// What the S7 server (and the context, for Restart) call on a task.
class TaskHostInterface {
public:
    virtual ~TaskHostInterface() = default;
    // 0 when the store entered the block; -1 when it gave no entry (unknown
    // type or number, a refused block, a full heap).
    virtual int InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) = 0;
    // Station restart: 0, -30 when the image file was refused (nothing
    // changed), or the compression's error.
    virtual int Restart() = 0;
    // 0 removed (or not loaded); -1 otherwise.
    virtual int RemoveBlock(uint8_t type, uint32_t number) = 0;
    // The task thread's current logical priority.
    virtual int GetPriority() const = 0;
    // Deletes the image file, then restarts: an empty program. Non-zero
    // when the file cannot be deleted; nothing changed then.
    virtual int EraseMemory() = 0;
};

// The parts of a task's work that belong to other subsystems. Empty
// functions are skipped.
struct ObTaskHooks {
    // The image side of a station restart: validate the file, then under
    // every lock memory reset, compression, load, built-ins, parse,
    // identification. 0, -30 or the compression's error.
    std::function<int()> restartImage;
    // Deletes the image file; 0 when it is gone.
    std::function<int()> deleteImage;
    // ImageUser::LoadPlugins.
    std::function<void()> loadPlugins;
    // The built-in SFC and SFB headers (OB1's start).
    std::function<void()> registerBuiltins;
    // Clock::Post.
    std::function<void(int32_t)> postClock;
    // WD of the published configuration, in ms.
    std::function<int32_t()> watchdogTime;
};

struct ObTaskSetup {
    int obNumber;
    CpuSetup cpu;
    ObTaskHooks hooks;
    // What OB1's cycle reaches; shared by the tasks of one runtime. Null: a
    // runtime of nothing but the context.
    std::shared_ptr<CycleHost> cycleHost;
    // The runtime's cycle watchdog, which a station restart switches off
    // and reloads. Null: none.
    CycleWatchdog* watchdog = nullptr;
};

class ObTask : public TaskHostInterface, public CpuOwner, public CycleWatchdogClient {
public:
    // The thread's stack: the deepest block nesting with room to spare.
    static constexpr size_t kStackSize = 1024 * 1024;
    // Every task thread starts at OB1's priority until the start event.
    static constexpr int kInitialPriority = -14;

    explicit ObTask(ObTaskSetup setup);
    // Joins the thread when Stop was not called, then destroys the context.
    ~ObTask() override;
    ObTask(const ObTask&) = delete;
    ObTask& operator=(const ObTask&) = delete;

    // Initialises the context, pins the thread to the first CPU of the
    // process (under real-time scheduling) and resumes it; the thread waits
    // for the start event. 0, or the context's initialisation error (the
    // thread then stays suspended). Start-up does not use the result.
    virtual int Start();
    // Sets the stop request in the context; the task takes the CPU to STOP
    // at its next check. Any thread, never blocks.
    virtual void RequestStop();
    // The running OB ended without a STOP, the loops told to end, the
    // thread joined. Returns at once when Start failed. 0. The outputs
    // (both images, module, boards, partners) are switched off by the
    // runtime's shut-down once every task has stopped: an OB of this or
    // another task may write them until its thread is joined.
    virtual int Stop();

    // --- The thread ----------------------------------------------------------------
    // Waits for the start event, takes the table's priority, runs Execute.
    // 1.
    int32_t Run();
    // The task's body by OB number. MSG_STOP.
    int32_t Execute();

    // --- TaskHostInterface ------------------------------------------------------------
    int InstallBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) override;
    // Halts the clock, switches the watchdog off, runs the image side, then
    // the plug-ins and the watchdog's reload := WD. On the caller's thread.
    int Restart() override;
    int RemoveBlock(uint8_t type, uint32_t number) override;
    int GetPriority() const override;
    int EraseMemory() override;

    // --- CpuOwner ----------------------------------------------------------------------
    int GetObNumber() const override { return obNumber_; }
    void EndCycle(CpuContext& cpu) override;
    void OnBlockEntry(CpuContext&) override {}
    bool BeginExecution(CpuContext& cpu) override;
    void EndExecution(CpuContext& cpu) override;
    // Hands the token over and waits for it; when the runtime shuts down
    // meanwhile the OB ends at once, without a STOP.
    void HandOver(CpuContext& cpu) override;
    CycleHost* Cycle() override { return cycleHost_.get(); }
    DebugSessions* Debugging() override;
    // Gives up the execution token while held; OB1's task opens the S7
    // server's gate meanwhile, so jobs are served. The watchdog is off while
    // held and re-armed after.
    void HoldAtBreakpoint(CpuContext& cpu) override;

    // --- CycleWatchdogClient (OB1): its Ob1Cycle answers ------------------------------
    bool CycleTimeExceeded() override;
    void CheckCycleLoad() override;

    // Null for a task built for doubles.
    CpuContext* Context() const { return cpu_.get(); }
    // What OB1's cycle reaches (the process-image refresh among it); null
    // for a runtime of nothing but the context.
    CycleHost* Host() const { return cycleHost_.get(); }

    // A cyclic interrupt's (OB30-OB38) period in ms, as OB1's restart sets
    // it; 0: disabled. Any thread.
    void SetPeriod(uint32_t periodMs) { period_.store(periodMs, std::memory_order_release); }
    uint32_t Period() const { return period_.load(std::memory_order_relaxed); }
    // OB80's task: a time error to serve (latched); other tasks ignore it.
    // Any thread.
    void RequestOb80() {
        if (interrupts_) interrupts_->RequestOb80();
    }
    // The loop of OB30-OB38, OB80 and OB90; null for OB1 and doubles.
    InterruptLoop* Interrupts() const { return interrupts_.get(); }

protected:
    // A task without thread or context, for doubles.
    ObTask();

private:
    class Worker;

    int obNumber_ = 0;
    ObTaskHooks hooks_;
    std::shared_ptr<CycleHost> cycleHost_;
    CycleWatchdog* watchdog_ = nullptr;
    std::unique_ptr<CpuContext> cpu_;
    // OB1's task only: the cycle its thread runs on the context.
    std::unique_ptr<Ob1Cycle> cycle_;
    std::atomic<uint32_t> period_{0};
    // The other tasks': the loop their thread runs on the context.
    std::unique_ptr<InterruptLoop> interrupts_;
    std::unique_ptr<Worker> thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace vanrix
