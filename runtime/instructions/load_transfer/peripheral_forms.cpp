// The direct peripheral loads and transfers (L PIB/PIW/PID, T PQB/PQW/PQD)
// in the short, 16-bit address, memory-indirect and register-indirect
// forms: one handler template per direction over {width, operand form}, its
// opcode maps as constexpr rows, over the P functions of area_crossing.h.
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/area_crossing.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

// Decode, access, advance by the full length on every path.
template <Width width, OperandForm operand>
void OpLoadPeripheral(CpuContext& cpu) {
    if (const std::optional<uint32_t> a = DecodeOperand<operand>(cpu)) [[likely]]
        LoadPeripheral<width>(cpu, *a);
    cpu.ip += FormLength(operand.form);
}

template <Width width, OperandForm operand>
void OpTransferPeripheral(CpuContext& cpu) {
    if (const std::optional<uint32_t> a = DecodeOperand<operand>(cpu)) [[likely]]
        TransferPeripheral<width>(cpu, *a);
    cpu.ip += FormLength(operand.form);
}

// --- Opcode maps ------------------------------------------------------------------------

struct PeripheralOp {
    Width width;
    OperandForm operand;
};

struct PeripheralRow {
    uint8_t b0;
    uint8_t b1First;
    uint8_t b1Last;
    PeripheralOp op;
};

constexpr std::array<Width, 3> kWidths{Width::kByte, Width::kWord, Width::kDword};
constexpr std::array<PointerSource, 4> kSources{PointerSource::kM, PointerSource::kDb, PointerSource::kDi,
                                                PointerSource::kL};
constexpr std::array<AddressRegister, 2> kRegisters{AddressRegister::kAr1, AddressRegister::kAr2};

// Short forms (byte, word; no double word): loads 72/7A, transfers 73/7B.
constexpr size_t kRowCount = 2 + kWidths.size() * (1 + kRegisters.size() + kSources.size());

// The area forms' formulas with area P (0): 7E and BE b1 = width code (loads
// 1-3, transfers 5-7), BE + 8 for AR2; BA/BB b1 = source x 16, + 8 for a
// double word, sources 3-6 (loads) or B-E (transfers).
template <bool transfer>
constexpr std::array<PeripheralRow, kRowCount> MakeRows() {
    std::array<PeripheralRow, kRowCount> rows{};
    size_t i = 0;
    const auto shortByte = static_cast<uint8_t>(transfer ? 0x73 : 0x72);
    rows[i++] = {shortByte, 0x00, 0xFF, {Width::kByte, {Form::kShort}}};
    rows[i++] = {static_cast<uint8_t>(shortByte + 8), 0x00, 0xFF, {Width::kWord, {Form::kShort}}};
    for (Width width : kWidths) {
        const auto b1 = static_cast<uint8_t>(static_cast<uint8_t>(width) + (transfer ? 4 : 0));
        rows[i++] = {0x7E, b1, b1, {width, {Form::kDirect}}};
        for (AddressRegister reg : kRegisters) {
            const auto b1r = static_cast<uint8_t>(b1 | (reg == AddressRegister::kAr2 ? 0x08 : 0x00));
            rows[i++] = {0xBE, b1r, b1r, {width, {Form::kRegisterIndirect, PointerSource::kM, reg}}};
        }
        for (PointerSource source : kSources) {
            const auto code = static_cast<uint8_t>(static_cast<uint8_t>(source) + (transfer ? 8 : 0));
            const auto b1m = static_cast<uint8_t>(code << 4 | (width == Width::kDword ? 0x08 : 0x00));
            rows[i++] = {width == Width::kByte ? uint8_t{0xBA} : uint8_t{0xBB}, b1m, b1m,
                         {width, {Form::kMemoryIndirect, source}}};
        }
    }
    return rows;
}

template <bool transfer, PeripheralOp op>
constexpr Handler PeripheralFormOf =
    transfer ? &OpTransferPeripheral<op.width, op.operand> : &OpLoadPeripheral<op.width, op.operand>;

template <bool transfer, size_t... I>
constexpr std::array<OpcodeRow, kRowCount> OpcodeRows(std::index_sequence<I...>) {
    constexpr std::array<PeripheralRow, kRowCount> kRows = MakeRows<transfer>();
    return {OpcodeRow{kRows[I].b0, kRows[I].b1First, kRows[I].b1Last, PeripheralFormOf<transfer, kRows[I].op>}...};
}
constexpr std::array<OpcodeRow, kRowCount> kLoadOpcodes = OpcodeRows<false>(std::make_index_sequence<kRowCount>());
constexpr std::array<OpcodeRow, kRowCount> kTransferOpcodes = OpcodeRows<true>(std::make_index_sequence<kRowCount>());

}  // namespace

void InstallPeripheralLoads(DispatchTableBuilder& table) { InstallRows(table, kLoadOpcodes); }
void InstallPeripheralTransfers(DispatchTableBuilder& table) { InstallRows(table, kTransferOpcodes); }

}  // namespace vanrix
