// Block end: BE and BEU end the running block, BEC ends it when the RLO is
// 1. The run-flag bit ends the block's dispatch loop at the next boundary;
// the return clears it again.
#include "runtime/instructions/program_flow/flow_ops.h"

namespace vanrix {

void OpBlockEnd(CpuContext& cpu) {
    cpu.status[kSta] = 1;
    cpu.status[kFc] = cpu.status[kOr] = cpu.status[kOs] = 0;
    cpu.EndBlock();
}

void OpBlockEndCond(CpuContext& cpu) {
    // OS is cleared as at every block end, so a caller's JOS never sees an
    // overflow that did not happen; with RLO 0 the block goes on.
    if (cpu.status[kRlo] != 0) cpu.SetRunFlags(kRunBlockEndCond);
    cpu.status[kFc] = cpu.status[kOr] = cpu.status[kOs] = 0;
    cpu.status[kRlo] = cpu.status[kSta] = 1;
    cpu.ip += 1;
}

}  // namespace vanrix
