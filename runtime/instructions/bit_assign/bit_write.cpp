#include "runtime/instructions/bit_assign/bit_write.h"

namespace vanrix {

std::optional<Area> WriteAreaOrError(CpuContext& cpu, uint8_t code) {
    // 0x80 (P) included: a coil there would change an image no output sees.
    if (code <= kAreaCodeFirst || code > kAreaCodeLast) [[unlikely]] {
        RaiseProgrammingError(cpu, code, kAreaErrorWrite);
        return std::nullopt;
    }
    return static_cast<Area>(code - kAreaCodeFirst);
}

std::optional<AreaPointer> WriteParameterPointerOrError(CpuContext& cpu, uint16_t k) {
    const std::optional<uint32_t> pointer = cpu.ParamDword(k);
    if (!pointer) [[unlikely]] {
        RaiseProgrammingError(cpu, k, kAreaErrorWrite);
        return std::nullopt;
    }
    return ParameterPointer(*pointer);
}

}  // namespace vanrix
