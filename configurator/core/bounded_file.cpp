#include "configurator/core/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vanrix::qox {
namespace {

BoundedRead Failed(int error_number) {
    BoundedRead result;
    result.status = BoundedRead::Status::Failed;
    result.error_number = error_number;
    return result;
}

// Closes the descriptor on every path out.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

BoundedRead ReadRegularFile(const std::filesystem::path& path, uint64_t limit) {
    // Checked before opening, so no device is ever opened; O_NONBLOCK covers
    // a FIFO put in the file's place in between.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return Failed(errno);
    if (!S_ISREG(status.st_mode)) return Failed(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return Failed(errno);
    if (::fstat(file.fd, &status) != 0) return Failed(errno);
    if (!S_ISREG(status.st_mode)) return Failed(EINVAL);

    BoundedRead result;
    result.size = static_cast<uint64_t>(status.st_size);
    if (result.size > limit) {
        result.status = BoundedRead::Status::TooLarge;
        return result;
    }
    // One byte more than allowed tells a file that grew since fstat.
    result.bytes.resize(static_cast<size_t>(limit) + 1);
    size_t filled = 0;
    while (filled < result.bytes.size()) {
        const ssize_t n = ::read(file.fd, result.bytes.data() + filled, result.bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(errno);
        if (n == 0) break;
        filled += static_cast<size_t>(n);
    }
    result.bytes.resize(filled);
    result.size = filled;
    if (filled > limit) {
        result.status = BoundedRead::Status::TooLarge;
        result.bytes.clear();
    }
    return result;
}

FileStamp StampOf(const std::filesystem::path& path) {
    // Station files are small; a larger file is told apart by its size alone.
    constexpr uint64_t kHashedBytes = 16 * 1024 * 1024;
    const BoundedRead file = ReadRegularFile(path, kHashedBytes);
    FileStamp stamp;
    if (file.status == BoundedRead::Status::Failed) return stamp;
    stamp.exists = true;
    stamp.size = file.status == BoundedRead::Status::TooLarge ? file.size : file.bytes.size();
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : file.bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    stamp.hash = hash;
    return stamp;
}

}  // namespace vanrix::qox
