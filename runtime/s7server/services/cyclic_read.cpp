// Cyclic reads: a peer subscribes a list of items with a time factor, and
// the engine's job thread pushes their values every factor + 1 seconds.
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/s7server/services/read_write.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

// The request's data part: return code, transport size, length, then item
// count (2), time base, time factor and the items.
constexpr size_t kCountAt = 4;
constexpr size_t kFactorAt = 7;
constexpr size_t kItemsAt = 8;
constexpr uint8_t kAnswerCyclic = 0x80 | kGroupCyclicData;
// Answer and push payload: the item count, then the data items.
constexpr size_t kItemsInPayload = 2;

// The subscription's items when they lie inside the data part, are not
// empty and fit the stored request; empty otherwise.
std::span<const uint8_t> SubscribedItems(std::span<const uint8_t> data, uint32_t& count) {
    if (data.size() < kItemsAt) return {};
    count = load_be16(&data[kCountAt]);
    const uint64_t used = kItemsAt + uint64_t{count} * kItemSize;
    if (count == 0 || used > data.size() || used > CyclicReadEntry{}.request.size()) return {};
    return data.subspan(kItemsAt, static_cast<size_t>(count) * kItemSize);
}

// The answer's parameter: group 2, the request's subfunction, `sequence`.
UserDataAnswer AnswerTo(S7ServiceCall& call, uint8_t sequence) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = kAnswerCyclic;
    a.subfunction = UserDataSubfunction(call.Request());
    a.sequence = sequence;
    return a;
}

// An answer without data (return code 0x0A).
int AnswerWithoutData(S7ServiceCall& call, uint8_t sequence) {
    call.SetAnswerLength(WriteUserDataAnswer(call.Answer(), AnswerTo(call, sequence)));
    return 0;
}

// Header, parameter and data head of an answer or push whose `bytes` of
// data items were read into `out` behind the item count, which comes from
// the subscription's data part. The length of the whole.
size_t WriteItemPayload(std::span<uint8_t> out, UserDataAnswer a, std::span<const uint8_t> data, uint32_t bytes) {
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(kItemsInPayload + bytes);
    WriteUserDataAnswer(out, a);
    out[kUserDataPayloadOffset] = data[kCountAt];
    out[kUserDataPayloadOffset + 1] = data[kCountAt + 1];
    return kUserDataPayloadOffset + a.payloadLength;
}

// The answer to a subscription that gets no entry.
int NoFreeEntry(S7ServiceCall& call) { return AnswerWithoutData(call, 0); }

// One push of entry `j` (1 to 32), with the cyclic lock held by the caller.
void PushCyclicData(const S7TickCall& pass, uint32_t j) {
    if (j == 0 || j >= kCyclicEntries) return;
    const CyclicReadEntry& entry = pass.Cyclic().entries[j];
    const std::span<const uint8_t> data(entry.request.data(), entry.requestLength);
    uint32_t count = 0;
    const std::span<const uint8_t> items = SubscribedItems(data, count);
    if (items.empty()) return;
    std::unique_ptr<PduBuffer> buffer = pass.TakeBuffer(100);
    if (!buffer) return;
    const std::span<uint8_t> out = buffer->Pdu();
    const uint64_t length = kUserDataPayloadOffset + kItemsInPayload + uint64_t{ReadListBytes(items, count)};
    if (length > out.size()) {
        PduBuffer::ReturnHome(std::move(buffer));
        return;
    }
    uint32_t bytes = 0;
    S7MemoryRead read(pass.Memory());
    if (!read.Run([&](const MemoryImage& image) {
            bytes = ReadItemList(image, items, count, out.subspan(kUserDataPayloadOffset + kItemsInPayload), true);
        })) {
        PduBuffer::ReturnHome(std::move(buffer));
        return;
    }
    // A push: reference 0, type 0 with the group, subfunction 1.
    UserDataAnswer a;
    a.typeAndGroup = kGroupCyclicData;
    a.subfunction = 0x01;
    a.sequence = static_cast<uint8_t>(j);
    buffer->SetLength(WriteItemPayload(out, a, data, bytes));
    pass.Push(std::move(buffer));
}

}  // namespace

int SubscribeCyclicRead(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    uint32_t count = 0;
    const std::span<const uint8_t> items = SubscribedItems(data, count);
    const std::span<uint8_t> out = call.Answer();
    // The answer and every push carry the same bytes: both must fit.
    const uint64_t length = kUserDataPayloadOffset + kItemsInPayload + uint64_t{ReadListBytes(items, count)};
    if (items.empty() || length > call.NegotiatedPdu() || length > out.size()) return NoFreeEntry(call);

    CyclicReads& cyclic = call.Cyclic();
    SemaphoreGuard guard(cyclic.lock);
    uint32_t entry = 1;
    while (entry < kCyclicEntries && cyclic.entries[entry].jobId != 0) ++entry;
    if (entry == kCyclicEntries) return NoFreeEntry(call);

    uint32_t bytes = 0;
    S7MemoryRead read(call.Memory());
    if (!read.Run([&](const MemoryImage& image) {
            bytes = ReadItemList(image, items, count, out.subspan(kUserDataPayloadOffset + kItemsInPayload), false);
        }))
        return -1;
    call.SetAnswerLength(WriteItemPayload(out, AnswerTo(call, static_cast<uint8_t>(entry)), data, bytes));

    CyclicReadEntry& slot = cyclic.entries[entry];
    const size_t stored = kItemsAt + items.size();
    std::memcpy(slot.request.data(), data.data(), stored);
    slot.requestLength = static_cast<uint32_t>(stored);
    slot.timeFactor = data[kFactorAt] < 2 ? 1 : data[kFactorAt];
    slot.tickCounter = 0;
    slot.jobId = entry;
    if (cyclic.activeCount++ == 0) call.StartCyclicClock();
    return 0;
}

int UnsubscribeCyclicRead(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    // Payload byte 1 names the job.
    constexpr size_t kJobIdAt = 5;
    if (data.size() > kJobIdAt) {
        const uint32_t id = data[kJobIdAt];
        CyclicReads& cyclic = call.Cyclic();
        SemaphoreGuard guard(cyclic.lock);
        // Only an entry in use counts down, so ending a free one twice
        // cannot halt the other entries' pushes.
        if (id >= 1 && id < kCyclicEntries && cyclic.entries[id].jobId != 0) {
            cyclic.entries[id].jobId = 0;
            if (cyclic.activeCount > 0 && --cyclic.activeCount == 0) call.HaltCyclicClock();
        }
    }
    return AnswerWithoutData(call, 1);
}

int32_t CyclicTick(S7TickCall& pass) {
    CyclicReads& cyclic = pass.Cyclic();
    SemaphoreGuard guard(cyclic.lock);
    for (uint32_t j = 1; j < kCyclicEntries; ++j) {
        if (const int32_t message = pass.TakeControl(); message != 0) return message;
        CyclicReadEntry& entry = cyclic.entries[j];
        if (entry.jobId == 0 || entry.timeFactor == 0) continue;
        if (entry.tickCounter >= entry.timeFactor) {
            PushCyclicData(pass, j);
            entry.tickCounter = 0;
        } else {
            ++entry.tickCounter;
        }
    }
    return 0;
}

}  // namespace vanrix
