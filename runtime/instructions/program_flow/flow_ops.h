#pragma once
// The block-call and jump units: the handlers and routines their installers
// (InstallCallOps in block_calls.cpp, InstallJumpOps in jumps.cpp) enter,
// and what the system functions reach of the SFC and SFB calls.
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

// Block numbers of the FC, FB and DB directories.
inline constexpr uint32_t kBlockNumbers = 8192;

// --- Block end (block_end.cpp) ------------------------------------------------
// BE, BEU (65 00, 65 01): the block ends; the instruction pointer stays.
void OpBlockEnd(CpuContext& cpu);
// BEC (05 00): ends the block when the RLO is 1.
void OpBlockEndCond(CpuContext& cpu);

// --- Data block registers (data_block_registers.cpp) -----------------------------
enum class DataBlockRegister : uint8_t { kDb, kDi };
// OPN DB n, OPN DI n: the register holds DB n, or nothing after an error;
// n = 0 closes it.
void OpenDataBlock(CpuContext& cpu, DataBlockRegister which, uint32_t n);
// CDB (FB 7C)
void OpSwapDbDi(CpuContext& cpu);

// --- SFC and SFB calls (system_calls.cpp) ------------------------------------------
// The call of SFC n from the instruction at the instruction pointer, after
// the call's status bits: the registry's slot, the admission check, the
// SFC frame, the parameter list at the call's first word + 4, BR from the
// result, the return. An empty slot or n >= 256 is the error 16#253D.
void CallSfc(CpuContext& cpu, uint32_t n);
// The same for SFB n (slots below 128, error 16#253F); the list stays.
void CallSfb(CpuContext& cpu, uint32_t n);
// The system function's result; -1 for an empty slot or when it throws.
int32_t InvokeSfc(CpuContext& cpu, uint32_t n);
int32_t InvokeSfb(CpuContext& cpu, uint32_t n);

// --- Shared by the handlers ------------------------------------------------------------
// False when a two-word instruction's operand word lies past the code. Such
// an instruction does nothing but step over itself, and the loop's
// code-range check stops the CPU at the next word.
inline bool OperandInCode(const CpuContext& cpu) { return cpu.ip + 1 < cpu.CodeWords(); }

}  // namespace vanrix
