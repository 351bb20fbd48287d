#pragma once
// The files that keep PLC state beside the working file: the image file, a
// byte copy of the whole working area, and the system-data file. An image
// file is outside input: it is validated in a scratch buffer before a byte
// of the working area changes.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vanrix {

inline constexpr char kImageFileName[] = "IMAGE@ST.S7D";
inline constexpr char kSdbFileName[] = "SDB00000.S7D";
// The system-data file never grows beyond this.
inline constexpr uint64_t kSdbFileLimit = 16 * 1024 * 1024;

// Empty when `image` may replace the working area, else why not: exactly
// the area's size; the validity mark; every OB, FC, FB, DB and SDB entry
// empty or naming, inside code memory or the heap, a block that passes the
// install checks; stored base 0; at most 120 diagnostic entries; a saved
// depth of at most 64; next-free pointers inside their regions. SFC and SFB
// entries are not judged: a load registers the built-ins afresh.
std::string ValidateImage(std::span<const uint8_t> image);

// Region file operations: the file mirrors the working area, so a region's
// file offset is its offset in the area.
//
// Reads `region.size()` bytes from `fileOffset`. 0 when all were read; -30
// when the file is missing, shorter (what it holds is read) or unreadable.
// Opens read-only and never creates the file.
int32_t ReadRegion(const std::filesystem::path& file, std::span<uint8_t> region, uint64_t fileOffset);
// Replaces the file by a copy of its old contents with `region` at
// `fileOffset` (zeros fill a gap), written to a temporary file, synced and
// renamed. 0, or -30 with the old file untouched.
int32_t WriteRegion(const std::filesystem::path& file, std::span<const uint8_t> region, uint64_t fileOffset);
// 0 when the file is gone (or was never there), -1 when it stays.
int32_t DeleteRegionFile(const std::filesystem::path& file);

}  // namespace vanrix
