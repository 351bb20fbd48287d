/*
 * Supplies the device set of contexts without field I/O: every access answers NotPresent, Read
 * returns the default zero value, and no board is counted.
 */
#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix {
namespace {

class NoDevices final : public PeripheralIo {
public:
    PeripheralRead Read(uint32_t, PeripheralWidth) override { return {}; }
    PeripheralOutcome Write(uint32_t, PeripheralWidth, uint32_t) override { return PeripheralOutcome::NotPresent; }
    uint32_t DeviceCount() const override { return 0; }
    PeripheralOutcome ReadRange(uint32_t, std::span<uint8_t>) override { return PeripheralOutcome::NotPresent; }
    PeripheralOutcome WriteRange(uint32_t, std::span<const uint8_t>) override { return PeripheralOutcome::NotPresent; }
};

}  // namespace

PeripheralIo& NoPeripherals() {
    // One shared instance, built on the first call; every caller gets a reference to it.
    static NoDevices none;
    return none;
}

}  // namespace vanrix
