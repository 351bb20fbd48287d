#pragma once
// The combine step every bit read ends with: STA holds the value read (never
// negated), and the operation folds it, or its negation, into the RLO under
// /FC and OR. OS, OV, CC0, CC1 and BR are never touched.
//
//   op      | /FC = 0       | /FC = 1, OR = 0     | /FC = 1, OR = 1
//   A, AN   | RLO := v      | RLO := RLO AND v    | RLO := 1, OR stays 1
//   O, ON   | RLO := v      | RLO := RLO OR v     | RLO := RLO OR v, OR := 0
//   X, XN   | RLO := v      | RLO := RLO XOR v    | RLO := RLO XOR v, OR := 0
//
// Every case leaves /FC = 1; a first check also clears OR.
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

// The operation number of the encodings that carry it (conditions, the
// register-indirect and area-crossing forms, timer and counter status).
enum class LogicOp : uint8_t { kAnd = 0, kAndNot = 1, kOr = 2, kOrNot = 3, kXor = 4, kXorNot = 5 };
inline constexpr uint32_t kLogicOpCount = 6;

constexpr bool Negates(LogicOp op) { return (static_cast<uint8_t>(op) & 1) != 0; }

namespace combine_detail {
enum class Kind : uint8_t { kAnd, kOr, kXor };
// Folds `value` as the table above. With `storeSta` the value is not in STA
// yet and is written there last, after every status read: a byte load right
// behind a store to a neighbouring status byte waits for that store on some
// cores, and the bit reads run this step once per instruction.
template <Kind kind, bool negate, bool storeSta>
inline void Apply(CpuContext& cpu, uint8_t value) {
    StatusBits& s = cpu.status;
    const uint8_t v = negate ? value ^ 1 : value;
    if (s[kFc] == 0) {
        s[kRlo] = v;
        s[kFc] = 1;
        s[kOr] = 0;
    } else if constexpr (kind == Kind::kAnd) {
        // After an O that found RLO 1 the AND term cannot change the result.
        s[kRlo] = s[kOr] != 0 ? 1 : s[kRlo] & v;
    } else {
        s[kRlo] = kind == Kind::kOr ? s[kRlo] | v : s[kRlo] ^ v;
        s[kOr] = 0;
    }
    if constexpr (storeSta) s[kSta] = value;
}

constexpr Kind KindOf(LogicOp op) {
    return op == LogicOp::kAnd || op == LogicOp::kAndNot ? Kind::kAnd
           : op == LogicOp::kOr || op == LogicOp::kOrNot ? Kind::kOr
                                                         : Kind::kXor;
}
}  // namespace combine_detail

// The combine step of `op` on the STA already there, for handler templates.
template <LogicOp op>
inline void Combine(CpuContext& cpu) {
    combine_detail::Apply<combine_detail::KindOf(op), Negates(op), false>(cpu, cpu.status[kSta]);
}

// STA := value and the combine step on it: a read that succeeded.
template <LogicOp op>
inline void SetStaAndCombine(CpuContext& cpu, uint8_t value) {
    combine_detail::Apply<combine_detail::KindOf(op), Negates(op), true>(cpu, value);
}

}  // namespace vanrix
