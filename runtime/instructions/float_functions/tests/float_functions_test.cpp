// The REAL functions: their census and anchors, then one table with the
// edge list, a NaN argument to each function, the domain errors, LN of
// both zeros, EXP into and past infinity, and OS kept by a success. Every
// row checks all registers, all nine status bits and the advance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

// Bits no REAL function touches.
const std::string K = "FC RLO STA OR BR ";

// kInvalid is what every function but SQR stores for a NaN or infinite result. The constants of
// 1.0, -1.0, pi/2 and pi are the float bit patterns the exact results round to, for example ASIN
// 1.0 and ACOS -1.0.
constexpr uint32_t kNaN = 0x7FC00000, kInvalid = 0x7FFFFFFF;
constexpr uint32_t kPlusInf = 0x7F800000, kMinusInf = 0xFF800000;
constexpr uint32_t kOne = 0x3F800000, kMinusOne = 0xBF800000;
constexpr uint32_t kHalfPi = 0x3FC90FDB, kPi = 0x40490FDB;

// Each OpRow gives the code word, ACCU1 and the status bits before, then ACCU1 and the status bits
// after. In "SQRT 4.0", a success clears OV; the next row shows that OS set beforehand stays set.
class RealFunctions : public OpTable {};
TEST_P(RealFunctions, Row) { CheckRow(GetParam()); }

// SQR 1.0E20 squares to 1.0E40, beyond float range, and SQR stores infinity where others store
// 16#7FFFFFFF. EXP 100.0 gives a finite double beyond float range. Both infinity branches of
// Stored would give 16#7FFFFFFF, so that result must reach the default branch, whose float cast is
// +inf, while EXP 1000.0 is already infinite as a double. A result that underflows, like SQR
// 1.0E-30 to 0 or EXP -100.0 to a denormal, keeps its bits but sets OV and OS. An infinite
// argument is no error when the result is finite, as ATAN +inf shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, RealFunctions,
    ::testing::Values(
        // SQRT
        OpRow{"SQRT 4.0", {0x6014}, Accu1(0x40800000), K + "OV", Accu1(0x40000000), K + "CC1"},
        OpRow{"SQRT -1.0", {0x6014}, Accu1(kMinusOne), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"SQRT -0.0", {0x6014}, Accu1(0x80000000), K, Accu1(0x80000000), K},
        OpRow{"SQRT NaN", {0x6014}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"SQRT +inf", {0x6014}, Accu1(kPlusInf), K, Accu1(kInvalid), K + "CC1 OV OS"},
        OpRow{"SQRT 4.0 keeps OS", {0x6014}, Accu1(0x40800000), K + "OV OS", Accu1(0x40000000), K + "CC1 OS"},
        // SQR: keeps its NaN and its infinity.
        OpRow{"SQR 3.0", {0x601C}, Accu1(0x40400000), K, Accu1(0x41100000), K + "CC1"},
        OpRow{"SQR 1.0E20", {0x601C}, Accu1(0x60AD78EC), K, Accu1(kPlusInf), K + "CC1 OV OS"},
        OpRow{"SQR NaN", {0x601C}, Accu1(0x7FC00123), K, Accu1(0x7FC00123), K + "CC1 CC0 OV OS"},
        OpRow{"SQR -inf", {0x601C}, Accu1(kMinusInf), K, Accu1(kPlusInf), K + "CC1 OV OS"},
        OpRow{"SQR 1.0E-30", {0x601C}, Accu1(0x0DA24260), K, Accu1(0x00000000), K + "OV OS"},
        // LN: both zeros give -inf, which stores 16#7FFFFFFF with CC 0 1.
        OpRow{"LN 0.0", {0x6013}, Accu1(0x00000000), K, Accu1(kInvalid), K + "CC0 OV OS"},
        OpRow{"LN -0.0", {0x6013}, Accu1(0x80000000), K, Accu1(kInvalid), K + "CC0 OV OS"},
        OpRow{"LN -1.0", {0x6013}, Accu1(kMinusOne), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"LN 1.0", {0x6013}, Accu1(kOne), K + "CC1 OV", Accu1(0x00000000), K},
        OpRow{"LN 0.5", {0x6013}, Accu1(0x3F000000), K, Accu1(0xBF317218), K + "CC0"},
        OpRow{"LN NaN", {0x6013}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        // EXP: a finite double above the range rounds to +inf; an infinite one is invalid.
        OpRow{"EXP 100.0", {0x601B}, Accu1(0x42C80000), K, Accu1(kPlusInf), K + "CC1 OV OS"},
        OpRow{"EXP 1000.0", {0x601B}, Accu1(0x447A0000), K, Accu1(kInvalid), K + "CC1 OV OS"},
        OpRow{"EXP -100.0", {0x601B}, Accu1(0xC2C80000), K, Accu1(0x0000001B), K + "OV OS"},
        OpRow{"EXP 0.0", {0x601B}, Accu1(0x00000000), K, Accu1(kOne), K + "CC1"},
        OpRow{"EXP -inf", {0x601B}, Accu1(kMinusInf), K, Accu1(0x00000000), K},
        OpRow{"EXP NaN", {0x601B}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        // SIN, COS, TAN
        OpRow{"SIN -0.0", {0x6010}, Accu1(0x80000000), K, Accu1(0x80000000), K},
        OpRow{"SIN pi/2", {0x6010}, Accu1(kHalfPi), K, Accu1(kOne), K + "CC1"},
        OpRow{"SIN +inf", {0x6010}, Accu1(kPlusInf), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"SIN NaN", {0x6010}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"COS 0.0", {0x6011}, Accu1(0x00000000), K, Accu1(kOne), K + "CC1"},
        OpRow{"COS pi", {0x6011}, Accu1(kPi), K, Accu1(kMinusOne), K + "CC0"},
        OpRow{"COS NaN", {0x6011}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"TAN 0.0", {0x6012}, Accu1(0x00000000), K, Accu1(0x00000000), K},
        OpRow{"TAN NaN", {0x6012}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        // ASIN, ACOS, ATAN
        OpRow{"ASIN 2.0", {0x6018}, Accu1(0x40000000), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"ASIN 1.0", {0x6018}, Accu1(kOne), K, Accu1(kHalfPi), K + "CC1"},
        OpRow{"ASIN NaN", {0x6018}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"ACOS -1.5", {0x6019}, Accu1(0xBFC00000), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"ACOS -1.0", {0x6019}, Accu1(kMinusOne), K, Accu1(kPi), K + "CC1"},
        OpRow{"ACOS 1.0", {0x6019}, Accu1(kOne), K, Accu1(0x00000000), K},
        OpRow{"ACOS NaN", {0x6019}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"},
        OpRow{"ATAN +inf", {0x601A}, Accu1(kPlusInf), K, Accu1(kHalfPi), K + "CC1"},
        OpRow{"ATAN -1.0", {0x601A}, Accu1(kMinusOne), K, Accu1(0xBF490FDB), K + "CC0"},
        OpRow{"ATAN NaN", {0x601A}, Accu1(kNaN), K, Accu1(kInvalid), K + "CC1 CC0 OV OS"}));

// The production table must build Ok first. The count of 10 is the ten rows of kRows that
// InstallFloatFunctionOps enters.
TEST(FloatFunctionCensus, TenEntries) {
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallFloatFunctionOps"), 10u);
}

// Each function encodes as 0x60 and the second byte that its row in kRows installs, so the encoder
// and the dispatch table use the same pairs.
TEST(FloatFunctionEncoder, AnchorsEncodeAsListed) {
    EXPECT_EQ(Mc7Encoder().SQRT().SQR().Code(), (std::vector<uint8_t>{0x60, 0x14, 0x60, 0x1C}));
    EXPECT_EQ(Mc7Encoder().LN().EXP().SIN().COS().TAN().ASIN().ACOS().ATAN().Code(),
              (std::vector<uint8_t>{0x60, 0x13, 0x60, 0x1B, 0x60, 0x10, 0x60, 0x11, 0x60, 0x12, 0x60, 0x18, 0x60,
                                    0x19, 0x60, 0x1A}));
}

}  // namespace
}  // namespace vanrix::testing
