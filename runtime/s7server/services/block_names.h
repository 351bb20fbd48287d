#pragma once
// Block file names as download, upload, delete and block information carry
// them: "_0", the type character (the low byte of the directory type code:
// '8' OB, 'A' DB, 'B' SDB, 'C' FC, 'D' SFC, 'E' FB, 'F' SFB), five decimal
// digits and a destination character.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "runtime/blocks/image_files.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {

inline constexpr size_t kBlockFileNameLength = 9;

struct BlockName {
    uint8_t type = 0;  // directory type code
    uint32_t number = 0;
};

// Decimal digits as the protocol writes lengths: the conversion stops at the
// first byte that is not a digit.
inline uint32_t DecimalField(std::span<const uint8_t> digits) {
    uint32_t value = 0;
    for (uint8_t c : digits) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

// The number of blocks a type's directory holds; 0 for an unknown type.
inline uint32_t BlockNumberLimit(uint8_t type) {
    const layout::DirectoryInfo* d = layout::FindDirectory(type);
    return d ? d->count : 0;
}

// The type character and five digits at `at`, when all five are digits
// and the type is a directory's; nothing otherwise.
inline std::optional<BlockName> TypeAndNumber(std::span<const uint8_t> bytes, size_t at) {
    if (bytes.size() < at + 6 || BlockNumberLimit(bytes[at]) == 0) return std::nullopt;
    for (size_t i = 1; i <= 5; ++i)
        if (bytes[at + i] < '0' || bytes[at + i] > '9') return std::nullopt;
    return BlockName{bytes[at], DecimalField(bytes.subspan(at + 1, 5))};
}

// A whole file name "_0" + type + five digits + destination (0: any); the
// number is not checked against the type's limit.
inline std::optional<BlockName> ParseBlockFileName(std::span<const uint8_t> name, uint8_t destination) {
    if (name.size() != kBlockFileNameLength || name[0] != '_' || name[1] != '0') return std::nullopt;
    if (destination != 0 && name[8] != destination) return std::nullopt;
    return TypeAndNumber(name, 2);
}

}  // namespace vanrix
