#pragma once
// The result classes of the arithmetic unit and the one way they reach the
// status word. Integer arithmetic, NEGI and NEGD classify the exact result
// (a signed 64-bit value) by width and class; REAL arithmetic and the REAL
// functions classify the double-precision result before it is rounded to
// single precision. Comparisons and shifts write their condition codes
// through the same helper. No family here ever clears OS.
#include <bit>
#include <limits>
#include <cstdint>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

// CC1, CC0 and OV of one result; OV 1 also sets OS.
struct StatusOutcome {
    uint8_t cc1 = 0;
    uint8_t cc0 = 0;
    uint8_t ov = 0;
    friend constexpr bool operator==(const StatusOutcome&, const StatusOutcome&) = default;
};

// The condition codes of the status-word conventions.
inline constexpr StatusOutcome kZeroOutcome{0, 0, 0};
inline constexpr StatusOutcome kNegativeOutcome{0, 1, 0};
inline constexpr StatusOutcome kPositiveOutcome{1, 0, 0};
// Division by zero, and a REAL that is not a number.
inline constexpr StatusOutcome kUnorderedOverflow{1, 1, 1};

// CC1, CC0 and OV as given; OS := 1 with an overflow, else unchanged.
constexpr void ApplyStatus(StatusBits& s, StatusOutcome o) {
    s[kCc1] = o.cc1;
    s[kCc0] = o.cc0;
    s[kOv] = o.ov;
    if (o.ov != 0) s[kOs] = 1;
}

// --- Integer results ---------------------------------------------------------------

// Add class (+I, -I, +D, -D, NEGI, NEGD): an overflow carries the codes of
// the wrapped result's sign. Multiply class (*I, /I, *D, /D, MOD): those of
// the true sign.
enum class IntegerClass : uint8_t { kAdd, kMultiply };

// `bits` is 16 or 32; `r` the exact result. The rows in their order: 0, in
// range below 0, in range above 0, exactly twice the lowest value, then the
// overflows by class.
constexpr StatusOutcome ClassifyInteger(int64_t r, unsigned bits, IntegerClass cls) {
    const int64_t high = (int64_t{1} << (bits - 1)) - 1;
    const int64_t low = -high - 1;
    if (r == 0) return kZeroOutcome;
    if (r >= low && r < 0) return kNegativeOutcome;
    if (r > 0 && r <= high) return kPositiveOutcome;
    if (r == 2 * low) return {0, 0, 1};
    const bool above = r > high;
    if (cls == IntegerClass::kAdd) return above ? StatusOutcome{0, 1, 1} : StatusOutcome{1, 0, 1};
    return above ? StatusOutcome{1, 0, 1} : StatusOutcome{0, 1, 1};
}

// --- REAL results -------------------------------------------------------------------

// The bounds of single precision, compared in double precision.
inline constexpr double kSmallestNormalReal = 1.1754943508222875e-38;
inline constexpr double kLargestReal = 3.4028234663852886e+38;

enum class RealClass : uint8_t {
    kNotANumber,
    kPlusInfinity,
    kMinusInfinity,
    kZero,        // +0 or -0
    kTiny,        // 0 < |s| < the smallest normalised REAL
    kAboveRange,  // finite, above the largest REAL
    kBelowRange,  // finite, below minus the largest REAL
    kPositive,
    kNegative,
};

// The class of a double-precision result, tested in this order.
constexpr RealClass ClassifyReal(double s) {
    if (s != s) return RealClass::kNotANumber;
    if (s == std::numeric_limits<double>::infinity()) return RealClass::kPlusInfinity;
    if (s == -std::numeric_limits<double>::infinity()) return RealClass::kMinusInfinity;
    if (s == 0.0) return RealClass::kZero;
    if (s < kSmallestNormalReal && s > -kSmallestNormalReal) return RealClass::kTiny;
    if (s > kLargestReal) return RealClass::kAboveRange;
    if (s < -kLargestReal) return RealClass::kBelowRange;
    return s > 0.0 ? RealClass::kPositive : RealClass::kNegative;
}

// An infinity carries the codes of its sign, as a finite overflow does: -inf
// is an overflow below the range, so JM jumps after -1.0 / 0.0.
constexpr StatusOutcome RealStatus(RealClass c) {
    switch (c) {
    case RealClass::kNotANumber: return kUnorderedOverflow;
    case RealClass::kPlusInfinity:
    case RealClass::kAboveRange: return {1, 0, 1};
    case RealClass::kMinusInfinity:
    case RealClass::kBelowRange: return {0, 1, 1};
    case RealClass::kZero: return kZeroOutcome;
    case RealClass::kTiny: return {0, 0, 1};
    case RealClass::kPositive: return kPositiveOutcome;
    case RealClass::kNegative: return kNegativeOutcome;
    }
    return kUnorderedOverflow;
}

constexpr StatusOutcome ClassifyRealStatus(double s) { return RealStatus(ClassifyReal(s)); }

// A REAL in an accumulator and back.
inline float AsReal(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t RealBits(float value) { return std::bit_cast<uint32_t>(value); }

}  // namespace vanrix
