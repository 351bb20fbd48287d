// The DB and DI registers: OPN DB and OPN DI in all their forms (the number
// comes from the call unit's number sources), and CDB.
#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {
namespace {

constexpr ErrorRow kDbNotLoaded = MaskableError(0x253A, 0x7A, 26);
constexpr ErrorRow kDbNumber = MaskableError(0x2532, 0x7A, 18);
constexpr ErrorRow kDiNumber = MaskableError(0x2533, 0x7A, 19);

}  // namespace

void OpenDataBlock(CpuContext& cpu, DataBlockRegister which, uint32_t n) {
    const bool instance = which == DataBlockRegister::kDi;
    // DB 0 is never opened: a frame's 0 means "none" and must stay so.
    if (cpu.OpenDataBlock(instance, n)) return;
    // The error sequence sees the register as it was; it is empty after.
    if (n != 0) RaiseProgrammingError(cpu, n, n < kBlockNumbers ? kDbNotLoaded : instance ? kDiNumber : kDbNumber);
    cpu.CloseDataBlock(instance);
}

void OpSwapDbDi(CpuContext& cpu) {
    cpu.SwapDataBlockRegisters();
    cpu.ip += 1;
}

}  // namespace vanrix
