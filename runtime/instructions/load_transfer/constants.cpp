// Loads whose value comes from the instruction, the actual-parameter list or
// the data block registers: 8-, 16- and 32-bit constants, parameter words,
// DBNO, DINO, DBLG and DILG. Every one moves ACCU1 into ACCU2 first.
#include <array>
#include <optional>

#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

// The value of one load, or nullopt after its error (nothing changes then).
using ValueSource = std::optional<uint32_t> (*)(CpuContext&);

// Whole-word moves (StoreRegister): as plain assignments GCC joined the two
// into one 8-byte store built in a vector register, and the next
// instruction's 4-byte load of ACCU2 (the dividend of MOD, /D) waited for it.
template <ValueSource value, uint32_t length>
void OpLoadValue(CpuContext& cpu) {
    if (const std::optional<uint32_t> v = value(cpu)) {
        StoreRegister(cpu.accu2, LoadRegister(cpu.accu1));
        StoreRegister(cpu.accu1, *v);
    }
    cpu.ip += length;
}

std::optional<uint32_t> Constant8(CpuContext& cpu) { return cpu.Code()[2 * uint64_t{cpu.ip} + 1]; }
std::optional<uint32_t> Constant16(CpuContext& cpu) { return cpu.Operand(1); }
std::optional<uint32_t> Constant32(CpuContext& cpu) { return uint32_t{cpu.Operand(1)} << 16 | cpu.Operand(2); }

// The list is bounded by its length at the call; outside it, or in an OB
// (no list), the area error 16#2524 with the index.
std::optional<uint32_t> ParameterWord(CpuContext& cpu) { return ParamWordOrError(cpu, cpu.Operand(1)); }
std::optional<uint32_t> ParameterDword(CpuContext& cpu) { return ParamDwordOrError(cpu, cpu.Operand(1)); }

// Number and data length of the block in a register; 0 when none is open.
template <Area reg>
std::optional<uint32_t> BlockNumber(CpuContext& cpu) {
    return RegisterBlock<reg>(cpu).number;
}
template <Area reg>
std::optional<uint32_t> BlockLength(CpuContext& cpu) {
    return RegisterBlock<reg>(cpu).length;
}

// The second bytes of the 16- and 32-bit constants: their notation, not
// interpreted beyond the dispatch.
constexpr std::array<uint8_t, 11> kConstant16Notations = {0x00, 0x02, 0x03, 0x04, 0x05, 0x06,
                                                          0x07, 0x08, 0x09, 0x0A, 0x0C};
constexpr std::array<uint8_t, 9> kConstant32Notations = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0B};

constexpr std::array kRows = {
    AllSecondBytes(0x28, OpLoadValue<Constant8, 1>),
    Row(0xFB, 0xCA, OpLoadValue<ParameterWord, 2>),
    Row(0xFB, 0xCB, OpLoadValue<ParameterDword, 2>),
    Row(0xFB, 0x4C, OpLoadValue<BlockNumber<Area::kDb>, 1>),
    Row(0xFB, 0x4D, OpLoadValue<BlockNumber<Area::kDi>, 1>),
    Row(0xFB, 0x3C, OpLoadValue<BlockLength<Area::kDb>, 1>),
    Row(0xFB, 0x3D, OpLoadValue<BlockLength<Area::kDi>, 1>),
};

}  // namespace

void InstallConstantLoads(DispatchTableBuilder& table) {
    InstallRows(table, kRows);
    for (const uint8_t b1 : kConstant16Notations)
        table.Install(DispatchIndex(0x30, b1), OpLoadValue<Constant16, 2>);
    for (const uint8_t b1 : kConstant32Notations)
        table.Install(DispatchIndex(0x38, b1), OpLoadValue<Constant32, 3>);
}

}  // namespace vanrix
