#pragma once
// The one check a downloaded block passes before anything is installed.
// It holds the install rules of the store and adds what a block taken from
// the network must also get right: its lengths add up exactly, its parts
// have the sizes the header states, and nothing in it asks for more than
// the runtime has.
#include <array>
#include <cstdint>
#include <span>

namespace vanrix {

// A block's local data must fit the local-data stack of the task that runs it.
inline constexpr uint32_t kMaxBlockLocalData = 16384;

// The interface the store writes for a data block it creates: one byte
// array. Bytes 1-2 hold the DB number (low byte first), bytes 14-15 the
// length of the array, big-endian.
inline constexpr std::array<uint8_t, 20> kCreatedDbInterface{0x05, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
                                                             0x11, 0x04, 0x01, 0x10, 0x04, 0x01, 0x01,
                                                             0x00, 0x00, 0x00, 0x02, 0x04, 0x61};

// Why a downloaded block is refused, in the order the rules are checked.
enum class BlockVerdict : uint8_t {
    kAdmitted,
    kTooShort,          // fewer bytes than a header and a trailer
    kHeaderMark,        // bytes 0-1 not 0x70 0x70
    kTypeByte,          // the header's type is not the one asked for
    kNumber,            // the header's number differs, or the store keeps no such block (OB 0, DB 0)
    kTotalLength,       // the header's total differs from the bytes received
    kPartLengths,       // header + code + interface + following part + trailer != total
    kOddCode,           // a code block with an odd code length
    kOddInterface,      // an odd interface length
    kDbInterfaceClaim,  // a DB whose interface declares another data length
    kLocalData,         // more local data than the task's local-data stack
};

// `type` is the directory type code the download named (BLOCK_OB, ...),
// `number` its number, `bytes` everything that arrived.
BlockVerdict AdmitDownloadedBlock(uint8_t type, uint32_t number, std::span<const uint8_t> bytes);

// The reason in words, for the log: "header mark", ...
const char* VerdictText(BlockVerdict verdict);

}  // namespace vanrix
