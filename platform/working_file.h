#pragma once
// The memory-mapped working file: opened with an exclusive lock, extended to
// its full size before mapping (so a full disk cannot raise SIGBUS later),
// never shrunk, and synced before it is unmapped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vanrix {

class WorkingFile {
public:
    // Result codes of Open.
    static constexpr int kOpenFailed = -10;  // cannot open or create, or locked by another process
    static constexpr int kMapFailed = -11;   // cannot extend or map

    WorkingFile() = default;
    ~WorkingFile();
    WorkingFile(const WorkingFile&) = delete;
    WorkingFile& operator=(const WorkingFile&) = delete;

    // Opens `path` (created when missing), locks it, extends it to `fileSize`
    // and maps `viewSize` bytes from `viewOffset` (page aligned) read-write
    // and shared. 0 on success.
    int Open(const std::filesystem::path& path, uint64_t fileSize, uint64_t viewOffset, size_t viewSize);
    // Why the last Open failed: the operation and the system's error text,
    // e.g. "cannot extend to 14024704 bytes: No space left on device".
    // Empty after a success.
    const std::string& Failure() const { return failure_; }
    void Sync();
    // Syncs, unmaps, unlocks and closes; harmless when not open.
    void Close();

    uint8_t* Base() const { return base_; }
    size_t Size() const { return size_; }
    bool IsOpen() const { return base_ != nullptr; }

private:
    int Fail(int fd, int code, const std::string& operation, int err);

    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
    std::string failure_;
};

// The temporary file beside `path` through which WriteFileAtomic replaces
// it ("<path>.tmp").
std::filesystem::path TemporaryPathOf(const std::filesystem::path& path);
// Replaces a file's contents safely: temporary file, fsync, rename.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out);

}  // namespace vanrix
