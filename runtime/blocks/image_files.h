#pragma once
// The image file, a byte copy of the whole working area kept beside the
// working file. It is outside input: it is validated in a scratch buffer
// before a byte of the working area changes. The same entry checks judge
// the working area itself at start-up.
#include <array>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/image/memory_layout.h"

namespace vanrix {

inline constexpr char kImageFileName[] = "IMAGE@ST.S7D";

// The block types the working area keeps in its directories.
inline constexpr std::array<uint8_t, 5> kImageTypes{BLOCK_OB, BLOCK_FC, BLOCK_FB, BLOCK_DB, BLOCK_SDB};

// A block that its directory entry names but the entry cannot hold: the
// entry is not empty, yet names no block that passes the install checks.
struct DamagedBlock {
    uint8_t type;  // directory code: BLOCK_OB, BLOCK_FC, BLOCK_FB, BLOCK_DB, BLOCK_SDB
    uint32_t number;
    std::string reason;
};

// "OB 1", "DB 10", "SDB 0", ... as the log names a block.
std::string BlockText(uint8_t type, uint32_t number);

// The damaged OB, FC, FB, DB and SDB entries of a whole working area
// (layout::kImageSize bytes), in directory order; at most `limit`.
std::vector<DamagedBlock> DamagedBlocks(std::span<const uint8_t> image, size_t limit = SIZE_MAX);

// Empty when `image` may replace the working area, else why not: exactly
// the area's size; the validity mark; no damaged entry (DamagedBlocks);
// stored base 0; at most 120 diagnostic entries; a saved depth of at most
// 64; next-free pointers inside their regions. SFC and SFB entries are not
// judged: a load registers the built-ins afresh.
std::string ValidateImage(std::span<const uint8_t> image);

// 0 when the file is gone (or was never there), -1 when it stays.
int32_t DeleteRegionFile(const std::filesystem::path& file);

}  // namespace vanrix
