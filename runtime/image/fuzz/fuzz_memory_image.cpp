// Hostile directory entries and block headers through the image accessor.
// Each 48-byte record plants one entry (two raw words) and optionally a
// 36-byte header at the entry's header word; then every planted entry is
// read back through Directory and Block. The image is an exact-size heap
// buffer, so any access past it is caught.
//
// Record: [0] directory selector, [1-2] number (LE), [3-6] header word (LE),
// [7-10] body word (LE), [11] bit 0: plant the header, [12-47] header bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "runtime/image/memory_image.h"

namespace {

using namespace vanrix;

constexpr size_t kRecordSize = 48;

struct Touched {
    uint32_t offset;
    uint32_t length;
};

uint8_t* Image() {
    static uint8_t* image = new uint8_t[layout::kImageSize]();
    return image;
}

// One good built-in and one whose total exceeds its bytes.
BuiltinTable Builtins() {
    static const auto images = [] {
        std::array<std::array<uint8_t, 72>, 2> b{};
        for (auto& img : b) {
            img[0] = img[1] = 0x70;
            img[5] = 0x0D;
            store_be16(&img[34], 2);
        }
        store_be32(&b[0][8], 72);
        store_be32(&b[1][8], 73);
        return b;
    }();
    static const std::array<std::span<const uint8_t>, 2> table{std::span<const uint8_t>(images[0]),
                                                               std::span<const uint8_t>(images[1])};
    return table;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

// Reads every byte of the view and checks that its spans nest as promised.
template <typename Byte>
void Walk(const BasicBlockView<Byte>& v, const uint8_t* base) {
    Check(v.header.size() == layout::kHeaderSize);
    Check(v.header.data() == v.bytes.data());
    Check(v.body.data() == v.bytes.data() + layout::kHeaderSize);
    Check(layout::kHeaderSize + v.body.size() <= v.bytes.size());
    if (v.offset != 0) {
        Check(v.bytes.data() == base + v.offset);
        const layout::Region r = MemoryImage::HeaderRegion(v.offset);
        Check(r.size != 0 && r.Contains(v.offset, static_cast<uint32_t>(v.bytes.size())));
    }
    volatile uint32_t sum = 0;
    for (uint8_t b : v.bytes) sum = sum + b;
    (void)v.LocalDataSize();
    (void)v.Number();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* base = Image();
    const MemoryImage image(base, Builtins());
    std::vector<EntryRef> entries;
    std::vector<Touched> touched;

    for (size_t at = 0; at + kRecordSize <= size && entries.size() < 64; at += kRecordSize) {
        const uint8_t* r = data + at;
        const uint8_t type = layout::kDirectories[r[0] % layout::kDirectories.size()].type;
        const EntryRef e = MemoryImage::Directory(type, load_le16(r + 1));
        const uint32_t header = load_le32(r + 3);
        const uint32_t body = load_le32(r + 7);
        if (!e) continue;
        store_le32(base + e.offset, header);
        store_le32(base + e.offset + 4, body);
        touched.push_back({e.offset, 8});
        entries.push_back(e);
        if ((r[11] & 1) != 0 && uint64_t{header} + layout::kHeaderSize <= layout::kImageSize) {
            std::memcpy(base + header, r + 12, layout::kHeaderSize);
            touched.push_back({header, layout::kHeaderSize});
        }
        // The same words as area offsets and lengths.
        std::span<uint8_t> area = image.Area(static_cast<ImageArea>(r[0] % 8), header, body & 0xFFFF);
        Check(area.empty() || (area.data() >= base && area.data() + area.size() <= base + layout::kImageSize));
    }

    for (const EntryRef& e : entries) {
        const std::optional<ConstBlockView> view = image.Block(e);
        if (view) Walk(*view, base);
        const std::optional<BlockView> writable = image.WritableBlock(e);
        Check(!writable || (view && writable->bytes.data() == view->bytes.data() &&
                            writable->bytes.size() == view->bytes.size()));
        if (writable) Walk(*writable, base);
        Check(image.IsLoaded(e) == view.has_value());
    }

    for (const Touched& t : touched) std::memset(base + t.offset, 0, t.length);
    return 0;
}
