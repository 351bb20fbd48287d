#pragma once
// One device of the peripheral area as the production PeripheralIo searches
// them: it answers an access its window holds (first and last byte), and
// NotPresent for every other.
#include <cstdint>

#include "runtime/instructions/common/peripheral_io.h"

namespace vanrix {

class FieldDevice {
public:
    virtual ~FieldDevice() = default;
    virtual PeripheralRead ReadInput(uint32_t address, PeripheralWidth width) = 0;
    virtual PeripheralOutcome WriteOutput(uint32_t address, PeripheralWidth width, uint32_t value) = 0;
};

}  // namespace vanrix
