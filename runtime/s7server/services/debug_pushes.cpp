/*
 * Builds the pushes of monitor, modify, block-status and breakpoint jobs into a caller's PDU
 * buffer. Each builder first checks its largest possible length against `out` and fills the
 * payload from byte 34. It calls WriteDebugPush last, once the real length is known, to put
 * header, parameter and the 8-byte payload head in front. Item data comes from ReadDebugItem,
 * whose records never exceed what ItemsBytes reserved. Register values come from the
 * CapturedRegisters snapshots held in the job records.
 */
#include "runtime/s7server/services/debug_pushes.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/s7server/engine/s7_pdu.h"
#include "runtime/s7server/services/debug_items.h"

namespace vanrix {
namespace {

// The 26 bytes before the payload plus the 8-byte payload head.
constexpr size_t kAfterHead = kDebugPayloadAt + kDebugPushHead;  // byte 34
// A line record without its items: the address, then what the selection
// (the line word's low byte) asks for.
uint32_t LineRecordBytes(uint32_t lineWord, bool firstForm) {
    // Example, first form with selection 0x05: 2 address + 2 status + 8 accumulators + 4 AR1 = 16.
    // Second form with 0x21: 2 + 2 status + 6 DB group = 10. These sizes must match what
    // BuildBlockStatusPush writes for each bit.
    const uint32_t s = lineWord & 0xFF;
    if (firstForm)
        return 2 + 2 + (s & 0x01 ? 8 : 0) + (s & 0x02 ? 4 : 0) + (s & 0x04 ? 4 : 0) + (s & 0x08 ? 6 : 0);
    return 2 + (s & 0x01 ? 2 : 0) + (s & 0x02 ? 4 : 0) + (s & 0x04 ? 4 : 0) + (s & 0x08 ? 4 : 0) +
           (s & 0x10 ? 4 : 0) + (s & 0x20 ? 6 : 0);
}

uint16_t StatusWord(const CapturedRegisters& r) {
    uint16_t w = 0;
    // Bit i of the word is the low bit of status[i].
    for (size_t i = 0; i < r.status.size(); ++i) w = static_cast<uint16_t>(w | (r.status[i] & 1) << i);
    return w;
}

uint32_t ItemsBytes(const DebugItem* items, uint32_t count) {
    uint32_t n = 0;
    // Each item needs a 4-byte record head plus its padded read data. A refused item later writes
    // only the head, so the sum is an upper bound.
    for (uint32_t i = 0; i < count; ++i) n += 4 + DebugItemReadBytes(items[i]);
    return n;
}

uint32_t LineItems(const StatusLine& line, size_t index) {
    return index == 0 ? 0 : std::min<uint32_t>(line.itemCount, kItemsPerJob);
}

// Writes the DB and DI group: 0x0A for an open block, then both numbers.
uint8_t* PutDataBlocks(uint8_t* p, const CapturedRegisters& r) {
    // A marker is set only for a nonzero number, so an unopened DB shows 00 and number 0.
    p[0] = r.dbNumber != 0 ? 0x0A : 0x00;
    p[1] = r.diNumber != 0 ? 0x0A : 0x00;
    store_be16(p + 2, r.dbNumber);
    store_be16(p + 4, r.diNumber);
    return p + 6;
}

}  // namespace

void WriteDebugPush(std::span<uint8_t> out, uint8_t subfunction, uint8_t slot, uint32_t payload, uint8_t kindByte) {
    UserDataAnswer a;
    a.typeAndGroup = kGroupProgrammer;
    a.subfunction = subfunction;
    a.sequence = slot;
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(payload);
    WriteUserDataAnswer(out, a);
    uint8_t* p = out.data() + kDebugPayloadAt;
    p[0] = 0x00;
    p[1] = 0x04;
    // The payload head's length leaves out its own 8 bytes: a 46-byte breakpoint payload declares
    // 38.
    store_be16(p + 2, static_cast<uint16_t>(payload - kDebugPushHead));
    p[4] = 0x01;
    p[5] = 0x00;
    p[6] = 0x00;
    p[7] = kindByte;
}

// --- Variable tables ---------------------------------------------------------------

uint32_t MonitorPushLength(const VariableTableRecord& job) {
    // Example: two word items give 34 + 2 + (4 + 2) + (4 + 2) = 48.
    return static_cast<uint32_t>(kAfterHead) + 2 + ItemsBytes(job.items.data(), std::min<uint32_t>(job.itemCount, kItemsPerJob));
}

uint32_t BuildMonitorPush(const MemoryImage& image, const VariableTableRecord& job, std::span<uint8_t> out) {
    const uint32_t length = MonitorPushLength(job);
    // The maximum is checked first, so out.subspan(at) in the loop never starts past the end.
    if (length > out.size()) return 0;
    const uint32_t count = std::min<uint32_t>(job.itemCount, kItemsPerJob);
    store_be16(&out[kAfterHead], static_cast<uint16_t>(count));
    size_t at = kAfterHead + 2;
    for (uint32_t i = 0; i < count; ++i) at += ReadDebugItem(image, job.items[i], out.subspan(at));
    WriteDebugPush(out, kSubMonitor, static_cast<uint8_t>(job.slot), static_cast<uint32_t>(at - kDebugPayloadAt),
                   0x02);
    return static_cast<uint32_t>(at);
}

uint32_t RunModifyJob(const MemoryImage& image, const VariableTableRecord& job, std::span<uint8_t> out) {
    const uint32_t count = std::min<uint32_t>(job.itemCount, kItemsPerJob);
    // One result byte per item, padded to even: 3 items give 34 + 2 + 4 = 40.
    const uint32_t length = static_cast<uint32_t>(kAfterHead) + 2 + ((count + 1) & ~1u);
    // Without room, for example with an empty `out`, every value is still written. Only the result
    // push is skipped, and 0 is returned.
    const bool push = length <= out.size();
    size_t value = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Per item a 4-byte head, then its value; set-up checked they fit.
        const uint32_t size = DebugItemValueBytes(job.items[i]);
        uint8_t result = 0x0A;
        // An item whose value would run past valueLength gets 0x0A without a write. The offset
        // still advances, so later items keep their places.
        if (value + 4 + size <= job.valueLength)
            result = WriteDebugItem(image, job.items[i], std::span<const uint8_t>(job.values).subspan(value + 4, size));
        value += 4 + size;
        if (push) out[kAfterHead + 2 + i] = result;
    }
    if (!push) return 0;
    store_be16(&out[kAfterHead], static_cast<uint16_t>(count));
    // An odd count leaves one pad byte after the results, set to zero here.
    if (count % 2 != 0) out[kAfterHead + 2 + count] = 0x00;
    WriteDebugPush(out, kSubModify, static_cast<uint8_t>(job.slot), length - static_cast<uint32_t>(kDebugPayloadAt),
                   0x01);
    return length;
}

// --- Block status ----------------------------------------------------------------------

uint32_t BlockStatusPushLength(const BlockStatusRecord& job) {
    uint32_t n = static_cast<uint32_t>(kAfterHead);
    // Every line is counted as captured, so the length bounds the push whichever lines the program
    // has reached.
    const uint32_t lines = std::min<uint32_t>(job.lineCount, kStatusLines);
    const bool first = job.messageCode == kCodeBlockStatus;
    for (uint32_t i = 0; i < lines; ++i)
        n += LineRecordBytes(job.lines[i].lineWord, first) +
             ItemsBytes(job.lines[i].items.data(), LineItems(job.lines[i], i));
    return n;
}

uint32_t BuildBlockStatusPush(const MemoryImage& image, const BlockStatusRecord& job, std::span<uint8_t> out) {
    if (BlockStatusPushLength(job) > out.size()) return 0;
    const bool first = job.messageCode == kCodeBlockStatus;
    uint8_t* p = out.data() + kAfterHead;
    const uint32_t lines = std::min<uint32_t>(job.lineCount, kStatusLines);
    for (uint32_t i = 0; i < lines; ++i) {
        const StatusLine& line = job.lines[i];
        // A line not captured yet is left out entirely, address included, so the real push can be
        // shorter than the bound.
        if (line.captured.load(std::memory_order_relaxed) == 0) continue;
        const CapturedRegisters& r = line.registers;
        const uint32_t select = line.lineWord & 0xFF;
        store_be16(p, static_cast<uint16_t>(line.address));
        p += 2;
        if (first) {
            store_be16(p, StatusWord(r));
            p += 2;
            if (select & 0x01) {
                store_be32(p, r.accu1);
                store_be32(p + 4, r.accu2);
                p += 8;
            }
            if (select & 0x02) p = (store_be32(p, r.ar1), p + 4);
            if (select & 0x04) p = (store_be32(p, r.ar2), p + 4);
            if (select & 0x08) p = PutDataBlocks(p, r);
        } else {
            if (select & 0x01) p = (store_be16(p, StatusWord(r)), p + 2);
            if (select & 0x02) p = (store_be32(p, r.accu1), p + 4);
            if (select & 0x04) p = (store_be32(p, r.accu2), p + 4);
            if (select & 0x08) p = (store_be32(p, r.ar1), p + 4);
            if (select & 0x10) p = (store_be32(p, r.ar2), p + 4);
            if (select & 0x20) p = PutDataBlocks(p, r);
        }
        const uint32_t items = LineItems(line, i);
        for (uint32_t k = 0; k < items; ++k) {
            // The offset is recomputed from p because ReadDebugItem takes a span of what remains.
            const size_t at = static_cast<size_t>(p - out.data());
            p += ReadDebugItem(image, line.items[k], out.subspan(at));
        }
    }
    const auto end = static_cast<uint32_t>(p - out.data());
    WriteDebugPush(out, first ? kSubBlockStatus : kSubBlockStatusExtended, static_cast<uint8_t>(job.slot),
                   end - static_cast<uint32_t>(kDebugPayloadAt), 0x01);
    return end;
}

// --- Breakpoints -----------------------------------------------------------------------

uint32_t BuildBreakpointPush(const BreakpointEntry& entry, std::span<uint8_t> out) {
    constexpr uint32_t kPayload = 46;
    if (kDebugPayloadAt + kPayload > out.size()) return 0;
    // The zero fill covers body bytes 12-13, which nothing writes. Layout: place 0-5, position
    // 6-11, status 14, accumulators 16 and 20, AR1 24, AR2 28, DB group 32-37.
    std::fill_n(out.begin() + kAfterHead, kPayload - kDebugPushHead, uint8_t{0});
    uint8_t* p = out.data() + kAfterHead;
    for (size_t i = 0; i < 3; ++i) store_be16(p + 2 * i, entry.place[i]);
    for (size_t i = 0; i < 3; ++i) store_be16(p + 6 + 2 * i, entry.position[i]);
    const CapturedRegisters& r = entry.registers;
    store_be16(p + 14, StatusWord(r));
    store_be32(p + 16, r.accu1);
    store_be32(p + 20, r.accu2);
    store_be32(p + 24, r.ar1);
    store_be32(p + 28, r.ar2);
    PutDataBlocks(p + 32, r);
    // The entry's number becomes the push's sequence byte.
    WriteDebugPush(out, kSubBreakpoint, static_cast<uint8_t>(entry.number.load(std::memory_order_relaxed)), kPayload,
                   0x01);
    return static_cast<uint32_t>(kDebugPayloadAt + kPayload);
}

}  // namespace vanrix
