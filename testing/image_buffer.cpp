#include "testing/image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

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

ImageBuffer::ImageBuffer(Backing backing) {
    if (backing == Backing::Heap) {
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
    : base_(other.base_), fd_(other.fd_), image_(other.image_) {
    other.base_ = nullptr;
    other.fd_ = -1;
    other.image_ = MemoryImage();
}

ImageBuffer::~ImageBuffer() {
    if (base_ == nullptr) return;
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
