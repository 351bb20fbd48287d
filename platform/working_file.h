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
    void Sync();
    // Syncs, unmaps, unlocks and closes; harmless when not open.
    void Close();

    uint8_t* Base() const { return base_; }
    size_t Size() const { return size_; }
    bool IsOpen() const { return base_ != nullptr; }

private:
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    size_t size_ = 0;
};

// Replaces a file's contents safely: temporary file, fsync, rename.
bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size);
// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::filesystem::path& path, std::string& out);

}  // namespace vanrix
