// The contacts A, AN, O, ON, X, XN on I, Q, M, DBX, DIX and L in the short,
// 16-bit address, memory-indirect and register-indirect forms: one handler
// template over {operation, area, form, bit}, its opcode map as constexpr
// rows, and the sub-installer that walks them.
//
// After a failed read of the bit the combine step runs on the STA from
// before the instruction; after a failed pointer fetch nothing but the
// instruction pointer changes.
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/bit_operand.h"
#include "runtime/instructions/common/combine.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

// --- Handler families -------------------------------------------------------------

template <LogicOp op, Area area, OperandForm operand, uint8_t bit>
void OpReadBit(CpuContext& cpu) {
    if (const std::optional<BitAddress> a = DecodeBitOperand<operand, bit, ShortFormMask(area)>(cpu)) [[likely]] {
        if (const std::optional<uint8_t> value = ReadBit<area>(cpu, *a)) [[likely]]
            SetStaAndCombine<op>(cpu, *value);
        else
            Combine<op>(cpu);
    }
    cpu.ip += FormLength(operand.form);
}

// The L, DBX and DIX members under their family names.
template <LogicOp op, OperandForm operand, uint8_t bit>
void OpReadLocalBit(CpuContext& cpu) {
    OpReadBit<op, Area::kL, operand, bit>(cpu);
}
template <LogicOp op, OperandForm operand, uint8_t bit>
void OpReadDbBit(CpuContext& cpu) {
    OpReadBit<op, Area::kDb, operand, bit>(cpu);
}
template <LogicOp op, OperandForm operand, uint8_t bit>
void OpReadDiBit(CpuContext& cpu) {
    OpReadBit<op, Area::kDi, operand, bit>(cpu);
}

// --- Opcode map ---------------------------------------------------------------------

// One member: what it reads and how its operand reads.
struct ContactOp {
    LogicOp op;
    Area area;
    OperandForm operand;
    uint8_t bit = 0;  // short and 16-bit address forms
};

struct ContactRow {
    uint8_t b0;
    uint8_t b1First;
    uint8_t b1Last;
    ContactOp member;
};

constexpr std::array<LogicOp, kLogicOpCount> kOps{LogicOp::kAnd, LogicOp::kAndNot, LogicOp::kOr,
                                                  LogicOp::kOrNot, LogicOp::kXor, LogicOp::kXorNot};
constexpr std::array<Area, 6> kAreas{Area::kI, Area::kQ, Area::kM, Area::kDb, Area::kDi, Area::kL};
constexpr std::array<PointerSource, 4> kSources{PointerSource::kM, PointerSource::kDb, PointerSource::kDi,
                                                PointerSource::kL};
constexpr std::array<AddressRegister, 2> kRegisters{AddressRegister::kAr1, AddressRegister::kAr2};

// Short forms (A, O, AN, ON only): first byte = base + bit.
struct ShortBase {
    LogicOp op;
    uint8_t inputsOutputs;  // I with b1 00-7F, Q with 80-FF
    uint8_t bitMemory;      // M with b1 00-FF
};
constexpr std::array<ShortBase, 4> kShortBases{{
    {LogicOp::kAnd, 0xC0, 0x80},
    {LogicOp::kOr, 0xC8, 0x88},
    {LogicOp::kAndNot, 0xE0, 0xA0},
    {LogicOp::kOrNot, 0xE8, 0xA8},
}};

constexpr uint8_t OpNumber(LogicOp op) { return static_cast<uint8_t>(op); }
constexpr uint8_t AreaNumber(Area a) { return static_cast<uint8_t>(a); }
// The 16-bit address forms' first byte: 00 A/AN, 01 O/ON, 05 X/XN.
constexpr uint8_t DirectFirstByte(LogicOp op) { return std::array<uint8_t, 3>{0x00, 0x01, 0x05}[OpNumber(op) / 2]; }
constexpr uint8_t NegationBit(LogicOp op) { return Negates(op) ? 0x80 : 0x00; }
constexpr bool IsOr(LogicOp op) { return op == LogicOp::kOr || op == LogicOp::kOrNot; }
constexpr bool IsXor(LogicOp op) { return op == LogicOp::kXor || op == LogicOp::kXorNot; }

constexpr size_t kShortRows = kShortBases.size() * 8 * 3;
constexpr size_t kDirectRows = kOps.size() * kAreas.size() * 8;
constexpr size_t kIndirectRows = kOps.size() * kSources.size() * kAreas.size();
constexpr size_t kRegisterRows = kOps.size() * kRegisters.size() * kAreas.size();
constexpr size_t kRowCount = kShortRows + kDirectRows + kIndirectRows + kRegisterRows;

// The encodings' formulas:
//   short:             b0 = base + bit;
//   16-bit address:    b1 = N x 80 + area x 10 + bit;
//   memory-indirect:   b0 51 (A, AN, O, ON) or 58 (X, XN),
//                      b1 = N x 80 + location x 10 + O x 8 + area;
//   register-indirect: b0 79, b1 = area x 10 + register x 8 + op.
constexpr std::array<ContactRow, kRowCount> MakeRows() {
    std::array<ContactRow, kRowCount> rows{};
    size_t i = 0;
    for (const ShortBase& base : kShortBases) {
        for (uint8_t bit = 0; bit < 8; ++bit) {
            const OperandForm form{Form::kShort};
            const auto io = static_cast<uint8_t>(base.inputsOutputs + bit);
            rows[i++] = {io, 0x00, 0x7F, {base.op, Area::kI, form, bit}};
            rows[i++] = {io, 0x80, 0xFF, {base.op, Area::kQ, form, bit}};
            rows[i++] = {static_cast<uint8_t>(base.bitMemory + bit), 0x00, 0xFF, {base.op, Area::kM, form, bit}};
        }
    }
    for (LogicOp op : kOps) {
        for (Area area : kAreas) {
            for (uint8_t bit = 0; bit < 8; ++bit) {
                const auto b1 = static_cast<uint8_t>(NegationBit(op) | AreaNumber(area) << 4 | bit);
                rows[i++] = {DirectFirstByte(op), b1, b1, {op, area, {Form::kDirect}, bit}};
            }
            for (PointerSource source : kSources) {
                const auto b1 = static_cast<uint8_t>(NegationBit(op) | static_cast<uint8_t>(source) << 4 |
                                                     (IsOr(op) ? 0x08 : 0x00) | AreaNumber(area));
                rows[i++] = {IsXor(op) ? uint8_t{0x58} : uint8_t{0x51}, b1, b1,
                             {op, area, {Form::kMemoryIndirect, source}}};
            }
            for (AddressRegister reg : kRegisters) {
                const auto b1 = static_cast<uint8_t>(AreaNumber(area) << 4 |
                                                     (reg == AddressRegister::kAr2 ? 0x08 : 0x00) | OpNumber(op));
                rows[i++] = {0x79, b1, b1, {op, area, {Form::kRegisterIndirect, PointerSource::kM, reg}}};
            }
        }
    }
    return rows;
}
constexpr std::array<ContactRow, kRowCount> kContactRows = MakeRows();

template <ContactOp m>
constexpr Handler ContactHandler() {
    if constexpr (m.area == Area::kL) return &OpReadLocalBit<m.op, m.operand, m.bit>;
    else if constexpr (m.area == Area::kDb) return &OpReadDbBit<m.op, m.operand, m.bit>;
    else if constexpr (m.area == Area::kDi) return &OpReadDiBit<m.op, m.operand, m.bit>;
    else return &OpReadBit<m.op, m.area, m.operand, m.bit>;
}
template <size_t... I>
constexpr std::array<OpcodeRow, kRowCount> ContactOpcodeRows(std::index_sequence<I...>) {
    return {OpcodeRow{kContactRows[I].b0, kContactRows[I].b1First, kContactRows[I].b1Last,
                      ContactHandler<kContactRows[I].member>()}...};
}
constexpr std::array<OpcodeRow, kRowCount> kContactOpcodes = ContactOpcodeRows(std::make_index_sequence<kRowCount>());

}  // namespace

void InstallContactOps(DispatchTableBuilder& table) { InstallRows(table, kContactOpcodes); }

}  // namespace vanrix
