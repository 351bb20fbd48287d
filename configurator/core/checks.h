#pragma once
// Warnings shown before a station leaves the program: lines the station
// would cut, and Local IDs that cannot work. Both only warn; the lines are
// still written and the download goes on.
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
    bool operator==(const LocalIdWarning&) const = default;
};

// The TCP, serial and e-mail rows whose deciding field is not empty. A TCP
// or serial row takes ids n and n + 1, an e-mail row n.
std::vector<LocalIdWarning> CheckLocalIds(const StationView& station);
// 951, then one line per warning with its reason; empty for no warnings.
std::string LocalIdWarningText(const std::vector<LocalIdWarning>& warnings);

// The lowest Local ID row `row` (1-based) of `table` can take without a
// warning: its ids free of every other row's and outside 225-244; 0 when
// none is left.
int64_t NextFreeLocalId(const StationView& station, ConnectionTable table, int row);

// A Local ID cell as a number: optional blanks around a decimal number.
std::optional<int64_t> ParseLocalId(std::string_view cell);

}  // namespace vanrix::qox
