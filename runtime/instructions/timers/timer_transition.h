#pragma once
// What one S7 timer instruction does to its timer, as a pure function of
// the timer word, the run-down counter, the RLO and the start value: the
// behaviour table of SP, SE, SD, SS, SF, FR and R. The handlers apply it
// under the timer lock; tests run it without a context.
//
// Timer word: bit 15 running (RUN), 14 delay flag (D), 13-12 time base, 11
// start edge memory (E), 10 enable edge memory (F), 9-0 the value.
#include <cstdint>

#include "runtime/image/timer_interface.h"

namespace vanrix {

enum class TimerOp : uint8_t {
    kPulse,             // SP
    kExtendedPulse,     // SE
    kOnDelay,           // SD
    kRetentiveOnDelay,  // SS
    kOffDelay,          // SF
    kEnable,            // FR
    kReset,             // R
};

constexpr bool IsTimerStart(TimerOp op) { return op <= TimerOp::kOffDelay; }

// RUN and the time base are the bits the timer pass reads.
inline constexpr uint16_t kTimerRunning = TimerInterface::kRunning;
inline constexpr uint16_t kTimerDelay = 0x4000;
inline constexpr uint16_t kTimerBase = TimerInterface::kTimeBaseMask;
inline constexpr uint16_t kTimerStartEdge = 0x0800;
inline constexpr uint16_t kTimerEnableEdge = 0x0400;
// "Clear all flags": the time base and the value stay.
inline constexpr uint16_t kTimerFlags = kTimerRunning | kTimerDelay | kTimerStartEdge | kTimerEnableEdge;

// The start value of ACCU1-L, converted before any lock is taken: the time
// base (bits 13-12, in place) and the three BCD digits of bits 11-0; value
// -1 when a digit is above 9. Bits 15-14 are ignored. `counter` is the
// run-down counter the value starts (ms; 0 with a bad digit).
struct TimerStart {
    uint16_t timeBase = 0;
    int32_t value = 0;
    uint32_t counter = 0;
};

// In line (BcdWordToBin and TimeBaseFactor of three digits and bases 1-4):
// every timer start converts one.
inline TimerStart DecodeTimerStart(uint32_t accu1) {
    static constexpr uint32_t kBaseMs[4] = {10, 100, 1000, 10000};
    const uint32_t d0 = accu1 & 0xF, d1 = (accu1 >> 4) & 0xF, d2 = (accu1 >> 8) & 0xF;
    const uint16_t timeBase = static_cast<uint16_t>(accu1 & kTimerBase);
    if (d0 > 9 || d1 > 9 || d2 > 9) [[unlikely]]
        return {timeBase, -1, 0};
    const uint32_t value = d2 * 100 + d1 * 10 + d0;
    return {timeBase, static_cast<int32_t>(value), value * kBaseMs[timeBase >> 12]};
}

// What a step writes: nothing, the word, or the word and the counter.
enum class TimerWrite : uint8_t { kNothing, kWord, kWordAndCounter };

struct TimerStep {
    uint16_t word;
    uint32_t counter;
    TimerWrite write;
    // A start met a BCD digit above 9: nothing is written and the error
    // follows. Branches that start nothing never raise it.
    bool bcdError;
    friend constexpr bool operator==(const TimerStep&, const TimerStep&) = default;
};

inline TimerStep TimerTransition(TimerOp op, uint16_t word, uint32_t counter, bool rlo, TimerStart start) {
    const bool e = (word & kTimerStartEdge) != 0;
    const bool f = (word & kTimerEnableEdge) != 0;
    const bool run = (word & kTimerRunning) != 0;
    const bool d = (word & kTimerDelay) != 0;
    const TimerStep none{word, counter, TimerWrite::kNothing, false};
    const auto wordOnly = [counter](uint32_t w) {
        return TimerStep{static_cast<uint16_t>(w), counter, TimerWrite::kWord, false};
    };
    // Bits 15, 14 and 11 cleared, the time base and value replaced, the
    // enable edge kept; RUN only for a value other than 0.
    const auto startTimer = [&](bool delay) {
        if (start.value < 0) [[unlikely]]
            return TimerStep{word, counter, TimerWrite::kNothing, true};
        const auto value = static_cast<uint32_t>(start.value);
        uint32_t w = (word & kTimerEnableEdge) | start.timeBase | kTimerStartEdge | value;
        if (value != 0) w |= kTimerRunning;
        if (delay) w |= kTimerDelay;
        return TimerStep{static_cast<uint16_t>(w), start.counter, TimerWrite::kWordAndCounter, false};
    };

    switch (op) {
    case TimerOp::kPulse:
        if (rlo) return e ? none : startTimer(false);
        return e ? wordOnly(word & ~kTimerFlags) : none;
    case TimerOp::kExtendedPulse:
        if (rlo) return e ? none : startTimer(false);
        return e ? wordOnly(word & ~kTimerStartEdge) : none;
    case TimerOp::kOnDelay:
        if (!rlo) return wordOnly(word & ~kTimerFlags);
        // A run-out on-delay timer waits for a falling edge.
        if (e || (d && !run)) return none;
        return startTimer(true);
    case TimerOp::kRetentiveOnDelay:
        if (!rlo) return wordOnly(word & ~kTimerStartEdge);
        if (e) return none;
        // Run out: only the edge is taken; R alone clears the status.
        if (d && !run) return wordOnly(word | kTimerStartEdge);
        return startTimer(true);
    case TimerOp::kOffDelay:
        // RLO 1 holds the status at 1 without touching the counter.
        if (rlo) return wordOnly((word & ~(kTimerRunning | kTimerStartEdge)) | kTimerDelay);
        if (e && !run) return wordOnly(word & ~kTimerFlags);
        // The falling edge starts (D set by RLO 1), and so does an FR that
        // cleared E while the timer ran; a running timer with E is left.
        if (d || (!e && run)) return startTimer(false);
        return none;
    case TimerOp::kEnable:
        if (rlo) return f ? none : wordOnly((word & ~kTimerStartEdge) | kTimerEnableEdge);
        return f ? wordOnly(word & ~kTimerEnableEdge) : none;
    case TimerOp::kReset:
        // The edge memories stay, so a start whose RLO stays 1 does not
        // restart the timer after the reset.
        if (rlo) return TimerStep{static_cast<uint16_t>(word & (kTimerStartEdge | kTimerEnableEdge)), 0,
                                  TimerWrite::kWordAndCounter, false};
        return none;
    }
    return none;
}

}  // namespace vanrix
