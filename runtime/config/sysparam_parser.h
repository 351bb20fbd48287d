#pragma once
// The SYSPARAM parameter text: a data block whose data is a row of S7
// STRING elements, one line each, beginning with "SYSPARAM". The parser
// never reads the image: it works on copies taken under the image lock
// (BlockStore::CopyParameterBlocks), and every read is bounds-checked.
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/config/station_config.h"

namespace vanrix {

class MemoryImage;

// The parameter block number after a parse that found none.
inline constexpr int32_t kNoParameterBlock = 8192;

// What one parse reads from the image, copied in one go.
struct ParameterBlocks {
    uint32_t flags = 0;            // the flag word (bit 0x10: the image is not usable)
    uint32_t retentivityWord = 0;  // chooses the RT, RC and RF defaults
    int32_t number = kNoParameterBlock;
    // The block that begins with "SYSPARAM" has a header lying about its
    // length: the parse's fault.
    bool damaged = false;
    std::vector<uint8_t> text;  // the parameter block's data
    bool sdb0Loaded = false;
    std::vector<uint8_t> sdb0;  // system data block 0's data
};

// Finds the parameter block (the lowest-numbered loaded DB whose data holds
// at least 10 bytes and begins, after two, with "SYSPARAM") and SDB 0 and
// copies their data and the two system words. Reads only through checked
// views; the caller keeps the directories still.
void FindParameterBlocks(const MemoryImage& image, ParameterBlocks& out);

struct ParseOutcome {
    bool fault = false;      // damaged parameter block: set flag-word bit 0x10
    uint8_t incomplete = 0;  // the text ended before "END"
    int32_t number = kNoParameterBlock;
};

// The seven passes over `text` into `config`, which holds the defaults.
// With `imageUnusable` every pass keeps the defaults. Sets
// config.incomplete.
void ParseParameterText(std::span<const uint8_t> text, bool imageUnusable, StationConfig& config);

}  // namespace vanrix
