// The two classifiers row by row: every integer row at both widths and both
// classes, and every REAL row including the boundaries of single precision.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "runtime/instructions/common/status_classifiers.h"

namespace vanrix {

// Found by argument-dependent lookup, so a failed EXPECT_EQ prints the three codes by name; int{}
// prints each one as a number.
void PrintTo(const StatusOutcome& o, std::ostream* os) {
    *os << "CC1 " << int{o.cc1} << " CC0 " << int{o.cc0} << " OV " << int{o.ov};
}

namespace {

constexpr IntegerClass kAdd = IntegerClass::kAdd;
constexpr IntegerClass kMul = IntegerClass::kMultiply;

// In range only the sign counts: 1 gives CC1, -1 gives CC0, 0 gives neither, and OV stays clear.
// Out of range OV is set and the class picks the codes. kAdd follows the wrapped value: 32768
// wraps to -32768 in 16 bits, so CC0, and -65536 wraps to 0, so neither. kMul gives CC1 for 32768
// and 90000 and CC0 for -32769, the sign of the true result.
TEST(StatusClassifiers, IntegerRows) {
    // r is the exact result in 64 bits, wide enough for 2147483647 squared; bits is the width it
    // must fit.
    struct Case {
        int64_t r;
        unsigned bits;
        IntegerClass cls;
        StatusOutcome expected;
    };
    const Case cases[] = {
        {0, 16, kAdd, {0, 0, 0}},
        {-1, 16, kAdd, {0, 1, 0}},
        {-32768, 16, kMul, {0, 1, 0}},
        {1, 16, kMul, {1, 0, 0}},
        {32767, 16, kAdd, {1, 0, 0}},
        {-65536, 16, kAdd, {0, 0, 1}},
        {-65536, 16, kMul, {0, 0, 1}},
        {32768, 16, kAdd, {0, 1, 1}},
        {32768, 16, kMul, {1, 0, 1}},
        {90000, 16, kMul, {1, 0, 1}},
        {-32769, 16, kAdd, {1, 0, 1}},
        {-32769, 16, kMul, {0, 1, 1}},
        {-65535, 16, kAdd, {1, 0, 1}},
        {-65537, 16, kMul, {0, 1, 1}},
        {0, 32, kMul, {0, 0, 0}},
        {-2147483648LL, 32, kAdd, {0, 1, 0}},
        {2147483647LL, 32, kMul, {1, 0, 0}},
        {-4294967296LL, 32, kAdd, {0, 0, 1}},
        {2147483648LL, 32, kAdd, {0, 1, 1}},
        {2147483648LL, 32, kMul, {1, 0, 1}},
        {-2147483649LL, 32, kAdd, {1, 0, 1}},
        {-2147483649LL, 32, kMul, {0, 1, 1}},
        {4611686014132420609LL, 32, kMul, {1, 0, 1}},
        {-4611686016279904256LL, 32, kMul, {0, 1, 1}},
        // In 16 bits 32768 is out of range; in 32 bits it is not.
        {32768, 32, kAdd, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << " in " << c.bits);
        EXPECT_EQ(ClassifyInteger(c.r, c.bits, c.cls), c.expected);
    }
}

// Each double is classed as single precision would hold it. Anything below the smallest normal
// float is kTiny with OV alone, whatever its sign; 1.1754942e-38 lies just under that bound.
// 3.4028235e+38, just past the largest float, is above range with CC1 and OV. NaN of either sign
// sets all three bits, and -0.0 counts as zero.
TEST(StatusClassifiers, RealRows) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double s;
        RealClass cls;
        StatusOutcome expected;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), RealClass::kNotANumber, {1, 1, 1}},
        {-std::numeric_limits<double>::quiet_NaN(), RealClass::kNotANumber, {1, 1, 1}},
        {kInf, RealClass::kPlusInfinity, {1, 0, 1}},
        {-kInf, RealClass::kMinusInfinity, {0, 1, 1}},
        {0.0, RealClass::kZero, {0, 0, 0}},
        {-0.0, RealClass::kZero, {0, 0, 0}},
        {1.0e-40, RealClass::kTiny, {0, 0, 1}},
        {-1.0e-40, RealClass::kTiny, {0, 0, 1}},
        {1.1754942e-38, RealClass::kTiny, {0, 0, 1}},
        {1.1754943508222875e-38, RealClass::kPositive, {1, 0, 0}},
        {-1.1754943508222875e-38, RealClass::kNegative, {0, 1, 0}},
        {3.4028234663852886e+38, RealClass::kPositive, {1, 0, 0}},
        {3.4028235e+38, RealClass::kAboveRange, {1, 0, 1}},
        {-3.4028234663852886e+38, RealClass::kNegative, {0, 1, 0}},
        {-3.4028235e+38, RealClass::kBelowRange, {0, 1, 1}},
        {1.0e300, RealClass::kAboveRange, {1, 0, 1}},
        {2.0, RealClass::kPositive, {1, 0, 0}},
        {-2.0, RealClass::kNegative, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.s);
        EXPECT_EQ(ClassifyReal(c.s), c.cls);
        EXPECT_EQ(ClassifyRealStatus(c.s), c.expected);
    }
}

// ApplyStatus writes CC1, CC0 and OV from the outcome and sets OS along with OV. A later outcome
// without overflow clears OV but leaves OS, and neither call touches RLO.
TEST(StatusClassifiers, OverflowSetsOsAndNothingClearsIt) {
    StatusBits s{};
    s[kRlo] = 1;
    ApplyStatus(s, {0, 1, 1});
    EXPECT_EQ(s[kCc1], 0);
    EXPECT_EQ(s[kCc0], 1);
    EXPECT_EQ(s[kOv], 1);
    EXPECT_EQ(s[kOs], 1);
    ApplyStatus(s, kPositiveOutcome);
    EXPECT_EQ(s[kCc1], 1);
    EXPECT_EQ(s[kCc0], 0);
    EXPECT_EQ(s[kOv], 0);
    EXPECT_EQ(s[kOs], 1);
    EXPECT_EQ(s[kRlo], 1);
}

}  // namespace
}  // namespace vanrix
