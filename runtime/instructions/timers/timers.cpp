// SP, SE, SD, SS, SF, FR and R on the S7 timers, each in seven operand
// forms: 49 handlers over 1,834 entries.
//
// The system timer counts the same words and counters down every 10 ms, so
// an instruction that writes does its whole read, transition and write as
// one change of the pair that no pass interleaves with (TimerInterface::
// Modify with the context's TimerWriter: no locked operation while no lock
// holder is inside; counter before word).
// A step that writes nothing decides on one lock-free read of the word and
// acts as if it had run at that read. The BCD conversion runs before the
// change and its error after it; nothing else runs inside it.
#include <array>
#include <cstdint>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/common/count_number.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/timers/timer_transition.h"

namespace vanrix {
namespace {

// The change of the pair from the step decided on the word read before it
// (`seen`). The step depends on the word alone; the counter a word-only
// step keeps is the one read inside the change. A pass that changed the
// word since the read decides the step again.
template <TimerOp op>
inline void ApplyStep(TimerStep& step, uint16_t seen, bool rlo, TimerStart start, uint16_t& word, uint32_t& counter) {
    if (word != seen) [[unlikely]]
        step = TimerTransition(op, word, counter, rlo, start);
    else if (step.write == TimerWrite::kWord)
        step.counter = counter;
    word = step.word;
    counter = step.counter;
}

// The same change under the lock while the writers are kept out; out of
// line, so that nothing of it is kept ready on the lock-free path. The step
// is decided again on `seen` before the lock is taken: the lock is held for
// the compare and the stores alone, so a pass that waits for it is not held
// up by a transition. True when the step met a bad BCD digit.
template <TimerOp op>
[[gnu::noinline]] bool ChangeLocked(CpuContext& cpu, uint32_t n, bool rlo, TimerStart start, uint16_t seen) {
    TimerStep step = TimerTransition(op, seen, 0, rlo, start);
    TimerInterface(cpu.Image()).ModifyLocked(cpu.Timers(), n, [&](uint16_t& word, uint32_t& counter) {
        ApplyStep<op>(step, seen, rlo, start, word, counter);
    });
    return step.bcdError;
}

template <TimerOp op>
void RunTimer(CpuContext& cpu, uint32_t n) {
    const bool rlo = cpu.status[kRlo] != 0;
    // Only SF starts on RLO 0, the others only on RLO 1: the start value
    // is converted only where it may be used.
    TimerStart start;
    if constexpr (IsTimerStart(op)) {
        if (rlo != (op == TimerOp::kOffDelay)) start = DecodeTimerStart(cpu.accu1);
    }
    const TimerInterface timers(cpu.Image());
    const uint16_t seen = timers.LoadWord(n);
    TimerStep step = TimerTransition(op, seen, 0, rlo, start);
    if (step.write != TimerWrite::kNothing) {
        if (TimerInterface::BeginChange(cpu.Timers())) [[likely]] {
            timers.ModifyHeld(n, [&](uint16_t& word, uint32_t& counter) {
                ApplyStep<op>(step, seen, rlo, start, word, counter);
            });
            TimerInterface::EndChange(cpu.Timers());
        } else {
            step.bcdError = ChangeLocked<op>(cpu, n, rlo, start, seen);
        }
    }
    if (step.bcdError) [[unlikely]]
        RaiseProgrammingError(cpu, 0, kBcdConversionError);
}

template <TimerOp op>
constexpr std::array<OpcodeRow, 7> FormRows(uint8_t direct, uint8_t digit) {
    return CountFormRows<RunTimer<op>, kTimerNumberError>(kTimerFormCodes, direct, digit);
}

}  // namespace

void InstallTimerOps(DispatchTableBuilder& table) {
    InstallRows(table, FormRows<TimerOp::kPulse>(0x34, 0xE));            // SP, OpTimerPulse
    InstallRows(table, FormRows<TimerOp::kExtendedPulse>(0x1C, 0xB));    // SE, OpTimerExtPulse
    InstallRows(table, FormRows<TimerOp::kOnDelay>(0x24, 0xC));          // SD, OpTimerOnDelay
    InstallRows(table, FormRows<TimerOp::kRetentiveOnDelay>(0x2C, 0xD));  // SS, OpTimerRetOnDelay
    InstallRows(table, FormRows<TimerOp::kOffDelay>(0x14, 0xA));         // SF, OpTimerOffDelay
    InstallRows(table, FormRows<TimerOp::kEnable>(0x04, 0x8));           // FR, OpEnableTimer
    InstallRows(table, FormRows<TimerOp::kReset>(0x3C, 0xF));            // R, OpResetTimer
}

}  // namespace vanrix
