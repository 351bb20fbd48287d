#pragma once
// The load and transfer families beside the area forms. InstallLoadOps and
// InstallTransferOps (area_forms.cpp) enter the area forms themselves and
// call these, so every entry counts under the ninth and tenth installer and
// no entry is entered twice.
#include "runtime/cpu/dispatch_table.h"

namespace vanrix {

// The direct peripheral forms: 72, 7A, 7E 01-03, BA/BB x0/x8 (x 3-6),
// BE 01-03/09-0B.
void InstallPeripheralLoads(DispatchTableBuilder& table);
// 73, 7B, 7E 05-07, BA/BB x0/x8 (x B-E), BE 05-07/0D-0F.
void InstallPeripheralTransfers(DispatchTableBuilder& table);
// Area-crossing and block-parameter forms: FB 01-03, 09-0B, C1-C3.
void InstallAreaCrossingLoads(DispatchTableBuilder& table);
// FB 05-07, 0D-0F, C5-C7.
void InstallAreaCrossingTransfers(DispatchTableBuilder& table);
// LAR1, LAR2 (FE 01, 03, 04, 0B, 0C, FE x3/xB), L STW (70 06).
void InstallAddressRegisterLoads(DispatchTableBuilder& table);
// TAR1, TAR2, CAR (FE 05, 08, 09, 0D, FE x7/xF), T STW (70 07).
void InstallAddressRegisterTransfers(DispatchTableBuilder& table);
// Constants (28, 30, 38), parameter words (FB CA, CB), DBNO, DINO, DBLG,
// DILG (FB 4C, 4D, 3C, 3D).
void InstallConstantLoads(DispatchTableBuilder& table);
// L T, LC T, L C, LC C in every form (02, 0C, 42, 4C, BF xx, FB E6 ...).
void InstallTimerCounterLoads(DispatchTableBuilder& table);

}  // namespace vanrix
