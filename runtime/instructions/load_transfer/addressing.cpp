/*
 * Turns an area chosen at run time into its byte storage by dispatching to the compile-time
 * AreaBytesOf accessor for that area.
 */
#include "runtime/instructions/load_transfer/addressing.h"

namespace vanrix {

std::span<uint8_t> AreaBytes(CpuContext& cpu, Area a) {
    switch (a) {
    case Area::kI:
        return AreaBytesOf<Area::kI>(cpu);
    case Area::kQ:
        return AreaBytesOf<Area::kQ>(cpu);
    case Area::kM:
        return AreaBytesOf<Area::kM>(cpu);
    case Area::kDb:
        return AreaBytesOf<Area::kDb>(cpu);
    case Area::kDi:
        return AreaBytesOf<Area::kDi>(cpu);
    case Area::kL:
        return AreaBytesOf<Area::kL>(cpu);
    case Area::kV:
        return AreaBytesOf<Area::kV>(cpu);
    // The peripheral area, like any value outside these cases, gets an empty span of size zero.
    case Area::kP:
        break;
    }
    return {};
}

}  // namespace vanrix
