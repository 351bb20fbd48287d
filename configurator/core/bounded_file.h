#pragma once
// Reading a file the user or a folder scan picked: only a regular file (after
// symbolic links), never more than a limit, and never blocking on a FIFO.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vanrix::qox {

struct BoundedRead {
    enum class Status {
        Ok,
        Failed,      // cannot be opened or read, or not a regular file (error_number)
        TooLarge,    // larger than the limit (size)
    };
    Status status = Status::Ok;
    std::string bytes;
    uint64_t size = 0;
    int error_number = 0;
};

BoundedRead ReadRegularFile(const std::filesystem::path& path, uint64_t limit);

// What a file held when it was read, to tell later whether another program
// has changed it since: its size and a hash of its bytes.
struct FileStamp {
    bool exists = false;
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::filesystem::path& path);

}  // namespace vanrix::qox
