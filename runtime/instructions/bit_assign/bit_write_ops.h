#pragma once
// The opcode map of the bit-write unit as data: one member per handler,
// with the code words it is entered under. InstallBitWriteOps walks it, and
// the census test reads it: 333 members at 12,549 entries.
#include <cstdint>
#include <optional>
#include <span>

#include "runtime/instructions/bit_assign/bit_write.h"

namespace vanrix {

// How a coil names its bit. The first four are the operand forms of the
// addressing layer; the last two take the area from a pointer at run time.
enum class CoilForm : uint8_t {
    kShort,             // byte in b1 (I 00-7F, Q 80-FF, M 00-FF), bit b0 & 7
    kDirect,            // byte in the operand word, bit b1 & 7
    kMemoryIndirect,    // pointer at the operand word in `source`
    kRegisterIndirect,  // AR1 or AR2 + the operand word, in the member's area
    kAreaCrossing,      // AR1 or AR2 + the operand word, area from the register
    kParameter,         // the pointer in parameter words k, k + 1
};

// One handler of the unit: its family (S `OpSetBit`, R `OpResetBit`, =
// `OpAssignBit`), the area (none for the last two forms), the form and
// what the form needs.
struct CoilMember {
    WriteOp op = WriteOp::kSet;
    Area area = Area::kP;  // kAreaCrossing, kParameter: decided at run time
    CoilForm form = CoilForm::kShort;
    PointerSource source = PointerSource::kM;     // kMemoryIndirect
    AddressRegister reg = AddressRegister::kAr1;  // kRegisterIndirect, kAreaCrossing
    uint8_t bit = 0;                              // kShort, kDirect
    friend constexpr bool operator==(const CoilMember&, const CoilMember&) = default;
};

struct CoilRow {
    uint8_t b0;
    uint8_t b1First;
    uint8_t b1Last;
    CoilMember member;
};

// The unit's static member table, in the order the installer enters it.
std::span<const CoilRow> CoilMemberTable();
// The member entered under the code bytes b0 b1, or nullopt when the unit
// leaves that word to others.
std::optional<CoilMember> CoilMemberOf(uint8_t b0, uint8_t b1);

// The MCR instructions 68 3A-3D, one word each.
void OpMcrActivate(CpuContext& cpu);
void OpMcrDeactivate(CpuContext& cpu);
void OpMcrOpen(CpuContext& cpu);
void OpMcrClose(CpuContext& cpu);

}  // namespace vanrix
