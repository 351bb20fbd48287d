// The loads and transfers of I, Q, M, L, DB and DI in the short, 16-bit
// address, memory-indirect and register-indirect forms: one handler
// template over {direction, area, width, operand form}, its opcode maps as
// constexpr rows, and the ninth and tenth installers, which walk the rows
// and call the other load and transfer families' sub-installers.
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

// --- Handler family ---------------------------------------------------------------

enum class Direction : uint8_t { kLoad, kTransfer };

// One handler: decode, access, advance by the full length on every path.
template <Direction dir, Area area, Width width, OperandForm operand>
void AreaAccess(CpuContext& cpu) {
    if (const std::optional<uint32_t> a = DecodeOperand<operand, ShortFormMask(area)>(cpu)) [[likely]] {
        if constexpr (dir == Direction::kLoad) LoadFromArea<area, width>(cpu, *a);
        else TransferToArea<area, width>(cpu, *a, cpu.accu1);
    }
    cpu.ip += FormLength(operand.form);
}

// The whole handler, out of line, for the DB and DI forms below.
template <Direction dir, Area area, Width width, OperandForm operand>
[[gnu::noinline, gnu::cold]] void DataBlockForm(CpuContext& cpu) {
    AreaAccess<dir, area, width, operand>(cpu);
}

// DB and DI with the address in the code or in AR1/AR2: the good path
// alone, and anything else (a record to take again, an error) through the
// whole handler, as a tail call.
template <Direction dir, Area area, Width width, OperandForm operand>
void AreaForm(CpuContext& cpu) {
    if constexpr ((area == Area::kDb || area == Area::kDi) &&
                  (operand.form == Form::kDirect || operand.form == Form::kRegisterIndirect)) {
        const uint32_t a = *DecodeOperand<operand>(cpu);
        constexpr Access access = dir == Direction::kLoad ? Access::kRead : Access::kWrite;
        if (TryDataBlockAccess<area, width, access>(cpu, a, cpu.accu1)) [[likely]] {
            cpu.ip += FormLength(operand.form);
            return;
        }
        return DataBlockForm<dir, area, width, operand>(cpu);
    } else {
        AreaAccess<dir, area, width, operand>(cpu);
    }
}

// --- Opcode maps ------------------------------------------------------------------------

// One member of a family: what it accesses and how its operand reads.
struct AreaOp {
    Area area;
    Width width;
    OperandForm operand;
};

// Code bytes b0 and b1First..b1Last enter one member.
struct AreaRow {
    uint8_t b0;
    uint8_t b1First;
    uint8_t b1Last;
    AreaOp op;
};

constexpr std::array<Area, 6> kAreas{Area::kI, Area::kQ, Area::kM, Area::kDb, Area::kDi, Area::kL};
constexpr std::array<Width, 3> kWidths{Width::kByte, Width::kWord, Width::kDword};
constexpr std::array<PointerSource, 4> kSources{PointerSource::kM, PointerSource::kDb, PointerSource::kDi,
                                                PointerSource::kL};
constexpr std::array<AddressRegister, 2> kRegisters{AddressRegister::kAr1, AddressRegister::kAr2};

// First bytes of the short forms by width (byte, word, double word).
struct ShortBytes {
    std::array<uint8_t, 3> inputsOutputs;  // I 00-7F, Q 80-FF
    std::array<uint8_t, 3> bitMemory;      // M 00-FF
};
constexpr ShortBytes kLoadShort{{0x4A, 0x52, 0x5A}, {0x0A, 0x12, 0x1A}};
constexpr ShortBytes kTransferShort{{0x4B, 0x53, 0x5B}, {0x0B, 0x13, 0x1B}};

constexpr size_t kRowCount = 3 * kWidths.size()                                   // short: I, Q, M
                             + kAreas.size() * kWidths.size()                     // 7E
                             + kSources.size() * kAreas.size() * kWidths.size()   // BA, BB
                             + kRegisters.size() * kAreas.size() * kWidths.size();  // BE

constexpr uint8_t Nibble(Area a) { return static_cast<uint8_t>(a); }

// The opcode map's formulas: 7E and BE b1 = area x 16 + width code (transfers 5-7,
// loads 1-3), BE + 8 for AR2; BA/BB b1 = source x 16 + area, + 8 for a double
// word, with the source codes 3-6 (loads) or B-E (transfers).
template <Direction dir>
constexpr std::array<AreaRow, kRowCount> MakeRows() {
    constexpr bool transfer = dir == Direction::kTransfer;
    constexpr ShortBytes shortBytes = transfer ? kTransferShort : kLoadShort;
    std::array<AreaRow, kRowCount> rows{};
    size_t i = 0;
    for (size_t w = 0; w < kWidths.size(); ++w) {
        const OperandForm form{Form::kShort};
        rows[i++] = {shortBytes.inputsOutputs[w], 0x00, 0x7F, {Area::kI, kWidths[w], form}};
        rows[i++] = {shortBytes.inputsOutputs[w], 0x80, 0xFF, {Area::kQ, kWidths[w], form}};
        rows[i++] = {shortBytes.bitMemory[w], 0x00, 0xFF, {Area::kM, kWidths[w], form}};
    }
    for (Area area : kAreas) {
        for (Width width : kWidths) {
            const auto code = static_cast<uint8_t>(static_cast<uint8_t>(width) + (transfer ? 4 : 0));
            const auto b1 = static_cast<uint8_t>(Nibble(area) << 4 | code);
            rows[i++] = {0x7E, b1, b1, {area, width, {Form::kDirect}}};
            for (AddressRegister reg : kRegisters) {
                const auto b1r = static_cast<uint8_t>(b1 | (reg == AddressRegister::kAr2 ? 0x08 : 0x00));
                rows[i++] = {0xBE, b1r, b1r, {area, width, {Form::kRegisterIndirect, PointerSource::kM, reg}}};
            }
            for (PointerSource source : kSources) {
                const auto sourceCode = static_cast<uint8_t>(static_cast<uint8_t>(source) + (transfer ? 8 : 0));
                const auto b1m = static_cast<uint8_t>(sourceCode << 4 | Nibble(area) |
                                                      (width == Width::kDword ? 0x08 : 0x00));
                rows[i++] = {width == Width::kByte ? uint8_t{0xBA} : uint8_t{0xBB}, b1m, b1m,
                             {area, width, {Form::kMemoryIndirect, source}}};
            }
        }
    }
    return rows;
}

// The family member of a row: the handler fixed by its area, width and
// operand form.
template <Direction dir, AreaOp op>
constexpr Handler AreaFormOf = &AreaForm<dir, op.area, op.width, op.operand>;

template <Direction dir, size_t... I>
constexpr std::array<OpcodeRow, kRowCount> OpcodeRows(std::index_sequence<I...>) {
    constexpr std::array<AreaRow, kRowCount> kRows = MakeRows<dir>();
    return {OpcodeRow{kRows[I].b0, kRows[I].b1First, kRows[I].b1Last, AreaFormOf<dir, kRows[I].op>}...};
}
constexpr std::array<OpcodeRow, kRowCount> kLoadOpcodes =
    OpcodeRows<Direction::kLoad>(std::make_index_sequence<kRowCount>());
constexpr std::array<OpcodeRow, kRowCount> kTransferOpcodes =
    OpcodeRows<Direction::kTransfer>(std::make_index_sequence<kRowCount>());

}  // namespace

void InstallLoadOps(DispatchTableBuilder& table) {
    InstallRows(table, kLoadOpcodes);
    InstallPeripheralLoads(table);
    InstallAreaCrossingLoads(table);
    InstallAddressRegisterLoads(table);
    InstallConstantLoads(table);
    InstallTimerCounterLoads(table);
}

void InstallTransferOps(DispatchTableBuilder& table) {
    InstallRows(table, kTransferOpcodes);
    InstallPeripheralTransfers(table);
    InstallAreaCrossingTransfers(table);
    InstallAddressRegisterTransfers(table);
}

}  // namespace vanrix
