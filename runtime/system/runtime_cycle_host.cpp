/*
 * Adapts the runtime system to the CycleHost calls of the OB1 cycle. Each override reads the
 * runtime's parameters, watchdog, clock or OB task at the moment of the call, and gives a neutral
 * answer when that object is absent. The peripheral area and its fault source are built once in
 * the constructor from the boards and the onboard module. IoOptions hands the same devices, with
 * the runtime's connection states and parameters, to each ImageUser.
 */
#include "runtime/system/runtime_cycle_host.h"

#include "runtime/config/sysparam.h"
#include "runtime/image/timer_interface.h"
#include "runtime/system/runtime_system.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

namespace {

// The boards come first: a board window over the module's takes the access.
std::vector<FieldDevice*> DevicesOf(OnboardModule* onboard, CifBoards* boards) {
    std::vector<FieldDevice*> devices;
    if (boards != nullptr)
        for (int32_t b = 0; b < boards->BoardCount(); ++b) devices.push_back(&boards->Device(b));
    if (onboard != nullptr) devices.push_back(onboard);
    return devices;
}

}  // namespace

RuntimeCycleHost::RuntimeCycleHost(RuntimeSystem& rt, std::function<void()> parse,
                                   std::shared_ptr<OnlineSessions> sessions, OnboardModule* onboard,
                                   CifBoards* boards, std::shared_ptr<PartnerIo> partners)
    : rt_(rt),
      parse_(std::move(parse)),
      sessions_(std::move(sessions)),
      onboard_(onboard),
      boards_(boards),
      partners_(std::move(partners)),
      peripherals_(DevicesOf(onboard, boards), boards),
      faults_(onboard, boards) {}

std::shared_ptr<const StationConfig> RuntimeCycleHost::Parameters() {
    if (SysParam* p = rt_.Parameters()) return p->Snapshot();
    return CycleHost::Parameters();
}

void RuntimeCycleHost::ParseParameters() {
    if (parse_) parse_();
}

void RuntimeCycleHost::ArmWatchdog(int32_t reloadMs) { rt_.Watchdog().Rearm(reloadMs); }

void RuntimeCycleHost::RearmWatchdog() { rt_.Watchdog().Arm(); }

void RuntimeCycleHost::DisarmWatchdog() { rt_.Watchdog().Off(); }

void RuntimeCycleHost::ResetWatchdog() {
    CycleWatchdog& wd = rt_.Watchdog();
    // The watchdog is switched off first; the reload for after a stop is then stored for the next
    // arming.
    wd.Off();
    wd.SetReload(CycleWatchdog::kReloadAfterStop);
}

void RuntimeCycleHost::PostClock(int32_t message) {
    if (Clock* clock = rt_.PlcClock()) clock->Post(message);
}

int32_t RuntimeCycleHost::Ob1Priority() {
    const ObTask* ob1 = rt_.Tasks().Get(1);
    // Without an OB1 task, the logical priority of OB 1 is used.
    return ob1 != nullptr ? ob1->GetPriority() : LogicalPriority(1);
}

CpuContext* RuntimeCycleHost::TaskContext(int obNumber) const {
    const ObTask* task = rt_.Tasks().Get(obNumber);
    return task != nullptr ? task->Context() : nullptr;
}

void RuntimeCycleHost::PulseOb80() {
    // Latched on OB80's task, so a request while OB80 runs is not lost.
    if (ObTask* task = rt_.Tasks().Get(80)) task->RequestOb80();
}

void RuntimeCycleHost::StopAllTasks(CpuContext& ob1, uint32_t faultFlag) {
    bool ob1Seen = false;
    for (int ob = 0; ob < kObTableSize; ++ob) {
        CpuContext* cpu = TaskContext(ob);
        if (cpu == nullptr) continue;
        // ob1 is flagged in the loop when a task holds it, and after the loop only when none does,
        // so it is never flagged twice.
        ob1Seen |= cpu == &ob1;
        cpu->SetStopRequest();
        cpu->SetFaultFlags(faultFlag);
    }
    if (!ob1Seen) {
        ob1.SetStopRequest();
        ob1.SetFaultFlags(faultFlag);
    }
    // The system timer's thread is no OB: it waits for the token, which the
    // running OB returns at its next boundary now that it has to stop.
    const TokenHold token(ob1.Runtime().Token());
    // The token is held for the whole clear and released when the method returns.
    ImageUser(ob1.Image(), IoOptions()).OutputsOff();
}

void RuntimeCycleHost::SetCyclicPeriod(int obNumber, uint32_t periodMs) {
    ObTask* task = rt_.Tasks().Get(obNumber);
    // A task with no context has nothing to wake, so its period stays as it was.
    if (task == nullptr || task->Context() == nullptr) return;
    task->SetPeriod(periodMs);
    // The event is set after the new period is stored, so the woken task reads the new value.
    task->Context()->TaskEvent().Set();
}

void RuntimeCycleHost::ClearTimers(const MemoryImage& image) { TimerInterface(image).ClearAll(); }

ImageUserOptions RuntimeCycleHost::IoOptions() {
    // Built on every call from the runtime's current objects; nothing is cached.
    ImageUserOptions o;
    o.states = &rt_.ConnectionStates();
    o.parameters = rt_.Parameters();
    o.onboard = onboard_;
    o.fieldbus = boards_;
    o.partners = partners_.get();
    return o;
}

const ConnectionJobs* RuntimeCycleHost::Jobs() { return &rt_.Jobs(); }

}  // namespace vanrix
