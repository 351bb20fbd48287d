#include "testing/image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/working_file.h"
#include "runtime/system/runtime_system.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

constexpr size_t kPage = 4096;
static_assert(layout::kImageSize % kPage == 0);

uint8_t* MapShared(int fd) {
    void* p = ::mmap(nullptr, layout::kImageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap of the image buffer failed");
    return static_cast<uint8_t*>(p);
}

}  // namespace

struct ImageBuffer::File {
    TempDir dir;
    WorkingFile file;
};

ImageBuffer::ImageBuffer(Backing backing) {
    if (backing == Backing::WorkingFile) {
        file_ = std::make_unique<File>();
        if (file_->file.Open(file_->dir.path() / kWorkingFileName, kWorkingFileSize, kWorkingAreaOffset,
                             kWorkingAreaSize) != 0)
            throw std::runtime_error("the working file could not be mapped");
        base_ = file_->file.Base();
    } else if (backing == Backing::Heap) {
        base_ = static_cast<uint8_t*>(std::aligned_alloc(kPage, layout::kImageSize));
        if (base_ == nullptr) throw std::bad_alloc();
        std::memset(base_, 0, layout::kImageSize);
    } else {
        fd_ = ::memfd_create("vanrix-image", MFD_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("memfd_create failed");
        if (::ftruncate(fd_, layout::kImageSize) != 0) {
            ::close(fd_);
            throw std::runtime_error("ftruncate of the image buffer failed");
        }
        try {
            base_ = MapShared(fd_);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    image_ = MemoryImage(base_);
}

ImageBuffer::ImageBuffer(int fd, uint8_t* base) : base_(base), fd_(fd), image_(base) {}

ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : base_(other.base_), fd_(other.fd_), file_(std::move(other.file_)), image_(other.image_) {
    other.base_ = nullptr;
    other.fd_ = -1;
    other.image_ = MemoryImage();
}

ImageBuffer::~ImageBuffer() {
    if (base_ == nullptr || file_) return;  // the working file unmaps itself
    if (fd_ < 0) {
        std::free(base_);
        return;
    }
    ::munmap(base_, layout::kImageSize);
    ::close(fd_);
}

ImageBuffer ImageBuffer::MapAgain() const {
    if (fd_ < 0) throw std::logic_error("only a shared image buffer can be mapped again");
    const int fd = ::dup(fd_);
    if (fd < 0) throw std::runtime_error("dup of the image buffer failed");
    try {
        return ImageBuffer(fd, MapShared(fd));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace vanrix::testing
