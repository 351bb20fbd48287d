#pragma once
// The station as the main window shows it: UTF-8 texts, and connection tables
// whose grouped cells (TCP options, serial line parameters and times) hold
// several fields, each followed by FIELD_END. This is the part of loading and
// saving a station that needs no window; the library does the file work.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

// Cells of one table row, column 1 first (column 0, the status, is the
// window's own).
using GridRow = std::vector<std::string>;

// Number of data columns of a connection table (TCP 11, TP4 11, serial 9,
// e-mail 8).
size_t GridColumnCount(ConnectionTable table);
// True for the cells edited only through an option dialog: TCP column 10,
// serial columns 5 and 6 (1-based, as the window counts them).
bool IsGroupedColumn(ConnectionTable table, size_t column);

// The tables the window shows for a station type: K2 TCP, serial and
// e-mail; Rimtoll TCP, TP4 and e-mail.
std::vector<ConnectionTable> EditedTables(StationType type);

// The fields of a line a grid column holds: the first (0-based) and how many.
struct CellFields {
    size_t first = 0;
    size_t count = 0;
};
CellFields FieldsOfColumn(ConnectionTable table, size_t column);
// The grid column (1-based) that holds a field of a line (0-based).
size_t ColumnOfField(ConnectionTable table, size_t field);

// The station fields as UTF-8. The DNS dialog's values are loaded with the
// station, so that a save never writes another station's or empty values.
struct StationView : StationFields {
    // Indexed by ConnectionTable; at least one row each.
    std::array<std::vector<GridRow>, kConnectionTableCount> grids;

    std::vector<GridRow>& rows(ConnectionTable table) { return grids[static_cast<size_t>(table)]; }
    const std::vector<GridRow>& rows(ConnectionTable table) const { return grids[static_cast<size_t>(table)]; }
    bool operator==(const StationView&) const = default;
};

// A connection line's fields (file bytes) as the window's cells.
GridRow GridRowFromLine(ConnectionTable table, const ConnectionRow& line);

// The station a file holds, each table with max(1, count) rows; a missing
// line is an empty row. nullopt when the file is not a station file.
std::optional<StationView> LoadStationView(const StationFile& file, std::string_view default_name);

// Where a text could not be stored in the file's code page.
struct NotStorable {
    std::string section;  // "Station", "DNS" or a connection section
    std::string key;
    int row = 0;     // connection tables: 1-based row
    int column = 0;  // connection tables: 1-based column of the window
};

// The record a save writes. Grouped cells are split into their fields.
// nullopt when a text holds a character outside Windows-1252; `where` then
// names it.
std::optional<StationRecord> RecordFromView(const StationView& view, NotStorable* where = nullptr);

// The refusal of a save that met such a text (field: the column).
WriteResult NotRepresentableResult(const NotStorable& where);

// The save sequence on the file at `path` (absent: a new one). A text
// outside the code page refuses the whole save with
// WriteError::NotRepresentable naming its entry.
WriteResult SaveStationView(const std::filesystem::path& path, const StationView& view, SaveOptions options = {});
// The size of the file that SaveStationView would store, without storing
// it; nullopt when that save would be refused.
std::optional<uint64_t> SavedSize(const std::filesystem::path& path, const StationView& view);

}  // namespace vanrix::qox
