// The runtime's groups of system functions, one file each in this folder,
// each declared in registrar.h and listed here. None exists yet, so every
// SFC and SFB is not loaded.
#include <array>

#include "runtime/sysfunc/registrar.h"

namespace vanrix {

std::span<const SystemFunctionGroup> ProductionGroups() {
    static constexpr std::array<SystemFunctionGroup, 0> kGroups{};
    return kGroups;
}

}  // namespace vanrix
