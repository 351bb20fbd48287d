/*
 * Splits station-file lines at 0x7F into fields, reads and range-checks a Local ID, and builds the
 * console texts for skipped lines. LineField works through LineFields. ReadLocalId takes its value
 * from ConvertNumber and scans the digits itself only to word a fault. Shown clips a field to 24
 * characters, and Printable turns control characters into '?'.
 */
#include "runtime/connections/connection_line.h"

#include <algorithm>
#include <cctype>

#include "runtime/config/config_values.h"

namespace vanrix {
namespace {

// A field is shown up to this many characters.
constexpr size_t kShownChars = 24;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The blanks ConvertNumber skips before a number.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string Shown(std::string_view text) {
    // A 30-character field shows its first 24 characters followed by "...".
    return Printable(text.substr(0, kShownChars)) + (text.size() > kShownChars ? "..." : "");
}

}  // namespace

std::vector<std::string_view> LineFields(std::string_view value, size_t count) {
    std::vector<std::string_view> fields(count);
    size_t start = 0;
    for (size_t index = 0; index < count; ++index) {
        // find gives npos when no separator follows, and min turns that into the line's end. For
        // "A\x7FB" with count 3: field 0 is "A", field 1 is "B", the loop stops, and field 2 stays
        // empty.
        const size_t end = std::min(value.find(kLineFieldEnd, start), value.size());
        fields[index] = value.substr(start, end - start);
        if (end == value.size()) break;
        start = end + 1;
    }
    return fields;
}

// Builds index + 1 fields and takes the last, so a shorter line gives an empty field.
std::string_view LineField(std::string_view value, size_t index) { return LineFields(value, index + 1)[index]; }

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

LocalId ReadLocalId(std::string_view field, int32_t last) {
    LocalId id{ConvertNumber(field), {}};
    size_t i = 0;
    while (i < field.size() && IsSpace(field[i])) ++i;
    // Skips the same leading blanks and sign as ConvertNumber, so the digit run found here is the
    // one it converted.
    const bool negative = i < field.size() && field[i] == '-';
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) ++i;
    size_t end = i;
    while (end < field.size() && IsDigit(field[end])) ++end;
    // With no digits after an optional sign, as in "-" or "abc", the field is not a number.
    if (end == i) {
        id.fault = "Local ID '" + Shown(field) + "' is not a number";
    } else if (id.value < 1 || id.value > last) {
        // The digits as written: the value saturates and would misname a larger id.
        id.fault = "Local ID " + std::string(negative ? "-" : "") + Shown(field.substr(i, end - i)) +
                   " is outside 1 to " + std::to_string(last);
    }
    return id;
}

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string SkippedLineText(std::string_view kind, std::string_view key, std::string_view name,
                            std::string_view fault, std::string_view outcome) {
    return std::string(kind) + " line " + std::string(key) + " '" + Printable(name) + "': " + std::string(fault) +
           "; " + std::string(outcome);
}

}  // namespace vanrix
