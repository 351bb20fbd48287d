// The comparison unit: ACCU2 against ACCU1 as INT, DINT or REAL under the
// six relations of the second code byte (16#80 equal, 16#40 less, 16#20
// greater); the outcome goes to RLO and STA and to the condition codes.
// InstallCompareOps enters the eighteen handlers.
#include <array>
#include <cstdint>

#include "runtime/instructions/common/installer_list.h"
#include "runtime/instructions/common/opcode_rows.h"
#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {
namespace {

enum class Type : uint8_t { kInt, kDint, kReal };

inline constexpr uint8_t kEqual = 0x80;
inline constexpr uint8_t kLess = 0x40;
inline constexpr uint8_t kGreater = 0x20;

// The outcome's bit of the relation byte, for two ordered values.
template <typename T>
constexpr uint8_t Outcome(T left, T right) {
    return left < right ? kLess : left == right ? kEqual : kGreater;
}

constexpr StatusOutcome OutcomeCodes(uint8_t outcome) {
    return outcome == kLess ? kNegativeOutcome : outcome == kEqual ? kZeroOutcome : kPositiveOutcome;
}

void SetResult(StatusBits& s, uint8_t r) {
    s[kRlo] = r;
    s[kSta] = r;
}

template <Type type, uint8_t relation>
void OpCompare(CpuContext& cpu) {
    StatusBits& s = cpu.status;
    s[kFc] = 1;
    s[kOr] = 0;
    uint8_t outcome = 0;
    if constexpr (type == Type::kInt) {
        outcome = Outcome(static_cast<int16_t>(cpu.accu2), static_cast<int16_t>(cpu.accu1));
    } else if constexpr (type == Type::kDint) {
        outcome = Outcome(static_cast<int32_t>(cpu.accu2), static_cast<int32_t>(cpu.accu1));
    } else {
        const float left = AsReal(cpu.accu2);
        const float right = AsReal(cpu.accu1);
        // Unordered: no relation holds, <>R included.
        if (left != left || right != right) {
            SetResult(s, 0);
            ApplyStatus(s, kUnorderedOverflow);
            cpu.ip += 1;
            return;
        }
        outcome = Outcome(left, right);  // +0.0 and -0.0 compare equal
    }
    SetResult(s, (relation & outcome) != 0 ? 1 : 0);
    ApplyStatus(s, OutcomeCodes(outcome));
    cpu.ip += 1;
}

template <Type type>
constexpr std::array<OpcodeRow, 6> Relations(uint8_t b0) {
    return {Row(b0, 0x80, OpCompare<type, 0x80>), Row(b0, 0x60, OpCompare<type, 0x60>),
            Row(b0, 0x40, OpCompare<type, 0x40>), Row(b0, 0xC0, OpCompare<type, 0xC0>),
            Row(b0, 0x20, OpCompare<type, 0x20>), Row(b0, 0xA0, OpCompare<type, 0xA0>)};
}

constexpr std::array kInt = Relations<Type::kInt>(0x21);
constexpr std::array kDint = Relations<Type::kDint>(0x39);
constexpr std::array kReal = Relations<Type::kReal>(0x31);

}  // namespace

void InstallCompareOps(DispatchTableBuilder& table) {
    InstallRows(table, kInt);
    InstallRows(table, kDint);
    InstallRows(table, kReal);
}

}  // namespace vanrix
