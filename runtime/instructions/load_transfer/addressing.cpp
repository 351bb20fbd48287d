#include "runtime/instructions/load_transfer/addressing.h"

namespace vanrix {

std::span<uint8_t> AreaBytes(CpuContext& cpu, Area a) {
    switch (a) {
    case Area::kI:
        return cpu.Image().Area(ImageArea::Inputs);
    case Area::kQ:
        return cpu.Image().Area(ImageArea::Outputs);
    case Area::kM:
        return cpu.Image().Area(ImageArea::BitMemory);
    case Area::kDb:
    case Area::kDi: {
        const std::optional<BlockView> block = RegisterBlock(cpu, a);
        return block ? block->body : std::span<uint8_t>{};
    }
    case Area::kL:
        return cpu.LocalData();
    case Area::kV:
        return PreviousLocalArea(cpu);
    case Area::kP:
        break;
    }
    return {};
}

std::optional<uint32_t> PointerOperand(CpuContext& cpu, PointerSource source, uint16_t n) {
    const std::span<uint8_t> pointer = Window(AreaBytes(cpu, SourceArea(source)), n, 4);
    if (pointer.empty()) [[unlikely]] {
        RaiseProgrammingError(cpu, source == PointerSource::kL ? 0 : n, PointerLocationError(source));
        return std::nullopt;
    }
    return (load_be32(pointer.data()) >> 3) & 0xFFFF;
}

}  // namespace vanrix
