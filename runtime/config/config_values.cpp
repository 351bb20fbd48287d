/*
 * Turns the text tokens of configuration key lines into typed field values: saturating decimal
 * numbers, flags, letters, NUL-padded text fields, retentive counts, clock strings, dotted IPv4
 * addresses, hexadecimal values and I/O windows. The functions keep no state. ConvertNumber also
 * feeds ConvertRetentiveCount and ConvertWindow, and ParseDottedAddress feeds ConvertAddress. The
 * anonymous-namespace helpers classify characters, trim blanks and mask text for the log.
 * ClipWindow is separate from parsing and bounds a parsed window once its limit is known.
 */
#include "runtime/config/config_values.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <string>

#include "runtime/base/log.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The range '\t'..'\r' covers tab, LF, VT, FF and CR, the same set isspace has in the C locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool StartsWithN(std::string_view value) { return !value.empty() && (value[0] == 'N' || value[0] == 'n'); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Only ASCII a-z are upper-cased, by subtracting 32, so "pm" equals "PM" while
               // every other byte compares as it is.
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

// Only blanks and tabs are trimmed; any other white space stays in the text and makes AddressPart
// reject it.
std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// One part of a dotted address: "0" or 1-3 digits without a leading zero,
// at most 255.
std::optional<uint32_t> AddressPart(std::string_view part) {
    // Rejecting more than three characters before the loop keeps value below 1000, so the
    // accumulation cannot overflow.
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    uint32_t value = 0;
    for (const char c : part) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return value;
}

// A rejected text goes into the log shortened and with control characters
// masked, since it comes from outside.
std::string Printable(std::string_view text) {
    // The text is cut to 64 bytes before masking. C0 controls and DEL become '?', and bytes from
    // 0x80 up are kept.
    std::string out(text.substr(0, 64));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

int32_t ConvertNumber(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && IsSpace(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    // Accumulated as a magnitude that stops growing past the 32-bit range.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; i < value.size() && IsDigit(value[i]); ++i) {
        // "99999999999" stops at 2147483648, giving 2147483647 unsigned or -2147483648 with a
        // minus sign.
        magnitude = std::min(magnitude * 10 + (value[i] - '0'), kLimit);
    }
    if (negative) return static_cast<int32_t>(-magnitude);
    return static_cast<int32_t>(std::min<int64_t>(magnitude, kLimit - 1));
}

uint8_t ConvertFlag(std::string_view value) { return StartsWithN(value) ? 0 : 1; }

uint8_t ConvertLetter(std::string_view value) { return value.empty() ? 0 : static_cast<uint8_t>(value[0]); }

void ConvertText(std::string_view value, std::span<char> field) {
    if (field.empty()) return;
    // One byte is kept for the terminator. With a 20-byte field and a 25-character value, 19 bytes
    // are copied and field[19] onward is zeroed.
    const size_t n = std::min(value.size(), field.size() - 1);
    std::copy_n(value.begin(), n, field.begin());
    std::fill(field.begin() + static_cast<ptrdiff_t>(n), field.end(), '\0');
}

std::string_view TextOf(std::span<const char> field) {
    // A field without any NUL is read whole.
    const auto end = std::find(field.begin(), field.end(), '\0');
    return std::string_view(field.data(), static_cast<size_t>(end - field.begin()));
}

int32_t ConvertRetentiveCount(std::string_view value, RetentiveArea area) {
    int32_t size = static_cast<int32_t>(layout::kBitMemory.size);
    int32_t n_default = 8192;
    if (area == RetentiveArea::Timers || area == RetentiveArea::Counters) {
        size = static_cast<int32_t>(area == RetentiveArea::Timers ? layout::kTimerCount : layout::kCounterCount);
        n_default = 512;
    }
    // A digit anywhere chooses the numeric path, but ConvertNumber reads only a leading number, so
    // "A5" gives 0 and "-3" clamps to 0.
    if (std::any_of(value.begin(), value.end(), IsDigit)) {
        return std::clamp(ConvertNumber(value), 0, size);
    }
    return StartsWithN(value) ? n_default : size;
}

size_t JoinClockTokens(std::span<const std::string_view> tokens, std::span<char> field) {
    size_t taken = std::min<size_t>(tokens.size(), 3);
    // With the tokens {"10:20:30", "13.12.26", "MO", "PM", "x"}, four are taken. With "x" in place
    // of "PM", three are taken.
    if (tokens.size() >= 4 && (EqualsIgnoringCase(tokens[3], "AM") || EqualsIgnoringCase(tokens[3], "PM"))) {
        taken = 4;
    }
    std::string joined;
    for (size_t i = 0; i < taken; ++i) {
        if (i > 0) joined += ' ';
        joined += tokens[i];
    }
    ConvertText(joined, field);
    return taken;
}

std::optional<uint32_t> ParseDottedAddress(std::string_view text, std::string_view key) {
    std::string_view rest = TrimBlanks(text);
    uint32_t host_order = 0;
    int parts = 0;
    bool valid = true;
    while (valid) {
        const size_t dot = rest.find('.');
        const std::optional<uint32_t> part = AddressPart(rest.substr(0, dot));
        // parts < 4 is checked before a part is counted, so a fifth part as in "1.2.3.4.5" fails.
        // A trailing dot leaves an empty part, which AddressPart rejects.
        valid = part.has_value() && parts < 4;
        if (!valid) break;
        host_order = host_order << 8 | *part;
        ++parts;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // "1.2.3" ends with valid still true but only three parts, so it also falls through to the log
    // line.
    if (valid && parts == 4) return htonl(host_order);
    LogFormat("%s \"%s\" is no dotted address, not given", Printable(key).c_str(), Printable(text).c_str());
    return std::nullopt;
}

void ConvertAddress(std::string_view value, uint8_t& set, uint32_t& address, std::string_view key) {
    const std::optional<uint32_t> parsed = ParseDottedAddress(value, key);
    if (parsed && *parsed != 0) {
        address = *parsed;
        set = 1;
    } else {
        set = 0;
    }
}

void ConvertWindow(std::string_view start, std::optional<std::string_view> length, IoWindow& window) {
    window.start = ConvertNumber(start);
    if (length) window.length = ConvertNumber(*length);
}

uint32_t ParseHex(std::string_view value) {
    uint32_t result = 0;
    for (const char c : value) {
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        }
        // uint32_t arithmetic wraps modulo 2^32, so earlier digits shift out. For example,
        // "123456789" gives 0x23456789.
        result = result * 16 + digit;
    }
    return result;
}

IoWindow ClipWindow(const IoWindow& window, int32_t limit) {
    if (window.start < 0 || window.length <= 0 || window.start >= limit) return {};
    // The sum is formed in 64 bits so start + length cannot overflow int32. Start 500, length 100
    // and limit 512 give end 512 and the window {500, 12}.
    const int64_t end = std::min<int64_t>(int64_t{window.start} + window.length, limit);
    return {window.start, static_cast<int32_t>(end - window.start)};
}

}  // namespace vanrix
