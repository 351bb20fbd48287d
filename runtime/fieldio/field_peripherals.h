#pragma once
// The runtime's peripheral area and I/O fault source over its field devices.
// The devices are searched in order, the first that holds an access takes
// it: today the onboard module alone (fieldbus boards go in front of it).
// Range accesses reach fieldbus boards only, so with the module alone no
// board is counted and every range is not present.
#include <vector>

#include "runtime/fieldio/field_device.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/io_fault.h"
#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix {

class FieldPeripherals final : public PeripheralIo {
public:
    // `devices` in search order; each outlives this object.
    explicit FieldPeripherals(std::vector<FieldDevice*> devices) : devices_(std::move(devices)) {}

    PeripheralRead Read(uint32_t address, PeripheralWidth width) override;
    PeripheralOutcome Write(uint32_t address, PeripheralWidth width, uint32_t value) override;
    uint32_t DeviceCount() const override { return 0; }
    PeripheralOutcome ReadRange(uint32_t, std::span<uint8_t>) override { return PeripheralOutcome::NotPresent; }
    PeripheralOutcome WriteRange(uint32_t, std::span<const uint8_t>) override {
        return PeripheralOutcome::NotPresent;
    }

private:
    std::vector<FieldDevice*> devices_;
};

// The onboard module's fault flag; no board reports yet.
class FieldIoFaults final : public IoFaultSource {
public:
    // `onboard` may be null (no module) and outlives this object.
    explicit FieldIoFaults(OnboardModule* onboard) : onboard_(onboard) {}
    bool TakeOnboardFault() override { return onboard_ != nullptr && onboard_->TakeFault(); }
    bool TakeFieldbusFault() override { return false; }

private:
    OnboardModule* onboard_;
};

}  // namespace vanrix
