// Families of load_transfer_units.h not written yet enter nothing. The unit
// that brings a family removes its line here.
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {

void InstallAreaCrossingLoads(DispatchTableBuilder&) {}
void InstallAreaCrossingTransfers(DispatchTableBuilder&) {}
void InstallAddressRegisterLoads(DispatchTableBuilder&) {}
void InstallAddressRegisterTransfers(DispatchTableBuilder&) {}
void InstallConstantLoads(DispatchTableBuilder&) {}
void InstallTimerCounterLoads(DispatchTableBuilder&) {}

}  // namespace vanrix
