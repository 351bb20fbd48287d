#pragma once
// A station as the configuration program edits it, and the save that puts
// it into a station file. Texts are the file's single bytes (see
// ansi_codec.h for the conversion from the program's UTF-8).
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/stationfile/connection_line.h"
#include "configurator/stationfile/station_file.h"

namespace vanrix::qox {

// The program banner, also the Version of new K2 files and of the marker.
inline constexpr std::string_view kBanner = "QOX-PROJECT  V2.0  Build 0002";
// A folder holding this file is a project folder.
inline constexpr std::string_view kMarkerFileName = "qoxproject.qox";

inline constexpr std::string_view kSectionIdent = "Identifikation";
inline constexpr std::string_view kSectionStation = "Station";
inline constexpr std::string_view kSectionDns = "DNS";
inline constexpr std::string_view kSectionCounts = "Lokal";

// A hostile count must not make the reader allocate without bound or freeze
// the window; a downloadable station file holds at most about 2,700 lines.
inline constexpr int kMaxConnectionRows = 4096;

enum class StationType { Rimtoll, K2 };

// In the order a save writes them.
enum class ConnectionTable { Tcp, Tp4, Serial, EMail };
inline constexpr size_t kConnectionTableCount = 4;

struct ConnectionTableInfo {
    std::string_view section;
    std::string_view count_key;
    size_t field_count;
    size_t deciding_field;  // 0-based; a row with this field empty is not written
    bool names_rows;        // an empty Name (field 1) is written as "Name"
};
const ConnectionTableInfo& TableInfo(ConnectionTable table);

// The station's own settings, [Station] and [DNS]. A record holds them as
// the file's bytes; the configuration program's view of a station holds the
// same members as UTF-8.
struct StationFields {
    StationType type = StationType::K2;
    // [Station]; the member defaults are the values shown for absent keys.
    std::string name;
    std::string ip_addr = "0.0.0.0";
    std::string ip_mask = "0.0.0.0";
    std::string ip_rout = "0.0.0.0";
    std::string mac_adr = "000000000000";
    std::string email_server_adr = "0.0.0.0";
    bool gui = false;
    bool http = false;
    bool ftp = false;
    // [DNS]; its HostName is always the station name.
    bool dhcp = false;
    bool dns = false;
    std::string domain_name;
    std::string dns_server;
    bool operator==(const StationFields&) const = default;
};

// The texts of StationFields with their entries, in the order a save writes them.
struct StationText {
    std::string_view section;
    std::string_view key;
    std::string StationFields::*member;
};
inline constexpr StationText kStationTexts[] = {
    {"Station", "Name", &StationFields::name},
    {"Station", "IpAddr", &StationFields::ip_addr},
    {"Station", "IpMask", &StationFields::ip_mask},
    {"Station", "IpRout", &StationFields::ip_rout},
    {"Station", "MACAdr", &StationFields::mac_adr},
    {"Station", "EMailServerAdr", &StationFields::email_server_adr},
    {"DNS", "DomainName", &StationFields::domain_name},
    {"DNS", "DNSServer", &StationFields::dns_server},
};

struct StationRecord : StationFields {
    // Indexed by ConnectionTable.
    std::array<std::vector<ConnectionRow>, kConnectionTableCount> tables;

    std::vector<ConnectionRow>& rows(ConnectionTable table) { return tables[static_cast<size_t>(table)]; }
    const std::vector<ConnectionRow>& rows(ConnectionTable table) const {
        return tables[static_cast<size_t>(table)];
    }
    bool operator==(const StationRecord&) const = default;
};

std::string_view IdentOf(StationType type);
// The type named by [Identifikation] Ident; nullopt: not a station file.
std::optional<StationType> ReadStationType(const StationFile& file);

// The rows of one table: as many as its count says (1 when missing, at most
// kMaxConnectionRows), a missing line an empty row. Any file, station or not.
std::vector<ConnectionRow> ReadConnectionRows(const StationFile& file, ConnectionTable table);

// The station a file holds, absent keys read as the record's defaults, the
// name as `default_name` (the file name without extension). Each table has
// as many rows as its count says (1 when the count is missing); a missing
// line gives an empty row. nullopt when the file is not a station file.
std::optional<StationRecord> ReadStationRecord(const StationFile& file, std::string_view default_name);

// A count of [Lokal] the reader could not take as it stands: not a decimal
// number, below 0 or above kMaxConnectionRows. A missing count is no
// correction (it reads as 1, as always).
struct CountCorrection {
    std::string key;   // "AnzahlTcp", ...
    std::string text;  // as the file holds it
    int used = 0;      // the number of rows read
    bool operator==(const CountCorrection&) const = default;
};
std::vector<CountCorrection> FindCountCorrections(const StationFile& file);

struct SaveOptions {
    bool dns = true;               // write [DNS]
    bool fill_empty_names = true;  // empty serial and e-mail Names become "Name"
};

// Updates `file` in place: Ident, [Station], [DNS], then for each table its
// section rewritten at the end of the file and its count in [Lokal]. A
// refused entry leaves the file as it was.
WriteResult WriteStation(StationFile& file, const StationRecord& record, SaveOptions options = {});
// WriteStation on the file at `path` (absent: an empty one), then stores it.
WriteResult SaveStation(const std::filesystem::path& path, const StationRecord& record, SaveOptions options = {});

// A new station file: Rimtoll holds only Ident; K2 holds Version, then Ident.
StationFile NewStationFile(StationType type);
bool CreateStationFile(const std::filesystem::path& path, StationType type);

bool HasMarkerFile(const std::filesystem::path& folder);
// Writes [Identifikation] Version into the folder's marker file, creating
// it when missing.
bool WriteMarkerFile(const std::filesystem::path& folder);

}  // namespace vanrix::qox
