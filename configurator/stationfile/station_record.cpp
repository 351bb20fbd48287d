/*
 * Converts between a StationRecord and the entries of a StationFile. Reading takes the type from
 * the Ident entry, then the texts listed in kStationTexts, the integer flags, and for each
 * connection table as many C-lines as its [Lokal] count allows. Writing goes through StagedWrite,
 * which applies every entry to a copy of the file and hands the copy back only if all entries were
 * accepted; the first refused entry becomes the result. SaveStation and WriteMarkerFile start from
 * the file already on disk, so entries this code does not know about survive a save.
 */
#include "configurator/stationfile/station_record.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace vanrix::qox {
namespace {

// Indexed by the ConnectionTable value, because TableInfo and the loops over kConnectionTableCount
// cast the enum to an index, so the order here must match the enum. Only the SER and EMail tables
// set names_rows, so only their empty first fields are ever filled in on save.
constexpr std::array<ConnectionTableInfo, kConnectionTableCount> kTables = {{
    {"TCP-Connections", "AnzahlTcp", 17, 0, false},
    {"TP4-Connections", "AnzahlTP4", 11, 0, false},
    {"SER-Connections", "AnzahlSer", 18, 3, true},
    {"EMail-Connections", "AnzahlEMail", 8, 4, true},
}};

constexpr std::string_view kIdentKey = "Ident";
constexpr std::string_view kVersionKey = "Version";

// Writes a flag as "1" or "0". ReadFlag treats any nonzero integer as true, so a file holding "2"
// or "-1" reads as true and is saved back as "1".
std::string Flag(bool on) {
    return on ? "1" : "0";
}

// Row n of a table is stored under key "C" followed by n, counted from 1; for example, LineKey(3)
// gives "C3".
std::string LineKey(int number) {
    return "C" + std::to_string(number);
}

// A decimal integer as the program reads it; anything else gives `fallback`.
int ReadInteger(const std::optional<std::string>& text, int fallback) {
    if (!text || text->empty()) return fallback;
    int value = 0;
    const char* end = text->data() + text->size();
    // from_chars accepts a leading '-' but no '+' and no blanks. Requiring stop == end rejects
    // trailing text, so "12x" and " 12" both give the fallback, as does a number too large for
    // int.
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    return error == std::errc() && stop == end ? value : fallback;
}

bool ReadFlag(const StationFile& file, std::string_view section, std::string_view key) {
    // A missing or unparsable flag reads as 0, which is false.
    return ReadInteger(file.Find(section, key), 0) != 0;
}

int ReadCount(const StationFile& file, const ConnectionTableInfo& info) {
    // A missing or unparsable count reads as 1, and the result is then clamped to the range 0 to
    // kMaxConnectionRows. For example, "x" gives 1, "-4" gives 0 and "99999999" gives 4096.
    return std::clamp(ReadInteger(file.Find(kSectionCounts, info.count_key), 1), 0, kMaxConnectionRows);
}

std::vector<ConnectionRow> ReadRows(const StationFile& file, const ConnectionTableInfo& info) {
    const int count = ReadCount(file, info);
    // The first line of a key counts, as for every other read.
    std::unordered_map<std::string_view, std::string_view> lines;
    // emplace leaves an existing key alone, so when a section holds C2 twice, the first C2 is the
    // one used. The map holds views into `file`, which outlives it within this call.
    for (const StationFile::Entry& entry : file.Entries(info.section)) lines.emplace(entry.key, entry.value);

    // Starts with `count` empty rows, so a line that is missing leaves its row empty, and lines
    // numbered above the count are never looked up. With a count of 3 and lines C2 and C4, the
    // result is an empty row, the C2 row, and another empty row.
    std::vector<ConnectionRow> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto line = lines.find(LineKey(i + 1));
        if (line != lines.end()) rows[static_cast<size_t>(i)] = ConnectionLine::Split(line->second);
    }
    return rows;
}

// Writes into a copy, so that a refused entry leaves the file untouched.
class StagedWrite {
public:
    // Every staged edit goes to copy_; the caller's file is touched only by Commit.
    explicit StagedWrite(const StationFile& file) : copy_(file) {}

    // Once a write has been refused, every later call does nothing, so result_ keeps the first
    // refusal. The long_values of accepted writes are collected in the order the writes were made.
    void Put(std::string_view section, std::string_view key, std::string_view value) {
        if (!result_.ok()) return;
        WriteResult written = copy_.Write(section, key, value);
        if (!written.ok()) {
            result_ = std::move(written);
            return;
        }
        for (EntryRef& entry : written.long_values) result_.long_values.push_back(std::move(entry));
    }

    // Fields are checked before Join, so the error can name the field. `number` is the C-line
    // number, `row` is the 1-based position of the row in the record, counting skipped rows, and
    // the reported field is 1-based. In a table whose rows are {A}, {}, {B…}, a bad seventh field
    // in the third row is reported as C2, row 3, field 7.
    void PutLine(std::string_view section, int number, int row, const ConnectionRow& fields) {
        if (!result_.ok()) return;
        if (const auto bad = ConnectionLine::FindBadField(fields)) {
            result_ = WriteResult{.error = WriteError::ForbiddenByteInField,
                                  .section = std::string(section),
                                  .key = LineKey(number),
                                  .row = row,
                                  .field = static_cast<int>(*bad) + 1};
            return;
        }
        Put(section, LineKey(number), ConnectionLine::Join(fields));
    }

    void Erase(std::string_view section) {
        if (result_.ok()) copy_.EraseSection(section);
    }

    // The copy replaces the file only on success. result_ is moved out either way, so the staged
    // write is finished after this call.
    WriteResult Commit(StationFile& file) {
        if (result_.ok()) file = std::move(copy_);
        return std::move(result_);
    }

private:
    StationFile copy_;
    // Starts as a default WriteResult, which has to report ok for any Put to take effect.
    WriteResult result_;
};

// The section is erased before it is rewritten, so lines left over from an earlier save with more
// rows disappear. The first PutLine then appends the section again at the end of the file. If no
// row qualifies, the section stays absent and the count written is 0.
void WriteTable(StagedWrite& staged, const ConnectionTableInfo& info, const std::vector<ConnectionRow>& rows,
                bool fill_empty_names) {
    staged.Erase(info.section);
    int written = 0;
    int row_number = 0;
    for (const ConnectionRow& row : rows) {
        ++row_number;
        // A row that is too short to hold the deciding field, or that has it empty, is skipped
        // without taking a number. For the rows {TRANS,A}, {"",B}, {DATA,C}, this writes C1 and C2
        // and stores a count of 2.
        if (row.size() <= info.deciding_field || row[info.deciding_field].empty()) continue;
        ConnectionRow line = row;
        // The work is done on a copy of the row, so the record's own empty Name is left unchanged.
        if (fill_empty_names && info.names_rows && line[0].empty()) line[0] = "Name";
        staged.PutLine(info.section, ++written, row_number, line);
    }
    // The count is written after the lines and always equals the number of C-lines written. If a
    // line was refused, this Put does nothing.
    staged.Put(kSectionCounts, info.count_key, std::to_string(written));
}

// Station files are updated in place, so an existing file is the base; one
// that exists but cannot be read is not overwritten.
std::optional<StationFile> LoadForUpdate(const std::filesystem::path& path) {
    std::error_code error;
    // exists can return false while also setting `error`. That case is refused rather than taken
    // as an absent file, because otherwise an unreadable file would be replaced by an empty one.
    if (!std::filesystem::exists(path, error)) {
        if (error) return std::nullopt;
        return StationFile{};
    }
    // Load gives nullopt for a path that cannot be read, for example a directory, and the caller
    // then reports a failure.
    return StationFile::Load(path);
}

}  // namespace

const ConnectionTableInfo& TableInfo(ConnectionTable table) {
    // There is no range check, so `table` must be one of the four enumerators.
    return kTables[static_cast<size_t>(table)];
}

std::vector<ConnectionRow> ReadConnectionRows(const StationFile& file, ConnectionTable table) {
    return ReadRows(file, TableInfo(table));
}

// A correction is reported when the stored text differs from the decimal form of the count that
// ReadCount actually uses. For example, "-4" is reported with used 0, "x" with used 1 and
// "99999999" with 4096, while "3" gives no correction. An empty count is skipped just as a missing
// one is.
std::vector<CountCorrection> FindCountCorrections(const StationFile& file) {
    std::vector<CountCorrection> corrections;
    for (const ConnectionTableInfo& info : kTables) {
        const auto text = file.Find(kSectionCounts, info.count_key);
        if (!text || text->empty()) continue;
        const int used = ReadCount(file, info);
        if (*text != std::to_string(used)) corrections.push_back({std::string(info.count_key), *text, used});
    }
    return corrections;
}

std::string_view IdentOf(StationType type) {
    // Any type other than K2 maps to "Rimtoll".
    return type == StationType::K2 ? "K2" : "Rimtoll";
}

std::optional<StationType> ReadStationType(const StationFile& file) {
    const auto ident = file.Find(kSectionIdent, kIdentKey);
    if (!ident) return std::nullopt;
    // The comparison is exact, so "k2" or "K2 " names no type, and the file is then not taken as a
    // station.
    for (const StationType type : {StationType::Rimtoll, StationType::K2}) {
        if (*ident == IdentOf(type)) return type;
    }
    return std::nullopt;
}

std::optional<StationRecord> ReadStationRecord(const StationFile& file, std::string_view default_name) {
    const auto type = ReadStationType(file);
    if (!type) return std::nullopt;
    StationRecord record;
    record.type = *type;
    // The name is set before the texts are read, so a missing Name key keeps default_name, while a
    // present but empty "Name=" makes the name empty.
    record.name = std::string(default_name);
    // Absent keys keep the member defaults.
    for (const StationText& text : kStationTexts) {
        record.*text.member = file.Read(text.section, text.key, record.*text.member);
    }
    // The flags are stored as integers rather than texts, so they are read here and not through
    // kStationTexts.
    record.gui = ReadFlag(file, kSectionStation, "GUI");
    record.http = ReadFlag(file, kSectionStation, "HTTP");
    record.ftp = ReadFlag(file, kSectionStation, "FTP");
    record.dhcp = ReadFlag(file, kSectionDns, "DHCP");
    record.dns = ReadFlag(file, kSectionDns, "DNS");
    for (size_t t = 0; t < kConnectionTableCount; ++t) record.tables[t] = ReadRows(file, kTables[t]);
    return record;
}

WriteResult WriteStation(StationFile& file, const StationRecord& record, SaveOptions options) {
    StagedWrite staged(file);
    // Keys already in the file are replaced where they stand. Missing keys are appended in the
    // order of these calls, which fixes the layout of a new file.
    staged.Put(kSectionIdent, kIdentKey, IdentOf(record.type));

    staged.Put(kSectionStation, "Name", record.name);
    staged.Put(kSectionStation, "IpAddr", record.ip_addr);
    staged.Put(kSectionStation, "IpMask", record.ip_mask);
    staged.Put(kSectionStation, "IpRout", record.ip_rout);
    staged.Put(kSectionStation, "MACAdr", record.mac_adr);
    staged.Put(kSectionStation, "EMailServerAdr", record.email_server_adr);
    staged.Put(kSectionStation, "GUI", Flag(record.gui));
    staged.Put(kSectionStation, "HTTP", Flag(record.http));
    staged.Put(kSectionStation, "FTP", Flag(record.ftp));

    if (options.dns) {
        staged.Put(kSectionDns, "DHCP", Flag(record.dhcp));
        staged.Put(kSectionDns, "DNS", Flag(record.dns));
        // HostName is always written from the station name and has no record member of its own.
        staged.Put(kSectionDns, "HostName", record.name);
        staged.Put(kSectionDns, "DomainName", record.domain_name);
        staged.Put(kSectionDns, "DNSServer", record.dns_server);
    }

    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        WriteTable(staged, kTables[t], record.tables[t], options.fill_empty_names);
    }
    // If any Put or PutLine above was refused, `file` is left exactly as it was.
    return staged.Commit(file);
}

WriteResult SaveStation(const std::filesystem::path& path, const StationRecord& record, SaveOptions options) {
    auto file = LoadForUpdate(path);
    // A file that exists but cannot be loaded is reported before anything is written.
    if (!file) return WriteResult{.error = WriteError::StoreFailed};
    WriteResult result = WriteStation(*file, record, options);
    // The file is stored only when every entry was accepted, so a refused entry leaves the file on
    // disk unchanged. A failed store keeps the long_values already collected.
    if (result.ok() && !file->Save(path)) result.error = WriteError::StoreFailed;
    return result;
}

StationFile NewStationFile(StationType type) {
    StationFile file;
    // For K2, Version is written before Ident, so it comes first in the new section.
    if (type == StationType::K2) file.Write(kSectionIdent, kVersionKey, kBanner);
    file.Write(kSectionIdent, kIdentKey, IdentOf(type));
    return file;
}

bool CreateStationFile(const std::filesystem::path& path, StationType type) {
    // Saves a fresh file, so any earlier content at `path`, however long, is replaced completely.
    return NewStationFile(type).Save(path);
}

bool HasMarkerFile(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error_code overload, a failed check counts as no marker, and so does a directory
    // that has the marker's name.
    return std::filesystem::is_regular_file(folder / kMarkerFileName, error);
}

bool WriteMarkerFile(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kMarkerFileName;
    // An existing marker is loaded first, so its other sections and keys survive and only Version
    // is replaced.
    auto file = LoadForUpdate(path);
    if (!file) return false;
    file->Write(kSectionIdent, kVersionKey, kBanner);
    return file->Save(path);
}

}  // namespace vanrix::qox
