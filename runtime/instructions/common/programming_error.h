#pragma once
// The one error sequence of instruction handlers: every synchronous
// programming error of every instruction family leaves through
// RaiseProgrammingError with one row of its family's error table.
//
//   masked (the row's bit set in the programming-error mask): the bit goes
//     into the programming-error register, nothing else;
//   else RecordFault(value, row), the diagnostic entry when the row asks
//     for one, then OB 121 nested with the registers saved, or STOP
//     (state flag 0x04, stop request, outputs off) when OB 121 is missing.
//
// The handler then completes its instruction without its effect and
// advances the instruction pointer past it.
#include <cstdint>
#include <optional>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

// One row of an error table.
struct ErrorRow {
    uint16_t eventId;      // 16#25xx; 0 for errors without an event (local data)
    uint8_t areaWidth;     // the area/width byte of the fault record
    uint32_t maskBit;      // the row's bit of the programming-error mask; 0: not maskable
    uint16_t stopEventId;  // kStopProgrammingError, or kStopLocalData
    bool enter;            // diagnostic entry at once (ReportFault)
};

// The mask bit of filter bit `bit` (event 16#2520 + bit).
constexpr uint32_t FilterBit(uint32_t bit) { return uint32_t{1} << bit; }
inline constexpr uint32_t kNotMaskable = 0;

// A maskable error with its diagnostic entry (the common row).
constexpr ErrorRow MaskableError(uint16_t eventId, uint8_t areaWidth, uint32_t bit) {
    return {eventId, areaWidth, FilterBit(bit), kStopProgrammingError, true};
}
// An error the mask never hides: area-length errors on a word that holds a
// block number.
constexpr ErrorRow UnmaskableError(uint16_t eventId, uint8_t areaWidth) {
    return {eventId, areaWidth, kNotMaskable, kStopProgrammingError, true};
}

// --- Rows every family shares ---------------------------------------------
// A local-data access beyond the running block's local data: recorded with
// STOP event 16#4576 and no entry (the entry follows at the snapshot).
inline constexpr ErrorRow kLocalDataError{0, 0, kNotMaskable, kStopLocalData, false};
// A read of the actual-parameter list beyond its length (the block-parameter
// forms of every family): area error when reading, area byte 16#50.
inline constexpr ErrorRow kParameterReadError = MaskableError(0x2524, 0x50, 4);
// A BCD digit above 9 where a value is converted (timer starts, S C, BTI,
// BTD): 16#2521, area byte 16#74, error address 0.
inline constexpr ErrorRow kBcdConversionError = MaskableError(0x2521, 0x74, 1);

// Runs the error sequence. `value` is the row's error address (a block
// number, a byte address, a word index). True when the error was masked.
bool RaiseProgrammingError(CpuContext& cpu, uint32_t value, const ErrorRow& row);

// A bracket or MCR level past its stack's ends: recorded without an event
// (STOP event 16#FFFF), fault flag 0x100, stop request, outputs off. No
// diagnostic entry and no OB 121: the program's structure is broken, not an
// access.
void StopOnStackFault(CpuContext& cpu);

// The parameter forms' reads of the actual-parameter list: word (double
// word) k, or nullopt after raising kParameterReadError with value k.
std::optional<uint16_t> ParamWordOrError(CpuContext& cpu, uint32_t k);
std::optional<uint32_t> ParamDwordOrError(CpuContext& cpu, uint32_t k);

}  // namespace vanrix
