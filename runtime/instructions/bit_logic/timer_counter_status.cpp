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

#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/bit_logic/combine.h"
#include "runtime/instructions/counters/counter_words.h"
#include "runtime/instructions/flow_arith/programming_error.h"
#include "runtime/instructions/load_transfer/addressing.h"
#include "runtime/instructions/load_transfer/number_word.h"
#include "runtime/instructions/load_transfer/opcode_rows.h"
#include "runtime/kernel/timer_interface.h"

namespace vanrix {
namespace {

inline constexpr uint32_t kCountNumbers = 2048;

enum class Count : uint8_t { kTimer, kCounter };
// Where the number comes from.
enum class NumberFrom : uint8_t { kSecondByte, kOperand, kWord, kParameter };

struct StatusRead {
    LogicOp op;
    Count count;
    NumberFrom from;
    PointerSource source = PointerSource::kM;  // kWord: the number word's area
};

constexpr uint32_t Length(NumberFrom from) { return from == NumberFrom::kSecondByte ? 1 : 2; }

// The number, or nullopt after the number word's location error or a
// refused parameter word.
template <StatusRead r>
std::optional<uint32_t> Number(CpuContext& cpu) {
    if constexpr (r.from == NumberFrom::kSecondByte) return cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    else if constexpr (r.from == NumberFrom::kOperand) return cpu.Operand(1);
    else if constexpr (r.from == NumberFrom::kWord) return NumberWordOrError(cpu, r.source, cpu.Operand(1));
    else return ParamWordOrError(cpu, cpu.Operand(1));
}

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
    if (const std::optional<uint32_t> n = Number<r>(cpu)) [[likely]] {
        if (*n < kCountNumbers) [[likely]]
            cpu.status[kSta] = Status<r.count>(cpu, *n);
        else
            RaiseProgrammingError(cpu, *n, kNumberError);
        Combine<r.op>(cpu);
    }
    cpu.ip += Length(r.from);
}

// The two families under their names.
template <LogicOp op, NumberFrom from, PointerSource source>
void OpReadTimerStatus(CpuContext& cpu) {
    OpReadCountStatus<StatusRead{op, Count::kTimer, from, source}>(cpu);
}
template <LogicOp op, NumberFrom from, PointerSource source>
void OpReadCounterStatus(CpuContext& cpu) {
    OpReadCountStatus<StatusRead{op, Count::kCounter, from, source}>(cpu);
}

template <Count c, LogicOp op, NumberFrom from, PointerSource source = PointerSource::kM>
constexpr Handler Member() {
    if constexpr (c == Count::kTimer) return OpReadTimerStatus<op, from, source>;
    else return OpReadCounterStatus<op, from, source>;
}

// --- Opcode map ---------------------------------------------------------------------

// Short forms, A, O, AN, ON only: the number in the second byte, every
// value of it. Counters are the timers' first bytes less 0x40.
template <Count c>
constexpr std::array<OpcodeRow, 4> ShortRows() {
    constexpr uint8_t base = c == Count::kTimer ? 0xF8 : 0xB8;
    return {{
        AllSecondBytes(base + 0x0, Member<c, LogicOp::kAnd, NumberFrom::kSecondByte>()),
        AllSecondBytes(base + 0x1, Member<c, LogicOp::kOr, NumberFrom::kSecondByte>()),
        AllSecondBytes(base + 0x4, Member<c, LogicOp::kAndNot, NumberFrom::kSecondByte>()),
        AllSecondBytes(base + 0x5, Member<c, LogicOp::kOrNot, NumberFrom::kSecondByte>()),
    }};
}

// The six operations at b0, x * 16 + y with y the operation number.
template <Count c, NumberFrom from, PointerSource source = PointerSource::kM>
constexpr std::array<OpcodeRow, kLogicOpCount> OperationRows(uint8_t b0, uint8_t x) {
    const auto b1 = [x](LogicOp op) { return static_cast<uint8_t>(x << 4 | static_cast<uint8_t>(op)); };
    return {{
        Row(b0, b1(LogicOp::kAnd), Member<c, LogicOp::kAnd, from, source>()),
        Row(b0, b1(LogicOp::kAndNot), Member<c, LogicOp::kAndNot, from, source>()),
        Row(b0, b1(LogicOp::kOr), Member<c, LogicOp::kOr, from, source>()),
        Row(b0, b1(LogicOp::kOrNot), Member<c, LogicOp::kOrNot, from, source>()),
        Row(b0, b1(LogicOp::kXor), Member<c, LogicOp::kXor, from, source>()),
        Row(b0, b1(LogicOp::kXorNot), Member<c, LogicOp::kXorNot, from, source>()),
    }};
}

// FB x y: x = E (timer) or F (counter) with the number in the operand word,
// A or B with it in the parameter list. BF x y: x = the number word's area
// (3 M, 4 DB, 5 DI, 6 L), counters 8 more.
template <Count c>
void InstallCountStatus(DispatchTableBuilder& table) {
    constexpr uint8_t counter = c == Count::kCounter ? 1 : 0;
    constexpr uint8_t wordBit = c == Count::kCounter ? 8 : 0;
    const auto source = [](PointerSource s) { return static_cast<uint8_t>(static_cast<uint8_t>(s) + wordBit); };
    InstallRows(table, ShortRows<c>());
    InstallRows(table, OperationRows<c, NumberFrom::kOperand>(0xFB, 0xE + counter));
    InstallRows(table, OperationRows<c, NumberFrom::kParameter>(0xFB, 0xA + counter));
    InstallRows(table, OperationRows<c, NumberFrom::kWord, PointerSource::kM>(0xBF, source(PointerSource::kM)));
    InstallRows(table, OperationRows<c, NumberFrom::kWord, PointerSource::kDb>(0xBF, source(PointerSource::kDb)));
    InstallRows(table, OperationRows<c, NumberFrom::kWord, PointerSource::kDi>(0xBF, source(PointerSource::kDi)));
    InstallRows(table, OperationRows<c, NumberFrom::kWord, PointerSource::kL>(0xBF, source(PointerSource::kL)));
}

}  // namespace

void InstallTimerCounterStatusOps(DispatchTableBuilder& table) {
    InstallCountStatus<Count::kTimer>(table);
    InstallCountStatus<Count::kCounter>(table);
}

}  // namespace vanrix
