// The address registers and the status word: LAR1, LAR2, TAR1, TAR2, CAR,
// L STW and T STW. The registers are copied whole, 32 bits; the memory
// forms read and write double words through the areas' access rules.
#include <array>
#include <span>
#include <utility>

#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

using Register = uint32_t CpuContext::*;
inline constexpr Register kAr1 = &CpuContext::ar1;
inline constexpr Register kAr2 = &CpuContext::ar2;

// LAR1, LAR2 (FE 04, 0C): from ACCU1.
template <Register ar>
void OpLoadFromAccu(CpuContext& cpu) {
    cpu.*ar = cpu.accu1;
    cpu.ip += 1;
}

// LAR1 P#, LAR2 P# (FE 03, 0B): the 32-bit constant of two operand words.
template <Register ar>
void OpLoadPointerConstant(CpuContext& cpu) {
    cpu.*ar = uint32_t{cpu.Operand(1)} << 16 | cpu.Operand(2);
    cpu.ip += 3;
}

// LAR1 AR2 (FE 01), TAR1 AR2 (FE 09).
template <Register to, Register from>
void OpCopyRegister(CpuContext& cpu) {
    cpu.*to = cpu.*from;
    cpu.ip += 1;
}

// TAR1, TAR2 (FE 05, 0D): into ACCU1, as a load does.
template <Register ar>
void OpTransferToAccu(CpuContext& cpu) {
    cpu.accu2 = cpu.accu1;
    cpu.accu1 = cpu.*ar;
    cpu.ip += 1;
}

// CAR (FE 08).
void OpSwapRegisters(CpuContext& cpu) {
    std::swap(cpu.ar1, cpu.ar2);
    cpu.ip += 1;
}

// LAR from MD, DBD, DID, LD or the previous local data at n. The
// accumulators stay; L and V beyond their data are never masked.
template <Register ar, Area area>
void OpLoadFromMemory(CpuContext& cpu) {
    const std::span<uint8_t> bytes = ReadAccess<area, Width::kDword>(cpu, cpu.Operand(1), kLocalDataError);
    if (!bytes.empty()) [[likely]]
        cpu.*ar = LoadValue<Width::kDword>(bytes.data());
    cpu.ip += 2;
}

// TAR to MD, DBD, DID or LD at n: the transfer write path, so the MCR gate
// and, for DB and DI, open, write protection and length.
template <Register ar, Area area>
void OpTransferToMemory(CpuContext& cpu) {
    TransferToArea<area, Width::kDword>(cpu, cpu.Operand(1), cpu.*ar, kLocalDataError);
    cpu.ip += 2;
}

// L STW (70 06): the nine status bits in bits 0-8; ACCU2 stays, unlike
// every other load.
void OpLoadStatusWord(CpuContext& cpu) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < kStatusBitCount; ++i) word |= uint32_t{cpu.status[i] != 0} << i;
    cpu.accu1 = word;
    cpu.ip += 1;
}

// T STW (70 07): all nine bits, /FC, STA and OR included; not gated.
void OpTransferStatusWord(CpuContext& cpu) {
    for (uint32_t i = 0; i < kStatusBitCount; ++i) cpu.status[i] = static_cast<uint8_t>((cpu.accu1 >> i) & 1);
    cpu.ip += 1;
}

// The memory forms' second byte: the area in the high digit, 3 (load) or 7
// (transfer) for AR1 and 8 more for AR2.
constexpr uint8_t MemoryByte(Area area, uint8_t low) {
    return static_cast<uint8_t>(static_cast<uint8_t>(area) << 4 | low);
}

constexpr std::array kLoadRows = {
    Row(0xFE, 0x04, OpLoadFromAccu<kAr1>),
    Row(0xFE, 0x0C, OpLoadFromAccu<kAr2>),
    Row(0xFE, 0x01, OpCopyRegister<kAr1, kAr2>),
    Row(0xFE, 0x03, OpLoadPointerConstant<kAr1>),
    Row(0xFE, 0x0B, OpLoadPointerConstant<kAr2>),
    Row(0xFE, MemoryByte(Area::kM, 0x3), OpLoadFromMemory<kAr1, Area::kM>),
    Row(0xFE, MemoryByte(Area::kDb, 0x3), OpLoadFromMemory<kAr1, Area::kDb>),
    Row(0xFE, MemoryByte(Area::kDi, 0x3), OpLoadFromMemory<kAr1, Area::kDi>),
    Row(0xFE, MemoryByte(Area::kL, 0x3), OpLoadFromMemory<kAr1, Area::kL>),
    Row(0xFE, MemoryByte(Area::kV, 0x3), OpLoadFromMemory<kAr1, Area::kV>),
    Row(0xFE, MemoryByte(Area::kM, 0xB), OpLoadFromMemory<kAr2, Area::kM>),
    Row(0xFE, MemoryByte(Area::kDb, 0xB), OpLoadFromMemory<kAr2, Area::kDb>),
    Row(0xFE, MemoryByte(Area::kDi, 0xB), OpLoadFromMemory<kAr2, Area::kDi>),
    Row(0xFE, MemoryByte(Area::kL, 0xB), OpLoadFromMemory<kAr2, Area::kL>),
    Row(0xFE, MemoryByte(Area::kV, 0xB), OpLoadFromMemory<kAr2, Area::kV>),
    Row(0x70, 0x06, OpLoadStatusWord),
};

constexpr std::array kTransferRows = {
    Row(0xFE, 0x05, OpTransferToAccu<kAr1>),
    Row(0xFE, 0x0D, OpTransferToAccu<kAr2>),
    Row(0xFE, 0x09, OpCopyRegister<kAr2, kAr1>),
    Row(0xFE, 0x08, OpSwapRegisters),
    Row(0xFE, MemoryByte(Area::kM, 0x7), OpTransferToMemory<kAr1, Area::kM>),
    Row(0xFE, MemoryByte(Area::kDb, 0x7), OpTransferToMemory<kAr1, Area::kDb>),
    Row(0xFE, MemoryByte(Area::kDi, 0x7), OpTransferToMemory<kAr1, Area::kDi>),
    Row(0xFE, MemoryByte(Area::kL, 0x7), OpTransferToMemory<kAr1, Area::kL>),
    Row(0xFE, MemoryByte(Area::kM, 0xF), OpTransferToMemory<kAr2, Area::kM>),
    Row(0xFE, MemoryByte(Area::kDb, 0xF), OpTransferToMemory<kAr2, Area::kDb>),
    Row(0xFE, MemoryByte(Area::kDi, 0xF), OpTransferToMemory<kAr2, Area::kDi>),
    Row(0xFE, MemoryByte(Area::kL, 0xF), OpTransferToMemory<kAr2, Area::kL>),
    Row(0x70, 0x07, OpTransferStatusWord),
};

}  // namespace

void InstallAddressRegisterLoads(DispatchTableBuilder& table) { InstallRows(table, kLoadRows); }
void InstallAddressRegisterTransfers(DispatchTableBuilder& table) { InstallRows(table, kTransferRows); }

}  // namespace vanrix
