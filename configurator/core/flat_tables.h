#pragma once
// The flat tables behind CSV export and import: one column per station file
// field, row 0 the titles, column 0 the status column "S". Export fills them
// from the station file; import reads a CSV file into one of them and the
// station file is rewritten from all four.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/core/file_result.h"
#include "configurator/core/station_view.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

// Row 0 titles, then one row per connection line; every row has
// FlatColumnCount cells, UTF-8.
using FlatTable = std::vector<std::vector<std::string>>;
using FlatTables = std::array<FlatTable, kConnectionTableCount>;

// A CSV file larger than this is refused before it is read.
inline constexpr uint64_t kMaxCsvBytes = 1024 * 1024;
// Counts and CSV rows above this read as this many.
inline constexpr size_t kMaxTableRows = static_cast<size_t>(kMaxConnectionRows);

// 1 + the table's field count (TCP 18, TP4 12, serial 19, e-mail 9).
size_t FlatColumnCount(ConnectionTable table);
// Row 0 in the current language: "S", then the field titles.
std::vector<std::string> FlatTitles(ConnectionTable table);

// `LoadFlatGrids`: for each section max(1, count) data rows, fields split at
// FIELD_END one per column; fields past the last column are dropped.
FlatTables LoadFlatGrids(const StationFile& file);

// The CSV bytes of a flat table, titles and column 0 included.
std::string ExportCsv(const FlatTable& table);
FileResult ExportCsvFile(const std::filesystem::path& path, const FlatTable& table);

struct CsvImport {
    enum class Status {
        Ok,
        ReadFailed,   // the file could not be read (error_number)
        TooLarge,     // over kMaxCsvBytes (size)
        NotStorable,    // a character outside Windows-1252 (row, column)
        UnclosedQuote,  // a quote never closed (row: the line it opens in)
        NotTitleLine,   // the first line does not name the table's columns (row, column, found, expected)
    };
    Status status = Status::Ok;
    FlatTable table;     // Ok: the imported table, titles row included
    int cleaned = 0;     // fields that lost FIELD_END, CR or LF
    int row = 0;         // NotStorable: 1-based row of the file
    int column = 0;      // NotStorable: 1-based column of the file
    uint64_t size = 0;   // TooLarge: the file's size
    int error_number = 0;
    char separator = ',';      // Ok: the separator the title line uses
    std::string found;         // NotTitleLine: the title found in `column`
    std::string expected;      // NotTitleLine: the title expected there
};

// The message that refuses an import (in the current language); empty for Ok.
std::string ImportRefusalText(const CsvImport& import, ConnectionTable table);
// The visible table's name as the tab shows it.
std::string TableCaption(ConnectionTable table);
// Rows of a flat table the station file would hold: its deciding field set.
int WrittenRows(const FlatTable& table, ConnectionTable which);

// A CSV file as one flat table: missing columns empty, extra columns dropped,
// rows past kMaxTableRows + 1 dropped, at least one data row. The first line
// must be the table's title line ("S" or nothing, then a leading part of the
// titles, each in either language, any case) separated by commas, semicolons
// or tabs; a quote must close before the end of the file.
CsvImport ImportCsv(std::string_view bytes, ConnectionTable table);
CsvImport ImportCsvFile(const std::filesystem::path& path, ConnectionTable table);

// `WriteStationFromFlatGrids`: the station fields from `fields` (not its
// tables), the lines from the flat tables; no [DNS], empty names kept. The
// file at `path` is updated in place and stored.
WriteResult WriteStationFromFlatGrids(const std::filesystem::path& path, const StationView& fields,
                                      const FlatTables& tables);
// The same on a file in memory.
WriteResult WriteStationFromFlatGrids(StationFile& file, const StationView& fields, const FlatTables& tables);

}  // namespace vanrix::qox
