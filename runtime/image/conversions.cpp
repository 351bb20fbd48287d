/*
 * Pure conversions between binary values and the PLC's packed formats: BCD, S5TIME time-base
 * factors, the S5 floating-point word and the 8-byte DATE_AND_TIME. BcdToBin and BinToBcd do the
 * digit work behind the fixed-width BCD functions, and the DATE_AND_TIME functions build on them
 * and on the Gregorian helpers DaysInMonth and DaysFromCivil. No function keeps state, so calls
 * may come in any order.
 */
#include "runtime/image/conversions.h"

#include <cmath>

namespace vanrix {
namespace {

// Binary value of `count` BCD digits, the most significant in the top nibble.
int32_t BcdToBin(uint32_t bcd, int count) {
    int32_t value = 0;
    // Walks from the top nibble down; e.g. 0x1234 with count 4 gives 1234, while 0x1A stops at its
    // second digit and gives -1.
    for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) {
        const uint32_t digit = (bcd >> shift) & 0xF;
        if (digit > 9) return -1;
        value = value * 10 + static_cast<int32_t>(digit);
    }
    return value;
}

// BCD of `count` digits; the leading digit takes whatever is left of value,
// so an oversized value spills over the top nibble and is cut by the caller.
uint32_t BinToBcd(uint32_t value, int count) {
    uint32_t bcd = 0;
    for (int i = 0; i < count - 1; ++i) {
        bcd |= (value % 10) << (4 * i);
        value /= 10;
    }
    // The leftover value lands in the top nibble unreduced: 45 with count 2 gives 0x45, but 123
    // gives 3 | 12 << 4 = 0xC3.
    return bcd | value << (4 * (count - 1));
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1-12, as it indexes the table directly; e.g. 2000 is a leap year (divisible by
    // 400) and 1900 is not.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a Gregorian date (the civil-from-days inverse).
int64_t DaysFromCivil(int year, int month, int day) {
    // Counts years from March, so the leap day ends a year. Trace of 1970-01-01: year 1969, era 4,
    // year_of_era 369, day_of_year 306, day_of_era 135080, and 4 * 146097 + 135080 = 719468, which
    // the last line subtracts to give 0.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int year_of_era = year - era * 400;
    const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return static_cast<int64_t>(era) * 146097 + day_of_era - 719468;
}

namespace {

bool HasOnlyDecimalDigits(uint8_t byte) { return (byte >> 4) <= 9 && (byte & 0xF) <= 9; }

}  // namespace

int32_t BcdByteToBin(uint8_t bcd) { return BcdToBin(bcd, 2); }
int32_t BcdWordToBin(uint16_t bcd) { return BcdToBin(bcd, 4); }
int32_t BcdDwordToBin(uint32_t bcd) { return BcdToBin(bcd, 8); }

// Masks before converting, so 300 becomes 44 and gives 0x44.
uint8_t BinToBcdByte(uint32_t value) { return static_cast<uint8_t>(BinToBcd(value & 0xFF, 2)); }
uint16_t BinToBcdWord(uint32_t value) { return static_cast<uint16_t>(BinToBcd(value & 0xFFFF, 4)); }
uint32_t BinToBcdDword(uint32_t value) { return BinToBcd(value, 8); }

int32_t TimeBaseFactor(uint32_t index) {
    static constexpr int32_t kFactors[5] = {1, 10, 100, 1000, 10000};
    return index < 5 ? kFactors[index] : 0;
}

double S5FloatToDouble(uint32_t s5) {
    const int exponent = static_cast<int8_t>(s5 >> 24);
    const bool negative = (s5 & 0x800000) != 0;
    const uint32_t fraction = s5 & 0x7FFFFF;
    // A zero positive mantissa decodes to 0.0 whatever the exponent.
    if (fraction == 0 && !negative) return 0.0;
    // A negative mantissa is fraction - 1, so 0x800000 is exactly -1.0.
    double mantissa = std::ldexp(static_cast<double>(fraction), -23);
    if (negative) mantissa -= 1.0;
    // e.g. 0x00400000 gives 0.5, and 0x01800000 gives -1.0 * 2 = -2.0.
    return std::ldexp(mantissa, exponent);
}

uint32_t RealToS5Float(float value) {
    // Beyond these the S5 exponent (-128..127) cannot hold the value.
    constexpr float kLargest = 1.701411e+38f;
    constexpr float kSmallest = 1.469367e-39f;
    if (std::isnan(value)) return 0x7F800000;
    if (value == 0.0f) return 0;
    if (value >= kLargest) return 0x7F7FFFFF;
    if (value <= -kLargest) return 0x7F800000;
    if (value > 0.0f && value <= kSmallest) return 0x80400000;
    if (value < 0.0f && value >= -kSmallest) return 0x80BFFFFF;

    int exponent = 0;
    // frexp gives a mantissa in [0.5, 1) or (-1, -0.5] with value = mantissa * 2^exponent; e.g.
    // 1.0 gives 0.5 and 1, so the fraction is 0x400000 and the result 0x01400000.
    const double mantissa = std::frexp(static_cast<double>(value), &exponent);
    // A REAL carries 24 bits, so the scaled fraction is whole or ends in .5;
    // .5 rounds down.
    auto round_half_down = [](double v) {
        const double whole = std::floor(v);
        return static_cast<uint32_t>(v - whole > 0.5 ? whole + 1.0 : whole);
    };
    uint32_t bits = 0;
    if (mantissa >= 0.0) {
        bits = round_half_down(std::ldexp(mantissa, 23)) & 0xFFFFFF;
    } else {
        uint32_t v = round_half_down(std::ldexp(mantissa + 1.0, 23));
        // -0.5 * 2^e is written as -1.0 * 2^(e-1) where the exponent allows.
        while ((v & 0x400000) != 0 && exponent > -127) {
            v *= 2;
            --exponent;
        }
        bits = (v | 0x800000) & 0xFFFFFF;
    }
    // The exponent is cast unsigned so its two's-complement low byte lands in bits 31-24; -1 gives
    // 0xFF000000.
    return bits + (static_cast<uint32_t>(exponent) << 24);
}

bool DecodeDateAndTime(std::span<const uint8_t, 8> bytes, MillisAndDays& out) {
    // Cleared first, so every false return leaves {0, 0}.
    out = {};
    for (int i = 0; i < 7; ++i) {
        if (!HasOnlyDecimalDigits(bytes[i])) return false;
    }
    // Only the high nibble of byte 7 is a digit; its low nibble is the weekday, which is ignored.
    if ((bytes[7] >> 4) > 9) return false;

    // Compares the raw BCD byte, whose order matches the decimal value for valid digits: 0x85
    // gives 1985, 0x84 gives 2084.
    const int year = (bytes[0] > 0x84 ? 1900 : 2000) + BcdByteToBin(bytes[0]);
    const int month = BcdByteToBin(bytes[1]);
    const int day = BcdByteToBin(bytes[2]);
    const int hour = BcdByteToBin(bytes[3]);
    const int minute = BcdByteToBin(bytes[4]);
    const int second = BcdByteToBin(bytes[5]);
    // The month check comes first, so DaysInMonth never sees a month outside 1-12.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;

    // Every accepted year follows 1984, so the difference is positive and at most 36890
    // (2084-12-31), which fits 16 bits.
    out.days = static_cast<uint16_t>(DaysFromCivil(year, month, day) - DaysFromCivil(1984, 1, 1));
    // e.g. 12:34:56 with byte 6 = 0x78 and byte 7's high nibble 9 gives 45296 s * 1000 + 789 =
    // 45296789.
    out.milliseconds =
        static_cast<uint32_t>((((hour * 60 + minute) * 60 + second) * 100 + BcdByteToBin(bytes[6])) * 10 +
                              (bytes[7] >> 4));
    return true;
}

std::array<uint8_t, 8> EncodeDateAndTime(const CivilTime& t) {
    // Reduces any int, negatives too, into 0-99: 2024 gives 0x24 and -1 gives 0x99.
    auto digits2 = [](int v) { return BinToBcdByte(static_cast<uint32_t>(((v % 100) + 100) % 100)); };
    // e.g. 1234 ms becomes 234: byte 6 is 0x23 and byte 7's high nibble 4; weekday 6 gives low
    // nibble 7.
    const int ms = ((t.millisecond % 1000) + 1000) % 1000;
    const int weekday = ((t.weekday % 7) + 7) % 7;
    return {digits2(t.year),   digits2(t.month),  digits2(t.day),    digits2(t.hour),
            digits2(t.minute), digits2(t.second), digits2(ms / 10),
            static_cast<uint8_t>((ms % 10) << 4 | (weekday + 1))};
}

uint8_t CenturyByte(uint8_t bcdYear, uint8_t previous) {
    // Both century values fit the low six bits, so the top two bits of previous survive; year byte
    // 0x69 gives 0x20, 0x70 gives 0x19.
    return static_cast<uint8_t>((previous & 0xC0) | (bcdYear < 0x70 ? 0x20 : 0x19));
}

}  // namespace vanrix
