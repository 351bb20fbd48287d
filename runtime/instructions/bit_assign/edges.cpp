// FP and FN in every form: one handler template over {sense, form, area,
// bit, pointer location or register}, entered from the member table, and
// the per-area edge operations the area-crossing and parameter forms pick
// by the pointer's area byte.
//
// After a failure the edge bit, RLO, /FC and OR stay as they were (STA := 0
// after write protection only), and the instruction pointer advances by 2
// exactly once. P (area byte 0x80) has no edge bit: it is the area error
// when writing, like any byte outside 0x81-0x87.
#include "runtime/instructions/bit_assign/edges.h"

#include <optional>
#include <utility>

#include "runtime/instructions/bit_assign/bit_write.h"
#include "runtime/instructions/common/bit_operand.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

template <EdgeSense sense, Area area>
void EdgeAt(CpuContext& cpu, BitAddress a) {
    // Null after the area's error sequence; write protection clears STA too.
    uint8_t* const byte = WritableBitByte<area, true>(cpu, a);
    if (byte == nullptr) [[unlikely]]
        return;
    ApplyEdgeRule(cpu, sense, *byte, static_cast<uint8_t>(1u << a.bit));
}

constexpr BitAddress Bit(uint32_t b, uint32_t n) { return {b, static_cast<uint8_t>(n & 7)}; }

// The memory-indirect pointer whole: bits 3-31 are the byte address, so an
// area byte or bits 19-23 put it beyond every bound.
constexpr BitAddress WholePointerBitAddress(uint32_t pointer) {
    return {pointer >> 3, static_cast<uint8_t>(pointer & 7)};
}

template <EdgeSense sense>
void EdgePrevLocalPtr(CpuContext& cpu, uint32_t r, uint32_t offset) {
    EdgeAt<sense, Area::kV>(cpu, RegisterBitAddress(r, static_cast<uint16_t>(offset)));
    cpu.ip += 2;
}

using EdgeOperation = void (*)(CpuContext&, uint32_t, uint32_t);

// The byte-and-bit operations by area; P is refused before it is looked up.
template <EdgeSense sense>
constexpr std::array<EdgeOperation, 8> kByteAndBit =
    sense == EdgeSense::kPositive
        ? std::array<EdgeOperation, 8>{nullptr, PositiveEdgeInput, PositiveEdgeOutput, PositiveEdgeMemory,
                                       PositiveEdgeDb, PositiveEdgeDi, PositiveEdgeLocal, PositiveEdgePrevLocalAt}
        : std::array<EdgeOperation, 8>{nullptr, NegativeEdgeInput, NegativeEdgeOutput, NegativeEdgeMemory,
                                       NegativeEdgeDb, NegativeEdgeDi, NegativeEdgeLocal, NegativeEdgePrevLocalAt};

// The operation of the area an area byte names, or null after the area
// error when writing (P included: it has no edge bit).
template <EdgeSense sense>
EdgeOperation OperationOfAreaByte(CpuContext& cpu, uint8_t code) {
    const std::optional<Area> area = WriteAreaOrError(cpu, code);
    return area ? kByteAndBit<sense>[static_cast<uint8_t>(*area)] : nullptr;
}

// --- Handlers ----------------------------------------------------------------------

template <EdgeSense sense, EdgeOperand op>
void EdgeInstruction(CpuContext& cpu) {
    const uint16_t word = cpu.Operand(1);
    if constexpr (op.form == EdgeForm::kDirect) {
        EdgeAt<sense, op.area>(cpu, {word, op.bit});
    } else if constexpr (op.form == EdgeForm::kMemoryIndirect) {
        // Read whole before the edge byte is written: the edge byte may be
        // one of the pointer's own.
        if (const std::optional<uint32_t> pointer = PointerDwordOrError<op.location>(cpu, word)) [[likely]]
            EdgeAt<sense, op.area>(cpu, WholePointerBitAddress(*pointer));
    } else if constexpr (op.form == EdgeForm::kRegisterIndirect) {
        EdgeAt<sense, op.area>(cpu, RegisterBitAddress(op.reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2, word));
    } else if constexpr (op.form == EdgeForm::kAreaCrossing) {
        const uint32_t r = op.reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2;
        const auto code = static_cast<uint8_t>(r >> 24);
        if (code == kAreaCodeLast) {
            // V forms its address and steps past the instruction itself.
            EdgePrevLocalPtr<sense>(cpu, r, word);
            return;
        }
        if (const EdgeOperation operation = OperationOfAreaByte<sense>(cpu, code)) [[likely]] {
            const BitAddress a = RegisterBitAddress(r, word);
            operation(cpu, a.byte, a.bit);
        }
    } else {
        if (const std::optional<AreaPointer> p = WriteParameterPointerOrError(cpu, word)) [[likely]] {
            if (const EdgeOperation operation = OperationOfAreaByte<sense>(cpu, p->code)) [[likely]]
                operation(cpu, p->address.byte, p->address.bit);
        }
    }
    cpu.ip += 2;
}

template <EdgeOperand op>
void OpEdgePositive(CpuContext& cpu) {
    EdgeInstruction<EdgeSense::kPositive, op>(cpu);
}
template <EdgeOperand op>
void OpEdgeNegative(CpuContext& cpu) {
    EdgeInstruction<EdgeSense::kNegative, op>(cpu);
}

template <size_t... I>
constexpr std::array<OpcodeRow, kEdgeMemberCount> EdgeOpcodeRows(std::index_sequence<I...>) {
    return {Row(kEdgeMembers[I].b0, kEdgeMembers[I].b1,
                kEdgeMembers[I].sense == EdgeSense::kPositive ? &OpEdgePositive<kEdgeMembers[I].operand>
                                                              : &OpEdgeNegative<kEdgeMembers[I].operand>)...};
}
constexpr std::array<OpcodeRow, kEdgeMemberCount> kEdgeOpcodes =
    EdgeOpcodeRows(std::make_index_sequence<kEdgeMemberCount>());

}  // namespace

// --- EdgeAreaHelpers ------------------------------------------------------------------

void PositiveEdgeInput(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kI>(cpu, Bit(b, n)); }
void NegativeEdgeInput(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kI>(cpu, Bit(b, n)); }
void PositiveEdgeOutput(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kQ>(cpu, Bit(b, n)); }
void NegativeEdgeOutput(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kQ>(cpu, Bit(b, n)); }
void PositiveEdgeMemory(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kM>(cpu, Bit(b, n)); }
void NegativeEdgeMemory(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kM>(cpu, Bit(b, n)); }
void PositiveEdgeDb(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kDb>(cpu, Bit(b, n)); }
void NegativeEdgeDb(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kDb>(cpu, Bit(b, n)); }
void PositiveEdgeDi(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kDi>(cpu, Bit(b, n)); }
void NegativeEdgeDi(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kDi>(cpu, Bit(b, n)); }
void PositiveEdgeLocal(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kPositive, Area::kL>(cpu, Bit(b, n)); }
void NegativeEdgeLocal(CpuContext& cpu, uint32_t b, uint32_t n) { EdgeAt<EdgeSense::kNegative, Area::kL>(cpu, Bit(b, n)); }
void PositiveEdgePrevLocalAt(CpuContext& cpu, uint32_t b, uint32_t n) {
    EdgeAt<EdgeSense::kPositive, Area::kV>(cpu, Bit(b, n));
}
void NegativeEdgePrevLocalAt(CpuContext& cpu, uint32_t b, uint32_t n) {
    EdgeAt<EdgeSense::kNegative, Area::kV>(cpu, Bit(b, n));
}
void PositiveEdgePrevLocalPtr(CpuContext& cpu, uint32_t r, uint32_t offset) {
    EdgePrevLocalPtr<EdgeSense::kPositive>(cpu, r, offset);
}
void NegativeEdgePrevLocalPtr(CpuContext& cpu, uint32_t r, uint32_t offset) {
    EdgePrevLocalPtr<EdgeSense::kNegative>(cpu, r, offset);
}

void InstallEdgeOps(DispatchTableBuilder& table) { InstallRows(table, kEdgeOpcodes); }

}  // namespace vanrix
