/*
 * Fetches a write's area pointer from parameter words k and k + 1, raising the area error when
 * writing if ParamDword finds none.
 */
#include "runtime/instructions/bit_assign/bit_write.h"

namespace vanrix {

std::optional<AreaPointer> WriteParameterPointerOrError(CpuContext& cpu, uint16_t k) {
    const std::optional<uint32_t> pointer = cpu.ParamDword(k);
    if (!pointer) [[unlikely]] {
        RaiseProgrammingError(cpu, k, kAreaErrorWrite);
        return std::nullopt;
    }
    return ParameterPointer(*pointer);
}

}  // namespace vanrix
