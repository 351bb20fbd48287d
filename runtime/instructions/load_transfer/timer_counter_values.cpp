// L T, LC T, L C and LC C: the value of an S7 timer or counter, binary or
// as BCD, with the number in the instruction, in a word of M, DB, DI or L,
// or in the actual-parameter list.
#include <array>
#include <optional>

#include "runtime/instructions/counters/counter_words.h"
#include "runtime/instructions/load_transfer/addressing.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"
#include "runtime/instructions/load_transfer/number_word.h"
#include "runtime/instructions/load_transfer/opcode_rows.h"
#include "runtime/kernel/conversions.h"
#include "runtime/kernel/timer_interface.h"

namespace vanrix {
namespace {

inline constexpr uint32_t kCountNumbers = 2048;
inline constexpr uint16_t kCountValueMask = 0x03FF;
inline constexpr uint16_t kTimeBaseMask = 0x3000;

enum class Count : uint8_t { kTimer, kCounter };
enum class Coding : uint8_t { kBinary, kBcd };
// Where the number comes from.
enum class NumberFrom : uint8_t { kSecondByte, kOperand, kWord, kParameter };

struct CountLoad {
    Count count;
    Coding coding;
    NumberFrom from;
    PointerSource source = PointerSource::kM;  // kWord: the number word's area
};

constexpr uint32_t Length(NumberFrom from) { return from == NumberFrom::kSecondByte ? 1 : 2; }

template <CountLoad op>
std::optional<uint32_t> Number(CpuContext& cpu) {
    if constexpr (op.from == NumberFrom::kSecondByte) return cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    else if constexpr (op.from == NumberFrom::kOperand) return cpu.Operand(1);
    else if constexpr (op.from == NumberFrom::kWord) return NumberWordOrError(cpu, op.source, cpu.Operand(1));
    else return ParamWordOrError(cpu, cpu.Operand(1));
}

// The value bits 0-9; LC T keeps three BCD digits, so a raw value of
// 1000-1023 cannot spill into the time base it is combined with. Each word
// is one atomic load, as the timer pass and the counting tasks write it.
template <CountLoad op>
uint32_t Value(CpuContext& cpu, uint32_t n) {
    if constexpr (op.count == Count::kTimer) {
        const uint16_t word = TimerInterface(cpu.Image()).LoadWord(n);
        if constexpr (op.coding == Coding::kBinary) return word & kCountValueMask;
        else return (BinToBcdWord(word & kCountValueMask) & 0x0FFF) | (word & kTimeBaseMask);
    } else {
        const uint16_t word = CounterWords(cpu.Image()).Load(n);
        if constexpr (op.coding == Coding::kBinary) return word & kCountValueMask;
        else return BinToBcdWord(word & kCountValueMask);
    }
}

template <CountLoad op>
void OpLoadCountValue(CpuContext& cpu) {
    constexpr ErrorRow kNumberError = op.count == Count::kTimer ? kTimerNumberError : kCounterNumberError;
    if (const std::optional<uint32_t> n = Number<op>(cpu)) {
        if (*n >= kCountNumbers) [[unlikely]] {
            RaiseProgrammingError(cpu, *n, kNumberError);
        } else {
            cpu.accu2 = cpu.accu1;
            cpu.accu1 = Value<op>(cpu, *n);
        }
    }
    cpu.ip += Length(op.from);
}

// Second bytes, from the opcode map: counters add 0x80 in the BF forms and
// 0x10 in the FB forms; the low digit is 6 binary, 9 BCD; the BF forms'
// high digit is the number word's area (3 M, 4 DB, 5 DI, 6 L).
constexpr uint8_t ShortOpcode(Count c, Coding k) {
    return c == Count::kTimer ? (k == Coding::kBinary ? 0x02 : 0x0C) : (k == Coding::kBinary ? 0x42 : 0x4C);
}
constexpr uint8_t CodingDigit(Coding k) { return k == Coding::kBinary ? 0x6 : 0x9; }
constexpr uint8_t OperandByte(Count c, Coding k) {
    return static_cast<uint8_t>(0xE0 + (c == Count::kCounter ? 0x10 : 0) + CodingDigit(k));
}
constexpr uint8_t ParameterByte(Count c, Coding k) {
    return static_cast<uint8_t>(0xA0 + (c == Count::kCounter ? 0x10 : 0) + CodingDigit(k));
}
constexpr uint8_t WordByte(Count c, Coding k, PointerSource s) {
    return static_cast<uint8_t>((c == Count::kCounter ? 0x80 : 0) + (static_cast<uint8_t>(s) << 4) + CodingDigit(k));
}

template <Count c, Coding k>
constexpr std::array<OpcodeRow, 7> RowsOf() {
    return {
        AllSecondBytes(ShortOpcode(c, k), OpLoadCountValue<CountLoad{c, k, NumberFrom::kSecondByte}>),
        Row(0xFB, OperandByte(c, k), OpLoadCountValue<CountLoad{c, k, NumberFrom::kOperand}>),
        Row(0xFB, ParameterByte(c, k), OpLoadCountValue<CountLoad{c, k, NumberFrom::kParameter}>),
        Row(0xBF, WordByte(c, k, PointerSource::kM),
            OpLoadCountValue<CountLoad{c, k, NumberFrom::kWord, PointerSource::kM}>),
        Row(0xBF, WordByte(c, k, PointerSource::kDb),
            OpLoadCountValue<CountLoad{c, k, NumberFrom::kWord, PointerSource::kDb}>),
        Row(0xBF, WordByte(c, k, PointerSource::kDi),
            OpLoadCountValue<CountLoad{c, k, NumberFrom::kWord, PointerSource::kDi}>),
        Row(0xBF, WordByte(c, k, PointerSource::kL),
            OpLoadCountValue<CountLoad{c, k, NumberFrom::kWord, PointerSource::kL}>),
    };
}

}  // namespace

void InstallTimerCounterLoads(DispatchTableBuilder& table) {
    InstallRows(table, RowsOf<Count::kTimer, Coding::kBinary>());
    InstallRows(table, RowsOf<Count::kTimer, Coding::kBcd>());
    InstallRows(table, RowsOf<Count::kCounter, Coding::kBinary>());
    InstallRows(table, RowsOf<Count::kCounter, Coding::kBcd>());
}

}  // namespace vanrix
