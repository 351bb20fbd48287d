/*
 * Fills registry slots by number: a number at or above the slot count returns false, otherwise the
 * slot is overwritten.
 */
#include "runtime/cpu/system_functions.h"

namespace vanrix {

bool SystemFunctions::SetSfc(uint32_t number, SfcFunction function) {
    if (number >= kSfcSlots) return false;
    sfc_[number] = function;
    return true;
}

bool SystemFunctions::SetSfb(uint32_t number, SfbFunction function) {
    if (number >= kSfbSlots) return false;
    sfb_[number] = function;
    return true;
}

}  // namespace vanrix
