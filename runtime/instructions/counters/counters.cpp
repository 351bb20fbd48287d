// S, R, CU, CD and FR on the S7 counters, each in seven operand forms: 35
// handlers over 1,310 entries. Each instruction is one atomic read of its
// counter word, the transition, and at most one atomic write; no lock.
#include <array>
#include <cstdint>
#include <optional>

#include "runtime/instructions/counters/counter_transition.h"
#include "runtime/instructions/counters/counter_words.h"
#include "runtime/instructions/load_transfer/opcode_rows.h"
#include "runtime/instructions/timers/count_number.h"
#include "runtime/kernel/installers.h"

namespace vanrix {
namespace {

template <CounterOp op>
void RunCounter(CpuContext& cpu, uint32_t n) {
    const bool rlo = cpu.status[kRlo] != 0;
    int32_t preset = 0;
    if constexpr (op == CounterOp::kSet) preset = DecodeCounterPreset(cpu.accu1);
    const CounterWords counters(cpu.Image());
    const CounterStep step = CounterTransition(op, counters.Load(n), rlo, preset);
    if (step.write) counters.Store(n, step.word);
    if (step.bcdError) [[unlikely]]
        RaiseProgrammingError(cpu, 0, kBcdConversionError);
}

template <CounterOp op, CountNumberForm form>
void OpCounter(CpuContext& cpu) {
    if (const std::optional<uint32_t> n = ResolveCountNumber<form>(cpu, kCounterNumberError)) [[likely]]
        RunCounter<op>(cpu, *n);
    cpu.ip += InstructionLength(form);
}

// The seven forms of one instruction. Its opcode digit d gives every form
// but the direct one: FB Fd (number), FB Bd (parameter), BF Bd, Cd, Dd, Ed
// (the number in MW, DBW, DIW, LW).
template <CounterOp op>
constexpr std::array<OpcodeRow, 7> FormRows(uint8_t direct, uint8_t digit) {
    return {
        AllSecondBytes(direct, OpCounter<op, kNumberInByte>),
        Row(0xFB, static_cast<uint8_t>(0xF0 | digit), OpCounter<op, kNumberInOperand>),
        Row(0xFB, static_cast<uint8_t>(0xB0 | digit), OpCounter<op, kNumberInParameter>),
        Row(0xBF, static_cast<uint8_t>(0xB0 | digit), OpCounter<op, kNumberInMw>),
        Row(0xBF, static_cast<uint8_t>(0xC0 | digit), OpCounter<op, kNumberInDbw>),
        Row(0xBF, static_cast<uint8_t>(0xD0 | digit), OpCounter<op, kNumberInDiw>),
        Row(0xBF, static_cast<uint8_t>(0xE0 | digit), OpCounter<op, kNumberInLw>),
    };
}

}  // namespace

void InstallCounterOps(DispatchTableBuilder& table) {
    InstallRows(table, FormRows<CounterOp::kSet>(0x5C, 0xB));        // S, OpSetCounter
    InstallRows(table, FormRows<CounterOp::kReset>(0x7C, 0xF));      // R, OpResetCounter
    InstallRows(table, FormRows<CounterOp::kCountUp>(0x6C, 0xD));    // CU, OpCountUp
    InstallRows(table, FormRows<CounterOp::kCountDown>(0x54, 0xA));  // CD, OpCountDown
    InstallRows(table, FormRows<CounterOp::kEnable>(0x44, 0x8));     // FR, OpEnableCounter
}

}  // namespace vanrix
