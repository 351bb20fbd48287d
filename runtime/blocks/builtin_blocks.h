#pragma once
// The built-in SFC and SFB block images and their registrars. The system
// functions run inside the runtime, but tools and the call instructions
// expect them as blocks in the SFC and SFB directories; the registrars
// enter these constant images there by tag, nothing is copied.
#include <cstdint>
#include <span>

#include "runtime/image/memory_image.h"

namespace vanrix {

class BlockStore;

// One row of the table the images are generated from.
struct BuiltinBlockSpec {
    uint8_t type;             // BLOCK_SFC or BLOCK_SFB
    uint16_t number;
    const char* family;       // up to 8 characters
    const char* name;         // up to 8 characters
    uint8_t attribute;        // header byte 2
    uint8_t version;          // trailer byte 24
    uint16_t totalLength;     // 74 + interface + following part
    uint16_t interfaceLength;
    uint16_t followingLength; // 4 (zeros) or 6 (01 00 00 00 00 00)
};

inline constexpr size_t kBuiltinSfcCount = 50;
inline constexpr size_t kBuiltinSfbCount = 18;
inline constexpr size_t kBuiltinCount = kBuiltinSfcCount + kBuiltinSfbCount;

// The 50 SFCs in ascending number, then the 18 SFBs.
std::span<const BuiltinBlockSpec> BuiltinSpecs();
// The images, index for index with BuiltinSpecs(). The runtime's memory
// image is built with this table; SFC and SFB entries store these indexes.
BuiltinTable BuiltinImages();

// Registrars. Registration is idempotent and repeated wherever the
// directories may have been cleared or replaced.
class HeaderSet {
public:
    virtual ~HeaderSet() = default;
    virtual void Register(BlockStore& store) = 0;

protected:
    // 0 when the store took the image, -1 otherwise.
    static int Install(BlockStore& store, size_t index);
};

class SfcHeaderSet final : public HeaderSet {
public:
    void Register(BlockStore& store) override;
};
class SfbHeaderSet final : public HeaderSet {
public:
    void Register(BlockStore& store) override;
};
// Nothing to register; called in the same places as the others.
class OtherHeaderSet final : public HeaderSet {
public:
    void Register(BlockStore&) override {}
};
class SpareHeaderSetA final : public HeaderSet {
public:
    void Register(BlockStore&) override {}
};
class SpareHeaderSetB final : public HeaderSet {
public:
    void Register(BlockStore&) override {}
};

// The full sequence used at an image restore and a restart: other set, SFC
// set, SFB set, the two spare sets.
void RegisterAllHeaderSets(BlockStore& store);

}  // namespace vanrix
