#pragma once
// The text of the connection-table listing: title band lines, column
// heading and one detail line per table row. Widths count characters, not
// bytes, so "Süd" keeps every later column in place.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/core/station_view.h"

namespace vanrix::qox {

// `text` cut or padded on the right with blanks to `width` characters.
std::string PadCut(std::string_view utf8, size_t width);

// The detail line of one row (cells as the window holds them, column 1
// first); grouped serial cells are split at FIELD_END, a missing field
// prints as blanks.
std::string FormatDetailLine(ConnectionTable table, const GridRow& cells);

// Text 490..493 of the table, in the current language.
std::string ReportHeading(ConnectionTable table);
// The heading as printed: each title of ReportHeading (titles are parted by
// two or more blanks) starts at the column of its value in the detail line.
// A title that would touch the one before it goes to a second line.
std::vector<std::string> ReportHeadingLines(ConnectionTable table);
// Where each value of the detail line starts, in characters.
std::vector<size_t> DetailColumns(ConnectionTable table);

// `ReportTyp`: "Parameter: Tcp/IP", "Parameter: TP4", ...
std::string_view ReportTitle(ConnectionTable table);

// The address lines of the title band; an empty line is disabled.
struct ReportAddresses {
    std::string station_address;  // `RepStationsadresse`: "Stationsadresse: ..."
    std::string gateway;          // `RepGateway`: "Gateway        : ..."
    std::string subnet;           // `RepSubnet`: "Subnet         : ..."
    std::string server_address;   // `RepServeradresse`: "Serveradresse  : ..."
    bool operator==(const ReportAddresses&) const = default;
};
ReportAddresses ReportAddressLines(ConnectionTable table, const StationView& station);

}  // namespace vanrix::qox
