// CPU functions and clock services: SZL reads in parts, the state-change
// subscription, the alarm acknowledgement and query, and reading and
// setting the PLC clock (never the host's).
#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/s7server/services/cpu_services.h"

namespace vanrix {
namespace {

constexpr uint8_t kAnswerCpuFunctions = 0x80 | kGroupCpuFunctions;
constexpr uint8_t kAnswerTimeFunctions = 0x80 | kGroupTimeFunctions;
// The request's data part: return code, transport size, length, payload.
constexpr size_t kPayloadAt = 4;
constexpr uint16_t kErrorNotServed = 0xFFFF;
constexpr uint16_t kErrorBadData = 0xD405;
// An SZL answer's header (id, index, record length, count) and what a PDU
// around the records takes: 10 header, 12 parameter, 4 data head, 8 SZL
// header.
constexpr size_t kSzlHeader = 8;
constexpr uint32_t kSzlFrame = 34;

UserDataAnswer AnswerTo(const S7ServiceCall& call, uint8_t typeAndGroup, uint8_t sequence) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = typeAndGroup;
    a.subfunction = UserDataSubfunction(call.Request());
    a.sequence = sequence;
    return a;
}

// The answer with `error` and data 0A 00 00 00.
int AnswerError(S7ServiceCall& call, UserDataAnswer a, uint16_t error) {
    a.errorCode = error;
    a.returnCode = kNoData;
    a.transportSize = 0;
    a.payloadLength = 0;
    call.SetAnswerLength(WriteUserDataAnswer(call.Answer(), a));
    return 0;
}

int AnswerPayload(S7ServiceCall& call, UserDataAnswer a, std::span<const uint8_t> payload) {
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(payload.size());
    const size_t n = WriteUserDataAnswer(call.Answer(), a);
    std::copy(payload.begin(), payload.end(), call.Answer().begin() + static_cast<ptrdiff_t>(n));
    call.SetAnswerLength(n + payload.size());
    return 0;
}

// Builds the list call.Szl() names: 0, or the error code of the answer.
uint16_t BuildList(S7ServiceCall& call) {
    SzlContinuation& szl = call.Szl();
    if ((szl.id >> 8) > 0x0F) return kErrorNotServed;  // a module class other than the CPU's
    const S7ServiceFn builder = call.SzlBuilder(static_cast<uint8_t>(szl.id));
    if (builder == nullptr || builder(call) < 0) return kErrorNotServed;
    return szl.error;
}

// One part of a list: the SZL header in the first, then the whole records
// that fit into the negotiated size; the last-data-unit flag says whether
// more follow.
int AnswerSzlPart(S7ServiceCall& call, UserDataAnswer a, bool first) {
    SzlContinuation& szl = call.Szl();
    const uint32_t size = std::min<uint32_t>(call.NegotiatedPdu(), static_cast<uint32_t>(call.Answer().size()));
    const uint32_t room = size - kSzlFrame;
    const uint32_t fit = szl.recordLength == 0 ? 0 : room / szl.recordLength * szl.recordLength;
    const uint32_t take = std::min(szl.length - szl.position, fit);
    std::span<uint8_t> out = call.Answer().subspan(kUserDataPayloadOffset);
    size_t at = 0;
    if (first) {
        store_be16(&out[0], szl.id);
        store_be16(&out[2], szl.index);
        store_be16(&out[4], szl.recordLength);
        store_be16(&out[6], szl.count);
        at = kSzlHeader;
    }
    std::copy_n(szl.records.begin() + szl.position, take, out.begin() + static_cast<ptrdiff_t>(at));
    szl.position += take;
    szl.pending = szl.position < szl.length;
    a.moreData = szl.pending ? 1 : 0;
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(at + take);
    WriteUserDataAnswer(call.Answer(), a);
    call.SetAnswerLength(kUserDataPayloadOffset + at + take);
    if (!szl.pending) szl.Drop();
    return 0;
}

// The clock's answers: parameter group 0x87, sequence number 1.
UserDataAnswer ClockAnswer(const S7ServiceCall& call) { return AnswerTo(call, kAnswerTimeFunctions, 1); }

int AnswerTime(S7ServiceCall& call, bool extended) {
    const PlcTimeStamp now = call.Time().ReadTime();
    std::array<uint8_t, 10> payload{};
    if (extended) payload[1] = now.century;  // byte 0 is reserved
    std::copy(now.dateAndTime.begin(), now.dateAndTime.end(), payload.begin() + 2);
    return AnswerPayload(call, ClockAnswer(call), payload);
}

int SetTime(S7ServiceCall& call, bool extended) {
    const std::span<const uint8_t> data = call.Request().Data();
    const UserDataAnswer a = ClockAnswer(call);
    // Reserved and century bytes, then the 8 DATE_AND_TIME bytes.
    if (data.size() < kPayloadAt + 10) return AnswerError(call, a, kErrorBadData);
    std::array<uint8_t, 8> dateAndTime{};
    std::copy_n(data.begin() + kPayloadAt + 2, dateAndTime.size(), dateAndTime.begin());
    if (extended) {
        // The extended set keeps the milliseconds' first digits and the
        // weekday; the clock derives the century from the year.
        dateAndTime[6] = 0x0F;
        dateAndTime[7] |= 0x0F;
    }
    const int rc = call.SetClock(dateAndTime);
    call.LogChange("clock set", rc == 0 ? "done" : "refused");
    if (rc != 0) return AnswerError(call, a, static_cast<uint16_t>(rc));
    UserDataAnswer ok = a;
    ok.returnCode = kDataFollow;
    ok.transportSize = kTransportOctets;
    call.SetAnswerLength(WriteUserDataAnswer(call.Answer(), ok));
    return 0;
}

}  // namespace

int ReadSzlService(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    SzlContinuation& szl = call.Szl();
    UserDataAnswer a = AnswerTo(call, kAnswerCpuFunctions, 0);
    if (data.empty()) return AnswerError(call, a, kErrorNotServed);
    if (data[0] != kDataFollow) {
        // A follow-up continues the pending list, if there is one.
        a.sequence = szl.sequence;
        if (!szl.pending) return AnswerError(call, a, kErrorNotServed);
        return AnswerSzlPart(call, a, false);
    }
    // A new request replaces whatever list was pending.
    szl.Drop();
    a.sequence = NextSequence(szl.sequence);
    if (data.size() < kPayloadAt + 4) return AnswerError(call, a, kErrorNotServed);
    szl.id = load_be16(&data[kPayloadAt]);
    szl.index = load_be16(&data[kPayloadAt + 2]);
    szl.error = 0;
    szl.recordLength = 0;
    szl.count = 0;
    if (const uint16_t error = BuildList(call); error != 0) {
        szl.Drop();
        return AnswerError(call, a, error);
    }
    return AnswerSzlPart(call, a, true);
}

int MessageService(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    const UserDataAnswer a = AnswerTo(call, kAnswerCpuFunctions, 0xFF);
    // Checked before anything changes: a refused request keeps the
    // subscription as it was.
    const bool valid = data.size() >= kPayloadAt + 2 && data[0] == kDataFollow &&
                       (data[kPayloadAt + 1] == 0x00 || data[kPayloadAt + 1] == 0x02 || data[kPayloadAt + 1] == 0x06);
    if (!valid) return AnswerError(call, a, kErrorBadData);
    const uint8_t classes = data[kPayloadAt];
    call.SetMessageService((classes & 0x01) != 0);
    // Alarm subscriptions are confirmed; nothing produces alarms.
    static constexpr std::array<uint8_t, 5> kAlarms{0x02, 0x00, 0x05, 0x01, 0x00};
    const size_t length = (classes & 0xF0) == 0x80 ? 5 : 2;
    return AnswerPayload(call, a, std::span(kAlarms).first(length));
}

int AcknowledgeAlarm(S7ServiceCall& call) {
    // Group 0x81, as the programmer commands answer; it also continues
    // from HOLD, and only from HOLD, so a stop meanwhile stays a stop.
    const UserDataAnswer a = AnswerTo(call, 0x81, 0x09);
    if (call.ReplaceOperatingState(STATE_HOLD, STATE_RUN)) call.LogChange("continue from HOLD", "RUN");
    return AnswerError(call, a, 0);
}

int QueryAlarms(S7ServiceCall& call) {
    static constexpr uint8_t kEvents[18][4] = {
        {0x28, 0x00, 0xFF, 0xFF}, {0x2A, 0x00, 0x01, 0x01}, {0x29, 0x00, 0xFF, 0xFF}, {0x27, 0x0C, 0xFF, 0xF3},
        {0x26, 0x00, 0xFF, 0xFF}, {0x25, 0x00, 0xFF, 0xFF}, {0x24, 0x00, 0xFF, 0xFF}, {0x23, 0x00, 0xFF, 0xFF},
        {0x22, 0x00, 0xFF, 0xFF}, {0x1F, 0x00, 0xFF, 0xFF}, {0x1C, 0x00, 0xFF, 0xFF}, {0x1E, 0x00, 0x01, 0x01},
        {0x1D, 0x00, 0xFF, 0xFF}, {0x1B, 0x0C, 0xFF, 0xF3}, {0x1A, 0x00, 0xFF, 0xFF}, {0x19, 0x00, 0xFF, 0xFF},
        {0x18, 0x00, 0xFF, 0xFF}, {0x17, 0x00, 0xFF, 0xFF}};
    constexpr size_t kTableLength = 6 + sizeof kEvents / 4 * 12;  // 222
    const UserDataAnswer a = AnswerTo(call, kAnswerCpuFunctions, 0xFF);
    // The table does not fit a smaller PDU, and no answer may outgrow it.
    if (call.NegotiatedPdu() < kUserDataPayloadOffset + kTableLength) return AnswerError(call, a, kErrorBadData);
    std::array<uint8_t, kTableLength> table{0x00, 0x01, 0xFF, 0x09, 0x00, 0xD8};
    for (size_t r = 0; r < 18; ++r) {
        uint8_t* p = &table[6 + r * 12];
        static constexpr uint8_t kHead[] = {0x0A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
        std::copy(std::begin(kHead), std::end(kHead), p);
        p[7] = kEvents[r][0];
        p[8] = 0x00;
        std::copy_n(&kEvents[r][1], 3, p + 9);
    }
    return AnswerPayload(call, a, table);
}

int ReadClock(S7ServiceCall& call) { return AnswerTime(call, false); }
int ReadClockExtended(S7ServiceCall& call) { return AnswerTime(call, true); }
int SetClock(S7ServiceCall& call) { return SetTime(call, false); }
int SetClockExtended(S7ServiceCall& call) { return SetTime(call, true); }

}  // namespace vanrix
