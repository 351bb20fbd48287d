// The system status lists as the user program reads them (RDSYSST): the
// SZL part of every context's SFC side writes the records of the SZL record
// builder into the caller's SZL_HEADER and DR.
#include <algorithm>

#include "platform/byte_order.h"
#include "runtime/cpu/cpu_context.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/sysfunc/szl_records.h"

namespace vanrix {
namespace {

// List `list` (the low byte) with the extract of `szlNumber`.
uint16_t OfList(uint16_t szlNumber, uint8_t list) { return static_cast<uint16_t>((szlNumber & 0xFF00) | list); }

// The fixed lists show nothing of the running system.
const SzlSource kNoLiveState;

// Turns a built answer into the caller's areas and a provider result. An index refusal gives
// kIndexNotServed, and any other unserved answer gives kExtractNotServed. The first record length
// of DR is zeroed, then as many whole records as DR holds are written. For example, 7 records of
// 10 bytes into a 45-byte DR write 4, N_DR says 4, and the result is kRecordsCut.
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
        // A header-only answer reports the list's count in N_DR and writes no record.
        store_be16(header.data() + 2, a.HeaderOnly() ? a.Count() : written);
    }
    if (a.HeaderOnly() || written == a.Count()) return 0;
    // A DR too short for even one record gives kNoRecordFits.
    return written > 0 ? SzlProvider::kRecordsCut : SzlProvider::kNoRecordFits;
}

}  // namespace

// Each provider method asks the builder for its own list, keeping the caller's extract in the high
// byte.
int32_t SzlProvider::ComponentIdentification(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                             std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x11), index, kNoLiveState), header, dr);
}

int32_t SzlProvider::SystemAreas(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                 std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x14), index, kNoLiveState), header, dr);
}

int32_t SzlProvider::BlockTypes(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                std::span<uint8_t> dr) {
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x15), index, kNoLiveState), header, dr);
}

int32_t SzlProvider::OperatingState(uint16_t szlNumber, uint16_t index, std::span<uint8_t> header,
                                    std::span<uint8_t> dr) {
    // Only the operating-state list is built from live data: the image's state word and the
    // runtime clock's date and time.
    const SzlLiveState live(cpu_.Image().LoadStateWord(), cpu_.Runtime().Time().ReadTime().dateAndTime);
    return WriteAnswer(SzlRecordBuilder::Build(OfList(szlNumber, 0x24), index, live), header, dr);
}

namespace {

constexpr uint16_t kNoJob = 0x7000;
constexpr uint16_t kRecordsCut = 0x0081;
constexpr uint16_t kNoRecordFits = 0x8081;
constexpr uint16_t kListNotServed = 0x8082;
constexpr uint16_t kIndexNotServed = 0x8083;
constexpr uint32_t kHeaderLength = 4;  // LENTHDR, N_DR

// Maps provider results to RET_VAL words. Every other result, including kExtractNotServed, reports
// the list as not served.
uint16_t RetVal(int32_t result) {
    switch (result) {
    case 0: return 0;
    case SzlProvider::kRecordsCut: return kRecordsCut;
    case SzlProvider::kNoRecordFits: return kNoRecordFits;
    case SzlProvider::kIndexNotServed: return kIndexNotServed;
    default: return kListNotServed;
    }
}

// SFC 51: REQ, SZL_ID, INDEX, RET_VAL, BUSY, SZL_HEADER, DR.
int32_t ReadSystemStatus(SfcCall& call) {
    static constexpr ParamSpec kSpecs[] = {
        {ParamKind::kElementary, 1}, {ParamKind::kElementary, 2}, {ParamKind::kElementary, 2},
        {ParamKind::kElementary, 2}, {ParamKind::kElementary, 1}, {ParamKind::kStruct, kHeaderLength},
        {ParamKind::kAny, 0},
    };
    Resolved p[7];
    if (const int32_t status = ResolveParameters(call, kSpecs, p, 3); status != 0) return status;
    // BUSY goes false on every call that resolved its parameters, job or not, since each answer is
    // complete within this call.
    WriteBit(call, p[4].span, false);
    // Without REQ no list is read: RET_VAL gets 16#7000 and BUSY stays false.
    if (!ReadBit(call, p[0].span)) {
        WriteWord(call, p[3].span, kNoJob);
        return 0;
    }
    const uint16_t szl = ReadWord(call, p[1].span);
    const uint16_t index = ReadWord(call, p[2].span);
    const std::span<uint8_t> header = Bytes(call, p[5].span, kHeaderLength);
    // DR is taken at the full length its ANY pointer names, and WriteAnswer fits whole records
    // into it.
    const std::span<uint8_t> dr = Bytes(call, p[6].span, p[6].length);
    SzlProvider& lists = call.Part();
    int32_t result = SzlProvider::kExtractNotServed;
    // The low byte picks the list. A list not in this switch keeps kExtractNotServed, which RetVal
    // turns into 16#8082.
    switch (szl & 0xFF) {
    case 0x11: result = lists.ComponentIdentification(szl, index, header, dr); break;
    case 0x14: result = lists.SystemAreas(szl, index, header, dr); break;
    case 0x15: result = lists.BlockTypes(szl, index, header, dr); break;
    case 0x24: result = lists.OperatingState(szl, index, header, dr); break;
    default: break;
    }
    WriteWord(call, p[3].span, RetVal(result));
    // Once the parameters resolved, failures reach the program only through RET_VAL; the SFC
    // itself returns 0.
    return 0;
}

constexpr SfcRow kSfcs[] = {{51, ReadSystemStatus, "RDSYSST"}};

}  // namespace

constinit const SystemFunctionGroup kSystemStatusGroup{"system status", kSfcs, {}};

}  // namespace vanrix
