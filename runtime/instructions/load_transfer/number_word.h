#pragma once
// Numbers held in a word of memory: the timer and counter loads and status
// reads, and every later form that takes a number from MW, DBW, DIW or LW.
#include <cstdint>
#include <optional>

#include "runtime/instructions/load_transfer/addressing.h"

namespace vanrix {

// The big-endian word at `loc` of `source`, or nullopt after the location
// error: 16#2522 with 0x23, 0x24 or 0x25 and `loc` (a closed DB or DI
// included), or the local-data error for LW; never masked.
std::optional<uint16_t> NumberWordOrError(CpuContext& cpu, PointerSource source, uint16_t loc);

}  // namespace vanrix
