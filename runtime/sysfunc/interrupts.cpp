// SFC 39-42: the interrupt disable word and the delay counter of the
// system area, which every task changes and the cyclic-interrupt code
// reads, so each change is one atomic operation on the image word.
#include <atomic>
#include <bit>
#include <cstdint>

#include "runtime/image/memory_layout.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

static_assert(std::endian::native == std::endian::little, "system words are little-endian");

constexpr uint32_t kAllInterrupts = 0x0001;
constexpr uint32_t kCyclicObs = 0x0FF8;  // OB 30 bit 11 ... OB 38 bit 3
constexpr uint16_t kBadObNumber = 0x8090;
constexpr uint16_t kBadMode = 0x8091;
constexpr uint16_t kNotDisabled = 0x8080;

std::atomic_ref<uint32_t> ImageWord(SfcCall& call, layout::Word32 word) {
    static_assert(layout::kInterruptDisableMask.offset % 4 == 0 && layout::kInterruptDelayCounter.offset % 4 == 0);
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(call.Cpu().Image().Base() + word.offset));
}

// The bits of (MODE without bit 7, OB_NR), or the RET_VAL code.
struct Selection {
    uint32_t bits = 0;
    uint16_t code = 0;
};
Selection Select(uint8_t mode, int16_t ob) {
    switch (mode & 0x7F) {
    case 0:
        return {kAllInterrupts, 0};
    case 1:
        return ob == 30 ? Selection{kCyclicObs, 0} : Selection{0, kBadObNumber};
    case 2:
        if (ob < 30 || ob > 38) return {0, kBadObNumber};
        return {uint32_t{1} << (41 - ob), 0};
    default:
        return {0, kBadMode};
    }
}

constexpr ParamSpec kIrtSpecs[] = {
    {ParamKind::kElementary, 1}, {ParamKind::kElementary, 2}, {ParamKind::kElementary, 2}};

template <bool disable>
int32_t ChangeInterrupts(SfcCall& call) {
    std::array<Resolved, 3> p;
    if (const int32_t status = ResolveParameters(call, kIrtSpecs, p, 2); status != 0) return status;
    const uint8_t mode = ReadByte(call, p[0].span);
    const auto ob = static_cast<int16_t>(ReadWord(call, p[1].span));
    // EN_IRT knows only MODE 0 to 2.
    Selection s = !disable && (mode & 0x80) != 0 ? Selection{0, kBadMode} : Select(mode, ob);
    if (s.code == 0) {
        std::atomic_ref<uint32_t> w = ImageWord(call, layout::kInterruptDisableMask);
        if constexpr (disable)
            w.fetch_or(s.bits, std::memory_order_acq_rel);
        else
            w.fetch_and(~s.bits, std::memory_order_acq_rel);
    }
    if (p[2].ok()) WriteWord(call, p[2].span, s.code);
    return 0;
}

// DIS_AIRT: every interrupt held back, one level deeper.
int32_t DelayInterrupts(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, 0, 2);
    ImageWord(call, layout::kInterruptDisableMask).fetch_or(kAllInterrupts, std::memory_order_acq_rel);
    std::atomic_ref<uint32_t> counter = ImageWord(call, layout::kInterruptDelayCounter);
    uint32_t depth = counter.load(std::memory_order_acquire);
    while (!counter.compare_exchange_weak(depth, depth + 1, std::memory_order_acq_rel)) {
    }
    ++depth;
    if (retVal.ok()) WriteWord(call, retVal.span, static_cast<uint16_t>(depth));
    return 0;
}

// EN_AIRT: one level less; the last one enables the interrupts. The
// counter never goes below 0, also when two tasks end their levels at once.
int32_t EnableDelayedInterrupts(SfcCall& call) {
    const Resolved retVal = ResolveAreaPointer(call, 0, 2);
    std::atomic_ref<uint32_t> counter = ImageWord(call, layout::kInterruptDelayCounter);
    uint32_t depth = counter.load(std::memory_order_acquire);
    while (depth != 0 && !counter.compare_exchange_weak(depth, depth - 1, std::memory_order_acq_rel)) {
    }
    if (depth == 0) {
        if (retVal.ok()) WriteWord(call, retVal.span, kNotDisabled);
        return 0;
    }
    if (depth == 1) {
        // A DIS_AIRT of another task between the count and the clear keeps
        // its level: the bit comes back when the counter is no longer 0.
        std::atomic_ref<uint32_t> disable = ImageWord(call, layout::kInterruptDisableMask);
        disable.fetch_and(~kAllInterrupts, std::memory_order_acq_rel);
        if (counter.load(std::memory_order_acquire) != 0) disable.fetch_or(kAllInterrupts, std::memory_order_acq_rel);
    }
    if (retVal.ok()) WriteWord(call, retVal.span, static_cast<uint16_t>(depth - 1));
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {39, ChangeInterrupts<true>, "DIS_IRT"},
    {40, ChangeInterrupts<false>, "EN_IRT"},
    {41, DelayInterrupts, "DIS_AIRT"},
    {42, EnableDelayedInterrupts, "EN_AIRT"},
};

}  // namespace

constinit const SystemFunctionGroup kInterruptGroup{"interrupts", kSfcs, {}};

}  // namespace vanrix
