#pragma once
// Opcode maps as data: a row enters one handler under the first code byte
// b0 for every second byte from b1First to b1Last. A family's installer is
// a walk over its constexpr rows.
#include <cstdint>
#include <span>

#include "runtime/cpu/dispatch_table.h"

namespace vanrix {

struct OpcodeRow {
    uint8_t b0;
    uint8_t b1First;
    uint8_t b1Last;
    Handler handler;
};

// One second byte.
constexpr OpcodeRow Row(uint8_t b0, uint8_t b1, Handler handler) { return {b0, b1, b1, handler}; }
// Every second byte: the forms that hold an address or number in it.
constexpr OpcodeRow AllSecondBytes(uint8_t b0, Handler handler) { return {b0, 0x00, 0xFF, handler}; }

inline void InstallRows(DispatchTableBuilder& table, std::span<const OpcodeRow> rows) {
    for (const OpcodeRow& row : rows)
        for (uint32_t b1 = row.b1First; b1 <= row.b1Last; ++b1)
            table.Install(DispatchIndex(row.b0, static_cast<uint8_t>(b1)), row.handler);
}

}  // namespace vanrix
