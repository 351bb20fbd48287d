/*
 * Builds the job messages that carry PLC-memory jobs through a connection's mailboxes, and works
 * out how many bytes a job's address block may move. Make allocates a message with its own zeroed
 * data area. Grown moves a header into a larger message. TakePost loads a posted job. ClampLength
 * checks the address block against the area limits and the image's DB directory.
 */
#include "runtime/connections/job_message.h"

#include <algorithm>
#include <new>

#include "platform/byte_order.h"
#include "runtime/image/memory_layout.h"

namespace vanrix {

std::unique_ptr<JobMessage> JobMessage::Make(int32_t capacity, Mailbox* home) {
    if (capacity < 0 || capacity > kMaxJobData) return nullptr;
    std::unique_ptr<JobMessage> m(new (std::nothrow) JobMessage());
    if (!m) return nullptr;
    // At least one byte is allocated, so a zero capacity still gets a data area; the trailing ()
    // zeroes it.
    m->storage_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::max(capacity, 1))]());
    if (!m->storage_) return nullptr;
    m->home = home;
    m->replyMailbox = home;
    m->job.data = m->storage_.get();
    m->job.capacity = static_cast<uint64_t>(capacity);
    return m;
}

std::unique_ptr<JobMessage> JobMessage::Grown(int32_t capacity) const {
    std::unique_ptr<JobMessage> m = Make(capacity, home);
    if (!m) return nullptr;
    // The whole record is copied, so the new data pointer is kept and restored afterwards;
    // otherwise job.data would point into this message's storage.
    uint8_t* data = m->job.data;
    m->job = job;
    m->job.data = data;
    m->job.capacity = static_cast<uint64_t>(capacity);
    m->replyMailbox = replyMailbox;
    m->endFlag = endFlag;
    m->partialFlag = partialFlag;
    m->skipToEnd = skipToEnd;
    m->addressBlock = addressBlock;
    m->statusWord = statusWord;
    m->tag = tag;
    return m;
}

namespace {

// N bytes from S inside a limit of `size` (in units); 0xFFFF up to the end.
int32_t Fit(int64_t size, uint16_t start, uint16_t length) {
    // To the end: size 100 and start 90 give the remaining 10; a start at or past the end gives 0.
    if (length == kToTheEnd) return start < size ? static_cast<int32_t>(size - start) : 0;
    // A range must fit whole or nothing moves: start 90 with length 20 ends at 110 in a size of
    // 100, so the result is 0.
    return int64_t{start} + length <= size ? length : 0;
}

}  // namespace

void JobMessage::TakePost(const JobPost& post) {
    job.kind = post.command;
    job.subCode = kJobSubCode;
    job.result = 0;
    job.id = post.id;
    job.offset = 0;
    job.length = 0;
    endFlag = 0;
    partialFlag = 0;
    skipToEnd = false;
    addressBlock = post.addressBlock;
    statusWord = post.statusWord;
    job.statusKind = post.statusWord[0];
    job.statusDb = static_cast<uint16_t>(post.statusWord[1] | post.statusWord[2] << 8);
    job.statusAddress = static_cast<uint16_t>(post.statusWord[3] | post.statusWord[4] << 8);
}

int32_t ClampLength(const MemoryImage& image, JobMessage& message) {
    const std::array<uint8_t, 8>& b = message.addressBlock;
    const uint16_t start = load_be16(&b[4]);
    const uint16_t length = load_be16(&b[6]);
    message.partialFlag = length == kToTheEnd ? 1 : 0;
    switch (b[1]) {
        case kS5AreaDb:
        case kS5AreaDx: {
            const uint16_t db = static_cast<uint16_t>(b[2] | b[3] << 8);
            int64_t size = 0;
            // DB numbers from kFirstMissingDb up, and DBs the image lacks, keep size 0, so every
            // job on them clamps to 0.
            if (db < kFirstMissingDb) {
                if (std::optional<ConstBlockView> v = image.Block(MemoryImage::Directory(BLOCK_DB, db))) {
                    size = static_cast<int64_t>(v->body.size());
                }
            }
            return Fit(size, start, length);
        }
        case kS5AreaBitMemory:
        case kS5AreaInputs:
        case kS5AreaOutputs:
            return Fit(kBytesMBitMemory, start, length);
        case kS5AreaPeripheral:
            return Fit(kBytesPeripheral, start, length);
        case kS5AreaCounters:
        case kS5AreaTimers:
            // Counters and timers are counted in two-byte elements: start 10 with length 5 gives
            // 10 bytes.
            return Fit(kCountersOrTimers, start, length) * 2;
        default:
            return 0;
    }
}

}  // namespace vanrix
