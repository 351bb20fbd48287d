#pragma once
// The stored station file and its ini-style reader. The text is an
// immutable snapshot: a store or a deletion publishes a new one only after
// the disk operation succeeded, and every reader works on the snapshot it
// took, so a download never changes a text under a reader.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/base/log.h"

namespace vanrix {

// In the data directory, exact case.
inline constexpr char kStationFileName[] = "STATION@ST.PRJ";
// What GetStationName fills: the name, cut to 255 bytes, and its NUL.
inline constexpr int32_t kStationNameSize = 256;
// The length of the text after a deletion, all zero bytes.
inline constexpr size_t kClearedTextLength = 100;

// The lookup of one key in a station file text. A section starts at the
// first line that equals `section` ("[" name "]", case-sensitive, nothing
// around it) and ends at the next line that begins with "[" and ends with
// "]". Lines end at CR or LF; empty lines do not count. A line's key is its
// text up to the first "=" (the whole line when there is none). The text
// ends at its first NUL.
//
// Result: 0 with `defaultValue` in `out` when the section or key is
// missing; else the value's length plus its NUL, or `size` when it had to
// be cut to `size` - 1 bytes. A size below 1 or a null argument: 0 and
// nothing written.
int32_t LookupProfileValue(std::string_view text, const char* section, const char* key, const char* defaultValue,
                           char* out, int32_t size);

class ProjectFile {
public:
    // Loads the station file of `directory`; an absent file is created
    // empty. A file that cannot be read gives the empty text and a log line.
    explicit ProjectFile(const std::filesystem::path& directory, LogSink log = {});
    virtual ~ProjectFile();
    ProjectFile(const ProjectFile&) = delete;
    ProjectFile& operator=(const ProjectFile&) = delete;

    // The text as it is now; it stays valid and unchanged for its holder.
    std::shared_ptr<const std::string> Text() const;
    uint32_t Length() const { return static_cast<uint32_t>(Text()->size()); }

    // Stores exactly `bytes` (temporary file, sync, rename, directory sync)
    // and then holds them. 0; -1 when the file was not replaced, in which
    // case neither the file nor the text changed.
    int32_t Write(std::string bytes);
    // Removes the file (an absent file counts as removed) and then holds
    // kClearedTextLength zero bytes, which an upload sends as they are and
    // every lookup reads as an empty text. 0; -1 when the file is still
    // there and the text unchanged.
    int32_t Delete();

    const std::filesystem::path& Path() const { return path_; }

protected:
    void Log(const std::string& line) const;

private:
    void Publish(std::shared_ptr<const std::string> text);

    const std::filesystem::path path_;
    const LogSink log_;
    // A short lock for the pointer copy; see SysParam for why not
    // std::atomic<std::shared_ptr>.
    mutable std::mutex textLock_;
    std::shared_ptr<const std::string> text_;  // guarded by textLock_
};

class ProfileFile : public ProjectFile {
public:
    using ProjectFile::ProjectFile;

    // LookupProfileValue on the current text. Sections are passed with
    // their brackets ("[Station]").
    int32_t GetValue(const char* section, const char* key, const char* defaultValue, char* out, int32_t size) const;
    // [Station] Name into `out` (kStationNameSize bytes): 1 when the name is
    // not empty, else 0 with the empty text.
    int32_t GetStationName(char* out) const;
};

}  // namespace vanrix
