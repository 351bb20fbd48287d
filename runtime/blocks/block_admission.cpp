/*
 * Checks a downloaded block's bytes against the type and number it is to be stored under.
 * AdmitDownloadedBlock runs its checks in a fixed order and returns the first failing verdict. The
 * order is size, header mark, type, number, total length and part lengths, then even code and
 * interface lengths, a DB's interface claim and a code block's local-data size. VerdictText turns
 * a verdict into readable text.
 */
#include "runtime/blocks/block_admission.h"

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {
namespace {

bool IsCodeType(uint8_t type) { return type == BLOCK_OB || type == BLOCK_FC || type == BLOCK_FB; }

// The types a block of bytes may become; the system blocks are the runtime's own.
bool StoredFromBytes(uint8_t type) { return IsCodeType(type) || type == BLOCK_DB || type == BLOCK_SDB; }

// OB 0 runs nowhere and DB 0 is reserved: the store keeps neither.
bool AcceptedNumber(uint8_t type, uint32_t number) {
    // Types without a directory are refused, and the number must be below that directory's count.
    const layout::DirectoryInfo* d = layout::FindDirectory(type);
    if (d == nullptr || number >= d->count) return false;
    // Number 0 passes for every accepted type except OB and DB.
    return number != 0 || (type != BLOCK_OB && type != BLOCK_DB);
}

// A DB interface in the form the store writes (one byte array) names the
// data length; any other form claims nothing this check can read.
bool MatchesInterfaceClaim(std::span<const uint8_t> interface, uint32_t dataLength) {
    // A different size means another interface form, which passes unchecked.
    if (interface.size() != kCreatedDbInterface.size()) return true;
    for (size_t i = 0; i < interface.size(); ++i) {
        // Bytes 1, 2, 14 and 15 may differ from the created form; a mismatch at any other byte
        // also means another form.
        const bool variable = i == 1 || i == 2 || i == 14 || i == 15;
        if (!variable && interface[i] != kCreatedDbInterface[i]) return true;
    }
    // The big-endian 16-bit value at bytes 14 and 15 must equal the data length, which here is the
    // DB's code part.
    return load_be16(&interface[14]) == dataLength;
}

}  // namespace

BlockVerdict AdmitDownloadedBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes) {
    // Short input is refused before any header field is read, so the reads below stay inside the
    // bytes.
    if (bytes.data() == nullptr || bytes.size() < layout::kHeaderSize + layout::kTrailerSize)
        return BlockVerdict::kTooShort;
    const uint8_t* h = bytes.data();
    if (h[0] != layout::kSignatureByte || h[1] != layout::kSignatureByte) return BlockVerdict::kHeaderMark;
    if (!StoredFromBytes(type) || h[layout::kHdrType] != layout::HeaderTypeFor(type)) return BlockVerdict::kTypeByte;
    // The number in the header must match the one requested and also be accepted.
    if (load_be16(h + layout::kHdrNumber) != number || !AcceptedNumber(type, number)) return BlockVerdict::kNumber;
    if (load_be32(h + layout::kHdrTotalLength) != bytes.size()) return BlockVerdict::kTotalLength;

    const uint32_t code = load_be16(h + layout::kHdrBodyLength);
    const uint32_t interface = load_be16(h + layout::kHdrInterfaceLength);
    const uint32_t following = load_be16(h + layout::kHdrFollowingLength);
    // The trailer is what is left after the parts: exactly its 36 bytes.
    if (uint64_t{layout::kHeaderSize} + code + interface + following + layout::kTrailerSize != bytes.size())
        return BlockVerdict::kPartLengths;
    // Only code blocks need an even code length; a DB's data length may be odd.
    if (IsCodeType(type) && code % 2 != 0) return BlockVerdict::kOddCode;
    if (interface % 2 != 0) return BlockVerdict::kOddInterface;
    // The interface part starts right after the header and the code part.
    if (type == BLOCK_DB && !MatchesInterfaceClaim(bytes.subspan(layout::kHeaderSize + code, interface), code))
        return BlockVerdict::kDbInterfaceClaim;
    if (IsCodeType(type) && load_be16(h + layout::kHdrLocalDataSize) > kMaxBlockLocalData)
        return BlockVerdict::kLocalData;
    return BlockVerdict::kAdmitted;
}

const char* VerdictText(BlockVerdict verdict) {
    switch (verdict) {
        case BlockVerdict::kAdmitted: return "admitted";
        case BlockVerdict::kTooShort: return "shorter than a header and a trailer";
        case BlockVerdict::kHeaderMark: return "no block header mark";
        case BlockVerdict::kTypeByte: return "block type does not match";
        case BlockVerdict::kNumber: return "block number does not match or is not accepted";
        case BlockVerdict::kTotalLength: return "total length does not match the bytes received";
        case BlockVerdict::kPartLengths: return "part lengths do not add up to the total length";
        case BlockVerdict::kOddCode: return "odd code length";
        case BlockVerdict::kOddInterface: return "odd interface length";
        case BlockVerdict::kDbInterfaceClaim: return "data length differs from the interface";
        case BlockVerdict::kLocalData: return "local data larger than the task's local-data stack";
    }
    // Reached only for a value outside the named verdicts.
    return "refused";
}

}  // namespace vanrix
