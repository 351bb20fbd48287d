/*
 * Checks the values of a station's fields and of its connection lines against fixed formats, and
 * turns each value that fails into a `BadValue` and then into message text. `CheckValues` walks
 * the station fields through `kFieldRules` and `CheckStationField`, then each row of each edited
 * table through `CheckRowFields`. That path splits grouped cells with `LineFields`, picks each
 * field's format with `FormatOfField` and tests it with `Fits`. `CheckCell` runs the same row
 * check restricted to one grid column. `DownloadRefusalText` joins the results, with
 * `ExpectedText` describing each format in the current language.
 */
#include "configurator/core/value_checks.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "configurator/core/flat_tables.h"
#include "configurator/core/texts.h"
#include "configurator/stationfile/connection_line.h"

namespace vanrix::qox {
namespace {

// Compares against ASCII '0'..'9' only, so any char value, including bytes of UTF-8 sequences, can
// be passed without the unsigned cast std::isdigit needs.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for an empty view, so callers that need at least one digit check the length themselves.
bool AllHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), IsHexDigit);
}

// ASCII-only case folding (adding 32 maps 'A'..'Z' to 'a'..'z'); the four-iterator std::equal
// returns false when the lengths differ.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Digits only, no sign or blanks, within `low`..`high`.
bool InRange(std::string_view text, int64_t low, int64_t high) {
    // The 12-digit cap keeps the parsed number far below the int64 limit, so from_chars cannot
    // overflow. Leading zeros pass: "00080" is 80. Example: "65536" against 0..65535 fails.
    if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value >= low && value <= high;
}

std::optional<uint32_t> ParseIpv4(std::string_view text) {
    uint32_t address = 0;
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // InRange alone would accept "0255" as 255; the three-character limit rejects it.
        if (part.size() > 3 || !InRange(part, 0, 255)) return std::nullopt;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        address = (address << 8) | static_cast<uint32_t>(value);
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return address;
}

// Letters, digits, "-" and "." with no empty label: what the station's
// resolver can look up.
bool IsHostName(std::string_view text) {
    // Each name check returns false at the first rule the text breaks: empty, over 253 characters,
    // a dot at either end, or two dots in a row.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
    if (text.find("..") != std::string_view::npos) return false;
    // Example: "192.168.1" fails ParseIpv4 and would otherwise pass as a name, so it is reported
    // as a bad value.
    const bool allDigitsAndDots = std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(c) || c == '.'; });
    if (allDigitsAndDots) return false;  // a mistyped address, not a name
    return std::all_of(text.begin(), text.end(), [](char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.';
    });
}

// Matched as exact strings, so "09600" is not a rate; the order here is also the order
// ExpectedText lists them in.
constexpr std::string_view kBaudRates[] = {"150",    "300",    "600",    "1200",   "1800",   "2300",
                                           "2400",   "4800",   "7200",   "9600",   "14400",  "19200",
                                           "38400",  "57600",  "115200", "128000", "144000", "192000",
                                           "230400", "288000", "384000", "576000"};

// Empty fits; otherwise 1 to 10 comma-separated hex values of one or two digits. Example: "0D,0A"
// fits, "0D," fails on its empty last part, and an 11th part fails.
bool FitsSigns(std::string_view text) {
    if (text.empty()) return true;
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string_view part = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (part.empty() || part.size() > 2 || !AllHex(part) || ++parts > 10) return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// The format of field `field` (0-based) of a line of `table`; nullopt for
// free text, lists the editor offers and the Local ID (checked on its own).
std::optional<ValueFormat> FormatOfField(ConnectionTable table, const std::vector<std::string>& fields, size_t field) {
    // For TCP, fields 6 and 7 are TSAPs only when field 5 reads "RFC1006" in any case, else ports.
    // Fields 10 and 11 are tested before the 9..15 range, so they are flags, not counts.
    switch (table) {
    case ConnectionTable::Tcp:
        if (field == 6 || field == 7) {
            const bool rfc1006 = fields.size() > 5 && EqualsIgnoringCase(fields[5], "RFC1006");
            return rfc1006 ? ValueFormat::Tsap : ValueFormat::Port;
        }
        if (field == 8) return ValueFormat::HostAddress;
        if (field == 10 || field == 11) return ValueFormat::Flag;
        if (field >= 9 && field <= 15) return ValueFormat::Count;
        if (field == 16) return ValueFormat::Hex4;
        return std::nullopt;
    case ConnectionTable::Tp4:
        // The station does not read TP4 lines; the editor's own formats.
        if (field == 8) return ValueFormat::Mac;
        if (field == 9) return ValueFormat::Count;
        if (field == 10) return ValueFormat::Hex4;
        return std::nullopt;
    case ConnectionTable::Serial:
        // Serial fields named in the switch take precedence; only fields 8..14 that the switch did
        // not name fall through to the count range.
        switch (field) {
        case 2: return ValueFormat::Positive;
        case 4: return ValueFormat::BaudRate;
        case 5: return ValueFormat::DataBits;
        case 6: return ValueFormat::Parity;
        case 7: return ValueFormat::StopBits;
        case 15: return ValueFormat::Hex8;
        case 16:
        case 17: return ValueFormat::Signs;
        default: break;
        }
        if (field >= 8 && field <= 14) return ValueFormat::Count;
        return std::nullopt;
    case ConnectionTable::EMail:
        if (field == 7) return ValueFormat::Attachment;
        return std::nullopt;
    }
    // Reached only for a table value the switch does not name.
    return std::nullopt;
}

// The line's fields as UTF-8, grouped cells split.
std::vector<std::string> LineFields(ConnectionTable table, const GridRow& row) {
    // Sized to the table's field count, so a field with no cell stays an empty string. Grid
    // columns are 1-based; a grouped cell fills consecutive fields from `cell.first`, extra parts
    // are dropped, and missing parts leave fields empty.
    std::vector<std::string> fields(TableInfo(table).field_count);
    for (size_t column = 1; column <= row.size(); ++column) {
        const CellFields cell = FieldsOfColumn(table, column);
        if (cell.count == 0) continue;
        if (cell.count == 1) {
            if (cell.first < fields.size()) fields[cell.first] = row[column - 1];
            continue;
        }
        const std::vector<std::string> parts = ConnectionLine::Split(row[column - 1]);
        for (size_t i = 0; i < cell.count && i < parts.size() && cell.first + i < fields.size(); ++i) {
            fields[cell.first + i] = parts[i];
        }
    }
    return fields;
}

bool IsWritten(ConnectionTable table, const GridRow& row) {
    const size_t deciding = TableInfo(table).deciding_field;  // 0-based field; never in a grouped cell
    const size_t column = ColumnOfField(table, deciding);
    // A deciding cell that is empty or has no column makes the row count as unwritten.
    return column >= 1 && column <= row.size() && !row[column - 1].empty();
}

// The table's caption, a blank and the 1-based row number.
std::string RowName(ConnectionTable table, int row) {
    return TableCaption(table) + " " + std::to_string(row);
}

// `onlyColumn` 0 checks every field; otherwise only the fields of that column, which for a grouped
// cell can be several.
void CheckRowFields(ConnectionTable table, bool dns, int row, const GridRow& cells, size_t onlyColumn,
                    std::vector<BadValue>& bad) {
    // An unwritten row produces no reports, whatever its other cells hold.
    if (!IsWritten(table, cells)) return;
    const std::vector<std::string> fields = LineFields(table, cells);
    const std::vector<std::string> titles = FlatTitles(table);
    for (size_t field = 0; field < fields.size(); ++field) {
        const size_t column = ColumnOfField(table, field);
        if (onlyColumn != 0 && column != onlyColumn) continue;
        const auto format = FormatOfField(table, fields, field);
        if (!format || Fits(*format, fields[field], dns)) continue;
        // `titles` is indexed one past the field number. The location reads as row name, comma,
        // field title.
        bad.push_back({table, row, column, RowName(table, row) + ", " + titles[field + 1], fields[field], *format});
    }
}

// Ties a station field to its member of `StationFields` and its format, so one table drives both
// the single-field and the whole-station checks.
struct FieldRule {
    StationField field;
    std::string StationFields::*member;
    ValueFormat format;
    bool k2;  // shown for K2 stations, else for Rimtoll stations
};
// The order here is the order station fields appear in CheckValues' result.
constexpr FieldRule kFieldRules[] = {
    {StationField::IpAddr, &StationFields::ip_addr, ValueFormat::Ipv4OrEmpty, true},
    {StationField::IpMask, &StationFields::ip_mask, ValueFormat::SubnetMask, true},
    {StationField::IpRout, &StationFields::ip_rout, ValueFormat::Ipv4OrEmpty, true},
    {StationField::EMailServerAdr, &StationFields::email_server_adr, ValueFormat::Ipv4OrEmpty, true},
    {StationField::DnsServer, &StationFields::dns_server, ValueFormat::Ipv4OrEmpty, true},
    {StationField::MacAdr, &StationFields::mac_adr, ValueFormat::Mac, false},
};

// The label of a station field, without its mnemonic and colon.
std::string FieldTitle(StationField field) {
    // Drops every '&' and one trailing colon, so a label such as "&Name:" becomes "Name".
    const auto label = [](int number) {
        std::string text = GetLangText(number);
        std::erase(text, '&');
        if (!text.empty() && text.back() == ':') text.pop_back();
        return text;
    };
    // The MAC field reuses entry 442 with " (MAC)" appended; "Subnet" and "Gateway" are the same
    // in both languages.
    switch (field) {
    case StationField::IpAddr: return label(442);
    case StationField::IpMask: return "Subnet";
    case StationField::IpRout: return "Gateway";
    case StationField::EMailServerAdr: return label(443);
    case StationField::MacAdr: return label(442) + " (MAC)";
    case StationField::DnsServer: return GetLangText(text::kDnsServer);
    }
    return {};
}

}  // namespace

// `dns` matters only for HostAddress, where it allows a host name besides an IPv4 address.
bool Fits(ValueFormat format, std::string_view value, bool dns) {
    switch (format) {
    case ValueFormat::Ipv4: return ParseIpv4(value).has_value();
    case ValueFormat::Ipv4OrEmpty: return value.empty() || ParseIpv4(value).has_value();
    case ValueFormat::SubnetMask: {
        if (value.empty()) return true;
        const auto mask = ParseIpv4(value);
        if (!mask) return false;
        const uint32_t inverted = ~*mask;
        return (inverted & (inverted + 1)) == 0;  // ones first, then only zeros
    }
    case ValueFormat::HostAddress: return ParseIpv4(value).has_value() || (dns && IsHostName(value));
    case ValueFormat::Port: return InRange(value, 0, 65535);
    // A value starting with 'x' needs hex after it and at most 22 characters in all; one starting
    // with '"' may have 22 characters; any other value, empty included, at most 21.
    case ValueFormat::Tsap:
        if (!value.empty() && value.front() == 'x') return value.size() <= 22 && AllHex(value.substr(1));
        if (!value.empty() && value.front() == '"') return value.size() <= 22;
        return value.size() <= 21;
    // No sign is accepted, so negative numbers fail through InRange's digit test.
    case ValueFormat::Count: return InRange(value, 0, 2147483647);
    case ValueFormat::Positive: return InRange(value, 1, 2147483647);
    case ValueFormat::Flag: return value == "0" || value == "1";
    case ValueFormat::Mac: return value.size() == 12 && AllHex(value);
    case ValueFormat::Hex4: return !value.empty() && value.size() <= 4 && AllHex(value);
    case ValueFormat::Hex8: return !value.empty() && value.size() <= 8 && AllHex(value);
    case ValueFormat::BaudRate: return std::find(std::begin(kBaudRates), std::end(kBaudRates), value) != std::end(kBaudRates);
    case ValueFormat::DataBits: return value == "5" || value == "6" || value == "7" || value == "8";
    case ValueFormat::Parity:
        return EqualsIgnoringCase(value, "None") || EqualsIgnoringCase(value, "Odd") || EqualsIgnoringCase(value, "Even");
    // "1,5" is written with a comma, as the editor offers it.
    case ValueFormat::StopBits: return value == "1" || value == "1,5" || value == "2";
    case ValueFormat::Signs: return FitsSigns(value);
    case ValueFormat::Attachment:
        // The "DB" prefix is case-sensitive: "DB12" fits, "db12" and "DB0" do not; empty means no
        // attachment.
        return value.empty() || (value.starts_with("DB") && InRange(value.substr(2), 1, 65535));
    }
    // Reached only for a format the switch does not name.
    return false;
}

std::string ExpectedText(ValueFormat format) {
    switch (format) {
    case ValueFormat::Ipv4:
    case ValueFormat::Ipv4OrEmpty: return GetLangText(text::kExpectIpv4);
    case ValueFormat::SubnetMask: return GetLangText(text::kExpectMask);
    case ValueFormat::HostAddress: return GetLangText(text::kExpectHost);
    case ValueFormat::Port: return GetLangText(text::kExpectPort);
    case ValueFormat::Tsap: return GetLangText(text::kExpectTsap);
    case ValueFormat::Count: return GetLangText(text::kExpectNumber);
    case ValueFormat::Positive: return GetLangText(text::kExpectPositive);
    case ValueFormat::Flag: return GetLangText(text::kExpectFlag);
    case ValueFormat::Mac: return GetLangText(text::kExpectMac);
    // Entry 977 receives the maximum number of hex digits.
    case ValueFormat::Hex4: return FormatText(GetLangText(text::kExpectHex), {"4"});
    case ValueFormat::Hex8: return FormatText(GetLangText(text::kExpectHex), {"8"});
    case ValueFormat::BaudRate: {
        std::string list;
        // Gives "150, 300, …, 576000" in table order.
        for (const std::string_view rate : kBaudRates) list += (list.empty() ? "" : ", ") + std::string(rate);
        return FormatText(GetLangText(text::kExpectListValue), {list});
    }
    case ValueFormat::DataBits: return FormatText(GetLangText(text::kExpectListValue), {"5, 6, 7, 8"});
    case ValueFormat::Parity: return FormatText(GetLangText(text::kExpectListValue), {"None, Odd, Even"});
    case ValueFormat::StopBits: return FormatText(GetLangText(text::kExpectListValue), {"1, 1,5, 2"});
    case ValueFormat::Signs: return GetLangText(text::kExpectSigns);
    case ValueFormat::Attachment: return GetLangText(text::kExpectAttachment);
    }
    return {};
}

// Returns nullopt when the field has no rule, when the field is not shown for this station's type,
// or when its value fits. A report has no table, row 0 and column 0, marking a station field
// rather than a grid cell.
std::optional<BadValue> CheckStationField(const StationView& station, StationField field) {
    for (const FieldRule& rule : kFieldRules) {
        if (rule.field != field) continue;
        if (rule.k2 != (station.type == StationType::K2)) return std::nullopt;
        const std::string& value = station.*rule.member;
        if (Fits(rule.format, value, station.dns)) return std::nullopt;
        return BadValue{std::nullopt, 0, 0, FieldTitle(field), value, rule.format};
    }
    return std::nullopt;
}

// Station fields are reported first, then each edited table's rows from row 1 in order; the
// refusal message keeps this order.
std::vector<BadValue> CheckValues(const StationView& station) {
    std::vector<BadValue> bad;
    for (const FieldRule& rule : kFieldRules) {
        if (auto value = CheckStationField(station, rule.field)) bad.push_back(std::move(*value));
    }
    for (const ConnectionTable table : EditedTables(station.type)) {
        const int rows = static_cast<int>(station.rows(table).size());
        for (int row = 1; row <= rows; ++row) {
            CheckRowFields(table, station.dns, row, station.rows(table)[static_cast<size_t>(row - 1)], 0, bad);
        }
    }
    return bad;
}

std::vector<BadValue> CheckCell(ConnectionTable table, bool dns, int row, const GridRow& cells, size_t column) {
    std::vector<BadValue> bad;
    // Column 0 would mean "all columns" to CheckRowFields, so it is excluded here and yields an
    // empty result.
    if (column != 0) CheckRowFields(table, dns, row, cells, column, bad);
    return bad;
}

std::string BadValueText(const BadValue& bad) {
    // Entry 970 takes the location, the value as typed and the expected-format text.
    return FormatText(GetLangText(text::kBadValue), {bad.where, bad.value, ExpectedText(bad.format)});
}

// Empty when nothing failed; otherwise the heading 969 followed by one line per bad value.
std::string DownloadRefusalText(const std::vector<BadValue>& values) {
    if (values.empty()) return {};
    std::string text = GetLangText(text::kDownloadRefused);
    for (const BadValue& bad : values) text += "\n" + BadValueText(bad);
    return text;
}

}  // namespace vanrix::qox
