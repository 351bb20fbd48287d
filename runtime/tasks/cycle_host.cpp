// The cycle host's defaults: a runtime of nothing but OB1's context.
#include "runtime/tasks/cycle_host.h"

#include <algorithm>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

std::shared_ptr<const StationConfig> CycleHost::Parameters() {
    static const std::shared_ptr<const StationConfig> defaults =
        std::make_shared<const StationConfig>(StationConfig::Defaults(2));
    return defaults;
}

void CycleHost::StopAllTasks(CpuContext& ob1, uint32_t faultFlag) {
    ob1.SetStopRequest();
    ob1.SetFaultFlags(faultFlag);
    // The system timer's thread is no OB: it waits for the token, which the
    // running OB returns at its next boundary now that it has to stop.
    const TokenHold token(ob1.Runtime().Token());
    ImageUser(ob1.Image(), IoOptions()).OutputsOff();
}

void CycleHost::ClearTimers(const MemoryImage& image) {
    for (const layout::Region r : {layout::kTimerRunDown, layout::kTimerWords}) {
        const std::span<uint8_t> bytes = image.Bytes(r);
        std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    }
}

CycleHost& NoCycleHost() {
    static CycleHost none;
    return none;
}

}  // namespace vanrix
