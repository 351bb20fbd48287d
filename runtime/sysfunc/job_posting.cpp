/*
 * Implements the helpers shared by the job-posting system functions: packing a job address into
 * its 8-byte block, turning an ANY parameter into such an address, checking the area it names,
 * classifying a state byte and finding the endpoint behind an id. The remaining functions find the
 * calling runtime's connections and their status lock.
 */
#include "runtime/sysfunc/job_posting.h"

#include <optional>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/image/memory_layout.h"
#include "runtime/tasks/cycle_host.h"

namespace vanrix {
namespace {

constexpr uint32_t kBytesMIQ = 16384;
constexpr uint32_t kBytesP = 32768;
constexpr uint32_t kCountersTimers = 2048;
// DB numbers from 8192 up are reported missing without asking the image.
constexpr uint16_t kFirstMissingDb = 8192;
constexpr uint16_t kToTheEnd = 0xFFFF;

}  // namespace

std::array<uint8_t, 8> AddressBlock(const JobAddress& a) {
    // The DB number goes in low byte first, unlike the big-endian start and length.
    std::array<uint8_t, 8> b{a.tag, a.areaCode, static_cast<uint8_t>(a.db), static_cast<uint8_t>(a.db >> 8)};
    store_be16(&b[4], a.byte);
    store_be16(&b[6], a.length);
    return b;
}

int32_t AnyToAddressBlock(const SystemFunctionCall& call, uint32_t k, JobAddress& out) {
    const AnyFields f = ReadAnyFields(call, k);
    if (f.status != 0) return f.status;
    if (f.type == kTypeNil) return kAnyLocalArea;
    const bool toTheEnd = f.count == kToTheEnd;
    std::array<uint8_t, kAnyRecordSize> record{kAnySyntaxId, f.type};
    store_be16(&record[2], toTheEnd ? 1 : f.count);
    store_be16(&record[4], f.db);
    store_be32(&record[6], f.pointer);
    if (const int32_t r = DecodeAnyPointer(record, out); r != 0) return r;
    if (toTheEnd) out.length = kToTheEnd;
    return 0;
}

uint8_t CheckJobArea(const MemoryImage& image, const JobAddress& a, bool countersAndTimers) {
    uint32_t limit = 0;
    switch (a.areaCode) {
        case kJobAreaDb: {
            if (a.db >= kFirstMissingDb) return kAreaCheckDbMissing;
            const std::optional<ConstBlockView> db = image.Block(MemoryImage::Directory(BLOCK_DB, a.db));
            if (!db) return kAreaCheckDbMissing;
            limit = static_cast<uint32_t>(db->body.size());
            break;
        }
        case kJobAreaM:
        case kJobAreaI:
        case kJobAreaQ:
            limit = kBytesMIQ;
            break;
        case kJobAreaP:
            limit = kBytesP;
            break;
        case kJobAreaCounters:
        case kJobAreaTimers:
            if (!countersAndTimers) return kAreaCheckType;
            limit = kCountersTimers;
            break;
        default:
            return kAreaCheckType;
    }
    // Only the start must lie inside: M byte 16383 passes, 16384 is too small.
    if (a.length == kToTheEnd) return a.byte < limit ? kAreaCheckOk : kAreaCheckTooSmall;
    // Summed in 32 bits so start 0xFFF0 with length 0x20 gives 0x10010, too small, instead of
    // wrapping to 0x10.
    return uint32_t{a.byte} + a.length <= limit ? kAreaCheckOk : kAreaCheckTooSmall;
}

JobState ReadJobState(uint8_t state) {
    if (state == 2) return JobState::kPending;
    // Checked before the bit tests, since 0xAA and 0xFA have bit 3 and a high nibble and would
    // otherwise read as failed.
    if (state == 0xAA || state == 0xFA) return JobState::kNoLink;
    if ((state & 0x0C) == 0x04) return JobState::kDone;
    if ((state & 0x08) != 0 && (state & 0xF0) != 0) return JobState::kFailed;
    return JobState::kReady;
}

JobTarget FindJobTarget(const ConnectionJobs& jobs, int32_t id) {
    // Id 0, negative ids and ids from kIds up give the default target, type code -1.
    if (jobs.registry == nullptr || id <= 0 || id >= VcRegistry::kIds) return {};
    VcEntry entry;
    jobs.registry->GetEntry(id, entry);
    if (entry.IsFree()) return {};
    JobTarget t;
    t.typeCode = entry.typeCode;
    if (entry.record) t.endpoint = entry.record->GetEndpoint();
    // Without a record or endpoint, endpoint and channels stay null.
    if (t.endpoint) t.channels = t.endpoint->Jobs();
    return t;
}

const ConnectionJobs* JobsOf(const SystemFunctionCall& call) {
    CycleHost* host = call.Cpu().Owner().Cycle();
    const ConnectionJobs* jobs = host != nullptr ? host->Jobs() : nullptr;
    return jobs != nullptr && jobs->states != nullptr ? jobs : nullptr;
}

Semaphore& JobStatusLock(const ConnectionJobs& jobs) {
    // Connections without their own lock share the global status lock.
    return jobs.statusLock != nullptr ? *jobs.statusLock : GetGlobals().StatusLock;
}

}  // namespace vanrix
