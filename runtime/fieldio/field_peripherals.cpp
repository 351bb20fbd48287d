/*
 * Each single-width read and write goes to the field devices in their stored order, and the first
 * answer other than NotPresent is returned as it is. If no device holds the address, a read gets a
 * default-built PeripheralRead and a write gets NotPresent.
 */
#include "runtime/fieldio/field_peripherals.h"

namespace vanrix {

PeripheralRead FieldPeripherals::Read(uint32_t address, PeripheralWidth width) {
    for (FieldDevice* device : devices_) {
        const PeripheralRead read = device->ReadInput(address, width);
        if (read.outcome != PeripheralOutcome::NotPresent) return read;
    }
    return {};
}

PeripheralOutcome FieldPeripherals::Write(uint32_t address, PeripheralWidth width, uint32_t value) {
    for (FieldDevice* device : devices_) {
        const PeripheralOutcome outcome = device->WriteOutput(address, width, value);
        if (outcome != PeripheralOutcome::NotPresent) return outcome;
    }
    return PeripheralOutcome::NotPresent;
}

}  // namespace vanrix
