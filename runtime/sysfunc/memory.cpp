// Copying and filling PLC memory named by ANY parameters (BLKMOV, UBLKMOV,
// FILL). Source and destination may overlap: a copy reads as if it took
// the whole source first.
#include <algorithm>
#include <cstring>

#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"

namespace vanrix {
namespace {

constexpr uint16_t kCopyFailed = 0x8092;
constexpr ParamSpec kAny{ParamKind::kAny, 0};
constexpr ParamSpec kRetVal{ParamKind::kElementary, 2};
// SRCBLK or BVAL, RET_VAL, DSTBLK or BLK.
constexpr ParamSpec kSpecs[] = {kAny, kRetVal, kAny};

bool Overlap(const PlcSpan& a, uint32_t aLength, const PlcSpan& b, uint32_t bLength) {
    return a.memory == b.memory && uint64_t{a.offset} < uint64_t{b.offset} + bLength &&
           uint64_t{b.offset} < uint64_t{a.offset} + aLength;
}

int32_t Move(SfcCall& call) {
    Resolved p[3];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 1, kCopyFailed); status != 0) return status;
    const uint32_t n = std::min(p[0].length, p[2].length);
    const std::span<uint8_t> from = Bytes(call, p[0].span, n);
    const std::span<uint8_t> to = Bytes(call, p[2].span, n);
    if (n != 0 && !from.empty() && !to.empty()) std::memmove(to.data(), from.data(), n);
    return 0;
}

// SFC 20.
int32_t BlockMove(SfcCall& call) { return Move(call); }

// SFC 81: the same copy; the program learns of a failure only by RET_VAL.
int32_t UninterruptibleBlockMove(SfcCall& call) {
    Move(call);
    return 0;
}

// SFC 21: BLK := BVAL, BVAL, ... the last copy cut at BLK's end.
int32_t Fill(SfcCall& call) {
    Resolved p[3];
    int32_t status = ResolveParameters(call, kSpecs, p, 1);
    // An empty pattern would never fill a non-empty block.
    if (status == 0 && p[0].length == 0 && p[2].length != 0) {
        WriteWord(call, p[1].span, 0xFFFF);
        status = kParamFailed;
    }
    if (status != 0) return status;
    const uint32_t blockLength = p[2].length;
    const std::span<uint8_t> block = Bytes(call, p[2].span, blockLength);
    if (blockLength == 0 || block.empty()) return 0;
    // Only the pattern's bytes that reach BLK matter; when BLK covers them
    // they are taken aside first, so the filling does not change them.
    const uint32_t patternLength = std::min(p[0].length, blockLength);
    std::span<uint8_t> pattern = Bytes(call, p[0].span, patternLength);
    if (pattern.empty()) return 0;
    if (Overlap(p[0].span, patternLength, p[2].span, blockLength)) {
        const std::span<uint8_t> aside = call.Part().Scratch(patternLength);
        if (aside.empty()) {
            WriteWord(call, p[1].span, 0xFFFF);
            return kParamFailed;
        }
        std::memcpy(aside.data(), pattern.data(), patternLength);
        pattern = aside;
    }
    if (patternLength == 1) {
        std::memset(block.data(), pattern[0], blockLength);
        return 0;
    }
    for (uint32_t offset = 0; offset < blockLength; offset += patternLength)
        std::memcpy(block.data() + offset, pattern.data(), std::min(patternLength, blockLength - offset));
    return 0;
}

constexpr SfcRow kSfcs[] = {
    {20, BlockMove, "BLKMOVE"},
    {21, Fill, "FILL"},
    {81, UninterruptibleBlockMove, "UBLKMOV"},
};

}  // namespace

constinit const SystemFunctionGroup kMemoryGroup{"memory", kSfcs, {}};

}  // namespace vanrix
