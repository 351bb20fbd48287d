// Timers and counters as contacts: A, AN, O, ON, X, XN T n and C n read the
// status bit 15 XOR bit 14 of the timer or counter word into STA and combine
// it. The number comes from the second code byte, the operand word, a word
// of M, DB, DI or L, or the actual-parameter list.
//
// After a number of 2048 or more (maskable: 0x40 timers, 0x80 counters) the
// combine step runs on the STA from before the instruction; after a number
// word outside its area or a refused parameter word nothing but the
// instruction pointer changes.
#include <array>
#include <optional>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/combine.h"
#include "runtime/instructions/common/count_number.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/programming_error.h"

namespace vanrix {
namespace {

enum class Count : uint8_t { kTimer, kCounter };

struct StatusRead {
    LogicOp op;
    Count count;
    CountNumberForm form;
};

// Bit 15 XOR bit 14. The system timer rewrites timer words from its own
// thread and other tasks count, so each word is one atomic load: through
// the timer interface, or the counter words' own accessor.
template <Count c>
uint8_t Status(const CpuContext& cpu, uint32_t n) {
    const uint16_t word =
        c == Count::kTimer ? TimerInterface(cpu.Image()).LoadWord(n) : CounterWords(cpu.Image()).Load(n);
    return static_cast<uint8_t>(((word >> 15) ^ (word >> 14)) & 1);
}

template <StatusRead r>
void OpReadCountStatus(CpuContext& cpu) {
    constexpr ErrorRow kNumberError = r.count == Count::kTimer ? kTimerNumberError : kCounterNumberError;
    if (const std::optional<uint32_t> n = FetchCountNumber<r.form>(cpu)) [[likely]] {
        if (*n < kCountNumberBound) [[likely]] {
            SetStaAndCombine<r.op>(cpu, Status<r.count>(cpu, *n));
        } else {
            RaiseProgrammingError(cpu, *n, kNumberError);
            Combine<r.op>(cpu);
        }
    }
    cpu.ip += InstructionLength(r.form);
}

// The two families under their names.
template <LogicOp op, CountNumberForm form>
void OpReadTimerStatus(CpuContext& cpu) {
    OpReadCountStatus<StatusRead{op, Count::kTimer, form}>(cpu);
}
template <LogicOp op, CountNumberForm form>
void OpReadCounterStatus(CpuContext& cpu) {
    OpReadCountStatus<StatusRead{op, Count::kCounter, form}>(cpu);
}

template <Count c, LogicOp op, CountNumberForm form>
constexpr Handler Member() {
    if constexpr (c == Count::kTimer) return OpReadTimerStatus<op, form>;
    else return OpReadCounterStatus<op, form>;
}

// --- Opcode map ---------------------------------------------------------------------

// Short forms, A, O, AN, ON only: the number in the second byte, every
// value of it. Counters are the timers' first bytes less 0x40.
template <Count c>
constexpr std::array<OpcodeRow, 4> ShortRows() {
    constexpr uint8_t base = c == Count::kTimer ? 0xF8 : 0xB8;
    return {{
        AllSecondBytes(base + 0x0, Member<c, LogicOp::kAnd, kNumberInByte>()),
        AllSecondBytes(base + 0x1, Member<c, LogicOp::kOr, kNumberInByte>()),
        AllSecondBytes(base + 0x4, Member<c, LogicOp::kAndNot, kNumberInByte>()),
        AllSecondBytes(base + 0x5, Member<c, LogicOp::kOrNot, kNumberInByte>()),
    }};
}

// The six operations at b0, high + y with y the operation number.
template <Count c, CountNumberForm form>
constexpr std::array<OpcodeRow, kLogicOpCount> OperationRows(uint8_t b0, uint8_t high) {
    const auto b1 = [high](LogicOp op) { return static_cast<uint8_t>(high | static_cast<uint8_t>(op)); };
    return {{
        Row(b0, b1(LogicOp::kAnd), Member<c, LogicOp::kAnd, form>()),
        Row(b0, b1(LogicOp::kAndNot), Member<c, LogicOp::kAndNot, form>()),
        Row(b0, b1(LogicOp::kOr), Member<c, LogicOp::kOr, form>()),
        Row(b0, b1(LogicOp::kOrNot), Member<c, LogicOp::kOrNot, form>()),
        Row(b0, b1(LogicOp::kXor), Member<c, LogicOp::kXor, form>()),
        Row(b0, b1(LogicOp::kXorNot), Member<c, LogicOp::kXorNot, form>()),
    }};
}

// FB with the number in the operand word or the parameter list, BF with it
// in a word of M, DB, DI or L: the second bytes' high digits of the timer
// and counter operations.
template <Count c>
void InstallCountStatus(DispatchTableBuilder& table) {
    constexpr CountFormCodes codes = c == Count::kTimer ? kTimerFormCodes : kCounterFormCodes;
    InstallRows(table, ShortRows<c>());
    InstallRows(table, OperationRows<c, kNumberInOperand>(0xFB, codes.number));
    InstallRows(table, OperationRows<c, kNumberInParameter>(0xFB, codes.parameter));
    InstallRows(table, OperationRows<c, kNumberInMw>(0xBF, codes.mw));
    InstallRows(table, OperationRows<c, kNumberInDbw>(0xBF, codes.dbw));
    InstallRows(table, OperationRows<c, kNumberInDiw>(0xBF, codes.diw));
    InstallRows(table, OperationRows<c, kNumberInLw>(0xBF, codes.lw));
}

}  // namespace

void InstallTimerCounterStatusOps(DispatchTableBuilder& table) {
    InstallCountStatus<Count::kTimer>(table);
    InstallCountStatus<Count::kCounter>(table);
}

}  // namespace vanrix
