#pragma once
// The registrar of the system functions. Each group of system functions
// (one file of this folder, as time, copy or interrupt functions) lists its
// SFCs and SFBs as rows {number, function, name}; the registrar enters every
// group's rows into a registry and refuses a number entered twice.
//
// A group file holds its functions, its tables and its group:
//   int32_t BlockMove(SfcCall& call) { ... }
//   constexpr SfcRow kSfcs[] = {{20, BlockMove, "BLKMOV"}, ...};
//   extern const SystemFunctionGroup kCopyGroup{"copy", kSfcs, {}};
// declared below under "The groups", and groups.cpp lists it.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/cpu/system_functions.h"

namespace vanrix {

struct SystemFunctionGroup {
    std::string_view name;
    std::span<const SfcRow> sfcs;
    std::span<const SfbRow> sfbs;
};

// A row the registrar left out: its number lies outside the slots, or an
// earlier row (`holder`, empty when the slot was filled before) holds it.
struct RefusedRow {
    std::string_view kind;  // "SFC" or "SFB"
    uint16_t number;
    std::string_view group;
    std::string_view name;
    std::string_view holderGroup;
    std::string_view holderName;
    bool outsideSlots;
    friend bool operator==(const RefusedRow&, const RefusedRow&) = default;
};

// Enters the groups' rows in order, SFCs and SFBs each by their own
// numbers. A refused row stays out, the first holder of its number stays
// in; each refusal is logged and returned.
std::vector<RefusedRow> RegisterSystemFunctions(std::span<const SystemFunctionGroup> groups,
                                                SystemFunctions& functions);

// The groups, one per file of this folder; groups.cpp lists those built.
extern const SystemFunctionGroup kClockGroup;                // clock.cpp
extern const SystemFunctionGroup kProgramControlGroup;       // program_control.cpp
extern const SystemFunctionGroup kIecCounterGroup;           // iec_counters.cpp
extern const SystemFunctionGroup kIecTimerGroup;             // iec_timers.cpp
extern const SystemFunctionGroup kFaultMaskGroup;            // fault_masks.cpp
extern const SystemFunctionGroup kInterruptGroup;            // interrupts.cpp
extern const SystemFunctionGroup kDiagnosticGroup;           // diagnostics.cpp
extern const SystemFunctionGroup kStubGroup;                 // stubs.cpp
extern const SystemFunctionGroup kCommunicationBlockGroup;   // communication_blocks.cpp
extern const SystemFunctionGroup kMemoryGroup;               // memory.cpp
extern const SystemFunctionGroup kDataBlockGroup;            // data_blocks.cpp
extern const SystemFunctionGroup kOutputBitGroup;            // output_bits.cpp
extern const SystemFunctionGroup kS5ConversionGroup;         // s5_conversion.cpp
extern const SystemFunctionGroup kPeripheralGroup;           // peripheral.cpp
extern const SystemFunctionGroup kProcessImageGroup;         // process_image.cpp
extern const SystemFunctionGroup kSystemStatusGroup;         // system_status.cpp
extern const SystemFunctionGroup kHandlingBlockGroup;        // handling_blocks.cpp
extern const SystemFunctionGroup kConnectionBlockGroup;      // connection_blocks.cpp

// The runtime's groups in the order they are entered (groups.cpp).
std::span<const SystemFunctionGroup> ProductionGroups();

// The runtime's registry, filled from ProductionGroups() at its first use.
const SystemFunctions& ProductionSystemFunctions();

}  // namespace vanrix
