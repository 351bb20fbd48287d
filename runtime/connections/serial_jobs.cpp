/*
 * Pure helpers that turn a serial job's 8-byte address block into what a line moves: the DB/DX
 * number shift of each addressing mode, a job's byte count, the RK512 type letters and headers,
 * and the split of a SEND into telegrams. In the block, byte 1 is the area and bytes 2-3 the DB
 * number, low byte first. Bytes 4-5 and 6-7 are the start and the length, big-endian.
 */
#include "runtime/connections/serial_jobs.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {
namespace {

constexpr uint8_t kLetters[] = {' ', 'D', 'M', 'E', 'A', 'P', 'Z', 'T', 'B', 'S', 'X', 'Q'};

// Gives the bytes from start to the end of an area of size bytes; a start at or past the end gives
// 0. For example, size 100 and start 40 give 60.
int32_t UpToTheEnd(int64_t size, uint16_t start) { return start < size ? static_cast<int32_t>(size - start) : 0; }

}  // namespace

SerialAddressing PlainAddressing(uint32_t flags) {
    SerialAddressing a;
    a.words = (flags & 1) == 0;
    a.mode = a.words ? 0 : 2;
    return a;
}

SerialAddressing Rk512Addressing(uint32_t flags, int32_t dbOffset, int32_t dxOffset) {
    SerialAddressing a;
    a.mode = static_cast<int>(flags & 0x0F);
    a.words = (flags & 1) == 0;
    a.dbOffset = dbOffset;
    a.dxOffset = dxOffset;
    return a;
}

void ShiftSerialAddress(std::array<uint8_t, 8>& block, const SerialAddressing& addressing) {
    const uint8_t area = block[1];
    if (area != kS5AreaDb && area != kS5AreaDx) return;
    int64_t shift = 0;
    if (addressing.mode == 0) shift = area == kS5AreaDb ? kS5DbShift : kS5DxShift;
    if (addressing.mode == 1) shift = area == kS5AreaDb ? addressing.dbOffset : addressing.dxOffset;
    // Example: DB 5 under mode 0 becomes 10005, stored as 0x15, 0x27. 60000 + 11000 clamps to
    // 0xFFFF, and a sum below 0 clamps to 0.
    const int64_t db = static_cast<int64_t>(block[2] | block[3] << 8) + shift;
    const uint16_t shifted = static_cast<uint16_t>(std::clamp<int64_t>(db, 0, 0xFFFF));
    block[2] = static_cast<uint8_t>(shifted & 0xFF);
    block[3] = static_cast<uint8_t>(shifted >> 8);
}

int32_t SerialJobLength(const MemoryImage& image, JobMessage& message, bool words) {
    const std::array<uint8_t, 8>& b = message.addressBlock;
    const uint16_t start = load_be16(&b[4]);
    const uint16_t length = load_be16(&b[6]);
    const bool toTheEnd = length == kToTheEnd;
    // The partial flag is set before the area is checked, so it follows the length even for an
    // area that moves nothing.
    message.partialFlag = toTheEnd ? 1 : 0;
    switch (b[1]) {
        case kS5AreaDb:
        case kS5AreaDx: {
            if (!toTheEnd) return words ? 2 * int32_t{length} : length;
            // The rest of the block is counted in bytes already.
            const uint16_t db = static_cast<uint16_t>(b[2] | b[3] << 8);
            int64_t size = 0;
            // A DB number from kFirstMissingDb up, or a block not in the image, leaves size 0 and
            // so moves 0 bytes.
            if (db < kFirstMissingDb) {
                if (std::optional<ConstBlockView> v = image.Block(MemoryImage::Directory(BLOCK_DB, db))) {
                    size = static_cast<int64_t>(v->body.size());
                }
            }
            return UpToTheEnd(size, start);
        }
        case kS5AreaBitMemory:
        case kS5AreaInputs:
        case kS5AreaOutputs:
            return toTheEnd ? UpToTheEnd(kBytesMBitMemory, start) : length;
        case kS5AreaPeripheral:
            return toTheEnd ? UpToTheEnd(kBytesPeripheral, start) : length;
        case kS5AreaCounters:
        case kS5AreaTimers:
            return 2 * (toTheEnd ? UpToTheEnd(kCountersOrTimers, start) : int32_t{length});
        default:
            return 0;
    }
}

uint8_t Rk512Letter(uint8_t area) { return area < sizeof kLetters ? kLetters[area] : ' '; }

uint8_t Rk512Area(uint8_t letter) {
    if (letter == ' ') return 0;
    for (uint8_t area = 1; area < sizeof kLetters; ++area) {
        if (kLetters[area] == letter) return area;
    }
    return 0;
}

std::array<uint8_t, kRk512CommandHeader> Rk512CommandHeader(const std::array<uint8_t, 8>& block, bool fetch) {
    const uint8_t area = block[1];
    const uint8_t command = fetch ? 'E' : area == kS5AreaDx ? 'O' : 'A';
    return {0x00, 0x00, command, Rk512Letter(area), block[2], block[5], block[6], block[7], 0xFF, 0xFF};
}

std::optional<Rk512Command> ReadRk512Command(std::span<const uint8_t> t) {
    // At least the four continuation bytes and a non-zero command byte are needed before any field
    // is read.
    if (t.size() < static_cast<size_t>(kRk512ContinuationHeader) || t[2] == 0x00) return std::nullopt;
    Rk512Command c;
    c.command = t[2];
    c.area = Rk512Area(t[3]);
    // A continuation carries only the command and the letter, so db, start and length keep their
    // defaults of 0.
    if (t[0] == 0xFF) {
        c.continuation = true;
        c.header = kRk512ContinuationHeader;
        return c;
    }
    if (t[0] != 0x00 || t.size() < static_cast<size_t>(kRk512CommandHeader)) return std::nullopt;
    c.db = t[4];
    c.start = t[5];
    c.length = load_be16(&t[6]);
    c.flagByte = t[8];
    c.flagBit = t[9];
    c.header = kRk512CommandHeader;
    return c;
}

std::vector<int32_t> Rk512Pieces(int32_t n) {
    std::vector<int32_t> pieces;
    n = std::max(n, 0);
    // The loop runs at least once, so 0 bytes (or a negative count, raised to 0) still give one
    // empty telegram. 300 bytes give 128, 128, 44.
    do {
        const int32_t piece = std::min(n, kRk512Piece);
        pieces.push_back(piece);
        n -= piece;
    } while (n > 0);
    return pieces;
}

}  // namespace vanrix
