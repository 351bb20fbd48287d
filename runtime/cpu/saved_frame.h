#pragma once
// The one reader of a frame of the saved block stack: the 100-byte record
// SaveBlockStack writes, host-order fields little-endian.
#include <array>
#include <cstdint>
#include <span>

#include "platform/byte_order.h"

namespace vanrix {

inline constexpr size_t kSavedFrameRecordSize = 100;

struct SavedFrame {
    uint16_t blockType = 0;
    uint16_t blockNumber = 0;
    uint32_t localSize = 0;       // header bytes 32-33
    uint16_t dbNumber = 0, diNumber = 0;
    uint32_t ip = 0;              // of the calling instruction
    // Low nibbles of bytes 73/72, 75/74, 77/76 and 68/78 (nesting stack).
    std::array<uint8_t, 4> packed{};
    uint32_t local = 0;           // offset of its local data in the task's stack
};

inline SavedFrame ReadSavedFrame(std::span<const uint8_t, kSavedFrameRecordSize> r) {
    const auto pack = [&r](size_t high, size_t low) {
        return static_cast<uint8_t>((r[high] & 0x0F) << 4 | (r[low] & 0x0F));
    };
    SavedFrame f;
    f.blockType = static_cast<uint16_t>(load_le32(&r[0]));
    f.blockNumber = static_cast<uint16_t>(load_le32(&r[4]));
    f.localSize = load_le32(&r[8]);
    f.dbNumber = load_be16(&r[16]);  // as the header stores it
    f.diNumber = load_be16(&r[20]);
    f.ip = load_le32(&r[61]);
    f.packed = {pack(73, 72), pack(75, 74), pack(77, 76), pack(68, 78)};
    f.local = load_le32(&r[92]);
    return f;
}

}  // namespace vanrix
