// The comparison unit: its census, then one table of INT, DINT and REAL
// rows (the edge list, every relation on less, equal and greater, a NaN on
// each side under all six relations, denormals, signed zeros and
// infinities). Every row checks all registers, all nine status bits and
// the advance.
#include <gtest/gtest.h>

#include <string>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

// OR and OV are cleared and BR kept by every comparison; /FC becomes 1.
const std::string kBefore = "OR OV BR";
// After a comparison that holds, /FC is set, RLO and STA are 1, BR is kept from kBefore, and OR
// and OV are gone. The trailing space lets a row append its condition code, as in kTrue + "CC0".
const std::string kTrue = "FC RLO STA BR ";
// After a comparison that fails, RLO and STA are 0; every other bit matches kTrue.
const std::string kFalse = "FC BR ";

// Raw IEEE single-precision patterns, loaded as accumulator bits because OpCompare reinterprets
// them with AsReal: a quiet NaN, 1.0, and the largest finite float and its negative.
constexpr uint32_t kNaN = 0x7FC00000, kOne = 0x3F800000, kMax = 0x7F7FFFFF, kMinusMax = 0xFF7FFFFF;
constexpr uint32_t kPlusInf = 0x7F800000, kMinusInf = 0xFF800000;

// Each OpRow gives a name, the code words, the operands and status bits before, and the same
// after.
class Comparisons : public OpTable {};
// Beyond the edge list, +0.0 and -0.0 compare equal, and a denormal still compares above zero. A
// NaN on either side clears RLO and STA and sets CC1, CC0, OV and OS under all six relations. The
// last row starts with RLO 1 to show that the NaN clears it.
TEST_P(Comparisons, Row) { CheckRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, Comparisons,
    ::testing::Values(
        // INT: the low words only. -2 against 3 under every relation.
        OpRow{"==I -2 3", {0x2180}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{"<>I -2 3", {0x2160}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{"<I -2 3", {0x2140}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{"<=I -2 3", {0x21C0}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kTrue + "CC0"},
        OpRow{">I -2 3", {0x2120}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{">=I -2 3", {0x21A0}, Operands(0x7FFFFFFE, 0x80000003), kBefore, Operands(0x7FFFFFFE, 0x80000003),
              kFalse + "CC0"},
        OpRow{"==I equal low words", {0x2180}, Operands(0x00010005, 0x00020005), kBefore,
              Operands(0x00010005, 0x00020005), kTrue},
        OpRow{"<=I equal", {0x21C0}, Operands(5, 5), kBefore, Operands(5, 5), kTrue},
        OpRow{">=I equal", {0x21A0}, Operands(5, 5), kBefore, Operands(5, 5), kTrue},
        OpRow{"<>I equal", {0x2160}, Operands(5, 5), kBefore, Operands(5, 5), kFalse},
        OpRow{">I 32767 -32768", {0x2120}, Operands(0x7FFF, 0x8000), kBefore, Operands(0x7FFF, 0x8000),
              kTrue + "CC1"},
        OpRow{"<I 16#0001FFFF 0", {0x2140}, Operands(0x0001FFFF, 0), kBefore, Operands(0x0001FFFF, 0),
              kTrue + "CC0"},
        // DINT: the whole accumulators.
        OpRow{"<D 16#0001FFFF 0", {0x3940}, Operands(0x0001FFFF, 0), kBefore, Operands(0x0001FFFF, 0),
              kFalse + "CC1"},
        OpRow{"<D 16#80000000 16#7FFFFFFF", {0x3940}, Operands(0x80000000, 0x7FFFFFFF), kBefore,
              Operands(0x80000000, 0x7FFFFFFF), kTrue + "CC0"},
        OpRow{"==D", {0x3980}, Operands(0x12345678, 0x12345678), kBefore, Operands(0x12345678, 0x12345678), kTrue},
        OpRow{"<>D", {0x3960}, Operands(0x12345678, 0x12345679), kBefore, Operands(0x12345678, 0x12345679),
              kTrue + "CC0"},
        OpRow{"<=D greater", {0x39C0}, Operands(1, 0xFFFFFFFF), kBefore, Operands(1, 0xFFFFFFFF), kFalse + "CC1"},
        OpRow{">D greater", {0x3920}, Operands(1, 0xFFFFFFFF), kBefore, Operands(1, 0xFFFFFFFF), kTrue + "CC1"},
        OpRow{">=D less", {0x39A0}, Operands(0xFFFFFFFF, 1), kBefore, Operands(0xFFFFFFFF, 1), kFalse + "CC0"},
        // A comparison after an overflow keeps OS and clears OV.
        OpRow{"==D keeps OS", {0x3980}, Operands(0, 0), "OS OV", Operands(0, 0), "FC RLO STA OS"},
        // REAL
        OpRow{"==R +0.0 -0.0", {0x3180}, Operands(0x80000000, 0x00000000), kBefore,
              Operands(0x80000000, 0x00000000), kTrue},
        OpRow{"<R -0.0 +0.0", {0x3140}, Operands(0x80000000, 0x00000000), kBefore,
              Operands(0x80000000, 0x00000000), kFalse},
        OpRow{">R denormal 0.0", {0x3120}, Operands(0x00000001, 0x00000000), kBefore,
              Operands(0x00000001, 0x00000000), kTrue + "CC1"},
        OpRow{"<R -denormal 0.0", {0x3140}, Operands(0x80000001, 0x00000000), kBefore,
              Operands(0x80000001, 0x00000000), kTrue + "CC0"},
        OpRow{">R +inf FLT_MAX", {0x3120}, Operands(kPlusInf, kMax), kBefore, Operands(kPlusInf, kMax),
              kTrue + "CC1"},
        OpRow{"<R -inf -FLT_MAX", {0x3140}, Operands(kMinusInf, kMinusMax), kBefore,
              Operands(kMinusInf, kMinusMax), kTrue + "CC0"},
        OpRow{"==R +inf +inf", {0x3180}, Operands(kPlusInf, kPlusInf), kBefore, Operands(kPlusInf, kPlusInf), kTrue},
        OpRow{">=R 1.0 2.0", {0x31A0}, Operands(kOne, 0x40000000), kBefore, Operands(kOne, 0x40000000),
              kFalse + "CC0"},
        OpRow{"<=R 1.0 1.0", {0x31C0}, Operands(kOne, kOne), kBefore, Operands(kOne, kOne), kTrue},
        OpRow{"<>R 1.0 -1.0", {0x3160}, Operands(kOne, 0xBF800000), kBefore, Operands(kOne, 0xBF800000),
              kTrue + "CC1"},
        // A NaN on either side: unordered under every relation, <>R included.
        OpRow{"==R NaN left", {0x3180}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<>R NaN left", {0x3160}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<R NaN left", {0x3140}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"<=R NaN left", {0x31C0}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{">R NaN left", {0x3120}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{">=R NaN left", {0x31A0}, Operands(kNaN, kOne), kBefore, Operands(kNaN, kOne), "FC BR CC1 CC0 OV OS"},
        OpRow{"==R NaN right", {0x3180}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<>R NaN right", {0x3160}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<R NaN right", {0x3140}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"<=R NaN right", {0x31C0}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{">R NaN right", {0x3120}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{">=R NaN right", {0x31A0}, Operands(kOne, 0xFFC00001), kBefore, Operands(kOne, 0xFFC00001),
              "FC BR CC1 CC0 OV OS"},
        OpRow{"==R NaN both, RLO 1 before", {0x3180}, Operands(kNaN, kNaN), "RLO STA", Operands(kNaN, kNaN),
              "FC CC1 CC0 OV OS"}));

// The production table must first build without error, or the test stops with the builder's
// message. InstallCompareOps must then account for eighteen entries: three types by six relations.
TEST(CompareCensus, EighteenEntries) {
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallCompareOps"), 18u);
}

}  // namespace
}  // namespace vanrix::testing
