#pragma once
// The one codec of the variable references that monitor, modify and
// block-status jobs carry: code (area, width, count or bit), DB number and
// address, resolved into checked bytes of PLC memory or refused. The
// caller holds the execution token (and, outside OB1's thread, DataLock).
#include <cstdint>
#include <span>

#include "runtime/cpu/debug_records.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

// Data bytes a read of `item` delivers (padded to even), 0 for an item no
// read serves. What an answer or push must make room for.
uint32_t DebugItemReadBytes(DebugItem item);
// Value bytes a write of `item` takes: 4 for a double word, else 2.
uint32_t DebugItemValueBytes(DebugItem item);

// One read into `out` (room for 4 + DebugItemReadBytes): return code (0xFF
// with data, 0x0A without), 0x09, 16-bit length, the data padded to even.
// The bytes written.
uint32_t ReadDebugItem(const MemoryImage& image, DebugItem item, std::span<uint8_t> out);
// One write of `value` (DebugItemValueBytes long): 0xFF written, 0x0A not.
uint8_t WriteDebugItem(const MemoryImage& image, DebugItem item, std::span<const uint8_t> value);

}  // namespace vanrix
