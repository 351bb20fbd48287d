#pragma once
// Where the error path learns of I/O faults: the fault byte of the onboard
// I/O system and those of the fieldbus boards. Each read also clears, in one
// atomic step, so a fault raised meanwhile is never lost. The runtime's
// source is the field I/O's (FieldIoFaults); tests use the simulated one.
#include <atomic>
#include <cstdint>

namespace vanrix {

class IoFaultSource {
public:
    virtual ~IoFaultSource() = default;
    // True when onboard modules exist and their fault byte was set; clears it.
    virtual bool TakeOnboardFault() = 0;
    // True when boards exist and any board's fault byte was set; clears the
    // fault bytes of all boards.
    virtual bool TakeFieldbusFault() = 0;
};

// Fault bytes that tests set by hand.
class SimulatedIoFaults final : public IoFaultSource {
public:
    void RaiseOnboard() { onboard_.store(1, std::memory_order_release); }
    void RaiseFieldbus() { fieldbus_.store(1, std::memory_order_release); }
    bool OnboardPending() const { return onboard_.load(std::memory_order_acquire) != 0; }
    bool FieldbusPending() const { return fieldbus_.load(std::memory_order_acquire) != 0; }

    bool TakeOnboardFault() override { return onboard_.exchange(0, std::memory_order_acq_rel) != 0; }
    bool TakeFieldbusFault() override { return fieldbus_.exchange(0, std::memory_order_acq_rel) != 0; }

private:
    std::atomic<uint8_t> onboard_{0};
    std::atomic<uint8_t> fieldbus_{0};
};

}  // namespace vanrix
