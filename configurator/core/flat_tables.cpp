#include "configurator/core/flat_tables.h"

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
    int number = 0;
    std::string_view fixed;
    Title(int n) : number(n) {}
    Title(const char* text) : fixed(text) {}
};

const std::vector<Title>& TitlesOf(ConnectionTable table) {
    static const std::vector<Title> kTcp = {601,  602,         603,          604,         605,      606,
                                            607,  608,         609,          "Time",      "Block. Mode",
                                            "Nagle Alg.",      "Keepalive",  "Retrys",    "Retry Time",
                                            "Delay ACK",       611};
    static const std::vector<Title> kTp4 = {601, 602, 603, 604, 605, 606, 621, 620, 622, 610, 611};
    static const std::vector<Title> kSerial = {602,     603,        632,        605,      "Baudrate", "DataBits",
                                               "Parity", "StopBits", "ZVZ",      "QVZ",    "BWZ",      "STX",
                                               "DBL",    "Priority", "RK512QVZ", 611,      "Start Sign",
                                               "End Sign"};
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

CsvImport ReadFailed(int error_number) {
    CsvImport result = Refused(CsvImport::Status::ReadFailed);
    result.error_number = error_number;
    return result;
}

}  // namespace

size_t FlatColumnCount(ConnectionTable table) {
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
        flat.push_back(FlatTitles(table));
        for (const ConnectionRow& line : ReadConnectionRows(file, table)) {
            std::vector<std::string>& row = flat.emplace_back(columns);
            for (size_t field = 0; field < line.size() && field + 1 < columns; ++field) {
                row[field + 1] = AnsiToUtf8(line[field]);
            }
        }
        if (flat.size() < 2) flat.emplace_back(columns);
    }
    return tables;
}

std::string ExportCsv(const FlatTable& table) {
    return EncodeCsv(table);
}

FileResult ExportCsvFile(const std::filesystem::path& path, const FlatTable& table) {
    const std::string bytes = ExportCsv(table);
    errno = 0;
    if (WriteFileAtomic(path, bytes.data(), bytes.size())) return {};
    const int error = errno;
    return FileResult::Failed(error, std::error_code(error, std::generic_category()).message());
}

CsvImport ImportCsv(std::string_view bytes, ConnectionTable table) {
    if (bytes.size() > kMaxCsvBytes) {
        CsvImport result = Refused(CsvImport::Status::TooLarge);
        result.size = bytes.size();
        return result;
    }
    const size_t columns = FlatColumnCount(table);
    CsvRows rows = ParseCsv(DecodeCsvText(bytes), kMaxTableRows + 1, columns);

    CsvImport result;
    FlatTable& flat = result.table;
    flat.push_back(rows.empty() ? FlatTitles(table) : std::vector<std::string>(columns));
    for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<std::string>& cells = rows[r];
        if (r > 0) flat.emplace_back(columns);
        std::vector<std::string>& row = flat.back();
        for (size_t c = 0; c < cells.size() && c < columns; ++c) {
            // Titles and the status column are never stored, so only the
            // data fields must fit the code page and lose line-forging bytes.
            if (r > 0 && c > 0) {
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
    if (flat.size() < 2) flat.emplace_back(columns);
    return result;
}

CsvImport ImportCsvFile(const std::filesystem::path& path, ConnectionTable table) {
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
    StationView station = fields;
    for (auto& grid : station.grids) grid.clear();
    auto record = RecordFromView(station, &where);
    if (!record) return std::nullopt;

    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        const size_t fields_per_line = TableInfo(table).field_count;
        std::vector<ConnectionRow>& lines = record->rows(table);
        for (size_t r = 1; r < tables[t].size(); ++r) {
            const std::vector<std::string>& row = tables[t][r];
            ConnectionRow& line = lines.emplace_back(fields_per_line);
            for (size_t field = 0; field < fields_per_line && field + 1 < row.size(); ++field) {
                auto bytes = Utf8ToAnsi(row[field + 1]);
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

constexpr SaveOptions kFlatSave{.dns = false, .fill_empty_names = false};

}  // namespace

WriteResult WriteStationFromFlatGrids(const std::filesystem::path& path, const StationView& fields,
                                      const FlatTables& tables) {
    NotStorable where;
    const auto record = FlatRecord(fields, tables, where);
    if (!record) return NotRepresentableResult(where);
    return SaveStation(path, *record, kFlatSave);
}

WriteResult WriteStationFromFlatGrids(StationFile& file, const StationView& fields, const FlatTables& tables) {
    NotStorable where;
    const auto record = FlatRecord(fields, tables, where);
    if (!record) return NotRepresentableResult(where);
    return WriteStation(file, *record, kFlatSave);
}

}  // namespace vanrix::qox
