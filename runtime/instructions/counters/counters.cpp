// S, R, CU, CD and FR on the S7 counters, each in seven operand forms: 35
// handlers over 1,310 entries. Each instruction is one atomic read of its
// counter word, the transition, and at most one atomic write; no lock.
#include <array>
#include <cstdint>

#include "runtime/instructions/common/count_number.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/counters/counter_transition.h"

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

template <CounterOp op>
constexpr std::array<OpcodeRow, 7> FormRows(uint8_t direct, uint8_t digit) {
    return CountFormRows<RunCounter<op>, kCounterNumberError>(kCounterFormCodes, direct, digit);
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
