// The comparison unit: its census, then one table of INT, DINT and REAL
// rows (the edge list, every relation on less, equal and greater, a NaN on
// each side under all six relations, denormals, signed zeros and
// infinities). Every row checks all registers, all nine status bits and
// the advance.
#include <gtest/gtest.h>

#include <string>

#include "runtime/instructions/arithmetic/tests/arith_rig.h"

namespace vanrix::testing {
namespace {

constexpr Registers Compared(uint32_t accu2, uint32_t accu1) { return {accu1, accu2, kAccu3, kAccu4, kAr1, kAr2}; }

// OR and OV are cleared and BR kept by every comparison; /FC becomes 1.
const std::string kBefore = "OR OV BR";
const std::string kTrue = "FC RLO STA BR ";
const std::string kFalse = "FC BR ";

constexpr uint32_t kNaN = 0x7FC00000, kOne = 0x3F800000, kMax = 0x7F7FFFFF, kMinusMax = 0xFF7FFFFF;
constexpr uint32_t kPlusInf = 0x7F800000, kMinusInf = 0xFF800000;

class Comparisons : public OpTable {};
TEST_P(Comparisons, Row) { CheckRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Comparisons,
    ::testing::Values(
        // INT: the low words only. -2 against 3 under every relation.
        OpRow{"==I -2 3", {0x2180}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{"<>I -2 3", {0x2160}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{"<I -2 3", {0x2140}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{"<=I -2 3", {0x21C0}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{">I -2 3", {0x2120}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{">=I -2 3", {0x21A0}, Compared(0x7FFFFFFE, 0x80000003), kBefore, Compared(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{"==I equal low words", {0x2180}, Compared(0x00010005, 0x00020005), kBefore,
              Compared(0x00010005, 0x00020005), kTrue},
        OpRow{"<=I equal", {0x21C0}, Compared(5, 5), kBefore, Compared(5, 5), kTrue},
        OpRow{">=I equal", {0x21A0}, Compared(5, 5), kBefore, Compared(5, 5), kTrue},
        OpRow{"<>I equal", {0x2160}, Compared(5, 5), kBefore, Compared(5, 5), kFalse},
        OpRow{">I 32767 -32768", {0x2120}, Compared(0x7FFF, 0x8000), kBefore, Compared(0x7FFF, 0x8000),
              kTrue + "CC1"},
        OpRow{"<I 16#0001FFFF 0", {0x2140}, Compared(0x0001FFFF, 0), kBefore, Compared(0x0001FFFF, 0),
              kTrue + "CC0"},
        // DINT: the whole accumulators.
        OpRow{"<D 16#0001FFFF 0", {0x3940}, Compared(0x0001FFFF, 0), kBefore, Compared(0x0001FFFF, 0),
              kFalse + "CC1"},
        OpRow{"<D 16#80000000 16#7FFFFFFF", {0x3940}, Compared(0x80000000, 0x7FFFFFFF), kBefore,
              Compared(0x80000000, 0x7FFFFFFF), kTrue + "CC0"},
        OpRow{"==D", {0x3980}, Compared(0x12345678, 0x12345678), kBefore, Compared(0x12345678, 0x12345678), kTrue},
        OpRow{"<>D", {0x3960}, Compared(0x12345678, 0x12345679), kBefore, Compared(0x12345678, 0x12345679),
              kTrue + "CC0"},
        OpRow{"<=D greater", {0x39C0}, Compared(1, 0xFFFFFFFF), kBefore, Compared(1, 0xFFFFFFFF), kFalse + "CC1"},
        OpRow{">D greater", {0x3920}, Compared(1, 0xFFFFFFFF), kBefore, Compared(1, 0xFFFFFFFF), kTrue + "CC1"},
        OpRow{">=D less", {0x39A0}, Compared(0xFFFFFFFF, 1), kBefore, Compared(0xFFFFFFFF, 1), kFalse + "CC0"},
        // A comparison after an overflow keeps OS and clears OV.
        OpRow{"==D keeps OS", {0x3980}, Compared(0, 0), "OS OV", Compared(0, 0), "FC RLO STA OS"},
        // REAL
        OpRow{"==R +0.0 -0.0", {0x3180}, Compared(0x80000000, 0x00000000), kBefore,
              Compared(0x80000000, 0x00000000), kTrue},
        OpRow{"<R -0.0 +0.0", {0x3140}, Compared(0x80000000, 0x00000000), kBefore,
              Compared(0x80000000, 0x00000000), kFalse},
        OpRow{">R denormal 0.0", {0x3120}, Compared(0x00000001, 0x00000000), kBefore,
              Compared(0x00000001, 0x00000000), kTrue + "CC1"},
        OpRow{"<R -denormal 0.0", {0x3140}, Compared(0x80000001, 0x00000000), kBefore,
              Compared(0x80000001, 0x00000000), kTrue + "CC0"},
        OpRow{">R +inf FLT_MAX", {0x3120}, Compared(kPlusInf, kMax), kBefore, Compared(kPlusInf, kMax),
              kTrue + "CC1"},
        OpRow{"<R -inf -FLT_MAX", {0x3140}, Compared(kMinusInf, kMinusMax), kBefore,
              Compared(kMinusInf, kMinusMax), kTrue + "CC0"},
        OpRow{"==R +inf +inf", {0x3180}, Compared(kPlusInf, kPlusInf), kBefore, Compared(kPlusInf, kPlusInf), kTrue},
        OpRow{">=R 1.0 2.0", {0x31A0}, Compared(kOne, 0x40000000), kBefore, Compared(kOne, 0x40000000),
              kFalse + "CC0"},
        OpRow{"<=R 1.0 1.0", {0x31C0}, Compared(kOne, kOne), kBefore, Compared(kOne, kOne), kTrue},
        OpRow{"<>R 1.0 -1.0", {0x3160}, Compared(kOne, 0xBF800000), kBefore, Compared(kOne, 0xBF800000),
              kTrue + "CC1"},
        // A NaN on either side: unordered under every relation, <>R included.
        OpRow{"==R NaN left", {0x3180}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<>R NaN left", {0x3160}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<R NaN left", {0x3140}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<=R NaN left", {0x31C0}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{">R NaN left", {0x3120}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{">=R NaN left", {0x31A0}, Compared(kNaN, kOne), kBefore, Compared(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"==R NaN right", {0x3180}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<>R NaN right", {0x3160}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<R NaN right", {0x3140}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<=R NaN right", {0x31C0}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{">R NaN right", {0x3120}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{">=R NaN right", {0x31A0}, Compared(kOne, 0xFFC00001), kBefore, Compared(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"==R NaN both, RLO 1 before", {0x3180}, Compared(kNaN, kNaN), "RLO STA", Compared(kNaN, kNaN),
              "FC CC1 CC0 OV OS"}));

TEST(CompareCensus, EighteenEntries) {
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallCompareOps"), 18u);
}

}  // namespace
}  // namespace vanrix::testing
