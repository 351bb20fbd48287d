#pragma once
// A zeroed, page-aligned working area for tests, with a MemoryImage over it.
// Heap backing gives ASan exact bounds; shared backing (a memfd) can be
// mapped a second time at another address to show that an image does not
// depend on where it is mapped; working-file backing is the runtime's own
// mapping of "WORK@ST.S7D" in a temporary directory of its own.
#include <cstdint>
#include <memory>
#include <span>

#include "runtime/image/memory_image.h"

namespace vanrix::testing {

class ImageBuffer {
public:
    enum class Backing { Heap, Shared, WorkingFile };

    explicit ImageBuffer(Backing backing = Backing::Heap);
    ~ImageBuffer();
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(ImageBuffer&&) = delete;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    uint8_t* base() const { return base_; }
    std::span<uint8_t> bytes() const { return {base_, layout::kImageSize}; }
    const MemoryImage& image() const { return image_; }

    // Shared backing only: the same bytes mapped once more, at a different
    // address. Throws std::logic_error for heap backing.
    ImageBuffer MapAgain() const;

private:
    ImageBuffer(int fd, uint8_t* base);

    struct File;

    void* raw_ = nullptr;  // heap backing: the block that holds the image
    uint8_t* base_ = nullptr;
    int fd_ = -1;  // -1 for heap and working-file backing
    std::unique_ptr<File> file_;  // working-file backing
    MemoryImage image_;
};

}  // namespace vanrix::testing
