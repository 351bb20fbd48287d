#include "testing/image_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "platform/working_file.h"
#include "runtime/system/runtime_system.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

constexpr size_t kPage = 4096;
static_assert(layout::kImageSize % kPage == 0);

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANRIX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANRIX_TEST_ASAN 1
#endif
#ifdef VANRIX_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Marks bytes of the heap block outside the image as unusable, so that ASan
// still reports any access outside the image's exact bounds.
void PoisonOutside([[maybe_unused]] uint8_t* p, [[maybe_unused]] size_t n) {
#ifdef VANRIX_TEST_ASAN
    if (n > 0) __asan_poison_memory_region(p, n);
#endif
}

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
        // A block this large comes fresh from the kernel and calloc knows it
        // is zero already, so only the pages a test touches are ever
        // written. (Clearing 12 MiB for every rig was most of what the
        // table tests spent.) One page more gives room to align the image.
        raw_ = std::calloc(1, layout::kImageSize + kPage);
        if (raw_ == nullptr) throw std::bad_alloc();
        auto* raw = static_cast<uint8_t*>(raw_);
        const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
        base_ = raw + ((kPage - at % kPage) % kPage);
        const auto before = static_cast<size_t>(base_ - raw);
        PoisonOutside(raw, before);
        PoisonOutside(base_ + layout::kImageSize, kPage - before);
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
    : raw_(other.raw_), base_(other.base_), fd_(other.fd_), file_(std::move(other.file_)), image_(other.image_) {
    other.raw_ = nullptr;
    other.base_ = nullptr;
    other.fd_ = -1;
    other.image_ = MemoryImage();
}

ImageBuffer::~ImageBuffer() {
    if (base_ == nullptr || file_) return;  // the working file unmaps itself
    if (fd_ < 0) {
        std::free(raw_);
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
