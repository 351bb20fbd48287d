// Contacts through an area pointer: A ... XN [AR1,P#x.y] and [AR2,P#x.y]
// read the bit in the area that the register's area byte names, and the
// parameter forms read the bit that a BOOL parameter's pointer names (an FC
// reading its caller's I, Q, M, DBX, DIX, L or V bit).
//
// An area byte outside 0x81-0x87 is the area error when reading (16#2524,
// mask 0x10) before any address is formed; P (0x80) is refused too, since
// a bit read there would read an image nothing writes. After it, and after
// a refused parameter word, only the instruction pointer changes. After a
// bit beyond its area the combine step runs on the old STA.
#include <array>
#include <optional>

#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/bit_operand.h"
#include "runtime/instructions/common/combine.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

// --- The per-area reads: STA := the bit, or the area's error and STA kept ---------

template <Area area>
void ReadBitInto(CpuContext& cpu, BitAddress a) {
    if (const std::optional<uint8_t> value = ReadBit<area>(cpu, a)) [[likely]]
        cpu.status[kSta] = *value;
}
void ReadBitInput(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kI>(cpu, a); }
void ReadBitOutput(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kQ>(cpu, a); }
void ReadBitMemory(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kM>(cpu, a); }
void ReadBitDb(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kDb>(cpu, a); }
void ReadBitDi(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kDi>(cpu, a); }
void ReadBitLocal(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kL>(cpu, a); }
// V is bounded by the calling block's own local data.
void ReadBitPrevLocal(CpuContext& cpu, BitAddress a) { ReadBitInto<Area::kV>(cpu, a); }

// The read of the bit `p` names. False after the area error: the
// instruction then ends without its combine step.
bool ReadThroughPointer(CpuContext& cpu, const AreaPointer& p) {
    const std::optional<Area> area = ReadAreaOrError(cpu, p.code);
    if (!area) [[unlikely]]
        return false;
    switch (*area) {
    case Area::kI:
        ReadBitInput(cpu, p.address);
        break;
    case Area::kQ:
        ReadBitOutput(cpu, p.address);
        break;
    case Area::kM:
        ReadBitMemory(cpu, p.address);
        break;
    case Area::kDb:
        ReadBitDb(cpu, p.address);
        break;
    case Area::kDi:
        ReadBitDi(cpu, p.address);
        break;
    case Area::kL:
        ReadBitLocal(cpu, p.address);
        break;
    case Area::kV:
        ReadBitPrevLocal(cpu, p.address);
        break;
    case Area::kP:  // refused by the area check
        break;
    }
    return true;
}

// --- Handlers -------------------------------------------------------------------------

// FB 10-15, 18-1D: the register's area byte, then AR + the offset word.
template <LogicOp op, AddressRegister reg>
void OpReadAreaCrossingBit(CpuContext& cpu) {
    const uint32_t ar = reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2;
    if (ReadThroughPointer(cpu, AreaCrossingPointer(ar, cpu.Operand(1)))) [[likely]]
        Combine<op>(cpu);
    cpu.ip += 2;
}

// FB 80-85: the pointer in parameter words k and k + 1.
template <LogicOp op>
void OpReadParameterBit(CpuContext& cpu) {
    if (const std::optional<AreaPointer> p = ParameterPointerOrError(cpu, cpu.Operand(1))) [[likely]] {
        if (ReadThroughPointer(cpu, *p)) [[likely]]
            Combine<op>(cpu);
    }
    cpu.ip += 2;
}

// --- Opcode map: FB (x * 16 + 8 * register + y), y the operation -------------------------

template <LogicOp op>
constexpr std::array<OpcodeRow, 3> RowsOf() {
    constexpr uint8_t y = static_cast<uint8_t>(op);
    return {{
        Row(0xFB, 0x10 + y, OpReadAreaCrossingBit<op, AddressRegister::kAr1>),
        Row(0xFB, 0x18 + y, OpReadAreaCrossingBit<op, AddressRegister::kAr2>),
        Row(0xFB, 0x80 + y, OpReadParameterBit<op>),
    }};
}

}  // namespace

void InstallAreaCrossingBitOps(DispatchTableBuilder& table) {
    InstallRows(table, RowsOf<LogicOp::kAnd>());
    InstallRows(table, RowsOf<LogicOp::kAndNot>());
    InstallRows(table, RowsOf<LogicOp::kOr>());
    InstallRows(table, RowsOf<LogicOp::kOrNot>());
    InstallRows(table, RowsOf<LogicOp::kXor>());
    InstallRows(table, RowsOf<LogicOp::kXorNot>());
}

}  // namespace vanrix
