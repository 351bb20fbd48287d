/*
 * Fetches the double word at parameter word k and splits it into an area code and bit address,
 * returning nullopt when the fetch fails.
 */
#include "runtime/instructions/common/bit_operand.h"

namespace vanrix {

std::optional<AreaPointer> ParameterPointerOrError(CpuContext& cpu, uint16_t k) {
    const std::optional<uint32_t> pointer = ParamDwordOrError(cpu, k);
    if (!pointer) [[unlikely]]
        return std::nullopt;
    return ParameterPointer(*pointer);
}

}  // namespace vanrix
