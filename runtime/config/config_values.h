#pragma once
// Conversions of parameter values into the fields of StationConfig. Each
// takes the value token(s) of a key line as text; they are pure apart from
// the log line of a rejected address.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/config/station_config.h"

namespace vanrix {

// Signed decimal integer: leading white space, an optional sign, then the
// digits up to the first other character; 0 without digits. Saturates at
// the 32-bit limits.
int32_t ConvertNumber(std::string_view value);

// 0 when the value begins with "N" (or "n"), otherwise 1.
uint8_t ConvertFlag(std::string_view value);

// The value's first character; 0 for an empty value.
uint8_t ConvertLetter(std::string_view value);

// Copies the value into a text field, cut to the field's size - 1 and
// terminated; the rest of the field is zeroed.
void ConvertText(std::string_view value, std::span<char> field);

// The text of a field, up to its terminator.
std::string_view TextOf(std::span<const char> field);

enum class RetentiveArea { Timers, Counters, BitMemory };

// RT, RC, RF: with a decimal digit anywhere in the value, its number (so
// "A5" is 0) clamped to [0, area size]; without a digit, the "N" default
// (512, 512, 8192) when the value begins with "N", else the area's size.
int32_t ConvertRetentiveCount(std::string_view value, RetentiveArea area);

// The value of SET and TIS: the first three tokens joined by single blanks,
// then a blank and the fourth when it is "AM" or "PM". Fewer tokens are
// joined as they are. Returns the number of tokens taken (at most 4).
size_t JoinClockTokens(std::span<const std::string_view> tokens, std::span<char> field);

// Strict dotted IPv4 address: blanks around it are ignored; exactly four
// dot-separated parts of one to three decimal digits, each 0-255 and
// without a leading zero ("0" is a part, "00" and "010" are not). Gives the
// address in network byte order (as in_addr_t), or nothing, with a log
// line naming `key`, for any other text.
std::optional<uint32_t> ParseDottedAddress(std::string_view text, std::string_view key = "address");

// An address key: a valid address other than 0.0.0.0 is stored and its set
// byte becomes 1; otherwise the set byte becomes 0 and the address keeps
// its value.
void ConvertAddress(std::string_view value, uint8_t& set, uint32_t& address, std::string_view key = "address");

// A window key: start from the first value token, length from the second;
// without a second token the length stays.
void ConvertWindow(std::string_view start, std::optional<std::string_view> length, IoWindow& window);

// Hexadecimal digits, most significant first; any character that is no
// hex digit counts as 0 ("1G" is 16). Only the last eight digits remain.
uint32_t ParseHex(std::string_view value);

// The part of a parsed window inside [0, limit). A negative start or
// length, or nothing left inside, gives the empty window {0, 0}. Every
// reader of a window (onboard system, partner CPUs, CIF boards) clips
// through this.
IoWindow ClipWindow(const IoWindow& window, int32_t limit);

}  // namespace vanrix
