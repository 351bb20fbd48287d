#pragma once
// What the timer and counter tests add to the load and transfer rig:
// timers and counters set and read through their interfaces (never as raw
// memory), OB 121 that counts its runs, and a system timer for the passes.
#include <cstdint>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/tasks/system_timer.h"
#include "testing/cpu/load_transfer_rig.h"

namespace vanrix::testing {

struct TimerState {
    uint16_t word = 0;
    uint32_t counter = 0;
    friend bool operator==(const TimerState&, const TimerState&) = default;
};

inline void PrintTo(const TimerState& t, std::ostream* os) {
    *os << "{word 0x" << std::hex << t.word << std::dec << ", counter " << t.counter << "}";
}

class CountRig : public LoadTransferRig {
public:
    void SetTimer(uint32_t n, uint16_t word, uint32_t counter = 0) const { Timers().Store(n, word, counter); }
    TimerState Timer(uint32_t n) const { return {Timers().LoadWord(n), Timers().LoadCounter(n)}; }
    void SetCounter(uint32_t n, uint16_t word) const { CounterWords(h.image).Store(n, word); }
    uint16_t Counter(uint32_t n) const { return CounterWords(h.image).Load(n); }
    TimerInterface Timers() const { return TimerInterface(h.image); }

    // OB 121 adds 1 to MW 100 at each run: L MW 100, INC 1, T MW 100.
    void WithCountingOb121() { Code(BLOCK_OB, 121, Mc7Encoder().L(mc7::MW(100)).INC(1).T(mc7::MW(100)).BE()); }
    uint16_t Ob121Runs() const { return h.MW(100); }

    // The system timer of the image; its passes run only when a test calls
    // Pass (the thread is never started).
    void Pass(uint32_t elapsedMs = SystemTimer::kPeriodMs) { systemTimer.UpdateTimers(elapsedMs); }

    CycleWatchdog watchdog{h.ticks};
    SystemTimer systemTimer{{h.image, h.ticks, watchdog, [] { return -1; }, {}, {}, {}, {}}};
};

}  // namespace vanrix::testing
