#pragma once
// Reading and writing PLC memory item by item (S7ANY variable
// descriptions), shared by the variable services and the cyclic reads.
// Everything here works on byte spans of the request and the answer; the
// caller holds the memory access protocol (gate, DataLock, token) around
// an item list.
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/image/memory_image.h"

namespace vanrix {

// Return codes of a data item.
inline constexpr uint8_t kItemOk = 0xFF;
inline constexpr uint8_t kItemInvalid = 0x05;         // address or type not valid
inline constexpr uint8_t kItemLengthMismatch = 0x07;  // a write value whose size or length disagrees with its item
inline constexpr uint8_t kItemMissing = 0x0A;         // object missing or out of range

inline constexpr size_t kItemSize = 12;     // one variable address item
inline constexpr size_t kItemHeader = 4;    // return code, transport size, length

// The data bytes a read of `item` (kItemSize bytes) moves as requested,
// before any check of area or range: what the answer must make room for.
// 0 for a syntax id or transport size that moves nothing.
uint32_t ItemDataBytes(std::span<const uint8_t> item);

// Reads one item into one data item at the front of `out`, which has room
// for kItemHeader + ItemDataBytes(item) bytes (else the item fails with
// 0x0A). With `lengthInBits` the byte transport size reports its length in
// bits. Returns the bytes written (4 + data length).
uint32_t ReadItem(const MemoryImage& image, std::span<const uint8_t> item, std::span<uint8_t> out,
                  bool lengthInBits);

// Writes one item from the data item at `data[position]` and moves
// `position` to the next data item: 4 + the item's own length (in bytes),
// rounded up to even. A data item that reaches past `data` fails with 0x0A
// and leaves `position` at the end, so every later item fails too.
uint8_t WriteItem(const MemoryImage& image, std::span<const uint8_t> item, std::span<const uint8_t> data,
                  size_t& position);

// Reads `count` items of kItemSize bytes from `items` into `out` as data
// items, a fill byte before every item that would start at an odd offset.
// `out` has room for ReadListBytes. Returns the bytes written.
uint32_t ReadItemList(const MemoryImage& image, std::span<const uint8_t> items, uint32_t count,
                      std::span<uint8_t> out, bool lengthInBits);
// The bytes ReadItemList writes for these items as requested.
uint32_t ReadListBytes(std::span<const uint8_t> items, uint32_t count);

}  // namespace vanrix
