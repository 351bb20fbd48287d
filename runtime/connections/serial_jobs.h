#pragma once
// The job rules the serial tasks share: the data block shift of S5
// addressing and of the RK512 modes, the length a job moves, and the RK512
// telegram headers and pieces. Pure, so each rule is a row of a table.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/connections/job_message.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

// What is added to DB (area 1) and DX (area 10) numbers under S5 addressing.
inline constexpr int32_t kS5DbShift = 10000;
inline constexpr int32_t kS5DxShift = 11000;
// The data of one RK512 telegram at most.
inline constexpr int32_t kRk512Piece = 128;
inline constexpr int32_t kRk512CommandHeader = 10;
inline constexpr int32_t kRk512ContinuationHeader = 4;
inline constexpr int32_t kRk512ReactionHeader = 4;
// The largest RK512 job: the header counts DB lengths in words.
inline constexpr int32_t kRk512MaxLength = 131070;

// The addressing of a task's Device-ID flags.
struct SerialAddressing {
    // 0 adds 10000/11000; 1 adds the SYSPARAM DB and DX offsets; 2 to 15
    // leave the numbers. (ASCII, STX/ETX and 3964 use 0 when flag bit 0 is
    // clear and 2 when it is set.)
    int mode = 0;
    // DB and DX lengths count words (flag bit 0 clear).
    bool words = true;
    int32_t dbOffset = 0;
    int32_t dxOffset = 0;
};

// The addressing of ASCII, STX/ETX and 3964 lines, and of RK512 lines.
SerialAddressing PlainAddressing(uint32_t flags);
SerialAddressing Rk512Addressing(uint32_t flags, int32_t dbOffset, int32_t dxOffset);

// Shifts the DB number (bytes 2-3, host order) of an address block of area
// 1 or 10; a number that would pass 0xFFFF stays 0xFFFF (no such block).
void ShiftSerialAddress(std::array<uint8_t, 8>& block, const SerialAddressing& addressing);

// The bytes an address block moves: DB and DX its length (0xFFFF: the rest
// of the loaded block from start, in bytes), doubled when lengths count
// words; M, I, Q its length or 16384 - start; P its length or 32768 -
// start; C and T twice the length or 2 x (2048 - start); other areas 0.
// Whether the range lies inside its area is the transfer's to say. The
// message's partial flag is set for 0xFFFF.
int32_t SerialJobLength(const MemoryImage& image, JobMessage& message, bool words);

// RK512 data type letters by area code, and back (0 for an unknown letter).
uint8_t Rk512Letter(uint8_t area);
uint8_t Rk512Area(uint8_t letter);

// The 10-byte command header for an address block: 'A' SEND ('O' into
// DX) or 'E' FETCH, the type letter, DB and start low bytes, the length as
// in the block, no coordination flag.
std::array<uint8_t, kRk512CommandHeader> Rk512CommandHeader(const std::array<uint8_t, 8>& block, bool fetch);

// A partner's telegram header as the passive side reads it.
struct Rk512Command {
    bool continuation = false;  // FF 00 command letter
    uint8_t command = 0;        // 'A', 'O', 'E'
    uint8_t area = 0;           // 0: a letter without area
    uint8_t db = 0;
    uint8_t start = 0;
    uint16_t length = 0;
    uint8_t flagByte = 0xFF;
    uint8_t flagBit = 0xFF;
    int32_t header = 0;  // bytes before the data
};
// Nothing for a reaction telegram (byte 2 = 0), a telegram shorter than
// its header, or a first byte other than 00 or FF.
std::optional<Rk512Command> ReadRk512Command(std::span<const uint8_t> telegram);

// The data sizes of the telegrams of an n-byte SEND (one telegram for 0).
std::vector<int32_t> Rk512Pieces(int32_t n);

}  // namespace vanrix
