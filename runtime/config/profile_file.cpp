/*
 * Reads, stores and deletes the station file and looks up ini-style keys in its text. ProjectFile
 * loads the file once in its constructor, creating it when absent. It keeps the text as a shared
 * immutable string behind a mutex and swaps in a new string only after Write or Delete has
 * succeeded on disk. ProfileFile takes a snapshot of that text and runs LookupProfileValue on it.
 * The lookup walks lines with LineReader and copies the result into the caller's buffer with
 * CopyCut.
 */
#include "runtime/config/profile_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/working_file.h"

namespace vanrix {
namespace {

// Both the section argument and a line that closes a section must pass this test.
bool IsSectionHeader(std::string_view line) { return line.size() >= 2 && line.front() == '[' && line.back() == ']'; }

// The lines of a text, split at CR and LF; runs of line ends give no empty
// lines.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    // The line end is left in rest_ and skipped by the next call's find_first_not_of. A text made
    // only of CR and LF yields no line.
    bool Next(std::string_view& line) {
        const size_t start = rest_.find_first_not_of("\r\n");
        if (start == std::string_view::npos) return false;
        rest_.remove_prefix(start);
        const size_t end = rest_.find_first_of("\r\n");
        line = rest_.substr(0, end);
        rest_.remove_prefix(line.size());
        return true;
    }

private:
    std::string_view rest_;
};

// Copies at most `cap` bytes and a NUL; the number of bytes copied.
size_t CopyCut(std::string_view from, char* out, size_t cap) {
    // out must hold cap + 1 bytes. With cap 0, only the NUL is written.
    const size_t n = std::min(from.size(), cap);
    if (n > 0) std::memcpy(out, from.data(), n);
    out[n] = '\0';
    return n;
}

std::string ErrnoText(int err) { return std::to_string(err) + " (" + std::strerror(err) + ")"; }

// The whole file, or the errno that stopped the read. ENOENT: absent.
int ReadStationFile(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // When fstat fails, st_mode keeps the zero from its initializer and errno is reported. A
        // directory gives EISDIR, and any other non-regular file gives EINVAL.
        const int err = st.st_mode == 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return err;
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // An interrupted read is retried rather than treated as an error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    out = std::move(text);
    return 0;
}

void SyncDirectory(const std::filesystem::path& file) {
    // If the directory cannot be opened, the entry is left unsynced and nothing is reported.
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

int32_t LookupProfileValue(std::string_view text, const char* section, const char* key, const char* defaultValue,
                           char* out, int32_t size) {
    // When any check fails, nothing is written, not even the default.
    if (!section || !key || !defaultValue || !out || size < 1) return 0;
    const size_t cap = static_cast<size_t>(size) - 1;
    // The default goes in first, so every later return of 0 leaves it in out.
    CopyCut(defaultValue, out, cap);

    const std::string_view header(section);
    // A section given without its brackets can never match a line.
    if (!IsSectionHeader(header)) return 0;
    const std::string_view wanted(key);
    // Only the text before the first NUL is read, so the cleared text of zero bytes reads as
    // empty.
    LineReader lines(text.substr(0, text.find('\0')));
    std::string_view line;
    bool inSection = false;
    while (lines.Next(line)) {
        if (!inSection) {
            // Only the first line equal to the header opens the section. The next header returns
            // 0, so a later section with the same name is never searched.
            inSection = line == header;
            continue;
        }
        if (IsSectionHeader(line)) return 0;
        const size_t eq = line.find('=');
        // The first line with the key wins. Keys are compared exactly, so in "Name =x" the key is
        // "Name " and does not match "Name".
        if (line.substr(0, eq) != wanted) continue;
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
        // With size 8, "abc" returns 4 and "abcdefg" returns 8 uncut, while "abcdefgh" is cut to
        // seven bytes and also returns 8.
        if (value.size() + 1 <= static_cast<size_t>(size)) return static_cast<int32_t>(CopyCut(value, out, cap) + 1);
        CopyCut(value, out, cap);
        return size;
    }
    return 0;
}

ProjectFile::ProjectFile(const std::filesystem::path& directory, LogSink log)
    : path_(directory / kStationFileName), log_(std::move(log)) {
    std::string text;
    const int err = ReadStationFile(path_, text);
    if (err == ENOENT) {
        // With O_EXCL the open fails instead of truncating a file that appeared since the read.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            Log(std::string("Station file: cannot create ") + path_.string() + ": errno " + ErrnoText(errno));
        } else {
            ::close(fd);
            SyncDirectory(path_);
        }
    } else if (err != 0) {
        Log(std::string("Station file: cannot read ") + path_.string() + ": errno " + ErrnoText(err) +
            "; the station file is empty");
    }
    // text is filled only by a successful read, so every error path publishes the empty string.
    text_ = std::make_shared<const std::string>(std::move(text));
}

ProjectFile::~ProjectFile() = default;

std::shared_ptr<const std::string> ProjectFile::Text() const {
    std::lock_guard<std::mutex> lock(textLock_);
    return text_;
}

void ProjectFile::Publish(std::shared_ptr<const std::string> text) {
    {
        std::lock_guard<std::mutex> lock(textLock_);
        text_.swap(text);
    }
    // The previous text dies with its last reader, outside the lock.
}

int32_t ProjectFile::Write(std::string bytes) {
    // Publish runs only after success, so a failed store leaves both the file and the held text as
    // they were.
    if (!WriteFileAtomic(path_, bytes.data(), bytes.size())) {
        Log("Station file: cannot store " + std::to_string(bytes.size()) + " bytes as " + path_.string() +
            ": errno " + ErrnoText(errno));
        return -1;
    }
    Publish(std::make_shared<const std::string>(std::move(bytes)));
    return 0;
}

int32_t ProjectFile::Delete() {
    // A file that is already gone counts as deleted and still leads to the cleared text.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        Log("Station file: cannot delete " + path_.string() + ": errno " + ErrnoText(errno));
        return -1;
    }
    SyncDirectory(path_);
    Publish(std::make_shared<const std::string>(kClearedTextLength, '\0'));
    return 0;
}

void ProjectFile::Log(const std::string& line) const { log_ ? log_(line) : LogLine(line); }

int32_t ProfileFile::GetValue(const char* section, const char* key, const char* defaultValue, char* out,
                              int32_t size) const {
    // Holding the snapshot for the whole lookup keeps the text alive even if Publish replaces it
    // meanwhile.
    const std::shared_ptr<const std::string> text = Text();
    return LookupProfileValue(*text, section, key, defaultValue, out, size);
}

int32_t ProfileFile::GetStationName(char* out) const {
    if (!out) return 0;
    out[0] = '\0';
    char name[kStationNameSize];
    GetValue("[Station]", "Name", "", name, kStationNameSize);
    if (name[0] == '\0') return 0;
    // The copy includes the NUL, up to 256 bytes, so out must hold kStationNameSize bytes.
    std::memcpy(out, name, std::strlen(name) + 1);
    return 1;
}

}  // namespace vanrix
