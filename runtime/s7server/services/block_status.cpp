// Block status set-up (user data 0x41/0x01 first form, 0x13 second form):
// the request becomes a record the kernel fills while the block runs
// (call path, DB conditions, the watched block and its lines); the cycle
// jobs push each whole pass.
#include <algorithm>

#include "runtime/s7server/services/debug_items.h"
#include "runtime/s7server/services/debug_pushes.h"
#include "runtime/s7server/services/debug_request.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

// Byte offsets into the request: the status type, the block's type and two words, the first form's
// list length in bytes, and where the selection part begins.
constexpr size_t kStatusTypeAt = 49, kBlockAt = 50, kListLengthAt = 56, kSelectionAt = 58;
constexpr uint16_t kCallPathMark = 0x0000, kConditionMark = 0x0002;
constexpr uint32_t kMaxListedLines = 254;

// A record being built from the request, before it is entered.
struct Parsed {
    uint32_t returnAddressCount = 0, callingBlockCount = 0;
    std::array<std::array<uint16_t, 2>, kCallPathEntries> callingBlocks{};
    std::array<uint16_t, kCallPathEntries> returnAddresses{};
    uint8_t dbCondition = 0, diCondition = 0;
    uint16_t dbNumber = 0, diNumber = 0;
    std::array<uint32_t, 3> blockId{};
    uint32_t lineCount = 0;
    std::array<uint32_t, kStatusLines> lineWords{}, lineAddresses{}, itemCounts{};
    std::array<std::array<DebugItem, kItemsPerJob>, kStatusLines>* items = nullptr;
};

// Reads the selection part from `pos`; false when refused. `pos` ends where
// the line part begins; for the first form's condition case that is the DI
// number word, which is line 0's word too.
bool ReadSelection(const DebugRequest& rq, bool firstForm, Parsed& p, size_t& pos) {
    const uint8_t statusType = rq.Byte(kStatusTypeAt);
    // Status types other than 1 and 2 carry no selection, so parsing goes on at the same position
    // with nothing read.
    if (statusType != 1 && statusType != 2) return true;
    if (!rq.Has(pos, 2)) return false;
    bool conditionAllowed = true;
    if (rq.Word(pos) == kCallPathMark) {
        if (!rq.Has(pos, 4)) return false;
        // The first byte counts the return addresses (2 bytes each), the second the calling blocks
        // (4 bytes each); both are checked against the record's arrays and the request's length
        // before anything is copied.
        const uint32_t a = rq.Byte(pos + 2), b = rq.Byte(pos + 3);
        if (a > kCallPathEntries || b > kCallPathEntries || !rq.Has(pos + 4, 4 * size_t{b} + 2 * size_t{a}))
            return false;
        pos += 4;
        for (uint32_t k = 0; k < b; ++k, pos += 4) {
            const uint16_t type = HeaderTypeCode(rq.Word(pos));
            // A calling block whose type word maps to no header type code refuses the whole
            // request.
            if (type == 0) return false;
            p.callingBlocks[k] = {type, rq.Word(pos + 2)};
        }
        for (uint32_t k = 0; k < a; ++k, pos += 2) p.returnAddresses[k] = rq.Word(pos);
        p.returnAddressCount = a;
        p.callingBlockCount = b;
        // After a call path, the DB/DI condition is read only for status type 2; type 1 goes
        // straight to the line part.
        conditionAllowed = statusType == 2;
    }
    if (conditionAllowed && rq.Has(pos, 2) && rq.Word(pos) == kConditionMark) {
        if (!rq.Has(pos, 8)) return false;
        p.dbCondition = rq.Byte(pos + 2);
        p.diCondition = rq.Byte(pos + 3);
        p.dbNumber = rq.Word(pos + 4);
        p.diNumber = rq.Word(pos + 6);
        pos += firstForm ? 6 : 8;
    }
    return true;
}

bool ReadItems(const DebugRequest& rq, Parsed& p, size_t& pos, bool firstForm) {
    for (uint32_t line = 1; line < p.lineCount; ++line) {
        uint32_t count = p.lineWords[line] >> 8 & 0xFF;
        // An oversized count drops the line's items in the first form but is clamped to
        // kItemsPerJob in the second.
        if (count >= kItemsPerJob) count = firstForm ? 0 : kItemsPerJob;
        if (!rq.Has(pos, 6 * size_t{count})) return false;
        for (uint32_t k = 0; k < count; ++k, pos += 6)
            (*p.items)[line][k] = {rq.Word(pos), rq.Word(pos + 2), rq.Word(pos + 4)};
        p.itemCounts[line] = count;
    }
    return true;
}

bool Parse(const DebugRequest& rq, bool firstForm, Parsed& p) {
    if (!rq.Has(kStatusTypeAt, 1) || !rq.Has(kBlockAt, 6)) return false;
    const uint16_t type = HeaderTypeCode(rq.Word(kBlockAt));
    if (type == 0) return false;
    p.blockId = {type, rq.Word(kBlockAt + 2), rq.Word(kBlockAt + 4)};
    size_t pos = kSelectionAt;
    if (firstForm && !rq.Has(kListLengthAt, 2)) return false;
    if (!ReadSelection(rq, firstForm, p, pos)) return false;
    uint32_t listed = 0;
    if (firstForm) {
        const uint32_t listBytes = rq.Word(kListLengthAt);
        listed = listBytes / 2;
        if (listBytes % 2 != 0 || listed > kMaxListedLines || !rq.Has(pos, 2 + size_t{listBytes})) return false;
        p.lineWords[0] = rq.Word(pos);
        pos += 2;
        for (uint32_t i = 1; i <= listed; ++i, pos += 2) p.lineWords[i] = rq.Word(pos);
    } else {
        if (!rq.Has(pos, 4)) return false;
        listed = rq.Byte(pos + 1);
        p.lineWords[0] = rq.Word(pos + 2);
        pos += 4;
        if (listed > kMaxListedLines || !rq.Has(pos, 4 * size_t{listed})) return false;
        for (uint32_t i = 1; i <= listed; ++i, pos += 4) {
            p.lineAddresses[i] = rq.Word(pos);
            p.lineWords[i] = rq.Word(pos + 2);
        }
    }
    p.lineCount = listed + 1;
    return ReadItems(rq, p, pos, firstForm);
}

int RequestStatus(S7ServiceCall& call, bool firstForm) {
    const DebugRequest rq(call.Request());
    DebugJobs& debug = call.Debug();
    // Without cycle jobs no pass would ever push the record, so the request is refused up front.
    if (!debug.takesCycleJobs) return DebugRefuse(call);
    // The items of up to 255 lines: too large for the receive thread's stack.
    auto items = std::make_unique<std::array<std::array<DebugItem, kItemsPerJob>, kStatusLines>>();
    Parsed p;
    p.items = items.get();
    if (!Parse(rq, firstForm, p)) return DebugRefuse(call);

    const RecordGuard guard(call.Token());
    const uint32_t slot = debug.FreeSlot();
    const auto record = std::find_if(debug.kernel.status.begin(), debug.kernel.status.end(),
                                     [](const BlockStatusRecord& r) { return r.slot == 0; });
    // Slot 0 means no free slot, and a record whose slot is 0 is unused; either shortage answers
    // with no resources instead of a refusal.
    if (slot == 0 || record == debug.kernel.status.end()) return DebugAnswer(call, 0, kErrorNoResources);
    BlockStatusRecord& job = *record;
    job.messageCode = firstForm ? kCodeBlockStatus : kCodeBlockStatusExtended;
    job.returnAddressCount = p.returnAddressCount;
    job.callingBlockCount = p.callingBlockCount;
    job.callingBlocks = p.callingBlocks;
    job.returnAddresses = p.returnAddresses;
    job.dbCondition = p.dbCondition;
    job.diCondition = p.diCondition;
    job.dbNumber = p.dbNumber;
    job.diNumber = p.diNumber;
    job.blockId = p.blockId;
    job.filledLines = 0;
    job.lineCount = p.lineCount;
    for (uint32_t i = 0; i < p.lineCount; ++i) {
        StatusLine& line = job.lines[i];
        line.captured.store(i == 0 ? 1 : 0, std::memory_order_relaxed);
        line.lineWord = p.lineWords[i];
        line.lineAddress = p.lineAddresses[i];
        line.itemCount = p.itemCounts[i];
        std::copy_n((*p.items)[i].begin(), p.itemCounts[i], line.items.begin());
        line.registers = {};
        line.address = 0;
    }
    // Every pass's push must fit the negotiated size.
    if (BlockStatusPushLength(job) > call.NegotiatedPdu()) return DebugRefuse(call);
    job.capturing.store(0, std::memory_order_relaxed);
    job.slot = slot;
    // The release store comes after every field and the slot, so the kernel sees a complete record
    // once active reads 1.
    job.active.store(1, std::memory_order_release);
    // The slot is mapped to its kind and the record's index so the cycle jobs can find the record
    // from a queued message.
    debug.slots[slot] = {firstForm ? kKindBlockStatus : kKindBlockStatusExtended,
                         static_cast<int32_t>(record - debug.kernel.status.begin())};
    debug.UpdateActivity();
    // The answer hands the tool the slot number that names this job.
    return DebugAnswer(call, static_cast<uint8_t>(slot));
}

}  // namespace

// The first form has a list length field and 2-byte lines; the extended form has 4-byte lines with
// addresses.
int RequestBlockStatus(S7ServiceCall& call) { return RequestStatus(call, true); }
int RequestBlockStatusExtended(S7ServiceCall& call) { return RequestStatus(call, false); }

}  // namespace vanrix
