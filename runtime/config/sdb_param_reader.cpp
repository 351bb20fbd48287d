/*
 * Walks the records of system data block 0, each led by a length byte and a type byte. A record
 * whose length and type both match an entry of kKinds is applied through that entry's
 * member-function pointer. The appliers write cycle, clock memory and cyclic interrupt settings
 * into the records returned by GetSdpRecord and GetCyclicRecord, and a null record is skipped. The
 * walk always returns 0.
 */
#include "runtime/config/sdb_param_reader.h"

#include "platform/byte_order.h"
#include "runtime/base/log.h"

namespace vanrix {
namespace {

struct RecordKind {
    uint8_t length;
    uint8_t type;
    void (SdbParamReader::*apply)(std::span<const uint8_t>);
};

constexpr RecordKind kKinds[] = {
    {10, 2, &SdbParamReader::ApplyCycleRecord},
    {8, 7, &SdbParamReader::ApplyClockMemoryRecord},
    {56, 13, &SdbParamReader::ApplyCyclicInterruptRecord},
};

}  // namespace

int32_t SdbParamReader::ApplySdbRecords(std::span<const uint8_t> data) {
    size_t offset = 0;
    // A length of 0 stops the walk, since the offset would never advance, and so does a length
    // running past the data.
    while (offset + 2 <= data.size()) {
        const uint8_t length = data[offset];
        const uint8_t type = data[offset + 1];
        if (length == 0 || offset + length > data.size()) break;
        for (const RecordKind& kind : kKinds)
            if (kind.length == length && kind.type == type) (this->*kind.apply)(data.subspan(offset, length));
        offset += length;
    }
    return 0;
}

void SdbParamReader::ApplyCycleRecord(std::span<const uint8_t> record) {
    SdpRecord* sdp = GetSdpRecord();
    if (sdp == nullptr || record.size() < 10) return;
    sdp->ZK = record[2];
    // Bit 0 set means the onboard exchange is on, so the skip flags are 0.
    const uint8_t skip = (record[3] & 0x01) ? 0 : 1;
    sdp->PIO = skip;
    sdp->PII = skip;
    // Bytes 4-5 are read big-endian, as are MZ at bytes 6-7.
    const uint16_t wd = load_be16(&record[4]);
    if (wd == 0) {
        // WD 0 would stop the CPU at the first tick; the value before stays.
        LogFormat("SDB 0: WD 0 ignored, %d kept", sdp->WD);
    } else {
        sdp->WD = wd;
    }
    sdp->MZ = load_be16(&record[6]);
}

void SdbParamReader::ApplyClockMemoryRecord(std::span<const uint8_t> record) {
    SdpRecord* sdp = GetSdpRecord();
    if (sdp == nullptr || record.size() < 8) return;
    sdp->TM = load_be16(&record[4]);
}

void SdbParamReader::ApplyCyclicInterruptRecord(std::span<const uint8_t> record) {
    if (record.size() < 56) return;
    for (int i = 0; i < kCyclicInterruptCount; ++i) {
        CyclicInterruptRecord* ob = GetCyclicRecord(i);
        if (ob == nullptr) continue;
        // Entry i starts at byte 2 + 6*i: the priority is at offset 0, offset 1 is not read, ZYK
        // is at 2-3 and PHASE at 4-5. For example, entry 1 occupies bytes 8-13.
        const uint8_t* entry = &record[2 + 6 * static_cast<size_t>(i)];
        ob->PRIO = entry[0];
        ob->ZYK = load_be16(entry + 2);
        ob->PHASE = load_be16(entry + 4);
        ob->PAX = 0;
        ob->present = 1;
    }
}

}  // namespace vanrix
