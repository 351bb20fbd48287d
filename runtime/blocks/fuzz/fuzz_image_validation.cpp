// Image validation over the test fixture (OB1, DB1, DB5 and a parameter
// DB) with fuzzed directory entries, system-area bytes, system words and
// block-header bytes. An accepted image is installed into a second
// exact-size area and taken through the start-up steps (validity check,
// non-retentive clearing, reorganisation, parse); nothing may read or write
// past either buffer.
//
// Input: 7-byte records: [0] target, [1-2] index (LE), [3-6] value (LE).
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "platform/sync.h"
#include "runtime/blocks/block_store.h"
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/blocks/image_files.h"
#include "runtime/config/sysparam.h"
#include "testing/image_buffer.h"
#include "testing/image_fixture.h"

namespace {

using namespace vanrix;

constexpr size_t kRecordSize = 7;

constexpr layout::Word32 kWords[] = {
    layout::kCodeNextFree, layout::kHeapNextFree,   layout::kDiagCount,      layout::kSavedStackDepth,
    layout::kStoredBase,   layout::kValidityMark,   layout::kFlagWord,       layout::kOperatingState,
    layout::kRetentivityWord,
};

struct Patch {
    uint32_t offset;
    uint32_t length;
};

struct Rig {
    Rig() : fixture(testing::BuildImage()), scratch(fixture) {
        BlockStoreOptions o;
        o.locks = {&directory, &tick, &data};
        o.parameters = &parameters;
        store = std::make_unique<BlockStore>(MemoryImage(target.base(), BuiltinImages()), o);
        for (const uint8_t type : {BLOCK_OB, BLOCK_DB}) {
            const layout::DirectoryInfo* d = layout::FindDirectory(type);
            for (uint32_t n = 0; n < d->count; ++n) {
                const uint32_t h = load_le32(fixture.data() + d->offset + n * layout::kEntrySize);
                if (h != 0) headers.push_back(h);
            }
        }
    }
    std::vector<uint8_t> fixture;
    std::vector<uint8_t> scratch;
    std::vector<uint32_t> headers;
    testing::ImageBuffer target;
    Semaphore directory{1, 1}, tick{1, 1}, data{1, 1};
    SysParam parameters{2};
    std::unique_ptr<BlockStore> store;
};

// Where a record writes, and how many bytes of its value.
Patch Target(const Rig& rig, uint8_t target, uint16_t index) {
    static constexpr uint8_t kImageTypes[] = {BLOCK_OB, BLOCK_DB, BLOCK_FC, BLOCK_FB, BLOCK_SDB, BLOCK_SFC, BLOCK_SFB};
    switch (target % 6) {
        case 0: {  // a directory entry's header word
            const layout::DirectoryInfo* d = layout::FindDirectory(kImageTypes[(target / 6) % 7]);
            return {d->offset + (index % d->count) * layout::kEntrySize, 4};
        }
        case 1:  // a byte of the system area
            return {layout::kMemoryResetRange.offset + index % layout::kMemoryResetRange.size, 1};
        case 2:  // a system word
            return {kWords[index % std::size(kWords)].offset, 4};
        case 3:  // a byte of a live block's header
            return {rig.headers[index % rig.headers.size()] + (index >> 8) % layout::kHeaderSize, 1};
        case 4:  // a byte of the diagnostic buffer
            return {layout::kDiagCount.offset + index % 2404, 1};
        default:  // a byte at the start of the heap or code memory
            return {(index & 1 ? layout::kBlockHeap.offset : 0u) + (index >> 1) % 4096, 1};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    std::vector<Patch> patches;
    for (size_t at = 0; at + kRecordSize <= size && patches.size() < 64; at += kRecordSize) {
        const Patch p = Target(rig, data[at], load_le16(data + at + 1));
        uint8_t value[4];
        std::memcpy(value, data + at + 3, 4);
        std::memcpy(rig.scratch.data() + p.offset, value, p.length);
        patches.push_back(p);
    }

    if (ValidateImage(rig.scratch).empty()) {
        if (rig.store->InstallImage(rig.scratch) != 0) std::abort();
        rig.store->CheckValidity();
        rig.store->ClearNonRetentive();
        rig.store->Reorganise(false);
        rig.store->ParseParameters();
        (void)rig.store->CheckInvariants();
    } else if (rig.store->InstallImage(rig.scratch) != BlockStore::kImageFileFailed) {
        std::abort();
    }

    for (const Patch& p : patches) std::memcpy(rig.scratch.data() + p.offset, rig.fixture.data() + p.offset, p.length);
    return 0;
}
