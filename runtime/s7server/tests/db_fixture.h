#pragma once
// A data block laid out as the block store's CreateDb makes one (attributes
// 00 01 08, the 20-byte interface and the 36-byte trailer of its template),
// with data bytes i x 3 + 1: what the download, upload and block-information
// tests send and corrupt one field at a time.
#include <cstdint>
#include <vector>

#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"

namespace vanrix::testing {

inline std::vector<uint8_t> DbFixture(uint16_t number, uint16_t dataLength) {
    std::vector<uint8_t> data(dataLength);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
    return BlockBuilder(BLOCK_DB, number)
        .Attributes(0x00, 0x01, 0x08)
        .Body(data)
        .Interface({0x05, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), 0x0C, 0x00, 0x00, 0x00,
                    0x11, 0x04, 0x01, 0x10, 0x04, 0x01, 0x01, static_cast<uint8_t>(dataLength >> 8),
                    static_cast<uint8_t>(dataLength), 0x00, 0x02, 0x04, 0x61})
        .TrailerByte(24, 0x01)
        .TrailerByte(26, 0x21)
        .TrailerByte(27, 0xBB)
        .Build();
}

}  // namespace vanrix::testing
