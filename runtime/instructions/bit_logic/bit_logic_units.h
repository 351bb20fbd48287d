#pragma once
// The families of the bit-logic unit. InstallBitLogicOps (bit_logic_ops.cpp)
// calls one sub-installer per family, so every entry counts under the fifth
// installer and no entry is entered twice. A family's file defines its
// sub-installer and adds its call to InstallBitLogicOps when it lands.
//
// Census of the unit: 778 handlers at 19,106 entries.
#include "runtime/cpu/dispatch_table.h"

namespace vanrix {

// Status conditions FF (condition x 16 + op): 60 handlers, 60 entries.
void InstallConditionOps(DispatchTableBuilder& table);
// Contacts A ... XN on I, Q, M, DBX, DIX and L: the short forms (C0-CF,
// E0-EF on I and Q; 80-8F, A0-AF on M), the long forms (00, 01, 05), the
// memory-indirect forms (51, 58) and the register-indirect forms (79):
// 600 handlers, 16,888 entries.
void InstallContactOps(DispatchTableBuilder& table);
// A(, AN(, O(, ON(, X(, XN(, ) and O (BA 00, BB 00, FF F1-F5, BF 00,
// FB 00): 8 handlers, 8 entries.
void InstallNestingOps(DispatchTableBuilder& table);
// Timer and counter status (F8, F9, FC, FD, B8, B9, BC, BD; FB A0-A5,
// B0-B5, E0-E5, F0-F5; BF 30-E5): 80 handlers, 2,120 entries.
void InstallTimerCounterStatusOps(DispatchTableBuilder& table);
// Area-crossing and parameter bit reads (FB 10-15, 18-1D, 80-85): 18
// handlers, 18 entries.
void InstallAreaCrossingBitOps(DispatchTableBuilder& table);
// AW, OW, XOW, AD, OD, XOD with ACCU2 and with constants (41 00, 49 00,
// 51 00, 68 34-57): 12 handlers, 12 entries.
void InstallWordLogicOps(DispatchTableBuilder& table);

}  // namespace vanrix
