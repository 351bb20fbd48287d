/*
 * Checks a station before it leaves the program. It finds values longer than the station reads,
 * and TCP, serial and e-mail rows whose Local IDs are invalid, overlapping or reserved. It
 * proposes the lowest free Local ID for a row, and it finds rows a save would drop because their
 * deciding cell is empty. The checkers return plain lists; separate functions turn those lists
 * into texts in the current language. The long-line and Local ID texts are empty for an empty
 * list. Rows and grid columns are 1-based, and Cell yields an empty string for any column out of
 * range.
 */
#include "configurator/core/checks.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "configurator/core/flat_tables.h"
#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {

// Both brackets are required and the line must have at least two characters. "[]" gives an empty
// section name.
bool IsBracketLine(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The heading is returned only when there are lines; each line follows it on its own line.
std::string JoinLines(std::string heading, const std::vector<std::string>& lines) {
    if (lines.empty()) return {};
    for (const std::string& line : lines) heading.append("\n").append(line);
    return heading;
}

// The columns that decide a row and hold its Local ID (1-based grid
// columns), and the ids a line takes.
struct IdRule {
    ConnectionTable table;
    size_t deciding_column;
    size_t id_column;
    int64_t highest;  // ids 1..highest
    int64_t span;     // a line takes n .. n + span - 1
};

// TP4 has no rule, so TP4 rows neither take nor block ids. Example: a TCP row with id 5 takes ids
// 5 and 6, while an e-mail row with id 256 takes only 256.
constexpr IdRule kIdRules[] = {
    {ConnectionTable::Tcp, 1, 3, 255, 2},
    {ConnectionTable::Serial, 4, 2, 255, 2},
    {ConnectionTable::EMail, 5, 2, 256, 1},
};

// Ids the S7 server connections and the couplings take.
constexpr int64_t kReservedFirst = 225;
// The range is inclusive, 20 ids in all.
constexpr int64_t kReservedLast = 244;

std::string RowName(ConnectionTable table, int row) {
    return TableCaption(table) + " " + std::to_string(row);
}

// Column 0, or a column past the row's end, yields a static empty string. The returned reference
// therefore stays valid, and callers may pass any column.
const std::string& Cell(const GridRow& row, size_t column) {
    static const std::string kEmpty;
    return column >= 1 && column <= row.size() ? row[column - 1] : kEmpty;
}

// "Local ID 5 (Ids 5 und 6)": a TCP or serial line takes two ids, which
// is why it can overlap a line whose Local ID is one higher.
std::string IdsText(ConnectionTable table, int64_t id) {
    // E-mail ids are shown without a text lookup. TCP and serial ids fill the text with n, n and n
    // + 1; for id 5 that is "5", "5", "6".
    const std::string n = std::to_string(id);
    if (table == ConnectionTable::EMail) return "Local ID " + n;
    return FormatText(GetLangText(text::kLocalIdTakes), {n, n, std::to_string(id + 1)});
}

// The grid columns (1-based) of a row's Name and Local ID.
struct RowNaming {
    size_t name_column;
    size_t id_column;
};
const RowNaming& NamingOf(ConnectionTable table) {
    // The table is indexed in ConnectionTable order. TCP and TP4 have the name in column 2 and the
    // id in column 3; serial and e-mail have them in columns 1 and 2.
    static constexpr RowNaming kNaming[kConnectionTableCount] = {{2, 3}, {2, 3}, {1, 2}, {1, 2}};
    return kNaming[static_cast<size_t>(table)];
}

// The title of the deciding column, as the table's heading shows it.
std::string DecidingTitle(ConnectionTable table) {
    const std::vector<std::string> titles = FlatTitles(table);
    // deciding_field counts data fields from 0. Adding 1 skips the "S" status title that
    // FlatTitles puts first. An index past the titles gives an empty title.
    const size_t field = TableInfo(table).deciding_field + 1;
    return field < titles.size() ? titles[field] : std::string();
}

}  // namespace

// The current section is tracked from the heading lines, so entries before any heading get an
// empty section. Lines without '=' are skipped. The length is the bytes after the first '=', so
// "C1=abc" counts 3.
std::vector<LongLine> FindLongLines(const StationFile& file) {
    std::vector<LongLine> long_lines;
    std::string_view section;
    for (const std::string& line : file.Lines()) {
        if (IsBracketLine(line)) {
            section = std::string_view(line).substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const size_t length = line.size() - equals - 1;
        if (length > kRuntimeValueLimit) long_lines.push_back({std::string(section), line.substr(0, equals), length});
    }
    return long_lines;
}

std::vector<LongLine> LongLinesOf(const StationFile& file, const std::vector<EntryRef>& entries) {
    std::vector<LongLine> long_lines;
    for (const EntryRef& entry : entries) {
        // A missing entry is kept with length 0. The result therefore has one line per entry, in
        // the same order.
        const auto value = file.Find(entry.section, entry.key);
        long_lines.push_back({entry.section, entry.key, value ? value->size() : 0});
    }
    return long_lines;
}

std::string LongLinesText(const std::vector<LongLine>& lines) {
    std::vector<std::string> texts;
    for (const LongLine& line : lines) {
        texts.push_back("[" + line.section + "] " + line.key + ": " + std::to_string(line.length));
    }
    return JoinLines(GetLangText(text::kLongLines), texts);
}

// Only spaces count as blanks, and one leading '+' is dropped. from_chars also accepts '-', so
// "-3" parses to -3 and is rejected by the callers' range checks. "+" alone, trailing text, and
// overflow all give nullopt.
std::optional<int64_t> ParseLocalId(std::string_view cell) {
    const size_t first = cell.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::nullopt;
    cell = cell.substr(first, cell.find_last_not_of(' ') - first + 1);
    if (cell.front() == '+') cell.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
    return value;
}

std::vector<LocalIdWarning> CheckLocalIds(const StationView& station) {
    struct RowRef {
        ConnectionTable table;
        int row;
        int64_t id;
    };
    std::vector<LocalIdWarning> warnings;
    // The first row to claim an id keeps it. Every later row that claims the same id gets an
    // Overlap warning naming that first row.
    std::map<int64_t, RowRef> taken;  // id -> first row taking it
    for (const IdRule& rule : kIdRules) {
        int row_number = 0;
        for (const GridRow& row : station.rows(rule.table)) {
            ++row_number;
            // Rows with an empty deciding cell are not written, so their ids are neither checked
            // nor taken.
            if (Cell(row, rule.deciding_column).empty()) continue;
            const auto id = ParseLocalId(Cell(row, rule.id_column));
            // An invalid row gets one Invalid warning and takes no ids, so it never causes an
            // Overlap.
            if (!id || *id < 1 || *id > rule.highest) {
                warnings.push_back({rule.table, row_number, LocalIdProblem::Invalid});
                continue;
            }
            bool reserved = false;
            std::vector<RowRef> overlapped;
            // Example: TCP row 1 with id 5 takes 5 and 6. TCP row 2 with id 6 then finds 6 taken
            // by row 1, so it gets one Overlap warning (6 against 5), and it still takes 7. The
            // `named` check makes a row overlapping both ids of another row warn only once.
            for (int64_t n = *id; n < *id + rule.span; ++n) {
                reserved = reserved || (n >= kReservedFirst && n <= kReservedLast);
                const auto [it, inserted] = taken.emplace(n, RowRef{rule.table, row_number, *id});
                const RowRef other = it->second;
                const bool named = std::any_of(overlapped.begin(), overlapped.end(), [&](const RowRef& r) {
                    return r.table == other.table && r.row == other.row;
                });
                if (!inserted && !named) overlapped.push_back(other);
            }
            for (const RowRef& other : overlapped) {
                warnings.push_back(
                    {rule.table, row_number, LocalIdProblem::Overlap, other.table, other.row, *id, other.id});
            }
            // There is at most one Reserved warning per row. Id 224 on a TCP row warns because its
            // second id, 225, is reserved. Its ids are still recorded as taken.
            if (reserved) {
                warnings.push_back({rule.table, row_number, LocalIdProblem::Reserved, ConnectionTable::Tcp, 0, *id});
            }
        }
    }
    return warnings;
}

int64_t NextFreeLocalId(const StationView& station, ConnectionTable table, int row) {
    // Slots 0 to 257 cover the highest e-mail id, 256, and a TCP or serial row at 255, which
    // reaches 256. Slot 0 stays unused.
    std::vector<bool> taken(258, false);
    const IdRule* own = nullptr;
    for (const IdRule& rule : kIdRules) {
        if (rule.table == table) own = &rule;
        int row_number = 0;
        for (const GridRow& other : station.rows(rule.table)) {
            ++row_number;
            // The row being asked about is skipped, so its own current id does not block it.
            if ((rule.table == table && row_number == row) || Cell(other, rule.deciding_column).empty()) continue;
            const auto id = ParseLocalId(Cell(other, rule.id_column));
            if (!id || *id < 1 || *id > rule.highest) continue;
            for (int64_t n = *id; n < *id + rule.span && n < static_cast<int64_t>(taken.size()); ++n) taken[static_cast<size_t>(n)] = true;
        }
    }
    // A table without a rule (TP4) gets 0.
    if (own == nullptr) return 0;
    // Every id of the span must be at most highest, so a TCP row can start no higher than 254.
    // Example: TCP start 224 fails because 225 is reserved; the next candidate past the range is
    // 245.
    for (int64_t n = 1; n + own->span - 1 <= own->highest; ++n) {
        bool free = true;
        for (int64_t k = n; k < n + own->span; ++k) {
            free = free && !taken[static_cast<size_t>(k)] && (k < kReservedFirst || k > kReservedLast);
        }
        if (free) return n;
    }
    return 0;
}

std::string LocalIdWarningText(const std::vector<LocalIdWarning>& warnings) {
    std::vector<std::string> lines;
    for (const LocalIdWarning& warning : warnings) {
        // Each line starts with the row's name, for example "TCP/IP 3: ".
        std::string line = RowName(warning.table, warning.row) + ": ";
        switch (warning.problem) {
        case LocalIdProblem::Invalid:
            line += GetLangText(text::kLocalIdInvalid);
            break;
        case LocalIdProblem::Overlap:
            line += FormatText(GetLangText(text::kLocalIdOverlap),
                               {IdsText(warning.table, warning.id), RowName(warning.other_table, warning.other_row),
                                IdsText(warning.other_table, warning.other_id)});
            break;
        case LocalIdProblem::Reserved:
            line += FormatText(GetLangText(text::kLocalIdReserved), {IdsText(warning.table, warning.id)});
            break;
        }
        lines.push_back(std::move(line));
    }
    return JoinLines(GetLangText(text::kLocalIdHeading), lines);
}

std::string RowLabel(ConnectionTable table, int row, const GridRow& cells) {
    const RowNaming& naming = NamingOf(table);
    std::string label = RowName(table, row);
    if (const std::string& name = Cell(cells, naming.name_column); !name.empty()) label += " \"" + name + "\"";
    if (const std::string& id = Cell(cells, naming.id_column); !id.empty()) label += " (Local ID " + id + ")";
    return label;
}

size_t DecidingColumn(ConnectionTable table) {
    return ColumnOfField(table, TableInfo(table).deciding_field);
}

// A row that is empty in every cell is not left out, because it holds nothing to lose.
bool IsLeftOut(ConnectionTable table, const GridRow& cells) {
    const size_t deciding = DecidingColumn(table);
    if (!Cell(cells, deciding).empty()) return false;
    return std::any_of(cells.begin(), cells.end(), [](const std::string& cell) { return !cell.empty(); });
}

std::vector<LeftOutRow> FindLeftOutRows(const StationView& station) {
    std::vector<LeftOutRow> rows;
    for (const ConnectionTable table : EditedTables(station.type)) {
        int row_number = 0;
        for (const GridRow& row : station.rows(table)) {
            ++row_number;
            // The deciding column is kept so that the window can mark that exact cell.
            if (IsLeftOut(table, row)) rows.push_back({table, row_number, DecidingColumn(table)});
        }
    }
    return rows;
}

std::string LeftOutCellText(ConnectionTable table, int row) {
    return FormatText(GetLangText(text::kLeftOutCell), {RowName(table, row), DecidingTitle(table)});
}

std::string LeftOutQuestion(const StationView& station, const std::vector<LeftOutRow>& rows, bool download) {
    std::string text = GetLangText(text::kLeftOutHeading);
    for (const LeftOutRow& left : rows) {
        const auto& table_rows = station.rows(left.table);
        static const GridRow kNone;
        // A row number outside the table falls back to an empty row, so its label is only the
        // table name and number.
        const GridRow& cells = left.row >= 1 && static_cast<size_t>(left.row) <= table_rows.size()
                                   ? table_rows[static_cast<size_t>(left.row - 1)]
                                   : kNone;
        text += "\n" + FormatText(GetLangText(text::kLeftOutLine),
                                  {RowLabel(left.table, left.row, cells), DecidingTitle(left.table)});
    }
    // Only the closing question differs between a download and a save.
    return text + "\n\n" + GetLangText(download ? text::kLeftOutDownload : text::kLeftOutSave);
}

}  // namespace vanrix::qox
