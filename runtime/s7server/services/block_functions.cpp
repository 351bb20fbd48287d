// Block functions: how many blocks of each type are loaded, which numbers
// of one type (over several answers), and one block's header and trailer.
// Every directory walk holds the directory lock, so no install or removal
// changes the entries meanwhile.
#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/s7server/services/block_names.h"
#include "runtime/s7server/services/services.h"

namespace vanrix {
namespace {

// The answer's type-and-group byte is the block-functions group with bit 7 set.
constexpr uint8_t kAnswerBlockFunctions = 0x80 | kGroupBlockFunctions;
// The request's data part: return code, transport size, length, payload.
constexpr size_t kPayloadAt = 4;
// The order of the counts in a block list.
constexpr std::array<uint8_t, 7> kListOrder{BLOCK_OB, BLOCK_FB, BLOCK_FC, BLOCK_DB, BLOCK_SDB, BLOCK_SFC, BLOCK_SFB};
// Each list entry is four bytes: in ListBlocks a marker byte, the type and a 16-bit count; in
// ListBlocksOfType a 16-bit number and two fixed bytes.
constexpr size_t kListRecord = 4;

// Starts each answer from the request's reference and subfunction; the callers fill in the
// sequence, codes and payload.
UserDataAnswer AnswerTo(S7ServiceCall& call) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = kAnswerBlockFunctions;
    a.subfunction = UserDataSubfunction(call.Request());
    return a;
}

bool Loaded(const MemoryImage& image, uint8_t type, uint32_t number) {
    return image.IsLoaded(MemoryImage::Directory(type, number));
}

}  // namespace

// Writes one record per type in kListOrder, seven in all (28 payload bytes), counting loaded
// numbers below each type's limit. Without a store every count is 0, but all seven records are
// still written.
int ListBlocks(S7ServiceCall& call) {
    std::span<uint8_t> out = call.Answer();
    uint8_t* records = out.data() + kUserDataPayloadOffset;
    BlockStore* store = call.Store();
    size_t at = 0;
    for (uint8_t type : kListOrder) {
        uint16_t count = 0;
        if (store != nullptr) {
            // The lock is taken once per type, so counts of different types may come from
            // different moments.
            SemaphoreGuard directory(store->DirectoryLock());
            for (uint32_t n = 0; n < BlockNumberLimit(type); ++n)
                if (Loaded(store->Image(), type, n)) ++count;
        }
        records[at] = '0';
        records[at + 1] = type;
        store_be16(&records[at + 2], count);
        at += kListRecord;
    }
    UserDataAnswer a = AnswerTo(call);
    a.sequence = NextSequence(call.Counters().blockList);
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(at);
    WriteUserDataAnswer(out, a);
    call.SetAnswerLength(kUserDataPayloadOffset + at);
    return 0;
}

// Lists the loaded numbers of one type over several requests. The cursor r.position lives in the
// connection's TransferRecord, so each answer resumes where the last one stopped. moreData stays 1
// until the whole range below loadLength has been walked.
int ListBlocksOfType(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    TransferRecord& r = call.Transfer();
    // Sequence 0 marks a first request; any other sequence continues the stored listing.
    if (UserDataSequence(call.Request()) == 0) {
        // A first request starts the listing afresh; an unknown type lists
        // nothing.
        const uint8_t type = data.size() > kPayloadAt + 1 ? data[kPayloadAt + 1] : 0;
        r.Reset();
        r.mode = TransferMode::kListing;
        r.blockType = type;
        // Here loadLength holds the exclusive upper bound of the block numbers to scan.
        r.loadLength = BlockNumberLimit(type);
    } else if (r.mode != TransferMode::kListing) {
        // A follow-up without a listing lists nothing.
        r.Reset();
        r.mode = TransferMode::kListing;
    }

    std::span<uint8_t> out = call.Answer();
    uint8_t* records = out.data() + kUserDataPayloadOffset;
    // The records may use only the bytes below the smaller of the negotiated size and the buffer.
    size_t room = std::min<size_t>(call.NegotiatedPdu(), out.size()) - kUserDataPayloadOffset;
    size_t at = 0;
    BlockStore* store = call.Store();
    if (store != nullptr) {
        SemaphoreGuard directory(store->DirectoryLock());
        // The loop breaks before ++r.position, so the number that did not fit is the first one
        // tried in the next answer.
        for (; r.position < r.loadLength; ++r.position) {
            if (!Loaded(store->Image(), r.blockType, r.position)) continue;
            // One spare byte is kept: with 13 bytes of room three records fit (13, 9, 5), and 1
            // then stops the walk.
            if (room < kListRecord + 1) break;
            room -= kListRecord;
            store_be16(&records[at], static_cast<uint16_t>(r.position));
            records[at + 2] = 0x12;
            records[at + 3] = 0x07;
            at += kListRecord;
        }
    } else {
        // Without a store nothing is walked, and the listing ends in this answer with no records.
        r.position = r.loadLength;
    }
    // More remains only when the room check ended the walk early.
    const bool more = r.position < r.loadLength;
    UserDataAnswer a = AnswerTo(call);
    a.subfunction = 0x02;
    a.sequence = 0x01;
    a.moreData = more ? 1 : 0;
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = static_cast<uint16_t>(at);
    WriteUserDataAnswer(out, a);
    out[18] = 0x01;  // data unit reference
    // The record is cleared only after the last part; while more remains, its position and bounds
    // stay for the next request.
    if (!more) r.Reset();
    call.SetAnswerLength(kUserDataPayloadOffset + at);
    return 0;
}

// Answers with a six-byte prefix, the block's header and its last kTrailerSize bytes as one
// fixed-length payload. A bad name, a missing store or a block that is too short gets an answer
// with error 0xD209, whose length is what WriteUserDataAnswer wrote.
int GetBlockInfo(S7ServiceCall& call) {
    const std::span<const uint8_t> data = call.Request().Data();
    std::span<uint8_t> out = call.Answer();
    UserDataAnswer a = AnswerTo(call);
    // The sequence advances before the lookup, so an error answer also uses up a blockInfo
    // sequence number.
    a.sequence = NextSequence(call.Counters().blockInfo);

    constexpr size_t kInfoPrefix = 6;
    constexpr size_t kInfoLength = kInfoPrefix + layout::kHeaderSize + layout::kTrailerSize;
    // The name is read from the payload's second byte; a name that does not parse tests false and
    // ends in the error answer.
    const auto name = TypeAndNumber(data, kPayloadAt + 1);
    BlockStore* store = call.Store();
    bool found = false;
    if (name && store != nullptr) {
        SemaphoreGuard directory(store->DirectoryLock());
        // The lookup and the copy below both run under the directory lock, so the block's bytes
        // stay in place while they are copied.
        const auto block = store->Image().Block(store->LookupBlock(name->type, name->number));
        // The trailer is the block's last 36 bytes; a block too short to
        // hold header and trailer is not shown.
        if (block && block->bytes.size() >= layout::kHeaderSize + layout::kTrailerSize) {
            uint8_t* p = out.data() + kUserDataPayloadOffset;
            constexpr std::array<uint8_t, kInfoPrefix> kPrefix{0x01, 0x00, 0x00, 0x4A, 0x12, 0x00};
            std::copy(kPrefix.begin(), kPrefix.end(), p);
            std::copy_n(block->bytes.begin(), layout::kHeaderSize, p + kInfoPrefix);
            std::copy_n(block->bytes.end() - layout::kTrailerSize, layout::kTrailerSize,
                        p + kInfoPrefix + layout::kHeaderSize);
            found = true;
        }
    }
    if (!found) {
        a.errorCode = 0xD209;
        call.SetAnswerLength(WriteUserDataAnswer(out, a));
        return 0;
    }
    a.returnCode = kDataFollow;
    a.transportSize = kTransportOctets;
    a.payloadLength = kInfoLength;
    WriteUserDataAnswer(out, a);
    call.SetAnswerLength(kUserDataPayloadOffset + kInfoLength);
    return 0;
}

}  // namespace vanrix
