// A ... XN on a status condition (FF, condition x 16 + op): the condition
// goes into STA and is combined. Only OS, OV, CC0, CC1 and BR are read; none
// is changed, so A OS leaves OS set.
#include <array>
#include <cstddef>
#include <utility>

#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/common/combine.h"
#include "runtime/instructions/common/opcode_rows.h"

namespace vanrix {
namespace {

// The condition codes: the high digit of the second byte.
enum class Condition : uint8_t {
    kOs = 0x0, kOv = 0x1, kPositive = 0x2, kNegative = 0x4, kUnordered = 0x5,
    kNotZero = 0x6, kZero = 0x8, kNotNegative = 0xA, kNotPositive = 0xC, kBr = 0xE,
};

template <Condition c>
uint8_t Evaluate(const StatusBits& s) {
    const uint8_t cc1 = s[kCc1], cc0 = s[kCc0];
    if constexpr (c == Condition::kOs) return s[kOs];
    else if constexpr (c == Condition::kOv) return s[kOv];
    else if constexpr (c == Condition::kPositive) return cc1 & (cc0 ^ 1);
    else if constexpr (c == Condition::kNegative) return (cc1 ^ 1) & cc0;
    else if constexpr (c == Condition::kUnordered) return cc1 & cc0;
    else if constexpr (c == Condition::kNotZero) return cc1 ^ cc0;
    else if constexpr (c == Condition::kZero) return (cc1 | cc0) ^ 1;
    else if constexpr (c == Condition::kNotNegative) return cc0 ^ 1;
    else if constexpr (c == Condition::kNotPositive) return cc1 ^ 1;
    else return s[kBr];
}

template <Condition c, LogicOp op>
void OpCondition(CpuContext& cpu) {
    SetStaAndCombine<op>(cpu, Evaluate<c>(cpu.status));
    cpu.ip += 1;
}

constexpr std::array<Condition, 10> kConditions{
    Condition::kOs,      Condition::kOv,   Condition::kPositive,    Condition::kNegative,    Condition::kUnordered,
    Condition::kNotZero, Condition::kZero, Condition::kNotNegative, Condition::kNotPositive, Condition::kBr,
};

template <size_t I>
constexpr OpcodeRow ConditionRow() {
    constexpr Condition c = kConditions[I / kLogicOpCount];
    constexpr auto op = static_cast<LogicOp>(I % kLogicOpCount);
    return Row(0xFF, static_cast<uint8_t>(static_cast<uint8_t>(c) << 4 | static_cast<uint8_t>(op)),
               &OpCondition<c, op>);
}
template <size_t... I>
constexpr std::array<OpcodeRow, sizeof...(I)> ConditionRows(std::index_sequence<I...>) {
    return {ConditionRow<I>()...};
}
constexpr auto kConditionOpcodes = ConditionRows(std::make_index_sequence<kConditions.size() * kLogicOpCount>());

}  // namespace

void InstallConditionOps(DispatchTableBuilder& table) { InstallRows(table, kConditionOpcodes); }

}  // namespace vanrix
