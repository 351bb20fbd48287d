#pragma once
// Numbers held in a word of memory: the timer and counter loads and status
// reads, and every later form that takes a number from MW, DBW, DIW or LW.
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/instructions/common/addressing.h"

namespace vanrix {

// The big-endian word at `loc` of `source`, or nullopt after the location
// error: 16#2522 with 0x23, 0x24 or 0x25 and `loc` (a closed DB or DI
// included), or the local-data error for LW; never masked.
template <PointerSource source>
std::optional<uint16_t> NumberWordOrError(CpuContext& cpu, uint16_t loc) {
    const std::span<uint8_t> word = LocationOrError<source>(cpu, loc, 2, NumberWordError(source));
    if (word.empty()) [[unlikely]]
        return std::nullopt;
    return load_be16(word.data());
}

// The same with the source as an argument; inline, so that a constant
// source costs no switch.
inline std::optional<uint16_t> NumberWordOrError(CpuContext& cpu, PointerSource source, uint16_t loc) {
    switch (source) {
    case PointerSource::kM:
        return NumberWordOrError<PointerSource::kM>(cpu, loc);
    case PointerSource::kDb:
        return NumberWordOrError<PointerSource::kDb>(cpu, loc);
    case PointerSource::kDi:
        return NumberWordOrError<PointerSource::kDi>(cpu, loc);
    case PointerSource::kL:
        return NumberWordOrError<PointerSource::kL>(cpu, loc);
    }
    return std::nullopt;
}

}  // namespace vanrix
