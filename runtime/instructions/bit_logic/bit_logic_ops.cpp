// The fifth installer: the bit-logic unit, one sub-installer per family.
#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/installer_list.h"

namespace vanrix {

void InstallBitLogicOps(DispatchTableBuilder& table) {
    InstallConditionOps(table);
    InstallContactOps(table);
    InstallNestingOps(table);
    InstallTimerCounterStatusOps(table);
    InstallAreaCrossingBitOps(table);
    InstallWordLogicOps(table);
}

}  // namespace vanrix
