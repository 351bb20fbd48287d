#pragma once
// The number of the S7 timer or counter an instruction names, in each of
// the seven operand forms of both families: the second code byte, the
// operand word, a word of M, DB, DI or L (the loads' number-word check), or
// a word of the actual-parameter list (the checked ParamWord).
//
// Checks run before anything changes: the number word's location (16#2522
// with 16#23-16#25, or the LW local-data error; never masked) or the
// parameter read (16#2524, 16#50), then the number against 2048 (the
// family's number error). Only a number that passes them clears /FC and OR.
#include <cstdint>
#include <optional>

#include "runtime/instructions/flow_arith/programming_error.h"
#include "runtime/instructions/load_transfer/addressing.h"
#include "runtime/instructions/load_transfer/number_word.h"
#include "runtime/kernel/cpu_context.h"
#include "runtime/kernel/memory_layout.h"

namespace vanrix {

static_assert(layout::kTimerCount == layout::kCounterCount, "one number bound for both families");
inline constexpr uint32_t kCountNumberBound = layout::kTimerCount;

enum class CountNumberFrom : uint8_t { kSecondByte, kOperand, kWord, kParameter };

// Where an instruction finds its number; `source` is the number word's area
// for kWord.
struct CountNumberForm {
    CountNumberFrom from;
    PointerSource source = PointerSource::kM;
};

// The seven forms.
inline constexpr CountNumberForm kNumberInByte{CountNumberFrom::kSecondByte};
inline constexpr CountNumberForm kNumberInOperand{CountNumberFrom::kOperand};
inline constexpr CountNumberForm kNumberInParameter{CountNumberFrom::kParameter};
inline constexpr CountNumberForm kNumberInMw{CountNumberFrom::kWord, PointerSource::kM};
inline constexpr CountNumberForm kNumberInDbw{CountNumberFrom::kWord, PointerSource::kDb};
inline constexpr CountNumberForm kNumberInDiw{CountNumberFrom::kWord, PointerSource::kDi};
inline constexpr CountNumberForm kNumberInLw{CountNumberFrom::kWord, PointerSource::kL};

// The direct form is one word long, every other form two.
constexpr uint32_t InstructionLength(CountNumberForm f) { return f.from == CountNumberFrom::kSecondByte ? 1 : 2; }

// The number of the instruction at the instruction pointer, or nullopt
// after its error ran through the error sequence (nothing else changed).
template <CountNumberForm form>
std::optional<uint32_t> ResolveCountNumber(CpuContext& cpu, const ErrorRow& numberError) {
    std::optional<uint32_t> n;
    if constexpr (form.from == CountNumberFrom::kSecondByte) n = cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    else if constexpr (form.from == CountNumberFrom::kOperand) n = cpu.Operand(1);
    else if constexpr (form.from == CountNumberFrom::kWord) n = NumberWordOrError(cpu, form.source, cpu.Operand(1));
    else n = ParamWordOrError(cpu, cpu.Operand(1));
    if (!n) [[unlikely]]
        return std::nullopt;
    if constexpr (form.from != CountNumberFrom::kSecondByte) {
        if (*n >= kCountNumberBound) [[unlikely]] {
            RaiseProgrammingError(cpu, *n, numberError);
            return std::nullopt;
        }
    }
    cpu.status[kFc] = 0;
    cpu.status[kOr] = 0;
    return n;
}

}  // namespace vanrix
