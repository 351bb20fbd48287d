// The conversion unit: its census and anchors, one table of every code
// (the edge list as amended: ties to even, the RND range, DTR rounding,
// -2^31 in DTB and NEGD, the ignored BCD sign bits), and the invalid BCD
// digit of BTI and BTD in its three outcomes: masked, OB 121, STOP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

// Bits no conversion touches.
const std::string K = "FC RLO STA OR BR ";

// Each row presets the bits in K and expects them back, so any change to FC, RLO, STA, OR or BR
// fails the row. The bits added after K are the ones the conversion reads or writes.
class Conversions : public OpTable {};
// RND 0.5, 1.5 and 2.5 give 0, 2 and 2. NearestEven truncates, finds a fraction of exactly 0.5 and
// keeps the even neighbour, and -2.5 likewise gives -2.
TEST_P(Conversions, Row) { CheckRow(GetParam()); }

// BTI 16#8123 reads the digits 123 with the sign in bit 15, giving -123 (16#FF85) under the kept
// high word 16#ABCD. ITB -999 (16#FC19) becomes 999 in BCD with 1111 above it, 16#F999. ITB -32768
// and DTB -2^31 are refused with OV and OS, leaving ACCU1 and the condition codes unchanged. DTR
// 16777217 lies halfway between two floats and goes to the even one, 2^24. RND -2147483648.0 is
// refused even though it fits a DINT, because its magnitude exceeds 2147483647.0. NEGI -32768
// yields 32768, which is out of range as an addition, so 16#8000 stays with CC0, OV and OS.
INSTANTIATE_TEST_SUITE_P(
    Rows, Conversions,
    ::testing::Values(
        // BTI: three digits, the sign in bit 15 alone; ACCU1-H stays.
        OpRow{"BTI 16#8123", {0x680C}, Accu1(0xABCD8123), K, Accu1(0xABCDFF85), K},
        OpRow{"BTI 16#F123", {0x680C}, Accu1(0x0000F123), K, Accu1(0x0000FF85), K},
        OpRow{"BTI 16#7123 ignores bits 12-14", {0x680C}, Accu1(0x00007123), K, Accu1(0x0000007B), K},
        OpRow{"BTI 16#0999", {0x680C}, Accu1(0x12340999), K + "OV CC1", Accu1(0x123403E7), K + "OV CC1"},
        // BTD: seven digits, the sign in bit 31 alone.
        OpRow{"BTD 16#F1234567", {0x680E}, Accu1(0xF1234567), K, Accu1(0xFFED2979), K},
        OpRow{"BTD 16#09999999", {0x680E}, Accu1(0x09999999), K, Accu1(0x0098967F), K},
        OpRow{"BTD 16#70000001", {0x680E}, Accu1(0x70000001), K, Accu1(0x00000001), K},
        // ITB: refused above 999 with ACCU1 unchanged; a success clears OV only.
        OpRow{"ITB -999", {0x6808}, Accu1(0xABCDFC19), K, Accu1(0xABCDF999), K},
        OpRow{"ITB 999", {0x6808}, Accu1(0x000003E7), K + "OV OS", Accu1(0x00000999), K + "OS"},
        OpRow{"ITB 0", {0x6808}, Accu1(0xFFFF0000), K + "OV", Accu1(0xFFFF0000), K},
        OpRow{"ITB 1000", {0x6808}, Accu1(0x000003E8), K + "CC1", Accu1(0x000003E8), K + "CC1 OV OS"},
        OpRow{"ITB -32768", {0x6808}, Accu1(0x00008000), K, Accu1(0x00008000), K + "OV OS"},
        // DTB
        OpRow{"DTB 9999999", {0x680A}, Accu1(0x0098967F), K, Accu1(0x09999999), K},
        OpRow{"DTB -1", {0x680A}, Accu1(0xFFFFFFFF), K + "OV", Accu1(0xF0000001), K},
        OpRow{"DTB 10000000", {0x680A}, Accu1(0x00989680), K, Accu1(0x00989680), K + "OV OS"},
        OpRow{"DTB -2147483648", {0x680A}, Accu1(0x80000000), K, Accu1(0x80000000), K + "OV OS"},
        // ITD, DTR
        OpRow{"ITD -2", {0x681E}, Accu1(0x1234FFFE), K, Accu1(0xFFFFFFFE), K},
        OpRow{"ITD 32767", {0x681E}, Accu1(0xFFFF7FFF), K, Accu1(0x00007FFF), K},
        OpRow{"DTR 16777217", {0x6806}, Accu1(16777217), K, Accu1(0x4B800000), K},
        OpRow{"DTR 16777219", {0x6806}, Accu1(16777219), K, Accu1(0x4B800002), K},
        OpRow{"DTR -1", {0x6806}, Accu1(0xFFFFFFFF), K, Accu1(0xBF800000), K},
        OpRow{"DTR 16#7FFFFFFF", {0x6806}, Accu1(0x7FFFFFFF), K, Accu1(0x4F000000), K},
        // RND: ties to even.
        OpRow{"RND 0.5", {0x6802}, Accu1(0x3F000000), K + "OV", Accu1(0), K},
        OpRow{"RND 1.5", {0x6802}, Accu1(0x3FC00000), K, Accu1(2), K},
        OpRow{"RND 2.5", {0x6802}, Accu1(0x40200000), K, Accu1(2), K},
        OpRow{"RND -2.5", {0x6802}, Accu1(0xC0200000), K, Accu1(0xFFFFFFFE), K},
        OpRow{"RND 100.5", {0x6802}, Accu1(0x42C90000), K, Accu1(100), K},
        OpRow{"RND -100.5", {0x6802}, Accu1(0xC2C90000), K, Accu1(0xFFFFFF9C), K},
        OpRow{"RND -0.5", {0x6802}, Accu1(0xBF000000), K, Accu1(0), K},
        OpRow{"RND -1.5", {0x6802}, Accu1(0xBFC00000), K, Accu1(0xFFFFFFFE), K},
        OpRow{"RND 2.4999", {0x6802}, Accu1(0x401FFE5D), K, Accu1(2), K},
        OpRow{"RND -2.4", {0x6802}, Accu1(0xC019999A), K, Accu1(0xFFFFFFFE), K},
        OpRow{"RND 2.6", {0x6802}, Accu1(0x40266666), K, Accu1(3), K},
        OpRow{"RND 16#5C 2.5", {0x685C}, Accu1(0x40200000), K, Accu1(2), K},
        OpRow{"RND 16#5C -100.5", {0x685C}, Accu1(0xC2C90000), K, Accu1(0xFFFFFF9C), K},
        // The range: NaN and magnitudes above 2147483647.0 refused.
        OpRow{"RND 2147483520.0", {0x6802}, Accu1(0x4EFFFFFF), K, Accu1(0x7FFFFF80), K},
        OpRow{"RND -2147483520.0", {0x6802}, Accu1(0xCEFFFFFF), K, Accu1(0x80000080), K},
        OpRow{"RND -2147483648.0", {0x6802}, Accu1(0xCF000000), K, Accu1(0xCF000000), K + "OV OS"},
        OpRow{"RND 3.0e9", {0x6802}, Accu1(0x4F32D05E), K, Accu1(0x4F32D05E), K + "OV OS"},
        OpRow{"RND NaN", {0x6802}, Accu1(0x7FC00000), K + "CC0", Accu1(0x7FC00000), K + "CC0 OV OS"},
        OpRow{"RND +inf", {0x6802}, Accu1(0x7F800000), K, Accu1(0x7F800000), K + "OV OS"},
        OpRow{"RND 1.0 after a refusal clears OV, not OS", {0x6802}, Accu1(0x3F800000), K + "OV OS", Accu1(1),
              K + "OS"},
        // RND+, RND-, TRUNC
        OpRow{"RND+ -2.5", {0x685E}, Accu1(0xC0200000), K, Accu1(0xFFFFFFFE), K},
        OpRow{"RND+ 2.1", {0x685E}, Accu1(0x40066666), K, Accu1(3), K},
        OpRow{"RND+ 2147483520.0", {0x685E}, Accu1(0x4EFFFFFF), K, Accu1(0x7FFFFF80), K},
        OpRow{"RND+ -2147483648.0", {0x685E}, Accu1(0xCF000000), K, Accu1(0xCF000000), K + "OV OS"},
        OpRow{"RND- -2.5", {0x685D}, Accu1(0xC0200000), K, Accu1(0xFFFFFFFD), K},
        OpRow{"RND- 2.9", {0x685D}, Accu1(0x4039999A), K, Accu1(2), K},
        OpRow{"RND- NaN", {0x685D}, Accu1(0xFFC00000), K, Accu1(0xFFC00000), K + "OV OS"},
        OpRow{"TRUNC -2.7", {0x685F}, Accu1(0xC02CCCCD), K, Accu1(0xFFFFFFFE), K},
        OpRow{"TRUNC 2.7", {0x685F}, Accu1(0x402CCCCD), K, Accu1(2), K},
        OpRow{"TRUNC -0.0", {0x685F}, Accu1(0x80000000), K, Accu1(0), K},
        OpRow{"TRUNC 3.0e9", {0x685F}, Accu1(0x4F32D05E), K, Accu1(0x4F32D05E), K + "OV OS"},
        // Complements
        OpRow{"INVI", {0x0100}, Accu1(0x12340000), K, Accu1(0x1234FFFF), K},
        OpRow{"INVD", {0x680D}, Accu1(0x12340F0F), K, Accu1(0xEDCBF0F0), K},
        OpRow{"NEGI 5", {0x0900}, Accu1(0xABCD0005), K, Accu1(0xABCDFFFB), K + "CC0"},
        OpRow{"NEGI -5", {0x0900}, Accu1(0x0000FFFB), K, Accu1(0x00000005), K + "CC1"},
        OpRow{"NEGI 0", {0x0900}, Accu1(0x11110000), K + "OV CC1", Accu1(0x11110000), K},
        OpRow{"NEGI -32768", {0x0900}, Accu1(0x22228000), K, Accu1(0x22228000), K + "CC0 OV OS"},
        OpRow{"NEGD 1", {0x6807}, Accu1(1), K, Accu1(0xFFFFFFFF), K + "CC0"},
        OpRow{"NEGD -2147483647", {0x6807}, Accu1(0x80000001), K, Accu1(0x7FFFFFFF), K + "CC1"},
        OpRow{"NEGD 0 keeps OS", {0x6807}, Accu1(0), K + "OS OV", Accu1(0), K + "OS"},
        OpRow{"NEGD -2147483648", {0x6807}, Accu1(0x80000000), K, Accu1(0x80000000), K + "CC0 OV OS"}));

// The fifteen counts codes, not handlers: 16#02 and 16#5C both install the nearest-even RND.
TEST(ConversionCensus, FifteenCodes) {
    ASSERT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
    EXPECT_EQ(InstallerEntries("InstallConversionOps"), 15u);
}

// Each anchor checks that the encoder emits exactly the listed bytes. Chained calls append in call
// order, so the last two anchors cover ten codes.
TEST(ConversionEncoder, AnchorsEncodeAsListed) {
    struct Anchor {
        Mc7Encoder code;
        std::vector<uint8_t> bytes;
    };
    const Anchor anchors[] = {
        {Mc7Encoder().BTI(), {0x68, 0x0C}},
        {Mc7Encoder().RND(), {0x68, 0x02}},
        {Mc7Encoder().RND_5C(), {0x68, 0x5C}},
        {Mc7Encoder().INVI(), {0x01, 0x00}},
        {Mc7Encoder().NEGI(), {0x09, 0x00}},
        {Mc7Encoder().BTD().ITB().DTB().ITD().DTR(), {0x68, 0x0E, 0x68, 0x08, 0x68, 0x0A, 0x68, 0x1E, 0x68, 0x06}},
        {Mc7Encoder().RND_PLUS().RND_MINUS().TRUNC().INVD().NEGD(),
         {0x68, 0x5E, 0x68, 0x5D, 0x68, 0x5F, 0x68, 0x0D, 0x68, 0x07}},
    };
    for (const Anchor& a : anchors) EXPECT_EQ(a.code.Code(), a.bytes);
}

// --- Invalid BCD digits ------------------------------------------------------------

struct DigitCase {
    const char* name;
    std::vector<uint16_t> code;  // the conversion, one word
    uint32_t accu1;
};

// Each preset holds a nibble above 9 where the conversion reads a digit. In 16#F00F the F in bits
// 12-15 is masked off as sign and ignored bits, so the fault is the low F. In 16#F0A00000 the top
// F is likewise ignored, and the A is the bad digit.
const DigitCase kDigitCases[] = {
    {"BTI 16#0A00", {0x680C}, 0x12340A00},
    {"BTI 16#F00F, the sign nibble masked", {0x680C}, 0x0000F00F},
    {"BTD 16#0000000A", {0x680E}, 0x0000000A},
    {"BTD 16#F0A00000", {0x680E}, 0xF0A00000},
};

// OB 1: the conversion at word 0, then T MD 100, BE; ACCU1 preset.
void DigitProgram(LoadTransferRig& r, const DigitCase& c) {
    // T MD 100 copies ACCU1 into M bytes 100 to 103. A test can then tell whether the conversion
    // left ACCU1 as preset and whether the store after it ran.
    Mc7Encoder ob1;
    ob1.words(c.code).T(mc7::MD(100)).BE();
    r.Code(BLOCK_OB, 1, ob1);
}

// With mask bit 16#02 set, the error is only recorded in progErrorRegister. There is no diagnostic
// entry and no stop, and the block runs on and stores ACCU1 unchanged.
TEST(BcdDigitError, MaskedSetsOnlyTheRegisterBit) {
    for (const DigitCase& c : kDigitCases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        DigitProgram(r, c);
        ASSERT_EQ(r.Run({.accu1 = c.accu1, .accu2 = 0x22222222, .progErrorMask = 0x02}), 0);
        EXPECT_EQ(r.cpu.progErrorRegister, 0x02u);
        // load_be32 reads MD 100 big-endian; matching the preset shows that the failed conversion
        // left ACCU1 alone.
        EXPECT_EQ(load_be32(r.Bits().data() + 100), c.accu1);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());
    }
}

// Every mask bit except 16#02 is set, yet the CPU still stops with the register clear: only the
// bit for this error masks it.
TEST(BcdDigitError, OtherMaskBitsDoNotHideIt) {
    LoadTransferRig r;
    DigitProgram(r, kDigitCases[0]);
    r.Run({.accu1 = kDigitCases[0].accu1, .progErrorMask = 0xFFFFFFFD});
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
}

// OB 121 counts its runs in MB 104, then loads 7 and executes SET, which changes ACCU1 and the
// status bits. MD 100 still equals the preset and ACCU2 is intact, so the interrupted block
// resumes with its own registers.
TEST(BcdDigitError, Ob121RunsOnceAndTheBlockGoesOnWithItsRegisters) {
    for (const DigitCase& c : kDigitCases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        DigitProgram(r, c);
        // OB 121 clobbers ACCU1 and the status; the restored ones carry on.
        r.Code(BLOCK_OB, 121, Mc7Encoder().L(mc7::MB(104)).INC(1).T(mc7::MB(104)).L8(7).SET().BE());
        ASSERT_EQ(r.Run({.accu1 = c.accu1, .accu2 = 0x22222222}), 0);
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.Bits()[104], 1);  // once
        EXPECT_EQ(load_be32(r.Bits().data() + 100), c.accu1);
        EXPECT_EQ(r.cpu.accu2, 0x22222222u);
        EXPECT_EQ(r.Record(), (Recorded{0, 0x74, 0x4562}));
        EXPECT_EQ(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(0), ErrorEntry(0x2521, 0x74, 0, 1, 0));
    }
}

// Output byte 0 is preset to 16#FF and must read 0 after the stop.
TEST(BcdDigitError, WithoutOb121TheCpuStops) {
    for (const DigitCase& c : kDigitCases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        DigitProgram(r, c);
        r.Outputs()[0] = 0xFF;
        r.Run({.accu1 = c.accu1});
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.Outputs()[0], 0);
        // The stop takes effect after the instruction: the store never ran.
        EXPECT_EQ(load_be32(r.Bits().data() + 100), 0u);
        ExpectStoppedOn(r, 0x2521, {0, 0x74, 0}, 0x4562, 0);
    }
}

}  // namespace
}  // namespace vanrix::testing
