// The arithmetic unit: its census and anchors, then one table for INT and
// DINT (the edge list, the trapping pairs, the stack pull, OS kept, the
// constants and +AR) and one for REAL (every status row, the infinities'
// condition codes, NEGR and ABS). Every row checks all registers, all nine
// status bits and the advance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

// Bits no arithmetic instruction touches, set in every row to show it.
const std::string K = "FC RLO STA OR BR ";

// REAL bit patterns.
constexpr uint32_t kOne = 0x3F800000, kMinusOne = 0xBF800000, kTwo = 0x40000000, kHalf = 0x3F000000;
// FLT_MAX and FLT_MIN as bit patterns: the largest finite value and the smallest normal one. The
// minus forms differ only in bit 31, which is the only bit NEGR and ABS change.
constexpr uint32_t kMax = 0x7F7FFFFF, kMinusMax = 0xFF7FFFFF, kMin = 0x00800000, kMinusMin = 0x80800000;
// The smallest subnormal values. The rows that use them expect OV and OS with neither condition
// code, which is how a subnormal result is classified.
constexpr uint32_t kDenormal = 0x00000001, kMinusDenormal = 0x80000001;
constexpr uint32_t kPlusInf = 0x7F800000, kMinusInf = 0xFF800000, kNaN = 0x7FC00000;
// Zero's two signs. Only bit 31 separates them, and the /R rows by zero show that the sign picks
// which infinity comes out.
constexpr uint32_t kZero = 0x00000000, kMinusZero = 0x80000000;

// Each OpRow reads as: name, code words, registers before, status bits before, registers after,
// status bits after, and an optional advance. Rows of two or three words give that count.
class IntegerArithmetic : public OpTable {};
TEST_P(IntegerArithmetic, Row) { CheckRow(GetParam()); }

// Operands(x, y) puts x in ACCU2 and y in ACCU1, so x is the left operand. For example, +I 32767 +
// 1 forms 32768 in 64 bits, which wraps to -32768 in 16 bits, so OV is set. The add class takes
// the wrapped sign, giving CC0. ACCU1-H 16#ABCD stays. By contrast, *I 256 * -256 is -65536, twice
// the lowest INT, so it gets neither code. *D 46341 * -46341 gets CC0 from the true sign even
// though the cut result 16#7FFFEDE7 is positive.
INSTANTIATE_TEST_SUITE_P(
    Rows, IntegerArithmetic,
    ::testing::Values(
        // +I: ACCU1-H stays; the add class takes the wrapped sign.
        OpRow{"+I 32767 + 1", {0x7900}, Operands(0x00007FFF, 0xABCD0001), K, Pulled(0xABCD8000), K + "CC0 OV OS"},
        OpRow{"+I -32768 + -32768", {0x7900}, Operands(0x12348000, 0x56788000), K, Pulled(0x56780000), K + "OV OS"},
        OpRow{"+I 5 + -7", {0x7900}, Operands(0x00000005, 0xFFFFFFF9), K, Pulled(0xFFFFFFFE), K + "CC0"},
        OpRow{"+I 1 + -1", {0x7900}, Operands(0x00000001, 0x0000FFFF), K + "CC1 CC0", Pulled(0x00000000), K},
        OpRow{"+I keeps OS and clears OV", {0x7900}, Operands(1, 1), K + "OV OS", Pulled(2), K + "CC1 OS"},
        OpRow{"+I -32768 + -1", {0x7900}, Operands(0x00008000, 0x5555FFFF), K, Pulled(0x55557FFF), K + "CC1 OV OS"},
        // -I
        OpRow{"-I -32768 - 1", {0x5900}, Operands(0x00008000, 0x00000001), K, Pulled(0x00007FFF), K + "CC1 OV OS"},
        OpRow{"-I 32767 - -1", {0x5900}, Operands(0x00007FFF, 0x0000FFFF), K, Pulled(0x00008000), K + "CC0 OV OS"},
        OpRow{"-I 3 - 5", {0x5900}, Operands(0xAAAA0003, 0xBBBB0005), K, Pulled(0xBBBBFFFE), K + "CC0"},
        OpRow{"-I -1 - -1", {0x5900}, Operands(0x0000FFFF, 0x1234FFFF), K + "CC0 OV", Pulled(0x12340000), K},
        // *I: the whole product in 32 bits; the multiply class takes the true sign.
        OpRow{"*I 300 * 300", {0x6004}, Operands(0x0000012C, 0x0000012C), K, Pulled(0x00015F90), K + "CC1 OV OS"},
        OpRow{"*I 256 * -256", {0x6004}, Operands(0x00000100, 0x0000FF00), K, Pulled(0xFFFF0000), K + "OV OS"},
        OpRow{"*I 200 * -200", {0x6004}, Operands(0x000000C8, 0x0000FF38), K, Pulled(0xFFFF63C0), K + "CC0 OV OS"},
        OpRow{"*I -3 * 4, high words ignored", {0x6004}, Operands(0x5678FFFD, 0x12340004), K, Pulled(0xFFFFFFF4),
              K + "CC0"},
        OpRow{"*I -181 * -181", {0x6004}, Operands(0x0000FF4B, 0x0000FF4B), K, Pulled(0x00007FF9), K + "CC1"},
        OpRow{"*I 0 * -5", {0x6004}, Operands(0, 0x0000FFFB), K + "CC1 CC0", Pulled(0), K},
        // /I: quotient in ACCU1-L, remainder in ACCU1-H.
        OpRow{"/I 7 / -2", {0x6000}, Operands(0x00000007, 0x0000FFFE), K, Pulled(0x0001FFFD), K + "CC0"},
        OpRow{"/I -7 / 2", {0x6000}, Operands(0x0000FFF9, 0x00000002), K, Pulled(0xFFFFFFFD), K + "CC0"},
        OpRow{"/I -32768 / -1", {0x6000}, Operands(0x00008000, 0x0000FFFF), K, Pulled(0x00008000), K + "CC1 OV OS"},
        OpRow{"/I by 0 with ACCU1-H not 0", {0x6000}, Operands(0x00000007, 0x12340000), K, Pulled(0x00000000),
              K + "CC1 CC0 OV OS"},
        OpRow{"/I 6 / 3", {0x6000}, Operands(0x99990006, 0x88880003), K, Pulled(0x00000002), K + "CC1"},
        OpRow{"/I 3 / 7: quotient 0, remainder 3", {0x6000}, Operands(3, 7), K + "CC0", Pulled(0x00030000), K},
        // +D, -D
        OpRow{"+D 16#80000000 twice", {0x600D}, Operands(0x80000000, 0x80000000), K, Pulled(0x00000000),
              K + "OV OS"},
        OpRow{"+D 16#7FFFFFFF + 1", {0x600D}, Operands(0x7FFFFFFF, 0x00000001), K, Pulled(0x80000000),
              K + "CC0 OV OS"},
        OpRow{"+D 16#80000000 + -1", {0x600D}, Operands(0x80000000, 0xFFFFFFFF), K, Pulled(0x7FFFFFFF),
              K + "CC1 OV OS"},
        OpRow{"+D 5 + 7", {0x600D}, Operands(5, 7), K, Pulled(12), K + "CC1"},
        OpRow{"+D -5 + 2", {0x600D}, Operands(0xFFFFFFFB, 2), K, Pulled(0xFFFFFFFD), K + "CC0"},
        OpRow{"-D 5 - -3", {0x6009}, Operands(5, 0xFFFFFFFD), K, Pulled(8), K + "CC1"},
        OpRow{"-D 16#80000000 - 1", {0x6009}, Operands(0x80000000, 0x00000001), K, Pulled(0x7FFFFFFF),
              K + "CC1 OV OS"},
        OpRow{"-D 0 - 16#80000000", {0x6009}, Operands(0x00000000, 0x80000000), K, Pulled(0x80000000),
              K + "CC0 OV OS"},
        OpRow{"-D 1 - 1", {0x6009}, Operands(1, 1), K + "CC1", Pulled(0), K},
        // *D
        OpRow{"*D 65536 * 65536", {0x600A}, Operands(0x00010000, 0x00010000), K, Pulled(0x00000000),
              K + "CC1 OV OS"},
        OpRow{"*D -65536 * 65536", {0x600A}, Operands(0xFFFF0000, 0x00010000), K, Pulled(0x00000000), K + "OV OS"},
        OpRow{"*D 16#80000000 * -1", {0x600A}, Operands(0x80000000, 0xFFFFFFFF), K, Pulled(0x80000000),
              K + "CC1 OV OS"},
        OpRow{"*D 16#80000000 squared", {0x600A}, Operands(0x80000000, 0x80000000), K, Pulled(0x00000000),
              K + "CC1 OV OS"},
        OpRow{"*D 46341 * -46341", {0x600A}, Operands(0x0000B505, 0xFFFF4AFB), K, Pulled(0x7FFFEDE7),
              K + "CC0 OV OS"},
        OpRow{"*D -3 * 5", {0x600A}, Operands(0xFFFFFFFD, 5), K, Pulled(0xFFFFFFF1), K + "CC0"},
        OpRow{"*D -46340 * -46340", {0x600A}, Operands(0xFFFF4AFC, 0xFFFF4AFC), K, Pulled(0x7FFEA810), K + "CC1"},
        OpRow{"*D 0 * 16#80000000", {0x600A}, Operands(0, 0x80000000), K + "CC0", Pulled(0), K},
        // /D: the remainder is dropped; the trapping pairs never reach a divide.
        OpRow{"/D 16#80000000 / -1", {0x600E}, Operands(0x80000000, 0xFFFFFFFF), K, Pulled(0x80000000),
              K + "CC1 OV OS"},
        OpRow{"/D 7 / -2", {0x600E}, Operands(7, 0xFFFFFFFE), K, Pulled(0xFFFFFFFD), K + "CC0"},
        OpRow{"/D -7 / 2", {0x600E}, Operands(0xFFFFFFF9, 2), K, Pulled(0xFFFFFFFD), K + "CC0"},
        OpRow{"/D -1 / 2 truncates to 0", {0x600E}, Operands(0xFFFFFFFF, 2), K + "CC1", Pulled(0), K},
        OpRow{"/D 7 / 2", {0x600E}, Operands(7, 2), K, Pulled(3), K + "CC1"},
        OpRow{"/D by 0", {0x600E}, Operands(0x12345678, 0), K, Pulled(0), K + "CC1 CC0 OV OS"},
        OpRow{"/D 16#80000000 / 0", {0x600E}, Operands(0x80000000, 0), K, Pulled(0), K + "CC1 CC0 OV OS"},
        // MOD: the remainder takes the dividend's sign and cannot overflow.
        OpRow{"MOD -7 by 2", {0x6001}, Operands(0xFFFFFFF9, 2), K, Pulled(0xFFFFFFFF), K + "CC0"},
        OpRow{"MOD 7 by -2", {0x6001}, Operands(7, 0xFFFFFFFE), K, Pulled(1), K + "CC1"},
        OpRow{"MOD 16#80000000 by -1", {0x6001}, Operands(0x80000000, 0xFFFFFFFF), K + "CC1 OV", Pulled(0), K},
        OpRow{"MOD 16#80000000 by -1 keeps OS", {0x6001}, Operands(0x80000000, 0xFFFFFFFF), K + "OS", Pulled(0),
              K + "OS"},
        OpRow{"MOD by 0", {0x6001}, Operands(0xFFFFFFF9, 0), K, Pulled(0), K + "CC1 CC0 OV OS"},
        OpRow{"MOD 16#80000000 by 0", {0x6001}, Operands(0x80000000, 0), K, Pulled(0), K + "CC1 CC0 OV OS"},
        // Constants: 16-bit wrap in ACCU1-L, no status, no stack pull.
        OpRow{"+ 16#FF at ACCU1-L 0", {0x50FF}, Accu1(0x12340000), K + "OV CC0", Accu1(0x1234FFFF), K + "OV CC0"},
        OpRow{"+ 1 at ACCU1-L 16#FFFF", {0x5001}, Accu1(0xABCDFFFF), K, Accu1(0xABCD0000), K},
        OpRow{"+ -128", {0x5080}, Accu1(0x00010005), K, Accu1(0x0001FF85), K},
        OpRow{"+ 16#8000", {0x5800, 0x8000}, Accu1(0x00018000), K, Accu1(0x00010000), K, 2},
        OpRow{"+ 16#00010000", {0x6005, 0x0001, 0x0000}, Accu1(0x0000FFFF), K, Accu1(0x0001FFFF), K, 3},
        OpRow{"+ 32-bit wraps", {0x6005, 0xFFFF, 0xFFFF}, Accu1(0x00000000), K, Accu1(0xFFFFFFFF), K, 3},
        // +AR1, +AR2: a signed offset in plain 32 bits, across the area bits.
        OpRow{"+AR1 P#-1.0", {0xFE02, 0xFFF8}, Accu1(7), K, {7, 0x22222222, kAccu3, kAccu4, 0x84000008, kAr2}, K, 2},
        OpRow{"+AR1 -8 across the area bits", {0xFE02, 0xFFF8}, {1, 2, 3, 4, 0x84000004, 0}, K,
              {1, 2, 3, 4, 0x83FFFFFC, 0}, K, 2},
        OpRow{"+AR1 -8 from 0", {0xFE02, 0xFFF8}, {1, 2, 3, 4, 0, 0}, K, {1, 2, 3, 4, 0xFFFFFFF8, 0}, K, 2},
        OpRow{"+AR1 ACCU1-L -1", {0xFE06}, {0x1234FFFF, 2, 3, 4, 0x84000010, 9}, K,
              {0x1234FFFF, 2, 3, 4, 0x8400000F, 9}, K},
        OpRow{"+AR2 ACCU1-L 16#7FFF", {0xFE0E}, {0xFFFF7FFF, 2, 3, 4, 9, 0x85000000}, K,
              {0xFFFF7FFF, 2, 3, 4, 9, 0x85007FFF}, K},
        OpRow{"+AR2 -16", {0xFE0A, 0xFFF0}, {1, 2, 3, 4, 9, 0x85000010}, K, {1, 2, 3, 4, 9, 0x85000000}, K, 2}));

// A separate table for REAL, since those rows take their status from the double-precision value
// rather than from an integer range.
class RealArithmetic : public OpTable {};
TEST_P(RealArithmetic, Row) { CheckRow(GetParam()); }

// FLT_MAX + 2^102 shows status being classified before rounding. The double sum lies above
// FLT_MAX, so the row expects CC1 OV OS. But the ulp at the top is 2^104, and 2^102 is below half
// of that, so rounding to single precision gives back FLT_MAX. FLT_MIN - FLT_MIN gives exact zero
// and clears the CC1 and OV it started with.
INSTANTIATE_TEST_SUITE_P(
    Rows, RealArithmetic,
    ::testing::Values(
        // The nine status rows, in the classifier's order.
        OpRow{"+R NaN + 1.0", {0x600F}, Operands(kNaN, kOne), K, Pulled(kNaN), K + "CC1 CC0 OV OS"},
        OpRow{"/R 0.0 / 0.0", {0x6003}, Operands(kZero, kZero), K, Pulled(0xFFC00000), K + "CC1 CC0 OV OS"},
        OpRow{"+R +inf + 1.0", {0x600F}, Operands(kPlusInf, kOne), K, Pulled(kPlusInf), K + "CC1 OV OS"},
        OpRow{"+R -inf + 1.0", {0x600F}, Operands(kMinusInf, kOne), K, Pulled(kMinusInf), K + "CC0 OV OS"},
        OpRow{"/R -1.0 / 0.0", {0x6003}, Operands(kMinusOne, kZero), K, Pulled(kMinusInf), K + "CC0 OV OS"},
        OpRow{"/R 1.0 / -0.0", {0x6003}, Operands(kOne, kMinusZero), K, Pulled(kMinusInf), K + "CC0 OV OS"},
        OpRow{"/R 1.0 / 0.0", {0x6003}, Operands(kOne, kZero), K, Pulled(kPlusInf), K + "CC1 OV OS"},
        OpRow{"-R FLT_MIN - FLT_MIN", {0x600B}, Operands(kMin, kMin), K + "CC1 OV", Pulled(kZero), K},
        OpRow{"+R -0.0 + -0.0", {0x600F}, Operands(kMinusZero, kMinusZero), K + "OS", Pulled(kMinusZero), K + "OS"},
        OpRow{"*R FLT_MIN * 0.5", {0x6007}, Operands(kMin, kHalf), K, Pulled(0x00400000), K + "OV OS"},
        OpRow{"*R 1.0E-30 * 1.0E-10", {0x6007}, Operands(0x0DA24260, 0x2EDBE6FF), K, Pulled(0x000116C2),
              K + "OV OS"},
        OpRow{"+R denormal + denormal", {0x600F}, Operands(kDenormal, kDenormal), K, Pulled(0x00000002),
              K + "OV OS"},
        OpRow{"+R -denormal + 0.0", {0x600F}, Operands(kMinusDenormal, kZero), K, Pulled(kMinusDenormal),
              K + "OV OS"},
        OpRow{"+R FLT_MAX + FLT_MAX", {0x600F}, Operands(kMax, kMax), K, Pulled(kPlusInf), K + "CC1 OV OS"},
        OpRow{"+R FLT_MAX + 2^102 rounds back", {0x600F}, Operands(kMax, 0x72800000), K, Pulled(kMax),
              K + "CC1 OV OS"},
        OpRow{"*R -FLT_MAX * 2.0", {0x6007}, Operands(kMinusMax, kTwo), K, Pulled(kMinusInf), K + "CC0 OV OS"},
        OpRow{"-R -FLT_MAX - FLT_MAX", {0x600B}, Operands(kMinusMax, kMax), K, Pulled(kMinusInf), K + "CC0 OV OS"},
        OpRow{"+R 1.0 + 2.0 keeps OS", {0x600F}, Operands(kOne, kTwo), K + "OV OS", Pulled(0x40400000),
              K + "CC1 OS"},
        OpRow{"-R 1.0 - 2.0", {0x600B}, Operands(kOne, kTwo), K, Pulled(kMinusOne), K + "CC0"},
        OpRow{"*R -FLT_MIN * 1.0 is normal", {0x6007}, Operands(kMinusMin, kOne), K, Pulled(kMinusMin), K + "CC0"},
        OpRow{"/R FLT_MAX / 0.5", {0x6003}, Operands(kMax, kHalf), K, Pulled(kPlusInf), K + "CC1 OV OS"},
        OpRow{"*R FLT_MAX * 1.0", {0x6007}, Operands(kMax, kOne), K, Pulled(kMax), K + "CC1"},
        // NEGR and ABS: the sign bit alone, no status, no pull.
        OpRow{"NEGR 0.0", {0x6006}, Accu1(kZero), K + "OV", Accu1(kMinusZero), K + "OV"},
        OpRow{"NEGR NaN", {0x6006}, Accu1(0x7FC00001), K, Accu1(0xFFC00001), K},
        OpRow{"ABS 0.0", {0x6002}, Accu1(kZero), K + "CC1", Accu1(kZero), K + "CC1"},
        OpRow{"ABS -0.0", {0x6002}, Accu1(kMinusZero), K, Accu1(kZero), K},
        OpRow{"ABS NaN", {0x6002}, Accu1(0xFFC00001), K, Accu1(0x7FC00001), K},
        OpRow{"ABS -inf", {0x6002}, Accu1(kMinusInf), K, Accu1(kPlusInf), K}));

// 277 is 21 single rows plus the 256 second bytes of the + 8-bit constant group, 22 table entries
// in all.
TEST(ArithmeticCensus, TwentyTwoHandlersOver277Entries) {
    // The table must build before entries can be counted. If it fails, the failure message is the
    // table's own error text.
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallArithmeticOps"), 277u);
    const DispatchTable& table = ProductionDispatchTable();
    // The counter is 32 bits so that the loop can end. An 8-bit counter would wrap from 16#FF to 0
    // and never reach the limit.
    for (uint32_t b1 = 0; b1 <= 0xFF; ++b1)
        EXPECT_NE(table.Get(DispatchIndex(0x50, static_cast<uint8_t>(b1))), &CpuContext::UndefinedInstruction);
    // Only 58 00 of the 58 group.
    EXPECT_EQ(table.Get(DispatchIndex(0x58, 0x01)), &CpuContext::UndefinedInstruction);
}

// Each anchor compares the encoder's bytes for a chain of calls with the listed opcodes. ADD8(-1)
// gives 50 FF, and ADD_AR1(-8) gives FE 02 with 16#FFF8 as a big-endian word. ADD_AR1() and
// ADD_AR2() without an offset encode the ACCU1 forms FE 06 and FE 0E.
TEST(ArithmeticEncoder, AnchorsEncodeAsListed) {
    struct Anchor {
        Mc7Encoder code;
        std::vector<uint8_t> bytes;
    };
    using Cmp = Mc7Encoder::Cmp;
    const Anchor anchors[] = {
        {Mc7Encoder().ADD_I(), {0x79, 0x00}},
        {Mc7Encoder().DIV_I(), {0x60, 0x00}},
        {Mc7Encoder().MOD(), {0x60, 0x01}},
        {Mc7Encoder().ADD8(-1), {0x50, 0xFF}},
        {Mc7Encoder().ADD32(0x00010000), {0x60, 0x05, 0x00, 0x01, 0x00, 0x00}},
        {Mc7Encoder().ADD_AR1(-8), {0xFE, 0x02, 0xFF, 0xF8}},
        {Mc7Encoder().CMP_I(Cmp::LT), {0x21, 0x40}},
        {Mc7Encoder().CMP_D(Cmp::LT), {0x39, 0x40}},
        {Mc7Encoder().CMP_D(Cmp::EQ), {0x39, 0x80}},
        {Mc7Encoder().CMP_R(Cmp::NE), {0x31, 0x60}},
        {Mc7Encoder().SUB_I().MUL_I().ADD_D().SUB_D().MUL_D().DIV_D(),
         {0x59, 0x00, 0x60, 0x04, 0x60, 0x0D, 0x60, 0x09, 0x60, 0x0A, 0x60, 0x0E}},
        {Mc7Encoder().ADD_R().SUB_R().MUL_R().DIV_R().NEGR().ABS(),
         {0x60, 0x0F, 0x60, 0x0B, 0x60, 0x07, 0x60, 0x03, 0x60, 0x06, 0x60, 0x02}},
        {Mc7Encoder().ADD16(-2).ADD_AR1().ADD_AR2().ADD_AR2(16),
         {0x58, 0x00, 0xFF, 0xFE, 0xFE, 0x06, 0xFE, 0x0E, 0xFE, 0x0A, 0x00, 0x10}},
    };
    // The whole byte vector must match, so an extra or missing byte fails the anchor as well.
    for (const Anchor& a : anchors) EXPECT_EQ(a.code.Code(), a.bytes);
}

// The anchors run as one block: each result is the next instruction's
// operand where that reads naturally.
TEST(ArithmeticEncoder, AnchorsExecuteAsTheirRowsSay) {
    // The same anchors run in order. Each Step executes one instruction, so the registers can be
    // checked between them. The results show that AR1 and AR2 start at 0.
    FlowRig r;
    using Cmp = Mc7Encoder::Cmp;
    // BE closes the block. It is never stepped here: the test stops after the third compare.
    r.Enter(Mc7Encoder()
                .ADD_I()
                .DIV_I()
                .MOD()
                .ADD8(-1)
                .ADD32(0x00010000)
                .ADD_AR1(-8)
                .CMP_I(Cmp::LT)
                .CMP_D(Cmp::LT)
                .CMP_R(Cmp::NE)
                .BE());
    r.cpu.accu1 = 3;
    r.cpu.accu2 = 4;
    r.cpu.accu3 = 14;
    r.cpu.accu4 = 100;
    // 4 + 3 = 7 goes to ACCU1. The pull then moves 14 into ACCU2 and 100 into ACCU3, and ACCU4
    // keeps 100.
    r.Step();  // +I: 7
    EXPECT_EQ(RegistersOf(r.cpu), (Registers{7, 14, 100, 100, 0, 0}));
    // /I reads ACCU2 = 14 and ACCU1 = 7. The quotient 2 goes to ACCU1-L and the remainder 0 to
    // ACCU1-H, and the pull leaves 100 in ACCU2 to ACCU4.
    r.Step();  // /I 14 / 7: 2 remainder 0
    EXPECT_EQ(RegistersOf(r.cpu), (Registers{2, 100, 100, 100, 0, 0}));
    // MOD reads 100 from ACCU2 and 2 from ACCU1, so the result is 0. The pull keeps 100
    // throughout.
    r.Step();  // MOD 100 by 2: 0
    EXPECT_EQ(RegistersOf(r.cpu), (Registers{0, 100, 100, 100, 0, 0}));
    // The byte 16#FF is sign-extended to -1 and added to ACCU1-L = 0, giving 16#FFFF with ACCU1-H
    // unchanged. There is no pull, so ACCU2 keeps 100.
    r.Step();  // + -1 at ACCU1-L 0
    EXPECT_EQ(r.cpu.accu1, 0x0000FFFFu);
    // 16#0000FFFF + 16#00010000 = 16#0001FFFF, a 32-bit add with no cut to the low word.
    r.Step();  // + 16#00010000
    EXPECT_EQ(r.cpu.accu1, 0x0001FFFFu);
    // No earlier instruction sets AR1, so the test sets it here. Adding the offset -8 gives
    // 16#84000008.
    r.cpu.ar1 = 0x84000010;
    r.Step();
    EXPECT_EQ(r.cpu.ar1, 0x84000008u);
    // The advance is counted in 16-bit words: four one-word instructions, the three-word ADD32 and
    // the two-word ADD_AR1, giving 4 + 3 + 2 = 9.
    EXPECT_EQ(r.cpu.ip, 9u);
    // The constant additions do not pull the stack, so ACCU2 still holds 100. ACCU1-L is 16#FFFF,
    // which is -1 as an INT.
    r.Step();  // <I 100 < -1: no
    EXPECT_EQ(r.cpu.status[kRlo], 0);
    // ACCU2 is set here so that the DINT compare sees the left side one below ACCU1's 16#0001FFFF.
    r.cpu.accu2 = 0x0001FFFE;
    r.Step();  // <D 16#0001FFFE < 16#0001FFFF
    EXPECT_EQ(r.cpu.status[kRlo], 1);
    // A quiet NaN in ACCU1. The expected bits leave RLO out, so an unordered <>R is false. Both
    // condition codes and OV and OS are set.
    r.cpu.accu1 = 0x7FC00000;
    r.Step();  // <>R with a NaN
    EXPECT_EQ(r.cpu.status, Bits("FC CC1 CC0 OV OS"));
    // The three one-word compares add 3 to the earlier 9, giving 12.
    EXPECT_EQ(r.cpu.ip, 12u);
}

}  // namespace
}  // namespace vanrix::testing
