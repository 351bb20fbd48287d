#pragma once
// Warnings shown before a station leaves the program: lines the station
// would cut, and Local IDs that cannot work, which only warn (the lines are
// still written and the download goes on); and rows a save would leave
// out, which the window asks about first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/core/station_view.h"
#include "configurator/stationfile/station_file.h"

namespace vanrix::qox {

// Largest station file or reply the transfer buffer holds (0xFFFF - 10).
inline constexpr uint64_t kMaxTransferData = 65525;

struct LongLine {
    std::string section;
    std::string key;
    size_t length = 0;  // bytes of the value
    bool operator==(const LongLine&) const = default;
};

// Entries of the file whose value is longer than the station reads.
std::vector<LongLine> FindLongLines(const StationFile& file);
// Those of `entries` (a save's list) with their lengths in `file`.
std::vector<LongLine> LongLinesOf(const StationFile& file, const std::vector<EntryRef>& entries);
// 950, then "[section] Cn: length" per line; empty for no lines.
std::string LongLinesText(const std::vector<LongLine>& lines);

enum class LocalIdProblem {
    Invalid,   // 952: not a decimal number, or outside 1-255 (e-mail 1-256)
    Overlap,   // 953: takes an id another row takes
    Reserved,  // 954: takes an id within 225-244
};

struct LocalIdWarning {
    ConnectionTable table;
    int row = 0;  // 1-based
    LocalIdProblem problem;
    // Overlap: the other row.
    ConnectionTable other_table = ConnectionTable::Tcp;
    int other_row = 0;
    // Overlap and Reserved: the row's Local ID; Overlap: the other row's.
    int64_t id = 0;
    int64_t other_id = 0;
    bool operator==(const LocalIdWarning&) const = default;
};

// The TCP, serial and e-mail rows whose deciding field is not empty. A TCP
// or serial row takes ids n and n + 1, an e-mail row n.
std::vector<LocalIdWarning> CheckLocalIds(const StationView& station);
// 951, then one line per warning with its reason and the ids each row
// takes; empty for no warnings.
std::string LocalIdWarningText(const std::vector<LocalIdWarning>& warnings);

// The lowest Local ID row `row` (1-based) of `table` can take without a
// warning: its ids free of every other row's and outside 225-244; 0 when
// none is left.
int64_t NextFreeLocalId(const StationView& station, ConnectionTable table, int row);

// A Local ID cell as a number: optional blanks around a decimal number.
std::optional<int64_t> ParseLocalId(std::string_view cell);

// A row as the user finds it in its table: "TCP/IP 3 "Presse" (Local ID 5)";
// name and id only where the row has them.
std::string RowLabel(ConnectionTable table, int row, const GridRow& cells);

// A row that holds something while its deciding field (TCP and TP4
// Protokoll, serial Service, e-mail Empfaenger) is empty: a save does not
// write it, so the window marks it and asks before it is left out.
struct LeftOutRow {
    ConnectionTable table;
    int row = 0;        // 1-based
    size_t column = 0;  // 1-based grid column of the empty deciding field
    bool operator==(const LeftOutRow&) const = default;
};
bool IsLeftOut(ConnectionTable table, const GridRow& cells);
// The grid column (1-based) of a table's deciding field.
size_t DecidingColumn(ConnectionTable table);
// Such rows of the tables the station's type shows, in the window's order.
std::vector<LeftOutRow> FindLeftOutRows(const StationView& station);
// The mark of the empty deciding cell of such a row (987).
std::string LeftOutCellText(ConnectionTable table, int row);
// 988, one line per row naming it and its empty field, then the question
// before a save (990) or a download (991).
std::string LeftOutQuestion(const StationView& station, const std::vector<LeftOutRow>& rows, bool download);

}  // namespace vanrix::qox
