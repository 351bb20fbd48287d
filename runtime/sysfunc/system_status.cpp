// The system status lists as the user program reads them: the SZL part of
// every context's SFC side writes the records of the SZL record builder
// into the caller's SZL_HEADER and DR.
#include <algorithm>

#include "platform/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/sysfunc/szl_records.h"

namespace vanrix {
namespace {

// List `list` (the low byte) with the extract of `szlNumber`.
uint16_t OfList(uint16_t szlNumber, uint8_t list) { return static_cast<uint16_t>((szlNumber & 0xFF00) | list); }

int32_t WriteAnswer(const SzlAnswer& a, std::span<uint8_t> header, std::span<uint8_t> dr) {
    if (a.Refusal() == SzlRefusal::kIndexNotServed) return SzlProvider::kIndexNotServed;
    if (!a.Served()) return SzlProvider::kExtractNotServed;
    const uint16_t length = a.RecordLength();
    std::fill_n(dr.begin(), std::min<size_t>(length, dr.size()), uint8_t{0});
    uint16_t written = 0;
    if (!a.HeaderOnly()) {
        written = static_cast<uint16_t>(std::min<size_t>(a.Count(), dr.size() / length));
        for (uint16_t k = 0; k < written; ++k) a.Record(k, dr.subspan(size_t{k} * length, length));
    }
    if (header.size() >= 4) {
        store_be16(header.data(), length);
        store_be16(header.data() + 2, a.HeaderOnly() ? a.Count() : written);
    }
    if (a.HeaderOnly() || written == a.Count()) return 0;
    return written > 0 ? SzlProvider::kRecordsCut : SzlProvider::kNoRecordFits;
}

}  // namespace

int32_t SzlProvider::ComponentIdentification(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                             std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x11), index, {}), header, dr);
}

int32_t SzlProvider::SystemAreas(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                 std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x14), index, {}), header, dr);
}

int32_t SzlProvider::BlockTypes(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x15), index, {}), header, dr);
}

int32_t SzlProvider::OperatingState(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                    std::span<uint8_t> dr) {
    SzlLiveState live;
    live.stateWord = cpu_.Image().LoadStateWord();
    live.clock = cpu_.Runtime().Time().ReadTime().dateAndTime;
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x24), index, live), header, dr);
}

}  // namespace vanrix
