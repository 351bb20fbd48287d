#pragma once
// The OB1 cycle's view of the runtime system that owns it.
#include <functional>
#include <memory>

#include "runtime/fieldio/field_peripherals.h"
#include "runtime/tasks/ob_task.h"

namespace vanrix {

class RuntimeSystem;

// The cycle host of the runtime: the published configuration and its parse,
// the cycle watchdog, the clock and the OB tasks of `rt`, each looked up at
// its use. I/O goes to the runtime's locks and events and to its field
// devices (the fieldbus boards, then the onboard module) and to the
// partner-CPU couplings.
class RuntimeCycleHost final : public CycleHost {
public:
    // `parse`: SysParam::Parse over the image's parameter blocks; empty:
    // none. `sessions`: the S7 server's side of the cycle; null: none.
    // `onboard`, `boards`: the runtime's onboard module and fieldbus
    // boards, outliving the host; null: none. `partners`: the partner-CPU
    // couplings; null: none.
    RuntimeCycleHost(RuntimeSystem& rt, std::function<void()> parse,
                     std::shared_ptr<OnlineSessions> sessions = nullptr, OnboardModule* onboard = nullptr,
                     CifBoards* boards = nullptr, std::shared_ptr<PartnerIo> partners = nullptr);

    // What every OB task's context reaches: the peripheral area over the
    // field devices and their fault reports. They live as long as the host,
    // which every task holds.
    PeripheralIo* Peripherals() { return &peripherals_; }
    IoFaultSource* IoFaults() { return &faults_; }

    std::shared_ptr<const StationConfig> Parameters() override;
    void ParseParameters() override;
    void ArmWatchdog(int32_t reloadMs) override;
    void RearmWatchdog() override;
    void DisarmWatchdog() override;
    void ResetWatchdog() override;
    void PostClock(int32_t message) override;
    int32_t Ob1Priority() override;
    void PulseOb80() override;
    void StopAllTasks(CpuContext& ob1, uint32_t faultFlag) override;
    void SetCyclicPeriod(int obNumber, uint32_t periodMs) override;
    void ClearTimers(const MemoryImage& image) override;
    ImageUserOptions IoOptions() override;
    const ConnectionJobs* Jobs() override;
    OnlineSessions& Sessions() override { return sessions_ ? *sessions_ : NoOnlineSessions(); }

private:
    CpuContext* TaskContext(int obNumber) const;

    RuntimeSystem& rt_;
    std::function<void()> parse_;
    std::shared_ptr<OnlineSessions> sessions_;
    OnboardModule* onboard_;
    CifBoards* boards_;
    std::shared_ptr<PartnerIo> partners_;
    FieldPeripherals peripherals_;
    FieldIoFaults faults_;
};

}  // namespace vanrix
