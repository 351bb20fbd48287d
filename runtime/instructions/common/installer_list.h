#pragma once
// The installer of each instruction family. A family defines its own here
// and never sees another's; runtime/instructions/installers.h walks them all.
#include "runtime/cpu/dispatch_table.h"

namespace vanrix {

void InstallAccumulatorOps(DispatchTableBuilder& table);
void InstallCompareOps(DispatchTableBuilder& table);
void InstallArithmeticOps(DispatchTableBuilder& table);
void InstallFloatFunctionOps(DispatchTableBuilder& table);
void InstallBitLogicOps(DispatchTableBuilder& table);
void InstallShiftOps(DispatchTableBuilder& table);
void InstallConversionOps(DispatchTableBuilder& table);
void InstallBitWriteOps(DispatchTableBuilder& table);
void InstallLoadOps(DispatchTableBuilder& table);
void InstallTransferOps(DispatchTableBuilder& table);
void InstallTimerOps(DispatchTableBuilder& table);
void InstallCounterOps(DispatchTableBuilder& table);
void InstallCallOps(DispatchTableBuilder& table);
void InstallJumpOps(DispatchTableBuilder& table);
void InstallEdgeOps(DispatchTableBuilder& table);
void InstallMcrOps(DispatchTableBuilder& table);

}  // namespace vanrix
