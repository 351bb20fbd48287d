/*
 * Builds the text of the connection-table listing from one fixed printf-like format per table.
 * FormatDetailLine walks a table's format, copying literal characters and replacing each "%-W.Ws"
 * with the next Argument's cell text padded or cut by PadCut. DetailColumns walks the same format
 * to find where each value starts, and ReportHeadingLines places the titles of the language
 * heading at those columns. Character counts skip UTF-8 continuation bytes, so multi-byte text
 * keeps later columns aligned. ReportTitle and ReportAddressLines supply the title band by table
 * and station type.
 */
#include "configurator/core/report_format.h"

#include <algorithm>
#include <vector>

#include "configurator/core/texts.h"
#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {
namespace {

// Where a value of the detail line comes from: a 1-based grid column, and
// for a grouped cell the 0-based field within it.
struct Argument {
    // 1-based; 0 or a column past the end of the row prints as blanks.
    size_t column;
    // -1 takes the whole cell.
    int field = -1;
};

struct DetailFormat {
    // Every "%-W.Ws" takes the next argument, cut or padded to W characters.
    std::string_view format;
    std::vector<Argument> arguments;
};

// kByTable is indexed by the enum's value, so its order must follow ConnectionTable.
const DetailFormat& FormatOf(ConnectionTable table) {
    static const DetailFormat kTcp{
        "%-10.10s %-20.20s %-6.6s   %-6.6s   %-7.7s   %-7.7s    %-5.5s     %-5.5s     %-16.16s   %-6.6s",
        {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {11}}};
    static const DetailFormat kTp4{
        "%-10.10s %-20.20s %-6.6s   %-6.6s   %-7.7s    %-7.7s  %-8.8s    %-8.8s    %-12.12s    %-6.6s   %-6.6s",
        {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}}};
    // Columns 5 and 6 are grouped cells, split into four and seven fields here.
    static const DetailFormat kSerial{
        "%-20.20s %-5.5s %-6.6s    %-6.6s  %-6.6s  %-6.6s %-6.6s  %-3.3s  %-6.6s %-6.6s %-6.6s %-6.6s %-6.6s %-6.6s "
        "%-6.6s %-6.6s",
        {{1}, {2}, {3}, {4}, {5, 0}, {5, 1}, {5, 2}, {5, 3},
         {6, 0}, {6, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {6, 6}, {7}}};
    static const DetailFormat kEMail{"%-24.24s %-5.5s   %-24.24s %-10.10s %-45.45s %-15.15s",
                                     {{1}, {2}, {3}, {4}, {5}, {6}}};
    // In the order of ConnectionTable.
    static const DetailFormat* const kByTable[kConnectionTableCount] = {&kTcp, &kTp4, &kSerial, &kEMail};
    return *kByTable[static_cast<size_t>(table)];
}

// Skips `field` FIELD_END separators and returns the text up to the next one; with "a", "b", "c"
// parted by FIELD_END, field 1 gives "b", and a cell with too few separators gives an empty field.
std::string_view FieldOf(std::string_view cell, size_t field) {
    for (size_t i = 0; i < field; ++i) {
        const size_t end = cell.find(FIELD_END);
        if (end == std::string_view::npos) return {};
        cell.remove_prefix(end + 1);
    }
    return cell.substr(0, cell.find(FIELD_END));
}

// An out-of-range column gives empty text, which PadCut turns into blanks.
std::string_view ArgumentText(const GridRow& cells, const Argument& argument) {
    if (argument.column == 0 || argument.column > cells.size()) return {};
    const std::string_view cell = cells[argument.column - 1];
    return argument.field < 0 ? cell : FieldOf(cell, static_cast<size_t>(argument.field));
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

// A character is one byte plus its following continuation bytes, so text is cut only at character
// boundaries; "Süd" to width 5 is S, the two bytes of ü and d, three characters, then two blanks,
// six bytes in all.
std::string PadCut(std::string_view utf8, size_t width) {
    std::string text;
    size_t characters = 0;
    size_t i = 0;
    while (i < utf8.size() && characters < width) {
        size_t next = i + 1;
        while (next < utf8.size() && IsContinuationByte(utf8[next])) ++next;
        text.append(utf8.substr(i, next - i));
        ++characters;
        i = next;
    }
    // The loop stops at `width` characters, so this count never goes below zero.
    text.append(width - characters, ' ');
    return text;
}

std::string FormatDetailLine(ConnectionTable table, const GridRow& cells) {
    const DetailFormat& format = FormatOf(table);
    std::string line;
    auto argument = format.arguments.begin();
    const std::string_view text = format.format;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            line.push_back(text[i++]);
            continue;
        }
        // "%-W.Ws": the width is the number after "-".
        size_t width = 0;
        // Skips "%-"; only the digits before "." are read, and the precision is passed over by
        // searching for the closing "s".
        size_t j = i + 2;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') width = width * 10 + static_cast<size_t>(text[j++] - '0');
        i = text.find('s', j) + 1;
        // A specifier beyond the argument list prints as blanks of its width.
        line.append(PadCut(argument != format.arguments.end() ? ArgumentText(cells, *argument++) : "", width));
    }
    return line;
}

std::string ReportHeading(ConnectionTable table) {
    return GetLangText(490 + static_cast<int>(table));
}

// `at` counts each literal character as one column (the formats are ASCII) plus each value's
// width; for kTcp the values start at 0, 11 and 32.
std::vector<size_t> DetailColumns(ConnectionTable table) {
    std::vector<size_t> columns;
    const std::string_view text = FormatOf(table).format;
    size_t at = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            ++at;
            ++i;
            continue;
        }
        size_t width = 0;
        size_t j = i + 2;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') width = width * 10 + static_cast<size_t>(text[j++] - '0');
        columns.push_back(at);
        at += width;
        i = text.find('s', j) + 1;
    }
    return columns;
}

std::vector<std::string> ReportHeadingLines(ConnectionTable table) {
    std::vector<std::string> titles;
    const std::string heading = ReportHeading(table);
    // Titles are parted at runs of two blanks, so a single blank stays inside a title: "Name
    // Local ID" gives "Name" and "Local ID". Since `start` is never a blank, `last` is never
    // before it.
    for (size_t i = 0; i < heading.size();) {
        const size_t start = heading.find_first_not_of(' ', i);
        if (start == std::string::npos) break;
        size_t end = heading.find("  ", start);
        if (end == std::string::npos) end = heading.size();
        size_t last = heading.find_last_not_of(' ', end - 1);
        titles.push_back(heading.substr(start, last - start + 1));
        i = end;
    }
    const std::vector<size_t> columns = DetailColumns(table);
    std::vector<std::string> lines;
    std::vector<size_t> widths;  // characters of each line
    // Titles without a column, and columns without a title, are dropped.
    for (size_t t = 0; t < titles.size() && t < columns.size(); ++t) {
        size_t line = 0;
        // One blank at least between two titles of a line.
        while (line < lines.size() && widths[line] > 0 && widths[line] + 1 > columns[t]) ++line;
        if (line == lines.size()) {
            lines.emplace_back();
            widths.push_back(0);
        }
        lines[line].append(columns[t] - widths[line], ' ');
        lines[line] += titles[t];
        // The line's width in characters, counting lead bytes only.
        widths[line] = columns[t] + static_cast<size_t>(std::count_if(
                                        titles[t].begin(), titles[t].end(), [](char c) { return !IsContinuationByte(c); }));
    }
    return lines;
}

std::string_view ReportTitle(ConnectionTable table) {
    switch (table) {
    case ConnectionTable::Tcp:
        return "Parameter: Tcp/IP";
    case ConnectionTable::Tp4:
        return "Parameter: TP4";
    case ConnectionTable::Serial:
        return "Parameter: SERIAL";
    case ConnectionTable::EMail:
        break;
    }
    // EMail leaves the switch and gets its title here.
    return "Parameter: EMail-Client";
}

// TCP and e-mail address lines appear only for K2 stations, TP4 always shows the MAC address, and
// serial shows none; fields left empty mean disabled lines.
ReportAddresses ReportAddressLines(ConnectionTable table, const StationView& station) {
    ReportAddresses lines;
    const bool k2 = station.type == StationType::K2;
    switch (table) {
    case ConnectionTable::Tcp:
        if (k2) {
            lines.station_address = GetLangText(text::kReportStationAddress) + station.ip_addr;
            lines.gateway = "Gateway        : " + station.ip_rout;
            lines.subnet = "Subnet         : " + station.ip_mask;
        }
        break;
    case ConnectionTable::Tp4:
        lines.station_address = GetLangText(text::kReportStationAddress) + station.mac_adr;
        break;
    case ConnectionTable::Serial:
        break;
    case ConnectionTable::EMail:
        if (k2) {
            lines.station_address = GetLangText(text::kReportStationAddress) + station.ip_addr;
            lines.gateway = "Gateway        : " + station.ip_rout;
            lines.server_address = GetLangText(text::kReportServerAddress) + station.email_server_adr;
        }
        break;
    }
    return lines;
}

}  // namespace vanrix::qox
