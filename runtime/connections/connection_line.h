#pragma once
// What the readers of the station file's TCP, serial and e-mail lines share:
// the fields of a line, the Local ID check, and the one console line of a
// line skipped for its Local ID.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vanrix {

inline constexpr char kLineFieldEnd = 0x7F;

// The first `count` fields of a line as written, split at 0x7F; fields the
// line lacks are empty, and what follows field `count` - 1 is not read.
std::vector<std::string_view> LineFields(std::string_view value, size_t count);
// Field `index` of a line as written (empty when the line is shorter).
std::string_view LineField(std::string_view value, size_t index);
// A field as the readers compare it: ASCII letters in upper case.
std::string Upper(std::string_view text);
// The value of a hexadecimal digit of either case; 0 for any other character.
int HexDigit(char c);

// A Local ID field: its value as the readers take it (leading digits, like
// atoi, saturated at the 32-bit limits) and, when it is not a number or
// lies outside 1 to `last`, why, naming the field as written:
// "Local ID 'abc' is not a number", "Local ID 0 is outside 1 to 255".
struct LocalId {
    int32_t value = 0;
    std::string fault;  // empty: usable
};
LocalId ReadLocalId(std::string_view field, int32_t last);

// A text from the station file as a console line shows it: control
// characters become '?'.
std::string Printable(std::string_view text);

// "<kind> line <key> '<name>': <fault>; <outcome>".
std::string SkippedLineText(std::string_view kind, std::string_view key, std::string_view name,
                            std::string_view fault, std::string_view outcome = "line skipped");

}  // namespace vanrix
