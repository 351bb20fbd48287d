#include "configurator/stationfile/ansi_codec.h"

#include <array>
#include <cstdint>

namespace vanrix::qox {
namespace {

// Characters of bytes 0x80 to 0x9F; every other byte is its own code point.
constexpr std::array<char32_t, 32> kHighControlRow = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 0x98
};

std::optional<uint8_t> ByteOf(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<uint8_t>(c);
    for (size_t i = 0; i < kHighControlRow.size(); ++i) {
        if (kHighControlRow[i] == c) return static_cast<uint8_t>(0x80 + i);
    }
    return std::nullopt;
}

char32_t CharOf(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHighControlRow[byte - 0x80];
    return byte;
}

// Lead bytes of multi-byte UTF-8 sequences: the bits that identify the
// form, its length and the smallest code point it may carry.
struct LeadForm {
    uint8_t mask;
    uint8_t pattern;
    size_t length;
    char32_t minimum;
};
constexpr LeadForm kLeadForms[] = {
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};

// Decodes one UTF-8 sequence at `pos`; nullopt for a malformed, overlong,
// surrogate or out-of-range sequence.
std::optional<char32_t> DecodeAt(std::string_view text, size_t& pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    for (const LeadForm& form : kLeadForms) {
        if ((lead & form.mask) != form.pattern) continue;
        if (text.size() - pos < form.length) return std::nullopt;
        char32_t c = lead & static_cast<uint8_t>(~form.mask);
        for (size_t i = 1; i < form.length; ++i) {
            const auto next = static_cast<uint8_t>(text[pos + i]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        if (c < form.minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        pos += form.length;
        return c;
    }
    return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // The code page reaches no further than the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::optional<std::string> Utf8ToAnsi(std::string_view utf8, size_t* refused_at) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        const size_t start = pos;
        const auto c = DecodeAt(utf8, pos);
        const auto byte = c ? ByteOf(*c) : std::nullopt;
        if (!byte) {
            if (refused_at) *refused_at = start;
            return std::nullopt;
        }
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    out.reserve(ansi.size() * 2);
    for (const char byte : ansi) AppendUtf8(out, CharOf(static_cast<uint8_t>(byte)));
    return out;
}

}  // namespace vanrix::qox
