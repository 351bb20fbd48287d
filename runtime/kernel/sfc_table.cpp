/*
 * Fills fixed SFC and SFB handler slots, refusing numbers at or past each slot count;
 * ProductionSystemFunctions returns one shared, default-built const table.
 */
#include "runtime/kernel/sfc_table.h"

namespace vanrix {

bool SystemFunctions::SetSfc(uint32_t number, const SfcHandler* handler) {
    if (number >= kSfcSlots) return false;
    sfc_[number] = handler;
    return true;
}

bool SystemFunctions::SetSfb(uint32_t number, const SfbHandler* handler) {
    if (number >= kSfbSlots) return false;
    sfb_[number] = handler;
    return true;
}

const SystemFunctions& ProductionSystemFunctions() {
    static const SystemFunctions functions;
    return functions;
}

}  // namespace vanrix
