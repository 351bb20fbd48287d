/*
 * Converts between rows of UTF-8 cells and CSV file bytes. EncodeCsv writes a byte-order mark,
 * then each row ended by CR LF, quoting a field only when it needs it. Decoding chooses the
 * encoding from a byte-order mark, from a strict UTF-8 validity check, or else falls back to
 * Windows-1252. Utf8SequenceLength is the single validator behind both the check and the repair.
 * ParseCsvText splits decoded text using a separator that DetectCsvSeparator can pick from the
 * first line. It caps rows and fields and reports the line of a quote left open; ParseCsv is its
 * comma-only form without that report.
 */
#include "configurator/core/csv_codec.h"

#include <cstdint>

#include "configurator/stationfile/ansi_codec.h"

namespace vanrix::qox {
namespace {

// These are the UTF-8 bytes put in place of each byte that is not part of a well-formed sequence.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// CR and LF force quotes so that a multi-line field stays a single field. Quoting always assumes a
// comma separator.
bool NeedsQuotes(std::string_view field) {
    return field.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Length of the well-formed UTF-8 sequence at `pos` (shortest form, no
// surrogates, at most U+10FFFF); 0 when there is none.
size_t Utf8SequenceLength(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Leads C0 and C1 (overlong forms), F5 to FF, and bare continuation bytes 80 to BF all fall to
    // the final else and return 0. Example: E2 82 AC has lead E2, length 3, and a second byte
    // inside 80 to BF, so it is 3 bytes long.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 needs a second byte of at least A0, which rules out overlong three-byte forms. ED
        // allows at most 9F, which keeps out the surrogates.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs a second byte of at least 90 (no overlong forms). F4 allows at most 8F, which
        // caps the code point at U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (pos + length > text.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

bool IsValidUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string RepairUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = Utf8SequenceLength(text, pos);
        // Each bad byte gets its own replacement, and the scan resumes at the very next byte.
        // Example: E2 82 41 becomes two replacements followed by "A".
        if (length == 0) {
            repaired.append(kReplacement);
            ++pos;
        } else {
            repaired.append(text.substr(pos, length));
            pos += length;
        }
    }
    return repaired;
}

}  // namespace

std::string EncodeCsv(const CsvRows& rows) {
    std::string bytes(kUtf8Bom);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0) bytes.push_back(',');
            const std::string& field = row[i];
            if (!NeedsQuotes(field)) {
                bytes.append(field);
                continue;
            }
            bytes.push_back('"');
            for (char c : field) {
                if (c == '"') bytes.push_back('"');
                bytes.push_back(c);
            }
            bytes.push_back('"');
        }
        bytes.append("\r\n");
    }
    return bytes;
}

std::string DecodeCsvText(std::string_view bytes, CsvEncoding* encoding) {
    CsvEncoding used;
    std::string text;
    // Text behind a byte-order mark is repaired rather than rejected. Without the mark, a single
    // invalid byte makes the whole text decode as Windows-1252.
    if (bytes.starts_with(kUtf8Bom)) {
        used = CsvEncoding::Utf8WithBom;
        text = RepairUtf8(bytes.substr(kUtf8Bom.size()));
    } else if (IsValidUtf8(bytes)) {
        used = CsvEncoding::Utf8;
        text = std::string(bytes);
    } else {
        used = CsvEncoding::Windows1252;
        text = AnsiToUtf8(bytes);
    }
    if (encoding) *encoding = used;
    return text;
}

CsvRows ParseCsv(std::string_view text, size_t max_rows, size_t max_fields) {
    return ParseCsvText(text, ',', max_rows, max_fields).rows;
}

char DetectCsvSeparator(std::string_view text) {
    size_t counts[3] = {};
    constexpr char kCandidates[3] = {',', ';', '\t'};
    bool quoted = false;
    for (const char c : text) {
        // A doubled quote toggles twice and so stays inside the quoted part. A line end stops the
        // count only outside quotes.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '\r' || c == '\n') break;
        for (size_t i = 0; i < 3; ++i) counts[i] += c == kCandidates[i] ? 1 : 0;
    }
    size_t best = 0;
    for (size_t i = 1; i < 3; ++i) {
        // Ties keep the earlier candidate, so comma beats semicolon and semicolon beats tab. A
        // line with none of the three yields a comma.
        if (counts[i] > counts[best]) best = i;
    }
    return kCandidates[best];
}

CsvParse ParseCsvText(std::string_view text, char separator, size_t max_rows, size_t max_fields) {
    CsvParse parsed;
    CsvRows& rows = parsed.rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;       // inside quotes
    bool row_started = false;  // something of the current row has been read
    size_t line = 1;           // of the file, counted inside quotes too
    size_t quote_line = 0;     // where the open quote began

    const auto end_field = [&] {
        // Fields past max_fields are read but discarded.
        if (row.size() < max_fields) row.push_back(std::move(field));
        field.clear();
    };
    const auto end_row = [&] {
        end_field();
        rows.push_back(std::move(row));
        row.clear();
        row_started = false;
    };
    // A CR LF pair counts once, at the LF, and a lone CR counts as a line end. This lets quoted
    // line ends keep the line number in step with the file.
    const auto counts_line = [&](size_t i) {
        return text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'));
    };

    size_t i = 0;
    // Once max_rows rows are complete, the rest of the text is never read.
    for (; i < text.size() && rows.size() < max_rows; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
                if (counts_line(i)) ++line;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == separator) {
            end_field();
            row_started = true;
            continue;
        }
        switch (c) {
        case '"':
            // A quote opens a quoted part anywhere; text around it is kept.
            quoted = true;
            quote_line = line;
            row_started = true;
            break;
        case '\r':
        case '\n':
            // CR LF is consumed as a single line end. An empty line in the middle still ends a row
            // holding one empty field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++line;
            end_row();
            break;
        default:
            field.push_back(c);
            row_started = true;
            break;
        }
    }
    // Only a quote still open at the end of the file is unbalanced; one open
    // where the row limit stopped the reading may close further on.
    if (quoted && i >= text.size()) parsed.open_quote_line = quote_line;
    // A last row without a line end is closed here. After a final line end row_started is false,
    // so no empty row is added.
    if (row_started && rows.size() < max_rows) end_row();
    return parsed;
}

}  // namespace vanrix::qox
