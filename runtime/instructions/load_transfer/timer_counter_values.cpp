// L T, LC T, L C and LC C: the value of an S7 timer or counter, binary or
// as BCD, with the number in the instruction, in a word of M, DB, DI or L,
// or in the actual-parameter list.
#include <array>
#include <optional>

#include "runtime/image/conversions.h"
#include "runtime/image/timer_interface.h"
#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/count_number.h"
#include "runtime/instructions/common/counter_words.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/load_transfer/load_transfer_units.h"

namespace vanrix {
namespace {

inline constexpr uint16_t kCountValueMask = 0x03FF;
inline constexpr uint16_t kTimeBaseMask = 0x3000;

enum class Count : uint8_t { kTimer, kCounter };
enum class Coding : uint8_t { kBinary, kBcd };

struct CountLoad {
    Count count;
    Coding coding;
    CountNumberForm form;
};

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
    // Unlike the timer and counter operations, a load leaves /FC and OR alone.
    if (const std::optional<uint32_t> n = FetchCountNumber<op.form>(cpu)) {
        if (*n >= kCountNumberBound) [[unlikely]] {
            RaiseProgrammingError(cpu, *n, kNumberError);
        } else {
            cpu.accu2 = cpu.accu1;
            cpu.accu1 = Value<op>(cpu, *n);
        }
    }
    cpu.ip += InstructionLength(op.form);
}

// Second bytes: the short forms' first bytes, and the low digit (6
// binary, 9 BCD) after the high digits every timer and counter operation
// shares.
constexpr uint8_t ShortOpcode(Count c, Coding k) {
    return c == Count::kTimer ? (k == Coding::kBinary ? 0x02 : 0x0C) : (k == Coding::kBinary ? 0x42 : 0x4C);
}
constexpr uint8_t CodingDigit(Coding k) { return k == Coding::kBinary ? 0x6 : 0x9; }

template <Count c, Coding k>
constexpr std::array<OpcodeRow, 7> RowsOf() {
    constexpr CountFormCodes codes = c == Count::kTimer ? kTimerFormCodes : kCounterFormCodes;
    const auto b1 = [](uint8_t high) { return static_cast<uint8_t>(high | CodingDigit(k)); };
    return {
        AllSecondBytes(ShortOpcode(c, k), OpLoadCountValue<CountLoad{c, k, kNumberInByte}>),
        Row(0xFB, b1(codes.number), OpLoadCountValue<CountLoad{c, k, kNumberInOperand}>),
        Row(0xFB, b1(codes.parameter), OpLoadCountValue<CountLoad{c, k, kNumberInParameter}>),
        Row(0xBF, b1(codes.mw), OpLoadCountValue<CountLoad{c, k, kNumberInMw}>),
        Row(0xBF, b1(codes.dbw), OpLoadCountValue<CountLoad{c, k, kNumberInDbw}>),
        Row(0xBF, b1(codes.diw), OpLoadCountValue<CountLoad{c, k, kNumberInDiw}>),
        Row(0xBF, b1(codes.lw), OpLoadCountValue<CountLoad{c, k, kNumberInLw}>),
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
