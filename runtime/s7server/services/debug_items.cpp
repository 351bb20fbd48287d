/*
 * Turns a debug item's code word into checked bytes of PLC memory, then reads or writes them. The
 * code holds the area in bits 12-15, the width in bits 8-11 and a count or bit number in the low
 * byte. MovedBytes says how many bytes a width moves, and Resolve maps area and address onto an
 * image area, a DB body or timer numbers. ReadDebugItem and WriteDebugItem act only on what
 * Resolve accepts and answer 0x0A for the rest. Timers never get a span: they are reached by
 * number through TimerInterface.
 */
#include "runtime/s7server/services/debug_items.h"

#include <cstring>

#include "platform/byte_order.h"
#include "runtime/image/timer_interface.h"

namespace vanrix {
namespace {

enum Width : uint8_t { kBitOrByte = 0, kBytes = 1, kWord = 2, kDword = 3, kWords = 4 };
enum Area : uint8_t { kM = 0, kI = 1, kQ = 2, kIq = 3, kT = 5, kC = 6, kDb = 7 };

// Example: code 0x7203 gives area 7 (DB), width 2 (word) and low byte 3. For a bit item the low
// nibble is the bit number.
constexpr uint8_t AreaOf(DebugItem item) { return static_cast<uint8_t>(item.code >> 12); }
constexpr uint8_t WidthOf(DebugItem item) { return static_cast<uint8_t>((item.code >> 8) & 0x0F); }
constexpr uint8_t CountOf(DebugItem item) { return static_cast<uint8_t>(item.code & 0xFF); }

// Where an item's bytes lie; empty when refused. Timers carry their first
// number instead, since they are reached only through the timer interface.
struct Target {
    std::span<uint8_t> bytes;
    bool timer = false;
    uint32_t first = 0;
    uint32_t count = 0;
};

std::span<uint8_t> DbData(const MemoryImage& image, uint32_t number) {
    // DB numbers of 8192 and above are refused before any lookup. A missing block gives an empty
    // span, which the size check in Resolve then refuses.
    if (number >= 8192) return {};
    const auto block = image.WritableBlock(MemoryImage::Directory(BLOCK_DB, number));
    return block ? block->body : std::span<uint8_t>{};
}

// Bytes the item moves in its area (before padding); 0: no such form.
uint32_t MovedBytes(DebugItem item, bool write) {
    const bool timersOrCounters = AreaOf(item) == kT || AreaOf(item) == kC;
    switch (WidthOf(item)) {
        case kBitOrByte: return timersOrCounters ? 0 : 1;
        // A read of bytes moves the count, but a write moves only one byte: code 0x1105 reads 5
        // input bytes yet writes 1.
        case kBytes: return timersOrCounters ? 0 : write ? 1 : CountOf(item);
        case kWord: return 2;
        case kDword: return timersOrCounters ? 0 : 4;
        // Word lists exist only for timers and counters, two bytes per element: code 0x5403 reads
        // three timer words (6 bytes), but a write sets one.
        case kWords: return timersOrCounters ? (write ? 2 : 2u * CountOf(item)) : 0;
        default: return 0;
    }
}

Target Resolve(const MemoryImage& image, DebugItem item, bool write) {
    const uint32_t length = MovedBytes(item, write);
    if (length == 0) return {};
    std::span<uint8_t> area;
    uint32_t offset = item.address;
    switch (AreaOf(item)) {
        case kM: area = image.Area(ImageArea::BitMemory); break;
        case kI: area = image.Area(ImageArea::Inputs); break;
        case kQ: area = image.Area(ImageArea::Outputs); break;
        case kIq: area = image.Area(write ? ImageArea::Outputs : ImageArea::Inputs); break;
        case kDb: area = DbData(image, item.dbNumber); break;
        case kT:
        case kC: {
            // Words to reach: 1 for a single word, the list count for a list read. The first
            // number plus that count must stay within layout::kTimerCount.
            const uint32_t count = length / 2;
            if (uint64_t{item.address} + count > layout::kTimerCount) return {};
            if (AreaOf(item) == kT) return {{}, true, item.address, count};
            area = image.Area(ImageArea::CounterWords);
            // Counter words lie in the image, so the number becomes a byte offset: counter 10
            // starts at byte 20.
            offset = 2 * item.address;
            break;
        }
        default: return {};
    }
    // The 64-bit sum keeps a large address from wrapping around past the area's size.
    if (uint64_t{offset} + length > area.size()) return {};
    return {area.subspan(offset, length), false, 0, length};
}

}  // namespace

uint32_t DebugItemReadBytes(DebugItem item) {
    const uint32_t length = MovedBytes(item, false);
    // A bit or a single byte moves one byte but is reported as two, the second a zero pad. Other
    // widths round up to even: 5 gives 6, and 0 stays 0, which marks the item as unserved.
    if (WidthOf(item) == kBitOrByte) return length == 0 ? 0 : 2;
    return (length + 1) & ~1u;
}

uint32_t DebugItemValueBytes(DebugItem item) { return WidthOf(item) == kDword ? 4 : 2; }

uint32_t ReadDebugItem(const MemoryImage& image, DebugItem item, std::span<uint8_t> out) {
    const uint32_t padded = DebugItemReadBytes(item);
    const Target t = Resolve(image, item, false);
    if (out.size() < 4) return 0;
    out[1] = 0x09;
    // A refused item still gets a 4-byte record with 0x0A and length 0, so the caller's running
    // offset advances by 4 for it. Only an out shorter than 4 gets nothing.
    if ((t.bytes.empty() && !t.timer) || padded == 0 || out.size() < 4 + padded) {
        out[0] = 0x0A;
        store_be16(&out[2], 0);
        return 4;
    }
    uint8_t* data = out.data() + 4;
    // Zeroing first leaves the pad byte 0 when an odd count is copied. A bit item copies the whole
    // byte that holds the bit, then one zero.
    std::memset(data, 0, padded);
    if (t.timer) {
        const TimerInterface timers(image);
        for (uint32_t i = 0; i < t.count; ++i) store_be16(data + 2 * i, timers.LoadWord(t.first + i));
    } else {
        std::memcpy(data, t.bytes.data(), t.bytes.size());
    }
    out[0] = 0xFF;
    store_be16(&out[2], static_cast<uint16_t>(padded));
    return 4 + padded;
}

uint8_t WriteDebugItem(const MemoryImage& image, DebugItem item, std::span<const uint8_t> value) {
    const Target t = Resolve(image, item, true);
    // The value must be DebugItemValueBytes long (2, or 4 for a double word), even for bit and
    // byte writes that use only value[0].
    if ((t.bytes.empty() && !t.timer) || value.size() < DebugItemValueBytes(item)) return 0x0A;
    if (t.timer) {
        const uint16_t word = load_be16(value.data());
        TimerInterface(image).Modify(t.first, [word](uint16_t& w, uint32_t&) { w = word; });
        return 0xFF;
    }
    switch (WidthOf(item)) {
        case kBitOrByte: {
            const auto bit = static_cast<uint8_t>(item.code & 0x0F);
            // Bit numbers 8-15 fit the nibble but not a byte, so they are refused here, after
            // Resolve has accepted the item.
            if (bit > 7) return 0x0A;
            const auto mask = static_cast<uint8_t>(1u << bit);
            if (value[0] != 0) t.bytes[0] |= mask;
            else t.bytes[0] &= static_cast<uint8_t>(~mask);
            break;
        }
        case kBytes: t.bytes[0] = value[0]; break;
        // Words and double words copy 2 or 4 bytes in the order they arrive; a counter word is
        // written this way too.
        default: std::memcpy(t.bytes.data(), value.data(), t.bytes.size()); break;
    }
    return 0xFF;
}

}  // namespace vanrix
