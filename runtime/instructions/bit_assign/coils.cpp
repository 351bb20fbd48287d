// The coils S, R and = on I, Q, M, DBX, DIX and L in the short, 16-bit
// address, memory-indirect and register-indirect forms, and on any area
// through AR1, AR2 or a BOOL parameter: one handler template over the
// member {operation, area, form, location or register, bit}, the member
// table as constexpr rows, and InstallBitWriteOps walking it.
//
// After a pointer-location error or an area error nothing but the
// instruction pointer changes; after a refused target STA, /FC and OR are
// 0. Every path advances the instruction pointer once, at the end.
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/instructions/bit_assign/bit_write_ops.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

// --- The per-area writes ------------------------------------------------------------

// The write helper of `area`: the target checks, then the write core; after
// a refused target only the coil's error status. The area-crossing and
// parameter forms reach it through WriteThroughPointer with the address
// already formed, so the register-and-offset helpers are this one too.
// Always inlined into the direct forms: left to itself the compiler made it
// a call for DB and DI alone, which cost = DBX half again as much as = M.
template <WriteOp op, Area area>
[[gnu::always_inline]] inline void WriteBitAt(CpuContext& cpu, BitAddress a) {
    uint8_t* const byte = WritableBitByte<area>(cpu, a);
    if (byte == nullptr) [[unlikely]] {
        SetCoilTargetErrorStatus(cpu);
        return;
    }
    WriteCoilBit<op>(cpu, *byte, a.bit);
}

// The per-area write helpers of the area-crossing and parameter forms, I
// to V by area number less one (P is refused before any helper runs).
using CoilAreaHelper = void (*)(CpuContext&, BitAddress);
template <WriteOp op>
inline constexpr std::array<CoilAreaHelper, 7> kCoilAreaHelpers{
    &WriteBitAt<op, Area::kI>,  &WriteBitAt<op, Area::kQ>, &WriteBitAt<op, Area::kM>, &WriteBitAt<op, Area::kDb>,
    &WriteBitAt<op, Area::kDi>, &WriteBitAt<op, Area::kL>, &WriteBitAt<op, Area::kV>,
};

// One jump on the pointer's area byte; P and the codes that name no area
// end with the area error when writing.
template <WriteOp op>
void WriteThroughPointer(CpuContext& cpu, const AreaPointer& p) {
    const std::optional<Area> area = WriteAreaOrError(cpu, p.code);
    if (!area) [[unlikely]]
        return;
    kCoilAreaHelpers<op>[static_cast<size_t>(*area) - 1](cpu, p.address);
}

// --- Handler families ------------------------------------------------------------------

constexpr Form OperandFormOf(CoilForm f) {
    switch (f) {
    case CoilForm::kShort:
        return Form::kShort;
    case CoilForm::kDirect:
        return Form::kDirect;
    case CoilForm::kMemoryIndirect:
        return Form::kMemoryIndirect;
    default:
        return Form::kRegisterIndirect;
    }
}

template <CoilMember m>
void OpCoil(CpuContext& cpu) {
    if constexpr (m.form == CoilForm::kAreaCrossing) {
        const uint32_t ar = m.reg == AddressRegister::kAr1 ? cpu.ar1 : cpu.ar2;
        WriteThroughPointer<m.op>(cpu, AreaCrossingPointer(ar, cpu.Operand(1)));
        cpu.ip += 2;
    } else if constexpr (m.form == CoilForm::kParameter) {
        if (const std::optional<AreaPointer> p = WriteParameterPointerOrError(cpu, cpu.Operand(1))) [[likely]]
            WriteThroughPointer<m.op>(cpu, *p);
        cpu.ip += 2;
    } else {
        constexpr OperandForm operand{OperandFormOf(m.form), m.source, m.reg};
        if (const std::optional<BitAddress> a = DecodeBitOperand<operand, m.bit, ShortFormMask(m.area)>(cpu)) [[likely]]
            WriteBitAt<m.op, m.area>(cpu, *a);
        cpu.ip += FormLength(operand.form);
    }
}

// The three families under their names.
template <CoilMember m>
void OpSetBit(CpuContext& cpu) {
    OpCoil<m>(cpu);
}
template <CoilMember m>
void OpResetBit(CpuContext& cpu) {
    OpCoil<m>(cpu);
}
template <CoilMember m>
void OpAssignBit(CpuContext& cpu) {
    OpCoil<m>(cpu);
}

// --- Member table ---------------------------------------------------------------------

constexpr std::array<WriteOp, 3> kOps{WriteOp::kSet, WriteOp::kReset, WriteOp::kAssign};
constexpr std::array<Area, 6> kAreas{Area::kI, Area::kQ, Area::kM, Area::kDb, Area::kDi, Area::kL};
constexpr std::array<PointerSource, 4> kSources{PointerSource::kM, PointerSource::kDb, PointerSource::kDi,
                                                PointerSource::kL};
constexpr std::array<AddressRegister, 2> kRegisters{AddressRegister::kAr1, AddressRegister::kAr2};

constexpr uint8_t OpNumber(WriteOp op) { return static_cast<uint8_t>(op); }
constexpr uint8_t AreaNumber(Area a) { return static_cast<uint8_t>(a); }
constexpr uint8_t RegisterNumber(AddressRegister r) { return r == AddressRegister::kAr2 ? 1 : 0; }

// Short forms: first byte = base + bit.
struct ShortBase {
    uint8_t inputsOutputs;  // I with b1 00-7F, Q with 80-FF
    uint8_t bitMemory;      // M with b1 00-FF
};
constexpr std::array<ShortBase, 3> kShortBases{{{0xD0, 0x90}, {0xF0, 0xB0}, {0xD8, 0x98}}};

constexpr size_t kShortRows = kOps.size() * 8 * 3;
constexpr size_t kDirectRows = kOps.size() * kAreas.size() * 8;
constexpr size_t kIndirectRows = kOps.size() * kAreas.size() * kSources.size();
constexpr size_t kRegisterRows = kOps.size() * kAreas.size() * kRegisters.size();
constexpr size_t kPointerRows = kOps.size() * (kRegisters.size() + 1);
constexpr size_t kRowCount = kShortRows + kDirectRows + kIndirectRows + kRegisterRows + kPointerRows;

// The encodings' formulas (R sets bit 7 of b1 where S and R share b0):
//   short:             b0 = base + bit;
//   16-bit address:    b0 09 (S, R) or 41 (=), b1 = R x 80 + area x 10 + bit;
//   memory-indirect:   b0 58 (S, R) or 59 (=),
//                      b1 = R x 80 + location x 10 + (S, R: 8) + area;
//   register-indirect: b0 79, b1 = 80 + area x 10 + register x 8 + op;
//   area-crossing:     b0 FB, b1 = 20 + register x 8 + op;
//   parameter:         b0 FB, b1 = 90 + op.
constexpr std::array<CoilRow, kRowCount> MakeRows() {
    std::array<CoilRow, kRowCount> rows{};
    size_t i = 0;
    for (WriteOp op : kOps) {
        const ShortBase base = kShortBases[OpNumber(op)];
        for (uint8_t bit = 0; bit < 8; ++bit) {
            const auto io = static_cast<uint8_t>(base.inputsOutputs + bit);
            rows[i++] = {io, 0x00, 0x7F, {op, Area::kI, CoilForm::kShort, PointerSource::kM, AddressRegister::kAr1, bit}};
            rows[i++] = {io, 0x80, 0xFF, {op, Area::kQ, CoilForm::kShort, PointerSource::kM, AddressRegister::kAr1, bit}};
            rows[i++] = {static_cast<uint8_t>(base.bitMemory + bit), 0x00, 0xFF,
                         {op, Area::kM, CoilForm::kShort, PointerSource::kM, AddressRegister::kAr1, bit}};
        }
    }
    for (WriteOp op : kOps) {
        const uint8_t reset = op == WriteOp::kReset ? 0x80 : 0x00;
        const bool assign = op == WriteOp::kAssign;
        for (Area area : kAreas) {
            for (uint8_t bit = 0; bit < 8; ++bit) {
                const auto b1 = static_cast<uint8_t>(reset | AreaNumber(area) << 4 | bit);
                rows[i++] = {assign ? uint8_t{0x41} : uint8_t{0x09}, b1, b1,
                             {op, area, CoilForm::kDirect, PointerSource::kM, AddressRegister::kAr1, bit}};
            }
            for (PointerSource source : kSources) {
                const auto b1 = static_cast<uint8_t>(reset | static_cast<uint8_t>(source) << 4 |
                                                     (assign ? 0x00 : 0x08) | AreaNumber(area));
                rows[i++] = {assign ? uint8_t{0x59} : uint8_t{0x58}, b1, b1,
                             {op, area, CoilForm::kMemoryIndirect, source, AddressRegister::kAr1, 0}};
            }
            for (AddressRegister reg : kRegisters) {
                const auto b1 =
                    static_cast<uint8_t>(0x80 | AreaNumber(area) << 4 | RegisterNumber(reg) << 3 | OpNumber(op));
                rows[i++] = {0x79, b1, b1, {op, area, CoilForm::kRegisterIndirect, PointerSource::kM, reg, 0}};
            }
        }
    }
    for (WriteOp op : kOps) {
        for (AddressRegister reg : kRegisters) {
            const auto b1 = static_cast<uint8_t>(0x20 | RegisterNumber(reg) << 3 | OpNumber(op));
            rows[i++] = {0xFB, b1, b1, {op, Area::kP, CoilForm::kAreaCrossing, PointerSource::kM, reg, 0}};
        }
        const auto b1 = static_cast<uint8_t>(0x90 | OpNumber(op));
        rows[i++] = {0xFB, b1, b1, {op, Area::kP, CoilForm::kParameter, PointerSource::kM, AddressRegister::kAr1, 0}};
    }
    return rows;
}
constexpr std::array<CoilRow, kRowCount> kCoilRows = MakeRows();

template <CoilMember m>
constexpr Handler CoilHandler() {
    if constexpr (m.op == WriteOp::kSet) return &OpSetBit<m>;
    else if constexpr (m.op == WriteOp::kReset) return &OpResetBit<m>;
    else return &OpAssignBit<m>;
}
template <size_t... I>
constexpr std::array<OpcodeRow, kRowCount> CoilOpcodeRows(std::index_sequence<I...>) {
    return {OpcodeRow{kCoilRows[I].b0, kCoilRows[I].b1First, kCoilRows[I].b1Last,
                      CoilHandler<kCoilRows[I].member>()}...};
}
constexpr std::array<OpcodeRow, kRowCount> kCoilOpcodes = CoilOpcodeRows(std::make_index_sequence<kRowCount>());

}  // namespace

std::span<const CoilRow> CoilMemberTable() { return kCoilRows; }

std::optional<CoilMember> CoilMemberOf(uint8_t b0, uint8_t b1) {
    for (const CoilRow& row : kCoilRows)
        if (row.b0 == b0 && b1 >= row.b1First && b1 <= row.b1Last) return row.member;
    return std::nullopt;
}

void InstallBitWriteOps(DispatchTableBuilder& table) { InstallRows(table, kCoilOpcodes); }

}  // namespace vanrix
