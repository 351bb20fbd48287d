#pragma once
// The runtime's peripheral area and I/O fault source over its field devices.
// The devices are searched in order, the first that holds an access takes
// it: the fieldbus boards' devices first, then the onboard module. Range
// accesses reach the fieldbus boards only.
#include <vector>

#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/field_device.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/image/io_fault.h"
#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix {

class FieldPeripherals final : public PeripheralIo {
public:
    // `devices` in search order; `boards` (null: none) serves the ranges.
    // Each outlives this object.
    explicit FieldPeripherals(std::vector<FieldDevice*> devices, CifBoards* boards = nullptr)
        : devices_(std::move(devices)), boards_(boards) {}

    PeripheralRead Read(uint32_t address, PeripheralWidth width) override;
    PeripheralOutcome Write(uint32_t address, PeripheralWidth width, uint32_t value) override;
    uint32_t DeviceCount() const override {
        return boards_ != nullptr ? static_cast<uint32_t>(boards_->BoardCount()) : 0;
    }
    PeripheralOutcome ReadRange(uint32_t address, std::span<uint8_t> bytes) override {
        return boards_ != nullptr ? boards_->ReadRange(address, bytes) : PeripheralOutcome::NotPresent;
    }
    PeripheralOutcome WriteRange(uint32_t address, std::span<const uint8_t> bytes) override {
        return boards_ != nullptr ? boards_->WriteRange(address, bytes) : PeripheralOutcome::NotPresent;
    }

private:
    std::vector<FieldDevice*> devices_;
    CifBoards* boards_;
};

// The onboard module's fault flag and the boards' fault bytes.
class FieldIoFaults final : public IoFaultSource {
public:
    // `onboard` and `boards` may be null (none) and outlive this object.
    explicit FieldIoFaults(OnboardModule* onboard, CifBoards* boards = nullptr) : onboard_(onboard), boards_(boards) {}
    bool TakeOnboardFault() override { return onboard_ != nullptr && onboard_->TakeFault(); }
    bool TakeFieldbusFault() override { return boards_ != nullptr && boards_->TakeFaults(); }

private:
    OnboardModule* onboard_;
    CifBoards* boards_;
};

}  // namespace vanrix
