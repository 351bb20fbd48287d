/*
 * Converts between the station file's connection lines, which are Windows-1252 fields, and the
 * window's grid rows, which are UTF-8 cells, using a per-table layout that says which grid columns
 * hold a group of several fields. Loading reads the station record, converts its texts and each
 * line into a row, and gives every table at least one row. Saving goes back through an Encoder
 * that stops at the first text Windows-1252 cannot hold and records where it was. The record then
 * goes to SaveStation or, for SavedSize, into a file in memory to be measured.
 */
#include "configurator/core/station_view.h"

#include <algorithm>
#include <system_error>

#include "configurator/stationfile/ansi_codec.h"
#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {
namespace {

// Describes how a table's lines map onto grid columns. Every column holds one field except at most
// two group columns.
struct GridLayout {
    size_t columns;
    // 1-based grid columns holding several fields, and how many each takes
    // from a line; 0 columns: none.
    size_t first_group;
    size_t first_group_fields;
    size_t second_group;
    size_t second_group_fields;
};

// Indexed by the ConnectionTable value, so the order must follow that enum. Example: TCP has 11
// columns and column 10 takes 7 fields, so a line has 10 + 7 = 17 fields. Serial has 7 single
// columns plus 4 + 7 grouped fields, which makes 18.
constexpr GridLayout kLayouts[kConnectionTableCount] = {
    {11, 10, 7, 0, 0},  // TCP: the seven options in column 10
    {11, 0, 0, 0, 0},   // TP4
    {9, 5, 4, 6, 7},    // serial: line parameters in 5, times in 6
    {8, 0, 0, 0, 0},    // e-mail
};

const GridLayout& Layout(ConnectionTable table) {
    return kLayouts[static_cast<size_t>(table)];
}

// Returns 0 for a single-field column. The check for column 0 keeps a table without groups, whose
// group column is stored as 0, from matching column 0.
size_t GroupFields(const GridLayout& layout, size_t column) {
    if (column != 0 && column == layout.first_group) return layout.first_group_fields;
    if (column != 0 && column == layout.second_group) return layout.second_group_fields;
    return 0;
}

// Each field is followed by FIELD_END, the last one too. Fields past the end of the line are left
// out, so a short line gives a cell with fewer fields rather than empty ones.
std::string JoinGroup(const ConnectionRow& line, size_t first, size_t count) {
    std::string cell;
    for (size_t i = first; i < first + count && i < line.size(); ++i) cell.append(AnsiToUtf8(line[i])).push_back(FIELD_END);
    return cell;
}

// Converts the texts of a save, remembering the first one that cannot be stored.
class Encoder {
public:
    // `where` may be null. The failure is then only kept in failed().
    explicit Encoder(NotStorable* where) : where_(where) {}

    // For a station text outside the tables. The row is 0, so the message carries the section and
    // key as given.
    std::string Field(std::string_view utf8, std::string_view section, std::string_view key) {
        return Convert(utf8, section, key, 0, 0);
    }

    // The key of a connection cell is only made for the message.
    std::string Cell(std::string_view utf8, std::string_view section, int row, int column) {
        // Passing row > 0 makes Convert build the key "C<row>", so row 3 reports as key "C3".
        return Convert(utf8, section, {}, row, column);
    }

    bool failed() const { return failed_; }

private:
    std::string Convert(std::string_view utf8, std::string_view section, std::string_view key, int row,
                        int column) {
        // Only the first failure is recorded. Later texts are not converted and give empty bytes,
        // which the caller drops because failed() is then true.
        if (failed_) return {};
        // An empty optional from Utf8ToAnsi means the text holds a character Windows-1252 lacks.
        if (auto bytes = Utf8ToAnsi(utf8)) return std::move(*bytes);
        failed_ = true;
        if (where_) {
            *where_ = NotStorable{std::string(section), row > 0 ? "C" + std::to_string(row) : std::string(key), row,
                                  column};
        }
        return {};
    }

    NotStorable* where_;
    bool failed_ = false;
};

// A missing cell counts as empty. Example: a TCP option cell "10" + FIELD_END splits into one
// field and is resized to 7, so six empty fields follow. The line keeps all 17 fields, and a cell
// with extra fields is cut to 7.
ConnectionRow LineFromGridRow(ConnectionTable table, const GridRow& row, int row_number, Encoder& encoder) {
    const GridLayout& layout = Layout(table);
    const std::string_view section = TableInfo(table).section;
    ConnectionRow line;
    for (size_t column = 1; column <= layout.columns; ++column) {
        // Declared inside the loop so that `cell` can bind to it when the row is shorter than the
        // layout.
        const std::string empty;
        const std::string& cell = column <= row.size() ? row[column - 1] : empty;
        const std::string bytes = encoder.Cell(cell, section, row_number, static_cast<int>(column));
        if (const size_t count = GroupFields(layout, column)) {
            // Always the group's own number of fields, so a short group (a
            // file line with six TCP options, a row typed without its
            // dialog) cannot move the fields after it.
            ConnectionRow fields = ConnectionLine::Split(bytes);
            fields.resize(count);
            for (std::string& field : fields) line.push_back(std::move(field));
        } else {
            line.push_back(bytes);
        }
    }
    return line;
}

}  // namespace

// Single columns count as one field. Example: serial column 6 gets first 1+1+1+1+4 = 8 and count
// 7. A column of 0 or one past the layout gives {0, 0}.
CellFields FieldsOfColumn(ConnectionTable table, size_t column) {
    const GridLayout& layout = Layout(table);
    CellFields fields;
    for (size_t c = 1; c <= layout.columns; ++c) {
        const size_t count = std::max<size_t>(GroupFields(layout, c), 1);
        if (c == column) return {fields.first, count};
        fields.first += count;
    }
    return {};
}

// The inverse of FieldsOfColumn. Example: serial field 10 passes the running ends 1, 2, 3, 4, 8
// and then 15, so it is in column 6. A field past the line's end gives 0.
size_t ColumnOfField(ConnectionTable table, size_t field) {
    const GridLayout& layout = Layout(table);
    size_t first = 0;
    for (size_t c = 1; c <= layout.columns; ++c) {
        first += std::max<size_t>(GroupFields(layout, c), 1);
        if (field < first) return c;
    }
    return 0;
}

// Every type other than K2 gets the TCP, TP4 and e-mail set.
std::vector<ConnectionTable> EditedTables(StationType type) {
    if (type == StationType::K2) return {ConnectionTable::Tcp, ConnectionTable::Serial, ConnectionTable::EMail};
    return {ConnectionTable::Tcp, ConnectionTable::Tp4, ConnectionTable::EMail};
}

size_t GridColumnCount(ConnectionTable table) {
    return Layout(table).columns;
}

bool IsGroupedColumn(ConnectionTable table, size_t column) {
    return GroupFields(Layout(table), column) != 0;
}

// The row always has exactly GridColumnCount cells. A field missing from a short line still
// advances `field`, so the columns after it keep their place. Fields beyond the layout are
// ignored.
GridRow GridRowFromLine(ConnectionTable table, const ConnectionRow& line) {
    const GridLayout& layout = Layout(table);
    GridRow row(layout.columns);
    size_t field = 0;
    for (size_t column = 1; column <= layout.columns; ++column) {
        if (const size_t count = GroupFields(layout, column)) {
            row[column - 1] = JoinGroup(line, field, count);
            field += count;
        } else {
            if (field < line.size()) row[column - 1] = AnsiToUtf8(line[field]);
            ++field;
        }
    }
    return row;
}

// The base fields are copied as they are. Only the texts listed in kStationTexts are then replaced
// by their UTF-8 form.
std::optional<StationView> LoadStationView(const StationFile& file, std::string_view default_name) {
    const auto record = ReadStationRecord(file, default_name);
    if (!record) return std::nullopt;
    StationView view;
    static_cast<StationFields&>(view) = *record;
    for (const StationText& text : kStationTexts) view.*text.member = AnsiToUtf8((*record).*text.member);
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        std::vector<GridRow>& rows = view.rows(table);
        for (const ConnectionRow& line : record->rows(table)) rows.push_back(GridRowFromLine(table, line));
        // A table always shows one row, even for a count of 0.
        if (rows.empty()) rows.emplace_back(GridColumnCount(table));
    }
    return view;
}

// Every grid row becomes a line, empty ones too. Rows are numbered from 1 in each table, for the
// location of a failure.
std::optional<StationRecord> RecordFromView(const StationView& view, NotStorable* where) {
    Encoder encoder(where);
    StationRecord record;
    static_cast<StationFields&>(record) = view;
    for (const StationText& text : kStationTexts) {
        record.*text.member = encoder.Field(view.*text.member, text.section, text.key);
    }
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        int row_number = 0;
        for (const GridRow& row : view.rows(table)) {
            record.rows(table).push_back(LineFromGridRow(table, row, ++row_number, encoder));
        }
    }
    if (encoder.failed()) return std::nullopt;
    return record;
}

// The grid column is reported in the result's field member.
WriteResult NotRepresentableResult(const NotStorable& where) {
    WriteResult result;
    result.error = WriteError::NotRepresentable;
    result.section = where.section;
    result.key = where.key;
    result.row = where.row;
    result.field = where.column;
    return result;
}

// Nothing is written when any text cannot be stored. SaveStation is reached only with a complete
// record.
WriteResult SaveStationView(const std::filesystem::path& path, const StationView& view, SaveOptions options) {
    NotStorable where;
    const auto record = RecordFromView(view, &where);
    if (!record) return NotRepresentableResult(where);
    return SaveStation(path, *record, options);
}

// Nothing is stored on disk. The record is written into the loaded file, or into an empty
// StationFile when the path does not exist or its check fails, and the size of the resulting bytes
// is returned. A file that exists but fails to load gives nullopt.
std::optional<uint64_t> SavedSize(const std::filesystem::path& path, const StationView& view) {
    const auto record = RecordFromView(view);
    if (!record) return std::nullopt;
    std::error_code error;
    std::optional<StationFile> file =
        std::filesystem::exists(path, error) ? StationFile::Load(path) : std::optional<StationFile>(StationFile{});
    if (!file || !WriteStation(*file, *record).ok()) return std::nullopt;
    return file->Bytes().size();
}

}  // namespace vanrix::qox
