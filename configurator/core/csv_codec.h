#pragma once
// The project's CSV dialect: comma-separated, a field quoted when it holds a
// comma, a quote or a line end (quotes doubled), every row ended by CR LF.
// Export writes UTF-8 behind a byte-order mark, which spreadsheet programs
// take as UTF-8; import also takes plain UTF-8 and Windows-1252.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vanrix::qox {

using CsvRows = std::vector<std::vector<std::string>>;

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// UTF-8 cells to file bytes, byte-order mark first.
std::string EncodeCsv(const CsvRows& rows);

enum class CsvEncoding { Utf8WithBom, Utf8, Windows1252 };

// File bytes to UTF-8: after a byte-order mark UTF-8 (malformed sequences
// become U+FFFD); else UTF-8 when the bytes are valid UTF-8; else
// Windows-1252.
std::string DecodeCsvText(std::string_view bytes, CsvEncoding* encoding = nullptr);

// UTF-8 text to rows. Any line end (CR LF, CR, LF) outside quotes ends a row;
// a final line end adds no row. Rows past `max_rows` and fields past
// `max_fields` are dropped, so a hostile file cannot make millions of cells.
CsvRows ParseCsv(std::string_view text, size_t max_rows, size_t max_fields = SIZE_MAX);

// The separator of the file's first line: the most frequent of comma,
// semicolon and tab outside quotes (a spreadsheet with German regional
// settings writes semicolons); a comma when the line holds none.
char DetectCsvSeparator(std::string_view text);

struct CsvParse {
    CsvRows rows;
    // 1-based line of the file where a quote opened that no quote closes; 0
    // when every quote is closed. The rows are then incomplete.
    size_t open_quote_line = 0;
};
CsvParse ParseCsvText(std::string_view text, char separator, size_t max_rows, size_t max_fields = SIZE_MAX);

}  // namespace vanrix::qox
