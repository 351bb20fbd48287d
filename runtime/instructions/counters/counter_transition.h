#pragma once
// What one S7 counter instruction does to its counter word, as a pure
// function of the word, the RLO and the preset: the behaviour table of S,
// R, CU, CD and FR. The handlers apply it to one atomic read and write;
// tests run it without a context.
//
// Counter word: bit 15 status, 14 left alone by every instruction, 13 CU
// edge memory, 12 CD edge, 11 S edge, 10 FR edge, 9-0 the value (0-999).
#include <cstdint>

#include "runtime/image/conversions.h"

namespace vanrix {

enum class CounterOp : uint8_t {
    kSet,       // S
    kReset,     // R
    kCountUp,   // CU
    kCountDown, // CD
    kEnable,    // FR
};

inline constexpr uint16_t kCounterStatus = 0x8000;
inline constexpr uint16_t kCounterUpEdge = 0x2000;
inline constexpr uint16_t kCounterDownEdge = 0x1000;
inline constexpr uint16_t kCounterSetEdge = 0x0800;
inline constexpr uint16_t kCounterEnableEdge = 0x0400;
inline constexpr uint16_t kCounterValue = 0x03FF;
inline constexpr uint32_t kCounterMax = 999;

// The preset of S: ACCU1 bits 11-0 as three BCD digits, bits 15-12
// ignored; -1 when a digit is above 9.
inline int32_t DecodeCounterPreset(uint32_t accu1) { return BcdWordToBin(static_cast<uint16_t>(accu1 & 0x0FFF)); }

struct CounterStep {
    uint16_t word;
    bool write;
    // S met a BCD digit above 9 on its rising edge: nothing is written.
    bool bcdError;
    friend constexpr bool operator==(const CounterStep&, const CounterStep&) = default;
};

constexpr uint16_t EdgeOf(CounterOp op) {
    switch (op) {
    case CounterOp::kSet: return kCounterSetEdge;
    case CounterOp::kCountUp: return kCounterUpEdge;
    case CounterOp::kCountDown: return kCounterDownEdge;
    case CounterOp::kEnable: return kCounterEnableEdge;
    case CounterOp::kReset: return 0;
    }
    return 0;
}

// `preset` is read only by S on its rising edge.
inline CounterStep CounterTransition(CounterOp op, uint16_t word, bool rlo, int32_t preset) {
    const CounterStep none{word, false, false};
    const auto written = [](uint32_t w) { return CounterStep{static_cast<uint16_t>(w), true, false}; };
    const uint16_t edge = EdgeOf(op);
    const uint32_t value = word & kCounterValue;

    if (op == CounterOp::kReset) {
        // The edge memories and bit 14 stay, so a CU or CD whose RLO stays
        // 1 does not count again after the reset.
        return rlo ? written(word & 0x7C00u) : none;
    }
    if (!rlo) return (word & edge) != 0 ? written(word & ~edge) : none;
    if ((word & edge) != 0) return none;

    switch (op) {
    case CounterOp::kSet: {
        if (preset < 0) [[unlikely]]
            return CounterStep{word, false, true};
        // A preset clears the CU and CD edges, so a CU or CD whose RLO is
        // still 1 counts once more.
        uint32_t w = (word & (0x4000u | kCounterEnableEdge)) | kCounterSetEdge | static_cast<uint32_t>(preset);
        if (preset != 0) w |= kCounterStatus;
        return written(w);
    }
    case CounterOp::kCountUp: {
        const uint32_t next = value < kCounterMax ? value + 1 : value;
        return written((word & ~kCounterValue) | kCounterStatus | kCounterUpEdge | next);
    }
    case CounterOp::kCountDown: {
        const uint32_t next = value != 0 ? value - 1 : 0;
        uint32_t w = (word & ~(kCounterValue | kCounterStatus)) | kCounterDownEdge | next;
        if (next != 0) w |= kCounterStatus;
        return written(w);
    }
    case CounterOp::kEnable:
        // The next S, CU and CD act once more although their RLO did not change.
        return written((word & ~(kCounterUpEdge | kCounterDownEdge | kCounterSetEdge)) | kCounterEnableEdge);
    case CounterOp::kReset:
        break;
    }
    return none;
}

}  // namespace vanrix
