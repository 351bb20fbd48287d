#pragma once
// The station file as the configuration program edits it: a list of byte
// lines, updated entry by entry in place. Sections are found the way the
// runtime finds them, so whatever this class writes the runtime reads back:
// a section starts at the first line that is exactly "[" name "]" and ends
// at the next line that begins with "[" and ends with "]".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vanrix::qox {

// Longest value the runtime reads (its value buffers hold 256 bytes).
inline constexpr size_t kRuntimeValueLimit = 255;

enum class WriteError {
    None,
    ForbiddenByteInValue,  // CR, LF or NUL in a value
    ForbiddenByteInField,  // 0x7F, CR, LF or NUL in a connection-line field
    BadKey,                // empty, or holds "=", CR, LF or NUL, or begins with "["
    BadSection,            // empty, or holds CR, LF or NUL
    StoreFailed,           // the file could not be replaced on disk
    NotRepresentable,      // a text holds a character outside Windows-1252
};

struct EntryRef {
    std::string section;
    std::string key;
    bool operator==(const EntryRef&) const = default;
};

// Outcome of a write. A refused write changed nothing; entries longer than
// the runtime reads are written and listed.
struct WriteResult {
    WriteError error = WriteError::None;
    std::string section;  // the refused entry
    std::string key;
    int row = 0;    // connection tables: 1-based table row of the refused line
    int field = 0;  // connection tables: 1-based field that holds the byte
    std::vector<EntryRef> long_values;

    bool ok() const { return error == WriteError::None; }
    // English text naming the entry, for logs and tests.
    std::string Message() const;
};

class StationFile {
public:
    struct Entry {
        std::string_view key;
        std::string_view value;
    };

    StationFile() = default;

    // Any line end (CR LF, CR, LF) ends a line; blank lines are dropped, as
    // the runtime never sees them either.
    static StationFile Parse(std::string_view bytes);
    // nullopt when the file cannot be read (absent included).
    static std::optional<StationFile> Load(const std::filesystem::path& path);

    // Every line followed by CR LF.
    std::string Bytes() const;
    // Temporary file, fsync, rename. False when the file was not replaced.
    bool Save(const std::filesystem::path& path) const;

    const std::vector<std::string>& Lines() const { return lines_; }

    bool HasSection(std::string_view section) const;
    // The value of the first line of the section whose key (its text up to
    // the first "=", or the whole line) equals `key`; else `default_value`.
    std::string Read(std::string_view section, std::string_view key, std::string_view default_value) const;
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    // The section's lines in order, split at their first "=". Views into
    // this object; valid until it changes.
    std::vector<Entry> Entries(std::string_view section) const;

    // Replaces the key where it stands, else appends it to its section, else
    // appends the section to the file. Section names come without brackets.
    WriteResult Write(std::string_view section, std::string_view key, std::string_view value);
    // Removes every header line of the section with the lines under it.
    void EraseSection(std::string_view section);

private:
    struct Range {
        size_t header;
        size_t end;  // one past the section's last line
    };
    std::optional<Range> FindSection(std::string_view section, size_t from = 0) const;

    std::vector<std::string> lines_;
};

// Checks a write before it is made; None when it may be written.
WriteError CheckEntry(std::string_view section, std::string_view key, std::string_view value);

}  // namespace vanrix::qox
