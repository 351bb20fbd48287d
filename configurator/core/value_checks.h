#pragma once
// Values the station reads with a format of their own: addresses, masks,
// ports, times, MAC addresses, hexadecimal ids, serial parameters and data
// block numbers. A value outside its format is kept (a save holds work in
// progress) but marked where it is typed, and a download refuses it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/core/station_view.h"

namespace vanrix::qox {

enum class ValueFormat {
    Ipv4,          // four numbers 0-255
    Ipv4OrEmpty,   // the same, or nothing (not given)
    SubnetMask,    // an IPv4 address whose ones are contiguous
    HostAddress,   // an IPv4 address, or a host name when DNS is on
    Port,          // 0-65535
    Tsap,          // RFC 1006: at most 21 characters, or "x" and at most 21 hexadecimal digits
    Count,         // 0-2147483647 (a time in ms or s, a number of retries)
    Positive,      // 1-2147483647
    Flag,          // 0 or 1
    Mac,           // 12 hexadecimal digits
    Hex4,          // 1-4 hexadecimal digits
    Hex8,          // 1-8 hexadecimal digits
    BaudRate,      // a rate of the station file's list
    DataBits,      // 5-8
    Parity,        // None, Odd or Even in any case
    StopBits,      // 1, 1,5 or 2
    Signs,         // empty, or at most 10 comma-separated codes of 1-2 hexadecimal digits
    Attachment,    // empty, or "DB" and a number 1-65535
};

bool Fits(ValueFormat format, std::string_view value, bool dns = false);
// What a value of the format must be, in the current language.
std::string ExpectedText(ValueFormat format);

// One value outside its format. Station fields have no table (row 0).
struct BadValue {
    std::optional<ConnectionTable> table;
    int row = 0;          // 1-based table row
    size_t column = 0;    // 1-based grid column; station fields: 0
    std::string where;    // "TCP/IP 2, Fremder Port" or "Subnet"
    std::string value;
    ValueFormat format = ValueFormat::Count;
    bool operator==(const BadValue&) const = default;
};

// Every value of the station outside its format: the address fields of its
// type, and the rows the station file holds (deciding field set) of the
// tables its type edits. In the order of the window: fields, then tables.
std::vector<BadValue> CheckValues(const StationView& station);
// The bad values of one cell (1-based grid column; grouped cells hold
// several) of table row `row` with the cells `cells`; none for a row the
// station file would not hold. `dns`: host names are allowed for addresses.
std::vector<BadValue> CheckCell(ConnectionTable table, bool dns, int row, const GridRow& cells, size_t column);
// "TCP/IP 2, Fremder Port: "70000", erwartet einen Port 0-65535".
std::string BadValueText(const BadValue& bad);
// 969, then one line per value; empty for none.
std::string DownloadRefusalText(const std::vector<BadValue>& values);

// The station fields a type shows, with their titles; for the window.
enum class StationField { IpAddr, IpMask, IpRout, EMailServerAdr, MacAdr, DnsServer };
std::optional<BadValue> CheckStationField(const StationView& station, StationField field);

}  // namespace vanrix::qox
