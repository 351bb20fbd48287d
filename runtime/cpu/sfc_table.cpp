/*
 * Defines the out-of-line parts of the system-function side: SystemFunctionPart's accessors read
 * straight through to the CPU context, the setters enter a handler only for a number below its
 * slot count, and ProductionSystemFunctions hands out one process-wide registry built on first
 * call.
 */
#include "runtime/cpu/sfc_table.h"

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

std::optional<uint16_t> SystemFunctionPart::ParamWord(uint32_t k) const { return cpu_.ParamWord(k); }
std::optional<uint32_t> SystemFunctionPart::ParamDword(uint32_t k) const { return cpu_.ParamDword(k); }

// V's size is the caller's L start minus V's start: with local offset 50 and previous 20 the area
// is {20, 30}.
LocalArea SystemFunctionPart::PreviousLocal() const {
    return {cpu_.PreviousLocalOffset(), cpu_.LocalOffset() - cpu_.PreviousLocalOffset()};
}
std::span<uint8_t> SystemFunctionPart::PreviousLocalData() const { return cpu_.PreviousLocalData(); }
EntryRef SystemFunctionPart::DbRegister() const { return cpu_.dbRegister; }
EntryRef SystemFunctionPart::DiRegister() const { return cpu_.diRegister; }
uint32_t SystemFunctionPart::Ar2() const { return cpu_.ar2; }
const BlockFrame& SystemFunctionPart::Frame() const { return cpu_.FrameAt(cpu_.Depth()); }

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
