#pragma once
// Checked access to the working area. A MemoryImage is a view, like a span:
// it does not own the bytes, copies are cheap, and its const members may
// write the image. Every offset that comes from the image itself (directory
// entries, header lengths) is treated as outside input and checked before it
// is followed; nothing here casts a struct onto image bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {

// PLC areas with fixed places in the image. The first four equal the area
// nibble of the area/width byte (0 P, 1 I, 2 Q, 3 M).
enum class ImageArea : uint8_t {
    Peripheral = 0,
    Inputs = 1,
    Outputs = 2,
    BitMemory = 3,
    TimerWords,
    CounterWords,
    TimerRunDown,
};

// Where one directory entry lives. Empty (false) for an unknown type code or
// a number outside the directory.
struct EntryRef {
    uint32_t offset = 0;  // image offset of the 8-byte entry
    uint16_t number = 0;
    uint8_t type = 0;     // directory type code (BLOCK_OB ...)
    explicit operator bool() const { return offset != 0; }
    friend bool operator==(const EntryRef&, const EntryRef&) = default;
};

// The two stored words of an entry as they are, unchecked. For SFC and SFB
// entries `header` is the built-in tag.
struct EntryWords {
    uint32_t header = 0;
    uint32_t body = 0;
    friend bool operator==(const EntryWords&, const EntryWords&) = default;
};

// A loaded block whose lengths were checked against where it lies. Use the
// spans' sizes, not the header fields again: they are the checked values.
template <typename Byte>
struct BasicBlockView {
    std::span<Byte> header;  // 36 bytes
    std::span<Byte> body;    // code or data: header bytes 34-35
    std::span<Byte> bytes;   // the whole block: header bytes 8-11
    uint32_t offset = 0;     // image offset of the header; 0 for a built-in block

    uint8_t Type() const { return header[layout::kHdrType]; }
    uint16_t Number() const { return load_be16(header.data() + layout::kHdrNumber); }
    uint16_t InterfaceLength() const { return load_be16(header.data() + layout::kHdrInterfaceLength); }
    uint16_t FollowingLength() const { return load_be16(header.data() + layout::kHdrFollowingLength); }
    uint16_t LocalDataSize() const { return load_be16(header.data() + layout::kHdrLocalDataSize); }
    bool WriteProtected() const { return (header[layout::kHdrWriteProtect] & 0x01) != 0; }
};
using BlockView = BasicBlockView<uint8_t>;
using ConstBlockView = BasicBlockView<const uint8_t>;

// The runtime's built-in SFC and SFB block images, indexed by the tag's index.
using BuiltinTable = std::span<const std::span<const uint8_t>>;

class MemoryImage {
public:
    // Unbound: every span is empty, every load 0, every store ignored.
    MemoryImage() = default;
    // `base` points at layout::kImageSize bytes, 8-byte aligned (a mapping or
    // an aligned buffer); a misaligned base leaves the image unbound, because
    // entries are accessed as 64-bit atomics.
    explicit MemoryImage(uint8_t* base, BuiltinTable builtins = {}) noexcept
        : base_(reinterpret_cast<uintptr_t>(base) % 8 == 0 ? base : nullptr), builtins_(builtins) {}

    uint8_t* Base() const { return base_; }
    bool IsBound() const { return base_ != nullptr; }
    BuiltinTable Builtins() const { return builtins_; }

    // --- Byte ranges -------------------------------------------------------
    // [offset, offset + length) of the image; empty when it does not fit.
    std::span<uint8_t> Bytes(uint32_t offset, uint32_t length) const {
        if (base_ == nullptr || uint64_t{offset} + length > layout::kImageSize) return {};
        return {base_ + offset, length};
    }
    std::span<uint8_t> Bytes(layout::Region r) const { return Bytes(r.offset, r.size); }
    // A whole PLC area, or [offset, offset + length) of it; empty when the
    // range does not fit into the area.
    std::span<uint8_t> Area(ImageArea area) const;
    std::span<uint8_t> Area(ImageArea area, uint32_t offset, uint32_t length) const;

    // --- System words (little-endian) ----------------------------------------
    // Naturally aligned words are single atomics, so no reader sees a torn
    // value; unaligned ones are atomic per byte and guarded by their owners.
    uint8_t Load(layout::Word8 w) const;
    uint16_t Load(layout::Word16 w) const;
    uint32_t Load(layout::Word32 w) const;
    void Store(layout::Word8 w, uint8_t v) const;
    void Store(layout::Word16 w, uint16_t v) const;
    void Store(layout::Word32 w, uint32_t v) const;

    // The operating-state word, read by other threads (fncGetSystemState).
    uint32_t LoadStateWord() const;
    void StoreStateWord(uint32_t state) const;

    // The flag word at an odd offset: each bit changes through an atomic
    // operation on its byte, so concurrent changes of other bits survive.
    uint32_t Flags() const { return Load(layout::kFlagWord); }
    bool AnyFlag(uint32_t bits) const { return (Flags() & bits) != 0; }
    void SetFlags(uint32_t bits) const;
    void ClearFlags(uint32_t bits) const;
    void StoreFlags(uint32_t value) const { Store(layout::kFlagWord, value); }

    // --- Block directories ---------------------------------------------------
    static constexpr EntryRef Directory(uint8_t type, uint32_t number) {
        const layout::DirectoryInfo* d = layout::FindDirectory(type);
        if (d == nullptr || number >= d->count) return {};
        return {d->offset + number * layout::kEntrySize, static_cast<uint16_t>(number), type};
    }
    // The stored words (OB, FC, FB, DB, SDB: one 64-bit atomic load; SFC and
    // SFB: the tag word as a 32-bit atomic). {0, 0} for an empty ref.
    EntryWords LoadEntry(EntryRef e) const;
    // OB, FC, FB, DB and SDB: stores {header, header + 36} as one 64-bit
    // atomic; 0 clears. False (nothing stored) for other types, an empty ref,
    // or a header offset outside code memory and heap.
    bool StoreEntry(EntryRef e, uint32_t headerOffset) const;
    // SFC and SFB: stores the tag of built-in image `index`. False for other
    // types, an empty ref or an index with bit 31 set.
    bool StoreBuiltinEntry(EntryRef e, uint32_t index) const;
    // Any type: not loaded.
    void ClearEntry(EntryRef e) const;

    // The checked view of the block an entry names, or nullopt for "not
    // loaded": header 0, a header outside [0x10, 0x400000) and [0x420000,
    // 0xC20000), a total length below 36 + body length or past its region's
    // end; for SFC and SFB, anything but a tag naming an image of the
    // built-in table. The stored body word is never used.
    std::optional<ConstBlockView> Block(EntryRef e) const;
    // As Block, for the blocks that live in the image (not SFC and SFB),
    // with writable spans.
    std::optional<BlockView> WritableBlock(EntryRef e) const;
    bool IsLoaded(EntryRef e) const { return Block(e).has_value(); }

    // The region a header at `headerOffset` must stay inside, or an empty
    // region when the offset is no header position (0 included).
    static layout::Region HeaderRegion(uint32_t headerOffset);

private:
    uint8_t* At(uint32_t offset) const { return base_ + offset; }
    // The stored words of a checked ref.
    EntryWords LoadWords(EntryRef e) const;
    std::optional<BlockView> ImageBlock(uint32_t headerOffset) const;

    uint8_t* base_ = nullptr;
    BuiltinTable builtins_{};
};

// Zeroes both process images with word stores: several tasks may switch the
// outputs off at the same moment.
void ZeroProcessImages(const MemoryImage& image);

}  // namespace vanrix
