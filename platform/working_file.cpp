#include "platform/working_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vanrix {

WorkingFile::~WorkingFile() { Close(); }

int WorkingFile::Fail(int fd, int code, const std::string& operation, int err) {
    if (fd >= 0) ::close(fd);
    failure_ = "cannot " + operation + ": " + std::strerror(err);
    return code;
}

int WorkingFile::Open(const std::filesystem::path& path, uint64_t fileSize, uint64_t viewOffset, size_t viewSize) {
    Close();
    failure_.clear();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(-1, kOpenFailed, "open or create", errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        // The usual reason, said in words: EWOULDBLOCK alone reads like a glitch.
        const std::string why = err == EWOULDBLOCK ? " (another runtime uses this data directory)" : "";
        Fail(fd, kOpenFailed, "lock", err);
        failure_ += why;
        return kOpenFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(fd, kOpenFailed, "read its size", errno);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        failure_ = "cannot use it: not a regular file";
        return kOpenFailed;
    }
    if (static_cast<uint64_t>(st.st_size) < fileSize) {
        // Reserve the blocks now: writes through the mapping cannot fail later.
        if (const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(fileSize)))
            return Fail(fd, kMapFailed, "extend to " + std::to_string(fileSize) + " bytes", err);
    }
    void* view = ::mmap(nullptr, viewSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(viewOffset));
    if (view == MAP_FAILED) return Fail(fd, kMapFailed, "map " + std::to_string(viewSize) + " bytes", errno);
    fd_ = fd;
    base_ = static_cast<uint8_t*>(view);
    size_ = viewSize;
    return 0;
}

void WorkingFile::Sync() {
    if (base_) ::msync(base_, size_, MS_SYNC);
}

void WorkingFile::Close() {
    if (base_) {
        ::msync(base_, size_, MS_SYNC);
        ::munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
    }
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

std::filesystem::path TemporaryPathOf(const std::filesystem::path& path) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    return temp;
}

bool WriteFileAtomic(const std::filesystem::path& path, const void* data, size_t size) {
    const std::filesystem::path temp = TemporaryPathOf(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dir = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool ReadWholeFile(const std::filesystem::path& path, std::string& out) {
    // Plain POSIX reads: a directory or an unreadable file is a false result,
    // never an exception.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    out = std::move(text);
    return true;
}

}  // namespace vanrix
