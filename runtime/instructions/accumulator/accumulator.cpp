// Accumulator and status operations: byte exchanges, TAK, PUSH, POP, ENT,
// LEAVE, INC and DEC of the low byte, the instructions that do nothing,
// and CLR, SET, NOT, SAVE. InstallAccumulatorOps enters them; none sets a
// status bit beyond its row and none raises an error.
#include <array>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

// CAW (68 1A): the bytes of ACCU1-L; ACCU1-H stays.
void OpExchangeLowBytes(CpuContext& cpu) {
    const uint32_t a = cpu.accu1;
    StoreRegister(cpu.accu1, (a & 0xFFFF0000) | (a & 0xFF) << 8 | (a >> 8 & 0xFF));
    cpu.ip += 1;
}

// CAD (68 1B).
void OpReverseBytes(CpuContext& cpu) {
    cpu.accu1 = __builtin_bswap32(cpu.accu1);
    cpu.ip += 1;
}

// TAK (70 02): two whole-word moves. A swap of the pair became one 8-byte
// rotate in memory, whose load cannot take its value from the two 4-byte
// stores an arithmetic instruction or a load leaves there.
void OpExchange(CpuContext& cpu) {
    const uint32_t a = LoadRegister(cpu.accu1);
    StoreRegister(cpu.accu1, LoadRegister(cpu.accu2));
    StoreRegister(cpu.accu2, a);
    cpu.ip += 1;
}

// PUSH (68 2E).
void OpPush(CpuContext& cpu) {
    StoreRegister(cpu.accu4, LoadRegister(cpu.accu3));
    StoreRegister(cpu.accu3, LoadRegister(cpu.accu2));
    StoreRegister(cpu.accu2, LoadRegister(cpu.accu1));
    cpu.ip += 1;
}

// POP (68 3E): ACCU4 stays.
void OpPop(CpuContext& cpu) {
    StoreRegister(cpu.accu1, LoadRegister(cpu.accu2));
    StoreRegister(cpu.accu2, LoadRegister(cpu.accu3));
    StoreRegister(cpu.accu3, LoadRegister(cpu.accu4));
    cpu.ip += 1;
}

// ENT (60 08).
void OpEnter(CpuContext& cpu) {
    StoreRegister(cpu.accu4, LoadRegister(cpu.accu3));
    StoreRegister(cpu.accu3, LoadRegister(cpu.accu2));
    cpu.ip += 1;
}

// LEAVE (68 4E).
void OpLeave(CpuContext& cpu) {
    StoreRegister(cpu.accu2, LoadRegister(cpu.accu3));
    StoreRegister(cpu.accu3, LoadRegister(cpu.accu4));
    cpu.ip += 1;
}

// INC xx (11 xx), DEC xx (19 xx): the low byte alone, 8-bit wrap, no carry.
template <int sign>
void OpStepLowByte(CpuContext& cpu) {
    const uint32_t step = cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    const uint32_t a = LoadRegister(cpu.accu1);
    const uint32_t low = (a + static_cast<uint32_t>(sign) * step) & 0xFF;
    StoreRegister(cpu.accu1, (a & 0xFFFFFF00) | low);
    cpu.ip += 1;
}

// NOP 0 (00 00), NOP 1 (FF FF), BLD xx (10 xx).
void OpNothing(CpuContext& cpu) { cpu.ip += 1; }

// CLR (68 1C), SET (68 1D).
template <uint8_t rlo>
void OpSetRlo(CpuContext& cpu) {
    StatusBits& s = cpu.status;
    s[kRlo] = s[kSta] = rlo;
    s[kFc] = s[kOr] = 0;
    cpu.ip += 1;
}

// NOT (68 2D): an OR line already fulfilled stays 1; /FC and OR stay.
void OpNot(CpuContext& cpu) {
    StatusBits& s = cpu.status;
    s[kRlo] = s[kOr] != 0 ? 1 : (s[kRlo] != 0 ? 0 : 1);
    s[kSta] = 1;
    cpu.ip += 1;
}

// SAVE (68 2C).
void OpSave(CpuContext& cpu) {
    cpu.status[kBr] = cpu.status[kRlo];
    cpu.ip += 1;
}

constexpr std::array kRows = {
    Row(0x68, 0x1A, OpExchangeLowBytes),
    Row(0x68, 0x1B, OpReverseBytes),
    Row(0x70, 0x02, OpExchange),
    Row(0x68, 0x2E, OpPush),
    Row(0x68, 0x3E, OpPop),
    Row(0x60, 0x08, OpEnter),
    Row(0x68, 0x4E, OpLeave),
    AllSecondBytes(0x11, OpStepLowByte<1>),
    AllSecondBytes(0x19, OpStepLowByte<-1>),
    Row(0x00, 0x00, OpNothing),
    Row(0xFF, 0xFF, OpNothing),
    AllSecondBytes(0x10, OpNothing),
    Row(0x68, 0x1C, OpSetRlo<0>),
    Row(0x68, 0x1D, OpSetRlo<1>),
    Row(0x68, 0x2D, OpNot),
    Row(0x68, 0x2C, OpSave),
};

}  // namespace

void InstallAccumulatorOps(DispatchTableBuilder& table) { InstallRows(table, kRows); }

}  // namespace vanrix
