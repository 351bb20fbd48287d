/*
 * Moves connection tables between a station file and flat grids of strings that mirror CSV. Row 0
 * holds the titles, column 0 holds the status "S", and the data fields follow. LoadFlatGrids reads
 * each table's lines from the file as UTF-8, and ExportCsv or ExportCsvFile write one flat table
 * out. ImportCsv decodes, detects the separator, parses, checks the title line in German or
 * English, and converts each data cell back while checking it fits the code page.
 * WriteStationFromFlatGrids joins a view's station fields with the flat tables' lines into one
 * record and saves it.
 */
#include "configurator/core/flat_tables.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <system_error>

#include "configurator/core/bounded_file.h"
#include "configurator/core/csv_codec.h"
#include "configurator/core/texts.h"
#include "configurator/stationfile/ansi_codec.h"
#include "configurator/stationfile/entry_text.h"
#include "platform/working_file.h"

namespace vanrix::qox {
namespace {

// A title is a text number or a fixed text.
struct Title {
    // A nonzero number selects a text. The implicit constructors let the title lists mix numbers
    // and literals.
    int number = 0;
    std::string_view fixed;
    Title(int n) : number(n) {}
    Title(const char* text) : fixed(text) {}
};

const std::vector<Title>& TitlesOf(ConnectionTable table) {
    static const std::vector<Title> kTcp = {601, 602, 603, 604, 605, 606, 607, 608, 609, 610, text::kBlockModeTitle,
                                            "Nagle Alg.", "Keepalive", text::kRetries, text::kRetryTime,
                                            text::kDelayAck, 611};
    static const std::vector<Title> kTp4 = {601, 602, 603, 604, 605, 606, 621, 620, 622, 610, 611};
    static const std::vector<Title> kSerial = {602, 603, 632, 605, "Baudrate", text::kDataBits, text::kParity,
                                               text::kStopBits, "ZVZ", "QVZ", "BWZ", "STX", "DBL", text::kPriority,
                                               "RK512QVZ", 611, text::kStartSign, text::kEndSign};
    static const std::vector<Title> kEMail = {602, 603, 640, 641, 642, 643, 644, 645};
    // In the order of ConnectionTable.
    static const std::vector<Title>* const kByTable[kConnectionTableCount] = {&kTcp, &kTp4, &kSerial, &kEMail};
    return *kByTable[static_cast<size_t>(table)];
}

CsvImport Refused(CsvImport::Status status) {
    CsvImport result;
    result.status = status;
    return result;
}

// Titles of the table in one language, without the status column.
std::vector<std::string> TitlesIn(ConnectionTable table, int offset) {
    std::vector<std::string> titles;
    for (const Title& title : TitlesOf(table)) {
        // Unlike FlatTitles, which uses the current language, this looks each title up at its
        // number plus the given language's offset.
        titles.push_back(title.number ? std::string(LangEntry(title.number + offset)) : std::string(title.fixed));
    }
    return titles;
}

std::string Trimmed(std::string_view text) {
    // Only spaces and tabs are trimmed.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Any case of ASCII letters; "Empfänger" must keep its "ä".
bool SameTitle(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only A to Z are lowered; every other byte must match exactly. "protokoll" matches
        // "Protokoll", but non-ASCII letters must match in case too.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// A title found in a file, fit for a message: printable and short.
std::string Shown(std::string_view text) {
    constexpr size_t kLongest = 24;  // characters
    std::string shown;
    size_t characters = 0;
    for (const char c : text) {
        // Characters are counted by UTF-8 lead bytes. On reaching the 25th, the text is cut and
        // "..." is appended, so at most 24 characters are shown. Control bytes and DEL become '?'.
        const bool lead = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (lead && characters++ == kLongest) return shown + "...";
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    }
    return shown;
}

// 0: the first row is the table's title line; else the 1-based column
// that is not, with what it holds and what it should.
size_t CheckTitleLine(const std::vector<std::string>& cells, ConnectionTable table, std::string& found,
                      std::string& expected) {
    const std::vector<std::string> german = TitlesIn(table, kLanguageGerman);
    const std::vector<std::string> english = TitlesIn(table, kLanguageEnglish);
    // The status cell may be empty, or "S" in any case.
    const std::string status = cells.empty() ? std::string() : Trimmed(cells[0]);
    if (!status.empty() && !SameTitle(status, "S")) {
        found = status;
        expected = "S";
        return 1;
    }
    // At least the first title; fewer columns than the table are allowed.
    for (size_t c = 1; c < std::max<size_t>(cells.size(), 2) && c <= german.size(); ++c) {
        const std::string cell = c < cells.size() ? Trimmed(cells[c]) : std::string();
        if (SameTitle(cell, german[c - 1]) || SameTitle(cell, english[c - 1])) continue;
        found = cell;
        // The expected title is given in the current language, in German unless that is English.
        expected = LanguageOffset() == kLanguageEnglish ? english[c - 1] : german[c - 1];
        return c + 1;
    }
    return 0;
}

CsvImport ReadFailed(int error_number) {
    CsvImport result = Refused(CsvImport::Status::ReadFailed);
    result.error_number = error_number;
    return result;
}

}  // namespace

size_t FlatColumnCount(ConnectionTable table) {
    // Adds one column for the status.
    return 1 + TableInfo(table).field_count;
}

std::vector<std::string> FlatTitles(ConnectionTable table) {
    std::vector<std::string> titles{"S"};
    for (const Title& title : TitlesOf(table)) {
        titles.push_back(title.number ? GetLangText(title.number) : std::string(title.fixed));
    }
    return titles;
}

FlatTables LoadFlatGrids(const StationFile& file) {
    FlatTables tables;
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        const size_t columns = FlatColumnCount(table);
        FlatTable& flat = tables[t];
        // The title row uses the current language.
        flat.push_back(FlatTitles(table));
        for (const ConnectionRow& line : ReadConnectionRows(file, table)) {
            std::vector<std::string>& row = flat.emplace_back(columns);
            // Fields beyond the table's columns are dropped, and a short line leaves its remaining
            // cells empty.
            for (size_t field = 0; field < line.size() && field + 1 < columns; ++field) {
                row[field + 1] = AnsiToUtf8(line[field]);
            }
        }
        // A table without lines still gets one empty data row.
        if (flat.size() < 2) flat.emplace_back(columns);
    }
    return tables;
}

std::string ExportCsv(const FlatTable& table) {
    return EncodeCsv(table);
}

FileResult ExportCsvFile(const std::filesystem::path& path, const FlatTable& table) {
    const std::string bytes = ExportCsv(table);
    // errno is cleared first, so a failure that sets no errno reports 0.
    errno = 0;
    if (WriteFileAtomic(path, bytes.data(), bytes.size())) return {};
    const int error = errno;
    return FileResult::Failed(error, std::error_code(error, std::generic_category()).message());
}

CsvImport ImportCsv(std::string_view bytes, ConnectionTable table) {
    // The size is checked on the raw bytes, before anything is decoded.
    if (bytes.size() > kMaxCsvBytes) {
        CsvImport result = Refused(CsvImport::Status::TooLarge);
        result.size = bytes.size();
        return result;
    }
    const size_t columns = FlatColumnCount(table);
    const std::string text = DecodeCsvText(bytes);
    const char separator = DetectCsvSeparator(text);
    // The extra row leaves room for the title line. Fields past the column count are dropped while
    // parsing.
    CsvParse parsed = ParseCsvText(text, separator, kMaxTableRows + 1, columns);
    // An unclosed quote refuses the whole import, reporting the file line where that quote opened.
    if (parsed.open_quote_line > 0) {
        CsvImport refused = Refused(CsvImport::Status::UnclosedQuote);
        refused.row = static_cast<int>(parsed.open_quote_line);
        return refused;
    }
    CsvRows& rows = parsed.rows;
    {
        std::string found;
        std::string expected;
        const size_t column = CheckTitleLine(rows.empty() ? std::vector<std::string>{} : rows[0], table, found,
                                             expected);
        if (column > 0) {
            CsvImport refused = Refused(CsvImport::Status::NotTitleLine);
            refused.row = 1;
            refused.column = static_cast<int>(column);
            refused.found = Shown(found);
            refused.expected = expected;
            return refused;
        }
    }

    CsvImport result;
    result.separator = separator;
    FlatTable& flat = result.table;
    // For an empty file the title row is the current titles. Otherwise this is a blank row that
    // the file's first row fills below.
    flat.push_back(rows.empty() ? FlatTitles(table) : std::vector<std::string>(columns));
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string>& cells = rows[r];
        // Row 0 fills the first flat row; every later row gets a new row of the table's width.
        if (r > 0) flat.emplace_back(columns);
        std::vector<std::string>& row = flat.back();
        for (size_t c = 0; c < cells.size() && c < columns; ++c) {
            // Titles and the status column are never stored, so only the
            // data fields must fit the code page and lose line-forging bytes.
            if (r > 0 && c > 0) {
                // The first cell that cannot be converted stops the import, reported by its
                // 1-based row and column in the file. `cleaned` counts the cells StripField
                // shortened.
                if (!Utf8ToAnsi(cells[c])) {
                    CsvImport refused = Refused(CsvImport::Status::NotStorable);
                    refused.row = static_cast<int>(r) + 1;
                    refused.column = static_cast<int>(c) + 1;
                    return refused;
                }
                std::string clean = StripField(cells[c]);
                if (clean.size() != cells[c].size()) ++result.cleaned;
                cells[c] = std::move(clean);
            }
            row[c] = std::move(cells[c]);
        }
    }
    // A file holding only the title line still yields one empty data row.
    if (flat.size() < 2) flat.emplace_back(columns);
    return result;
}

std::string TableCaption(ConnectionTable table) {
    switch (table) {
    case ConnectionTable::Tcp:
        return "TCP/IP";
    case ConnectionTable::Tp4:
        return "TP4";
    case ConnectionTable::Serial:
        return GetLangText(630);
    case ConnectionTable::EMail:
        break;
    }
    // The e-mail case breaks out to here, as does any value outside the four.
    return "EMAIL CLIENT";
}

int WrittenRows(const FlatTable& table, ConnectionTable which) {
    // Counts the data rows whose deciding cell is filled, skipping the title row and any row too
    // short to reach that cell.
    const size_t deciding = TableInfo(which).deciding_field + 1;
    int written = 0;
    for (size_t r = 1; r < table.size(); ++r) {
        if (deciding < table[r].size() && !table[r][deciding].empty()) ++written;
    }
    return written;
}

std::string ImportRefusalText(const CsvImport& import, ConnectionTable table) {
    switch (import.status) {
    case CsvImport::Status::Ok:
    // These two statuses give an empty text.
    case CsvImport::Status::ReadFailed:
        break;
    case CsvImport::Status::TooLarge:
        return TooLargeText(import.size, kMaxCsvBytes);
    case CsvImport::Status::NotStorable:
        return NotStorableText(import.row, import.column);
    case CsvImport::Status::UnclosedQuote:
        return FormatText(GetLangText(text::kUnclosedQuote), {std::to_string(import.row)});
    case CsvImport::Status::NotTitleLine: {
        std::string titles = "S";
        // The expected title line is listed comma-separated, starting with "S", in the current
        // language.
        for (const std::string& title : TitlesIn(table, LanguageOffset())) titles += "," + title;
        return FormatText(GetLangText(text::kNotTitleLine),
                          {std::to_string(import.row), TableCaption(table), std::to_string(import.column),
                           import.found, import.expected, titles});
    }
    }
    return {};
}

CsvImport ImportCsvFile(const std::filesystem::path& path, ConnectionTable table) {
    // The read itself stops at kMaxCsvBytes and reports the file's size when it is larger.
    const BoundedRead file = ReadRegularFile(path, kMaxCsvBytes);
    switch (file.status) {
    case BoundedRead::Status::Ok:
        break;
    case BoundedRead::Status::Failed:
        return ReadFailed(file.error_number);
    case BoundedRead::Status::TooLarge: {
        CsvImport result = Refused(CsvImport::Status::TooLarge);
        result.size = file.size;
        return result;
    }
    }
    return ImportCsv(file.bytes, table);
}

namespace {

// The record a flat-table rewrite saves: the station fields of `fields`, the
// lines of the flat tables.
std::optional<StationRecord> FlatRecord(const StationView& fields, const FlatTables& tables, NotStorable& where) {
    // The view is copied with its grids emptied, so RecordFromView builds only the station fields.
    // The connection lines are added from the flat tables below.
    StationView station = fields;
    for (auto& grid : station.grids) grid.clear();
    auto record = RecordFromView(station, &where);
    if (!record) return std::nullopt;

    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        const size_t fields_per_line = TableInfo(table).field_count;
        std::vector<ConnectionRow>& lines = record->rows(table);
        // Row 0 holds the titles and is skipped. Every data row, even an empty one, becomes a line
        // of field_count fields.
        for (size_t r = 1; r < tables[t].size(); ++r) {
            const std::vector<std::string>& row = tables[t][r];
            ConnectionRow& line = lines.emplace_back(fields_per_line);
            for (size_t field = 0; field < fields_per_line && field + 1 < row.size(); ++field) {
                auto bytes = Utf8ToAnsi(row[field + 1]);
                // The failure names the table's section, the key "C" plus the row (for example
                // "C3"), the row, and the 1-based field.
                if (!bytes) {
                    where = NotStorable{std::string(TableInfo(table).section), "C" + std::to_string(r),
                                        static_cast<int>(r), static_cast<int>(field + 1)};
                    return std::nullopt;
                }
                line[field] = std::move(*bytes);
            }
        }
    }
    return record;
}

// A flat save does no DNS and fills no empty names.
constexpr SaveOptions kFlatSave{.dns = false, .fill_empty_names = false};

}  // namespace

// Saves to a path through SaveStation. When a cell does not fit the code page, it returns before
// any save is attempted.
WriteResult WriteStationFromFlatGrids(const std::filesystem::path& path, const StationView& fields,
                                      const FlatTables& tables) {
    NotStorable where;
    const auto record = FlatRecord(fields, tables, where);
    if (!record) return NotRepresentableResult(where);
    return SaveStation(path, *record, kFlatSave);
}

// Writes into a StationFile through WriteStation. As with the path form, a cell that does not fit
// stops it before any write.
WriteResult WriteStationFromFlatGrids(StationFile& file, const StationView& fields, const FlatTables& tables) {
    NotStorable where;
    const auto record = FlatRecord(fields, tables, where);
    if (!record) return NotRepresentableResult(where);
    return WriteStation(file, *record, kFlatSave);
}

}  // namespace vanrix::qox
