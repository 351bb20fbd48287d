// The master control relay: MCRA and MCRD switch the running block's flag,
// MCR( and )MCR push and pop the task's nine-byte stack, which calls and
// returns leave alone. The gate itself is McrAllowsWrite.
//
// MCR( stores the RLO AND the entry below: a zone opened inside a
// switched-off zone stays off, and the current entry answers alone.
#include "runtime/instructions/bit_assign/bit_write_ops.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {
namespace {

inline constexpr uint32_t kMcrMaxDepth = kMcrStackSize - 1;

// MCR( and )MCR end a logic string: /FC := 0, STA := 1, OR := 0.
void EndMcrString(CpuContext& cpu) {
    cpu.status[kFc] = 0;
    cpu.status[kSta] = 1;
    cpu.status[kOr] = 0;
}

}  // namespace

void OpMcrActivate(CpuContext& cpu) {
    cpu.Frame().mcrActive = 1;
    cpu.ip += 1;
}

void OpMcrDeactivate(CpuContext& cpu) {
    cpu.Frame().mcrActive = 0;
    cpu.ip += 1;
}

void OpMcrOpen(CpuContext& cpu) {
    if (cpu.mcrDepth >= kMcrMaxDepth) [[unlikely]] {
        // A ninth level; the stack stays as it is.
        StopOnStackFault(cpu);
    } else {
        const uint8_t enclosing = cpu.mcrStack[cpu.mcrDepth];
        cpu.mcrDepth += 1;
        cpu.mcrStack[cpu.mcrDepth] = cpu.status[kRlo] != 0 && enclosing != 0 ? 1 : 0;
    }
    EndMcrString(cpu);
    cpu.ip += 1;
}

void OpMcrClose(CpuContext& cpu) {
    if (cpu.mcrDepth > 0) {
        // Clamped like the gate: the depth is public state.
        const uint32_t depth = cpu.mcrDepth < kMcrStackSize ? cpu.mcrDepth : kMcrMaxDepth;
        cpu.mcrStack[depth] = 1;
        cpu.mcrDepth = depth - 1;
    }
    EndMcrString(cpu);
    cpu.ip += 1;
}

void InstallMcrOps(DispatchTableBuilder& table) {
    static constexpr OpcodeRow kRows[] = {
        Row(0x68, 0x3A, OpMcrActivate),
        Row(0x68, 0x3B, OpMcrDeactivate),
        Row(0x68, 0x3C, OpMcrOpen),
        Row(0x68, 0x3D, OpMcrClose),
    };
    InstallRows(table, kRows);
}

}  // namespace vanrix
