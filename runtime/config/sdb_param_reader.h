#pragma once
// The parameter records of system data block 0: cycle, clock memory and
// cyclic interrupts. Applied after the parameter text, so they win over it.
// The reader writes only through the two record accessors of its owner.
#include <cstdint>
#include <span>

#include "runtime/config/station_config.h"

namespace vanrix {

class SdbParamReader {
public:
    virtual ~SdbParamReader() = default;

    // The record being built; null for an index outside 0..8.
    virtual CyclicInterruptRecord* GetCyclicRecord(int index) = 0;
    virtual SdpRecord* GetSdpRecord() = 0;

    // Walks the records of SDB 0's data (a copy): each begins with its
    // length L and type T; (10, 2), (8, 7) and (56, 13) are applied, others
    // stepped over. L and T are read only while two bytes remain; L = 0 or
    // a record reaching past the data ends the walk. 0.
    int32_t ApplySdbRecords(std::span<const uint8_t> data);

    // The record kinds; `record` holds exactly the record's L bytes.
    void ApplyCycleRecord(std::span<const uint8_t> record);
    void ApplyClockMemoryRecord(std::span<const uint8_t> record);
    void ApplyCyclicInterruptRecord(std::span<const uint8_t> record);
};

}  // namespace vanrix
