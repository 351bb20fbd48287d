/*
 * Implements MemoryImage's checked access: fixed regions become spans, little-endian system words
 * go through the LoadLe and StoreLe atomic helpers, and directory entries lead to checked block
 * views. Block and WritableBlock first confirm the ref with ValidRef and read the entry's header
 * word with LoadWords. A built-in entry then resolves through the builtins_ table; an image entry
 * goes through HeaderRegion and CheckedView, which cut the view to the lengths its header states.
 * Members test the base first and yield an empty span, 0, false or nullopt on an unbound image.
 */
#include "runtime/image/memory_image.h"

#include <array>
#include <bit>

namespace vanrix {
namespace {

using layout::Region;

// Indexed by ImageArea's underlying value, so the order must follow that enum; reordering either
// one makes Area return the wrong region.
constexpr std::array<Region, 7> kAreas{
    layout::kPeripheral, layout::kInputs,       layout::kOutputs,      layout::kBitMemory,
    layout::kTimerWords, layout::kCounterWords, layout::kTimerRunDown,
};

// Code memory as far as headers may lie in it: offset 0 is "not loaded".
constexpr Region kCodeHeaders{layout::kCodeStart, layout::kCodeMemory.end() - layout::kCodeStart};

// Little-endian words on image bytes: one atomic when naturally aligned
// (the base is 8-byte aligned), else one atomic per byte. Values travel
// through byte arrays, so the stored order does not depend on the host's.
template <typename T>
T LoadLe(const uint8_t* base, uint32_t offset, int order) {
    const uint8_t* p = base + offset;
    uint8_t b[sizeof(T)];
    // Aligned words are one atomic access; unaligned ones fall through to single-byte atomics.
    if (offset % sizeof(T) == 0) {
        const T raw = __atomic_load_n(reinterpret_cast<const T*>(p), order);
        // Every block call loads entries: no byte shuffling where the host's
        // order is the image's.
        if constexpr (std::endian::native == std::endian::little) return raw;
        // Only on a big-endian host: the raw value's bytes are reassembled below in little-endian
        // order.
        std::memcpy(b, &raw, sizeof b);
    } else {
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = __atomic_load_n(p + i, order);
    }
    uint64_t v = 0;
    // Builds the value from the last byte down; bytes {0x34, 0x12} as a uint16_t give 0x12, then
    // 0x1234.
    for (size_t i = sizeof(T); i-- > 0;) v = v << 8 | b[i];
    return static_cast<T>(v);
}

template <typename T>
void StoreLe(uint8_t* base, uint32_t offset, T v, int order) {
    uint8_t* p = base + offset;
    uint8_t b[sizeof(T)];
    // Least significant byte first: 0x1234 becomes {0x34, 0x12} whatever the host's order.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(uint64_t{v} >> (8 * i));
    if (offset % sizeof(T) == 0) {
        T raw;
        std::memcpy(&raw, b, sizeof raw);
        // raw holds those bytes in memory order, so one atomic store writes the same little-endian
        // layout as the byte loop.
        __atomic_store_n(reinterpret_cast<T*>(p), raw, order);
    } else {
        for (size_t i = 0; i < sizeof(T); ++i) __atomic_store_n(p + i, b[i], order);
    }
}

// Checks a header against the bytes it may occupy (`room`, from the header
// to its region's end) and cuts the view to the lengths it states.
template <typename Byte>
std::optional<BasicBlockView<Byte>> CheckedView(std::span<Byte> room, uint32_t offset) {
    // Too little room even for a header: not loaded.
    if (room.size() < layout::kHeaderSize) return std::nullopt;
    const uint64_t total = load_be32(room.data() + layout::kHdrTotalLength);
    const uint32_t body = load_be16(room.data() + layout::kHdrBodyLength);
    // The total must cover the header plus the body and end inside the room. A body of 100 needs a
    // total of at least 136, and a header 50 bytes before its region's end is rejected whatever it
    // states.
    if (total < uint64_t{layout::kHeaderSize} + body || total > room.size()) return std::nullopt;
    BasicBlockView<Byte> view;
    // Trimmed to the stated total, so the body subspan (36 + body ≤ total) always lies inside
    // bytes.
    view.bytes = room.first(static_cast<size_t>(total));
    view.header = view.bytes.first(layout::kHeaderSize);
    view.body = view.bytes.subspan(layout::kHeaderSize, body);
    view.offset = offset;
    return view;
}

// Converts the spans only; the block's bytes are not copied.
ConstBlockView AsConst(const BlockView& v) { return {v.header, v.body, v.bytes, v.offset}; }

// True when `e` names a real entry (refs may be rebuilt from saved data).
bool ValidRef(EntryRef e) { return e && MemoryImage::Directory(e.type, e.number) == e; }

}  // namespace

std::span<uint8_t> MemoryImage::Area(ImageArea area) const {
    const auto index = static_cast<size_t>(area);
    if (index >= kAreas.size()) return {};
    return Bytes(kAreas[index]);
}

std::span<uint8_t> MemoryImage::Area(ImageArea area, uint32_t offset, uint32_t length) const {
    const auto index = static_cast<size_t>(area);
    if (index >= kAreas.size()) return {};
    const Region& r = kAreas[index];
    // Summed in 64 bits, so an offset of 0xFFFFFFF0 with length 0x20 cannot wrap into range.
    if (uint64_t{offset} + length > r.size) return {};
    return Bytes(r.offset + offset, length);
}

// The region check also covers an unbound base, since Bytes is then empty.
uint8_t MemoryImage::Load(layout::Word8 w) const {
    if (Bytes(w.region()).empty()) return 0;
    return LoadLe<uint8_t>(base_, w.offset, __ATOMIC_RELAXED);
}

uint16_t MemoryImage::Load(layout::Word16 w) const {
    if (Bytes(w.region()).empty()) return 0;
    return LoadLe<uint16_t>(base_, w.offset, __ATOMIC_RELAXED);
}

uint32_t MemoryImage::Load(layout::Word32 w) const {
    if (Bytes(w.region()).empty()) return 0;
    return LoadLe<uint32_t>(base_, w.offset, __ATOMIC_RELAXED);
}

void MemoryImage::Store(layout::Word8 w, uint8_t v) const {
    if (!Bytes(w.region()).empty()) StoreLe(base_, w.offset, v, __ATOMIC_RELAXED);
}

void MemoryImage::Store(layout::Word16 w, uint16_t v) const {
    if (!Bytes(w.region()).empty()) StoreLe(base_, w.offset, v, __ATOMIC_RELAXED);
}

void MemoryImage::Store(layout::Word32 w, uint32_t v) const {
    if (!Bytes(w.region()).empty()) StoreLe(base_, w.offset, v, __ATOMIC_RELAXED);
}

// Acquire pairs with StoreStateWord's release: a reader seeing a new state also sees the writes
// made before it.
uint32_t MemoryImage::LoadStateWord() const {
    if (base_ == nullptr) return 0;
    return LoadLe<uint32_t>(base_, layout::kOperatingState.offset, __ATOMIC_ACQUIRE);
}

void MemoryImage::StoreStateWord(uint32_t state) const {
    if (base_ != nullptr) StoreLe(base_, layout::kOperatingState.offset, state, __ATOMIC_RELEASE);
}

// Byte i of the little-endian flag word holds bits 8i to 8i+7; kFlagIoError (0x400) becomes mask
// 0x04 on byte 1, and bytes with no bits to change are left untouched.
void MemoryImage::SetFlags(uint32_t bits) const {
    if (base_ == nullptr) return;
    uint8_t* p = At(layout::kFlagWord.offset);
    for (int i = 0; i < 4; ++i) {
        const auto mask = static_cast<uint8_t>(bits >> (8 * i));
        if (mask != 0) __atomic_fetch_or(p + i, mask, __ATOMIC_SEQ_CST);
    }
}

void MemoryImage::ClearFlags(uint32_t bits) const {
    if (base_ == nullptr) return;
    uint8_t* p = At(layout::kFlagWord.offset);
    for (int i = 0; i < 4; ++i) {
        const auto mask = static_cast<uint8_t>(bits >> (8 * i));
        if (mask != 0) __atomic_fetch_and(p + i, static_cast<uint8_t>(~mask), __ATOMIC_SEQ_CST);
    }
}

EntryWords MemoryImage::LoadEntry(EntryRef e) const {
    if (base_ == nullptr || !ValidRef(e)) return {};
    return LoadWords(e);
}

// Built-in directories are only 4-byte aligned, so they take two 32-bit loads with the tag word
// acquired; other entries are one 64-bit load, header in the low half.
EntryWords MemoryImage::LoadWords(EntryRef e) const {
    if (layout::IsBuiltinDirectory(e.type))
        return {LoadLe<uint32_t>(base_, e.offset, __ATOMIC_ACQUIRE),
                LoadLe<uint32_t>(base_, e.offset + 4, __ATOMIC_RELAXED)};
    const uint64_t v = LoadLe<uint64_t>(base_, e.offset, __ATOMIC_ACQUIRE);
    return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

bool MemoryImage::StoreEntry(EntryRef e, uint32_t headerOffset) const {
    if (base_ == nullptr || !ValidRef(e) || layout::IsBuiltinDirectory(e.type)) return false;
    if (headerOffset != 0 && HeaderRegion(headerOffset).size == 0) return false;
    // Header 0x420000 stores 0x00420024'00420000; 0 leaves both words 0. One release store keeps
    // readers from seeing only one word changed.
    const uint64_t body = headerOffset == 0 ? 0 : headerOffset + layout::kHeaderSize;
    StoreLe(base_, e.offset, body << 32 | headerOffset, __ATOMIC_RELEASE);
    return true;
}

bool MemoryImage::StoreBuiltinEntry(EntryRef e, uint32_t index) const {
    if (base_ == nullptr || !ValidRef(e) || !layout::IsBuiltinDirectory(e.type)) return false;
    // Bit 31 is the tag itself, so an index with it set cannot be stored.
    if ((index & layout::kBuiltinTag) != 0) return false;
    // The body word is zeroed before the tag is released, so a reader that acquires the tag also
    // sees the zero.
    StoreLe(base_, e.offset + 4, uint32_t{0}, __ATOMIC_RELAXED);
    StoreLe(base_, e.offset, layout::kBuiltinTag | index, __ATOMIC_RELEASE);
    return true;
}

void MemoryImage::ClearEntry(EntryRef e) const {
    if (base_ == nullptr || !ValidRef(e)) return;
    if (layout::IsBuiltinDirectory(e.type)) {
        StoreLe(base_, e.offset, uint32_t{0}, __ATOMIC_RELEASE);
        StoreLe(base_, e.offset + 4, uint32_t{0}, __ATOMIC_RELAXED);
        return;
    }
    StoreLe(base_, e.offset, uint64_t{0}, __ATOMIC_RELEASE);
}

// Offsets below kCodeStart, 0 included, match neither region and yield an empty region.
layout::Region MemoryImage::HeaderRegion(uint32_t headerOffset) {
    if (kCodeHeaders.Contains(headerOffset, 1)) return kCodeHeaders;
    if (layout::kBlockHeap.Contains(headerOffset, 1)) return layout::kBlockHeap;
    return {0, 0};
}

std::optional<BlockView> MemoryImage::ImageBlock(uint32_t headerOffset) const {
    const Region r = HeaderRegion(headerOffset);
    if (r.size == 0) return std::nullopt;
    // The room ends at the region's end, so a code-memory block cannot run into the directories at
    // 0x400000.
    return CheckedView(Bytes(headerOffset, r.end() - headerOffset), headerOffset);
}

std::optional<ConstBlockView> MemoryImage::Block(EntryRef e) const {
    if (base_ == nullptr || !ValidRef(e)) return std::nullopt;
    const uint32_t word = LoadWords(e).header;
    if (layout::IsBuiltinDirectory(e.type)) {
        // An untagged word in a built-in directory counts as not loaded.
        if ((word & layout::kBuiltinTag) == 0) return std::nullopt;
        const uint32_t index = word & ~layout::kBuiltinTag;
        if (index >= builtins_.size()) return std::nullopt;
        // A built-in view points into the builtins_ table, not the image, hence offset 0.
        return CheckedView(builtins_[index], 0);
    }
    const std::optional<BlockView> view = ImageBlock(word);
    if (!view) return std::nullopt;
    return AsConst(*view);
}

std::optional<BlockView> MemoryImage::WritableBlock(EntryRef e) const {
    if (base_ == nullptr || !ValidRef(e) || layout::IsBuiltinDirectory(e.type)) return std::nullopt;
    return ImageBlock(LoadWords(e).header);
}

void ZeroProcessImages(const MemoryImage& image) {
    // Both images are adjacent and 8-byte aligned.
    std::span<uint8_t> images = image.Bytes(layout::kInputs.offset, layout::kInputs.size + layout::kOutputs.size);
    // Both images total 32768 bytes, a multiple of 8, so every byte is cleared; an unbound image
    // gives an empty span and no stores.
    for (size_t i = 0; i + 8 <= images.size(); i += 8)
        __atomic_store_n(reinterpret_cast<uint64_t*>(images.data() + i), uint64_t{0}, __ATOMIC_RELAXED);
}

}  // namespace vanrix
