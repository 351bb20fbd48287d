/*
 * Tests the value conversions: BCD bytes, words and double words against binary, time-base
 * factors, the S5 floating-point format against REAL, and the 8-byte BCD DATE_AND_TIME against a
 * day count and milliseconds of the day. Bad input never throws; it gives a fixed result instead:
 * -1 for a BCD digit above 9, 0 for an unknown time base, the most negative S5 value for NaN, and
 * false with zeroed output for an invalid date.
 */
#include "runtime/image/conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vanrix {
namespace {

TEST(Bcd, Literals) {
    EXPECT_EQ(BcdWordToBin(0x1234), 1234);
    // 0x12A4 has the digit A in its tens position, so the whole word is rejected rather than
    // decoded in part.
    EXPECT_EQ(BcdWordToBin(0x12A4), -1);
    EXPECT_EQ(BinToBcdWord(9999), 0x9999);
    EXPECT_EQ(BinToBcdByte(59), 0x59);
    EXPECT_EQ(BcdByteToBin(0x99), 99);
    EXPECT_EQ(BcdDwordToBin(0x99999999), 99999999);
    EXPECT_EQ(BcdDwordToBin(0x12345678), 12345678);
    EXPECT_EQ(BinToBcdDword(99999999), 0x99999999u);
    EXPECT_EQ(BinToBcdDword(12345678), 0x12345678u);
    EXPECT_EQ(BinToBcdDword(0), 0u);
}

// Encoding does not reject an argument too large for its width; it keeps only the bits of the
// target width, as both cases show.
TEST(Bcd, OnlyTheLowBitsOfTheArgumentCount) {
    EXPECT_EQ(BinToBcdByte(0x159), 0x89);        // low byte 0x59 = 89
    EXPECT_EQ(BinToBcdWord(0x1270F), 0x9999);    // low word 0x270F = 9999
}

TEST(Bcd, EveryByteDecodesOrIsRejected) {
    int valid = 0;
    // All 256 byte values: a byte is valid exactly when both nibbles are decimal digits, which
    // gives 10 × 10 = 100 valid codes, each of which must encode back to itself.
    for (int byte = 0; byte <= 0xFF; ++byte) {
        const int high = byte >> 4;
        const int low = byte & 0xF;
        const int32_t value = BcdByteToBin(static_cast<uint8_t>(byte));
        if (high > 9 || low > 9) {
            EXPECT_EQ(value, -1) << std::hex << byte;
        } else {
            ++valid;
            EXPECT_EQ(BinToBcdByte(static_cast<uint32_t>(value)), byte) << std::hex << byte;
        }
    }
    EXPECT_EQ(valid, 100);
}

TEST(Bcd, ByteAndWordRoundTripExhaustively) {
    for (uint32_t v = 0; v <= 99; ++v) ASSERT_EQ(BcdByteToBin(BinToBcdByte(v)), static_cast<int32_t>(v));
    for (uint32_t v = 0; v <= 9999; ++v) ASSERT_EQ(BcdWordToBin(BinToBcdWord(v)), static_cast<int32_t>(v));
}

TEST(Bcd, DwordRoundTripOverItsRange) {
    // 10^8 values are too many for a sanitizer build; a prime stride visits
    // every digit in every position, and the ends are added.
    for (uint32_t v = 0; v <= 99999999; v += 9973) {
        ASSERT_EQ(BcdDwordToBin(BinToBcdDword(v)), static_cast<int32_t>(v));
    }
    // The stride 9973 lands neither on 99999999 nor on 10000000, the first eight-digit value, so
    // both ends are checked on their own.
    EXPECT_EQ(BcdDwordToBin(BinToBcdDword(99999999)), 99999999);
    EXPECT_EQ(BcdDwordToBin(BinToBcdDword(10000000)), 10000000);
}

TEST(Bcd, AnInvalidDigitInAnyPositionGivesMinusOne) {
    // Each bad digit A to F goes into each nibble of a known-good pattern, four positions for a
    // word and eight for a double word; for digit B at pos 1 the word 0x1234 becomes 0x12B4.
    for (uint32_t digit = 0xA; digit <= 0xF; ++digit) {
        for (int pos = 0; pos < 4; ++pos) {
            const uint16_t word = static_cast<uint16_t>((0x1234 & ~(0xF << (4 * pos))) | digit << (4 * pos));
            EXPECT_EQ(BcdWordToBin(word), -1) << std::hex << word;
        }
        for (int pos = 0; pos < 8; ++pos) {
            const uint32_t dword = (0x12345678u & ~(0xFu << (4 * pos))) | digit << (4 * pos);
            EXPECT_EQ(BcdDwordToBin(dword), -1) << std::hex << dword;
        }
    }
}

TEST(TimeBase, Factors) {
    // Indices 0 to 4 give the powers of ten 1 to 10000; 5, 6 and even the largest uint32_t give 0.
    const int32_t expected[] = {1, 10, 100, 1000, 10000, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(TimeBaseFactor(i), expected[i]) << i;
    EXPECT_EQ(TimeBaseFactor(0xFFFFFFFFu), 0);
}

struct S5Case {
    uint32_t s5;
    double value;
};

TEST(S5Float, ToDouble) {
    // The cases fit value = (fraction / 2^23 − sign) × 2^exponent, with the exponent the top byte
    // read as signed, the sign in bit 23 and the fraction in bits 0 to 22. 0x07640000 has exponent
    // 7 and fraction 0x640000 / 2^23 = 100/128, so 100/128 × 2^7 = 100. 0xFF800000 has exponent
    // −1, sign 1 and fraction 0, so −1 × 2^−1 = −0.5.
    const S5Case cases[] = {
        {0x01400000, 1.0},
        {0x00800000, -1.0},  // a zero fraction under sign 1 is -1.0 exactly
        {0x01800000, -2.0},
        {0xFF800000, -0.5},
        {0x00C00000, -0.5},  // the same value written with exponent 0
        {0x00600000, 0.75},
        {0x00A00000, -0.75},
        {0x07640000, 100.0},
        {0x00000000, 0.0},
        {0x05000000, 0.0},  // no fraction, sign 0: zero whatever the exponent
        {0x7F7FFFFF, 0x0.fffffep+127},
        {0x7F800000, -0x1p+127},
        {0x80400000, 0x1p-129},
        {0x80BFFFFF, -0x1.000004p-129},
    };
    for (const auto& c : cases) EXPECT_EQ(S5FloatToDouble(c.s5), c.value) << std::hex << c.s5;
}

struct RealCase {
    float value;
    uint32_t s5;
};

TEST(S5Float, FromReal) {
    const float inf = std::numeric_limits<float>::infinity();
    // The fraction keeps 23 bits: 1 + 3·2^−23 is 1.5 last-place units above 1.0 and gives
    // 0x400001, so a half is dropped, not rounded to even. Magnitudes above the S5 range saturate
    // at 0x7F7FFFFF or 0x7F800000, and both zeros give 0.
    const RealCase cases[] = {
        {1.0f, 0x01400000},
        {-1.0f, 0x00800000},
        {-2.0f, 0x01800000},
        {-0.5f, 0xFF800000},
        {0.75f, 0x00600000},
        {-0.75f, 0x00A00000},
        {100.0f, 0x07640000},
        {-3.0f, 0x02A00000},
        {0.0f, 0},
        {-0.0f, 0},
        // A 24th significant bit does not fit: .5 rounds down.
        {0x1.000002p+0f, 0x01400000},
        {0x1.000006p+0f, 0x01400001},
        // saturation at the top of the S5 range
        {inf, 0x7F7FFFFF},
        {std::numeric_limits<float>::max(), 0x7F7FFFFF},
        {0x1p+127f, 0x7F7FFFFF},
        {0x1.fffffp+126f, 0x7F7FFFFF},  // the threshold itself
        {0x1.ffffeep+126f, 0x7F7FFFFB},  // just below it: converted
        {0x1p+126f, 0x7F400000},
        {-inf, 0x7F800000},
        {-std::numeric_limits<float>::max(), 0x7F800000},
        {-0x1p+127f, 0x7F800000},
        {-0x1p+126f, 0x7E800000},
        // the bottom of the range, subnormal REALs included
        {std::numeric_limits<float>::denorm_min(), 0x80400000},
        {0x1.ffffep-130f, 0x80400000},  // the threshold itself
        {0x1p-129f, 0x80400000},
        {0x1.00001p-129f, 0x80400004},
        {0x1p-128f, 0x81400000},
        {-std::numeric_limits<float>::denorm_min(), 0x80BFFFFF},
        {-0x1.ffffep-130f, 0x80BFFFFF},
        {-0x1p-129f, 0x80C00000},  // below the threshold: -0.5 * 2^-128
        {-0x1p-128f, 0x81C00000},  // exponent -127 cannot go lower
        {-0x1p-127f, 0x81800000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RealToS5Float(c.value), c.s5) << std::hexfloat << c.value;
    }
}

TEST(S5Float, NaNGivesTheNegativeLimit) {
    EXPECT_EQ(RealToS5Float(std::numeric_limits<float>::quiet_NaN()), 0x7F800000u);
    EXPECT_EQ(RealToS5Float(-std::numeric_limits<float>::quiet_NaN()), 0x7F800000u);
    EXPECT_EQ(RealToS5Float(std::numeric_limits<float>::signaling_NaN()), 0x7F800000u);
}

TEST(S5Float, ValuesOf23BitsRoundTripExactly) {
    const float values[] = {1.0f,      -1.0f,      -2.0f,     -0.5f,      0.5f,        3.0f,
                            -3.0f,     1234.5f,    -1234.5f,  -0x1p-120f, 0x1.7ffffcp+100f,
                            0x1p-127f, -0x1p-127f, 0x1.5p-127f, -0x1.5p-127f};
    for (const float v : values) {
        EXPECT_EQ(S5FloatToDouble(RealToS5Float(v)), static_cast<double>(v)) << std::hexfloat << v;
    }
}

struct DateCase {
    std::array<uint8_t, 8> bytes;
    uint16_t days;
    uint32_t milliseconds;
};

TEST(DateAndTime, Decodes) {
    // Days count from 1984-01-01 and milliseconds from midnight. 2000-01-01 12:00 is 16 years with
    // four leap years, 16 × 365 + 4 = 5844 days, plus 12 × 3600000 = 43200000 ms. The year bytes
    // 0x85, 0x88 and 0x99 read as 19xx, so 1985-01-01 is day 366, after leap year 1984.
    const DateCase cases[] = {
        {{0x85, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 366, 0},
        {{0x00, 0x01, 0x01, 0x12, 0x00, 0x00, 0x00, 0x00}, 5844, 43200000},
        {{0x84, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 36525, 0},  // 0x84 is 2084
        {{0x88, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00}, 1520, 0},
        {{0x00, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00}, 5903, 0},
        {{0x84, 0x12, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00}, 36890, 0},
        {{0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x99, 0x97}, 5843, 86399999},
        {{0x26, 0x07, 0x15, 0x08, 0x30, 0x05, 0x12, 0x3F}, 15536, 30605123},  // weekday nibble ignored
    };
    // In the last case, bytes 0x12 and 0x3F give 123 ms from the hundreds, tens and units digits,
    // and 8 h 30 min 5 s add 30605000; the weekday nibble F is not checked.
    for (const auto& c : cases) {
        MillisAndDays out{};
        EXPECT_TRUE(DecodeDateAndTime(c.bytes, out)) << std::hex << int(c.bytes[0]) << int(c.bytes[1]);
        EXPECT_EQ(out.days, c.days) << std::hex << int(c.bytes[0]) << "-" << int(c.bytes[1]) << "-" << int(c.bytes[2]);
        EXPECT_EQ(out.milliseconds, c.milliseconds);
    }
}

TEST(DateAndTime, InvalidInputGivesFalseAndZero) {
    // Each case breaks one field, either by range or by a non-decimal nibble, and the calendar is
    // checked too. The units nibble of the milliseconds is rejected when it is F, even though the
    // weekday nibble beside it is not checked.
    const std::array<uint8_t, 8> cases[] = {
        {0x8A, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},  // year digit
        {0xA5, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x85, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},  // month 0
        {0x85, 0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},  // month 13
        {0x85, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00},  // month digit
        {0x85, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // day 0
        {0x85, 0x01, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00},  // 32 January
        {0x85, 0x02, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00},  // 31 February
        {0x85, 0x02, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00},  // 1985 is no leap year
        {0x85, 0x04, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00},  // 31 April
        {0x85, 0x01, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00},  // day digit
        {0x85, 0x01, 0x01, 0x24, 0x00, 0x00, 0x00, 0x00},  // hour 24
        {0x85, 0x01, 0x01, 0x2A, 0x00, 0x00, 0x00, 0x00},  // hour digit
        {0x85, 0x01, 0x01, 0x00, 0x60, 0x00, 0x00, 0x00},  // minute 60
        {0x85, 0x01, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00},  // minute digit
        {0x85, 0x01, 0x01, 0x00, 0x00, 0x60, 0x00, 0x00},  // second 60
        {0x85, 0x01, 0x01, 0x00, 0x00, 0xC0, 0x00, 0x00},  // second digit
        {0x85, 0x01, 0x01, 0x00, 0x00, 0x00, 0xA0, 0x00},  // millisecond digits
        {0x85, 0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00},
        {0x85, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& bytes : cases) {
        // out starts nonzero, so the check below proves that a failing decode clears it rather
        // than leaving it as it was.
        MillisAndDays out{12345, 678};
        EXPECT_FALSE(DecodeDateAndTime(bytes, out))
            << std::hex << int(bytes[0]) << " " << int(bytes[1]) << " " << int(bytes[2]) << " " << int(bytes[5]);
        EXPECT_EQ(out, (MillisAndDays{0, 0}));
    }
}

}  // namespace
}  // namespace vanrix
