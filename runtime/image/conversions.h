#pragma once
// Value conversions shared by the clock, the block store, the timer and
// counter instructions, the system functions and the S7 server: BCD, the
// S5TIME time bases, the S5 floating-point format and DATE_AND_TIME. Pure
// functions without state.
#include <array>
#include <cstdint>
#include <span>

#include "platform/time_source.h"

namespace vanrix {

// BCD to binary; -1 (all bits set) when any digit is above 9.
int32_t BcdByteToBin(uint8_t bcd);
int32_t BcdWordToBin(uint16_t bcd);
int32_t BcdDwordToBin(uint32_t bcd);

// Binary to BCD. Values must fit the digits (0-99, 0-9999, 0-99,999,999);
// the leading digit of a larger value overflows its nibble and the excess
// is cut at the result's width, giving no valid BCD.
uint8_t BinToBcdByte(uint32_t value);   // uses the low byte of value
uint16_t BinToBcdWord(uint32_t value);  // uses the low 16 bits of value
uint32_t BinToBcdDword(uint32_t value);

// Multiplier, in units of 10 ms, of S5TIME time base 0..3 (10 ms, 100 ms,
// 1 s, 10 s); index 4 gives 10000. Any other index gives 0.
int32_t TimeBaseFactor(uint32_t index);

// S5 floating point: bits 31-24 exponent (signed), bit 23 mantissa sign,
// bits 22-0 fraction. With sign 1 the mantissa is fraction * 2^-23 - 1.
double S5FloatToDouble(uint32_t s5);
// Nearest S5 value of a REAL, saturating at the S5 range; NaN gives
// 0x7F800000.
uint32_t RealToS5Float(float value);

// The milliseconds-and-days form of a time stamp in block headers.
struct MillisAndDays {
    uint32_t milliseconds = 0;  // since midnight
    uint16_t days = 0;          // since 1984-01-01
    bool operator==(const MillisAndDays&) const = default;
};

// Decodes an 8-byte BCD DATE_AND_TIME (years 85-99 are 1985-1999, 00-84
// are 2000-2084; the weekday nibble is ignored). Returns false and writes
// {0, 0} when a digit is above 9 or the date or time does not exist.
bool DecodeDateAndTime(std::span<const uint8_t, 8> bytes, MillisAndDays& out);

// The Gregorian calendar: the days of `month` (1-12) in `year`, and the days
// since 1970-01-01 of a date.
int DaysInMonth(int year, int month);
int64_t DaysFromCivil(int year, int month, int day);

// Encodes a civil time as DATE_AND_TIME: the last two digits of the year,
// month, day, hour, minute and second in BCD; byte 6 the hundreds and tens
// of the milliseconds; byte 7 their units << 4 | (weekday + 1), weekday
// counted from 0 = Sunday. Fields outside their ranges are taken modulo
// their digits.
std::array<uint8_t, 8> EncodeDateAndTime(const CivilTime& t);

// The century byte of the clock: the upper two bits of `previous` kept,
// 0x20 below when the BCD year is below 0x70, else 0x19.
uint8_t CenturyByte(uint8_t bcdYear, uint8_t previous);

}  // namespace vanrix
