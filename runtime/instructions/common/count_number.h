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

#include <array>

#include "runtime/cpu/cpu_context.h"
#include "runtime/image/memory_layout.h"
#include "runtime/instructions/common/addressing.h"
#include "runtime/instructions/common/number_word.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/programming_error.h"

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

// The number as the instruction at the instruction pointer gives it, not
// yet checked against the bound; nullopt after the number word's location
// error or a refused parameter word.
template <CountNumberForm form>
std::optional<uint32_t> FetchCountNumber(CpuContext& cpu) {
    if constexpr (form.from == CountNumberFrom::kSecondByte) return cpu.Code()[2 * uint64_t{cpu.ip} + 1];
    else if constexpr (form.from == CountNumberFrom::kOperand) return cpu.Operand(1);
    else if constexpr (form.from == CountNumberFrom::kWord) return NumberWordOrError(cpu, form.source, cpu.Operand(1));
    else return ParamWordOrError(cpu, cpu.Operand(1));
}

// The number of the instruction at the instruction pointer, or nullopt
// after its error ran through the error sequence (nothing else changed).
template <CountNumberForm form>
std::optional<uint32_t> ResolveCountNumber(CpuContext& cpu, const ErrorRow& numberError) {
    const std::optional<uint32_t> n = FetchCountNumber<form>(cpu);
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

// One handler of either family: the number, then `run` on it; the
// instruction pointer advances past the instruction on every path.
using CountRun = void (*)(CpuContext&, uint32_t);
template <CountRun run, const ErrorRow& numberError, CountNumberForm form>
void OpCount(CpuContext& cpu) {
    if (const std::optional<uint32_t> n = ResolveCountNumber<form>(cpu, numberError)) [[likely]]
        run(cpu, *n);
    cpu.ip += InstructionLength(form);
}

// The high digits of the second byte of the six two-word forms: FB n
// (number), FB p (parameter), BF m, d, i, l (the number in MW, DBW, DIW,
// LW); the instruction's own digit fills the low one.
struct CountFormCodes {
    uint8_t number, parameter, mw, dbw, diw, lw;
};
inline constexpr CountFormCodes kTimerFormCodes{0xE0, 0xA0, 0x30, 0x40, 0x50, 0x60};
inline constexpr CountFormCodes kCounterFormCodes{0xF0, 0xB0, 0xB0, 0xC0, 0xD0, 0xE0};

// The seven rows of one instruction: the direct form takes every second
// byte of its first byte.
template <CountRun run, const ErrorRow& numberError>
constexpr std::array<OpcodeRow, 7> CountFormRows(const CountFormCodes& c, uint8_t direct, uint8_t digit) {
    const auto b1 = [digit](uint8_t high) { return static_cast<uint8_t>(high | digit); };
    return {
        AllSecondBytes(direct, OpCount<run, numberError, kNumberInByte>),
        Row(0xFB, b1(c.number), OpCount<run, numberError, kNumberInOperand>),
        Row(0xFB, b1(c.parameter), OpCount<run, numberError, kNumberInParameter>),
        Row(0xBF, b1(c.mw), OpCount<run, numberError, kNumberInMw>),
        Row(0xBF, b1(c.dbw), OpCount<run, numberError, kNumberInDbw>),
        Row(0xBF, b1(c.diw), OpCount<run, numberError, kNumberInDiw>),
        Row(0xBF, b1(c.lw), OpCount<run, numberError, kNumberInLw>),
    };
}

}  // namespace vanrix
