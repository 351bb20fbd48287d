/*
 * Keeps a station file as a list of lines and edits it entry by entry. Parse splits the bytes into
 * non-blank lines, and FindSection locates a section as the runtime does. Find, Read, Entries,
 * Write and EraseSection all work on the range FindSection returns, and Bytes joins the lines with
 * CR LF for Save. CheckEntry screens every write first, so a refused write leaves the lines
 * untouched.
 */
#include "configurator/stationfile/station_file.h"

#include <algorithm>
#include <ios>

#include "configurator/stationfile/entry_text.h"
#include "platform/working_file.h"

namespace vanrix::qox {
namespace {

bool HoldsLineBreakOrNul(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsForbiddenInValue);
}

// The runtime ends a section at any line of this form, header or not.
bool IsBracketLine(std::string_view line) {
    return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

bool IsHeaderOf(std::string_view line, std::string_view section) {
    // Exact match only: for "Station", "[Station]" is a header, but "[Station ]" and "[StationX]"
    // are not.
    return line.size() == section.size() + 2 && line.front() == '[' && line.back() == ']' &&
           line.substr(1, section.size()) == section;
}

StationFile::Entry SplitEntry(std::string_view line) {
    // Only the first "=" splits: "A=b=c" is key "A" with value "b=c", and a line without "=" is
    // all key with no value.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {line, {}};
    return {line.substr(0, equals), line.substr(equals + 1)};
}

std::string EntryLine(std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + 1 + value.size());
    line.append(key).append(1, '=').append(value);
    return line;
}

}  // namespace

std::string WriteResult::Message() const {
    const std::string entry = "[" + section + "] " + key;
    switch (error) {
    case WriteError::None:
        return {};
    case WriteError::ForbiddenByteInValue:
        return entry + ": the value holds a line break or a NUL byte";
    case WriteError::ForbiddenByteInField:
        return entry + " (row " + std::to_string(row) + "): field " + std::to_string(field) +
               " holds 0x7F, a line break or a NUL byte";
    case WriteError::BadKey:
        return entry + ": not a usable key";
    case WriteError::BadSection:
        return entry + ": not a usable section name";
    case WriteError::StoreFailed:
        return "the station file could not be stored";
    case WriteError::NotRepresentable:
        // The row appears only when set, that is for connection tables.
        return entry + (row > 0 ? " (row " + std::to_string(row) + ")" : std::string()) +
               ": a character that Windows-1252 cannot store";
    }
    return {};
}

WriteError CheckEntry(std::string_view section, std::string_view key, std::string_view value) {
    // The checks run section, then key, then value, and the first that fails is the error
    // returned.
    if (section.empty() || HoldsLineBreakOrNul(section)) return WriteError::BadSection;
    // A key beginning with "[" could make its line look like a section end.
    if (key.empty() || key.front() == '[' || key.find('=') != std::string_view::npos ||
        HoldsLineBreakOrNul(key)) {
        return WriteError::BadKey;
    }
    if (HoldsLineBreakOrNul(value)) return WriteError::ForbiddenByteInValue;
    return WriteError::None;
}

StationFile StationFile::Parse(std::string_view bytes) {
    StationFile file;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = bytes.size();
        // Each CR or LF ends a piece on its own, and the empty pieces between the CR and LF of a
        // CR LF, or from blank lines, are skipped: "a\r\n\r\nb" gives {"a","b"}.
        if (end > start) file.lines_.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return file;
}

std::optional<StationFile> StationFile::Load(const std::filesystem::path& path) {
    std::string bytes;
    try {
        // A false return from ReadWholeFile and a thrown read failure both give nullopt, so
        // callers see one outcome.
        if (!ReadWholeFile(path, bytes)) return std::nullopt;
    } catch (const std::ios_base::failure&) {
        // libstdc++ throws for a read error such as a directory in the file's place.
        return std::nullopt;
    }
    return Parse(bytes);
}

std::string StationFile::Bytes() const {
    size_t total = 0;
    // Two bytes more per line for the CR LF, so the string is allocated once.
    for (const std::string& line : lines_) total += line.size() + 2;
    std::string bytes;
    bytes.reserve(total);
    for (const std::string& line : lines_) bytes.append(line).append("\r\n");
    return bytes;
}

bool StationFile::Save(const std::filesystem::path& path) const {
    const std::string bytes = Bytes();
    return WriteFileAtomic(path, bytes.data(), bytes.size());
}

std::optional<StationFile::Range> StationFile::FindSection(std::string_view section, size_t from) const {
    // from lets a search start past earlier copies of the header.
    for (size_t i = from; i < lines_.size(); ++i) {
        if (!IsHeaderOf(lines_[i], section)) continue;
        size_t end = i + 1;
        while (end < lines_.size() && !IsBracketLine(lines_[end])) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

bool StationFile::HasSection(std::string_view section) const {
    return FindSection(section).has_value();
}

std::optional<std::string> StationFile::Find(std::string_view section, std::string_view key) const {
    const auto range = FindSection(section);
    if (!range) return std::nullopt;
    // Only the first section of that name is searched, and the first line with the key wins.
    for (size_t i = range->header + 1; i < range->end; ++i) {
        const Entry entry = SplitEntry(lines_[i]);
        if (entry.key == key) return std::string(entry.value);
    }
    return std::nullopt;
}

std::string StationFile::Read(std::string_view section, std::string_view key,
                              std::string_view default_value) const {
    if (auto value = Find(section, key)) return std::move(*value);
    return std::string(default_value);
}

std::vector<StationFile::Entry> StationFile::Entries(std::string_view section) const {
    std::vector<Entry> entries;
    if (const auto range = FindSection(section)) {
        for (size_t i = range->header + 1; i < range->end; ++i) entries.push_back(SplitEntry(lines_[i]));
    }
    return entries;
}

WriteResult StationFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    WriteResult result;
    result.error = CheckEntry(section, key, value);
    if (!result.ok()) {
        result.section = section;
        result.key = key;
        return result;
    }
    // Overlong values are still written; the caller learns of them through long_values.
    if (value.size() > kRuntimeValueLimit) result.long_values.push_back({std::string(section), std::string(key)});

    const auto range = FindSection(section);
    // With no such section, its header and the entry go at the end of the file.
    if (!range) {
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(EntryLine(key, value));
        return result;
    }
    for (size_t i = range->header + 1; i < range->end; ++i) {
        if (SplitEntry(lines_[i]).key == key) {
            lines_[i] = EntryLine(key, value);
            return result;
        }
    }
    // Inserting at range->end puts the entry after the section's last line and before the next
    // bracket line, so it stays in the section.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(range->end), EntryLine(key, value));
    return result;
}

void StationFile::EraseSection(std::string_view section) {
    size_t from = 0;
    while (const auto range = FindSection(section, from)) {
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
                     lines_.begin() + static_cast<std::ptrdiff_t>(range->end));
        // The erased lines shift the rest up, so the search resumes at the index where the removed
        // header stood.
        from = range->header;
    }
}

}  // namespace vanrix::qox
