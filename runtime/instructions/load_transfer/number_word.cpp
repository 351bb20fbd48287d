/*
 * Reads a big-endian word from a pointer source's area, or raises that area's location error and
 * yields nothing.
 */
#include "runtime/instructions/load_transfer/number_word.h"

namespace vanrix {

std::optional<uint16_t> NumberWordOrError(CpuContext& cpu, PointerSource source, uint16_t loc) {
    const std::span<uint8_t> word = Window(AreaBytes(cpu, SourceArea(source)), loc, 2);
    if (word.empty()) [[unlikely]] {
        // For kL the error reports location 0 rather than loc.
        RaiseProgrammingError(cpu, source == PointerSource::kL ? 0 : loc, NumberWordError(source));
        return std::nullopt;
    }
    return load_be16(word.data());
}

}  // namespace vanrix
