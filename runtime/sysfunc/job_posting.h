#pragma once
// What the handling blocks (SFC 244 to 249) and the communication blocks
// (SFB 8 to 16) share on the way to a configured connection: the job
// address block, the area check, the reading of an id's state byte and the
// look-up of the endpoint that serves an id.
#include <array>
#include <cstdint>
#include <memory>

#include "runtime/endpoints/connection_jobs.h"
#include "runtime/image/memory_image.h"
#include "runtime/sysfunc/parameters.h"

namespace vanrix {

// Outcomes of the area check (the job interface's result codes).
inline constexpr uint8_t kAreaCheckOk = 0x00;
inline constexpr uint8_t kAreaCheckType = 0x11;
inline constexpr uint8_t kAreaCheckDbMissing = 0x21;
inline constexpr uint8_t kAreaCheckTooSmall = 0x31;

// The 8-byte block a job carries: tag, area, DB in host order, start and
// length big-endian.
std::array<uint8_t, 8> AddressBlock(const JobAddress& a);

// ANY parameter k of an SFC as an address block (DecodeAnyPointer on its
// record): 0, or non-zero when the parameter is not an ANY in V, has type 0
// or does not decode. A count of 0xFFFF stays 0xFFFF ("to the end")
// whatever the element size.
int32_t AnyToAddressBlock(const SystemFunctionCall& call, uint32_t k, JobAddress& out);

// The area check of a job's own area. Limits: a DB's data length (8192 and
// above, or not loaded: missing), M, I and Q 16384 bytes, P 32768, C and T
// 2048 elements when `countersAndTimers`, any other area kAreaCheckType. A
// length of 0xFFFF reads "to the end" and needs a start inside the area.
uint8_t CheckJobArea(const MemoryImage& image, const JobAddress& a, bool countersAndTimers);

// What an id's state byte says to a system function. 2 is pending (the job
// interface and the blocks write it before posting); bit 2 without bit 3 a
// finished job (4 send, 5 receive); 16#AA and 16#FA no link; bit 3 with a
// high nibble a failed job (16#98, 200, 201); anything else ready.
enum class JobState : uint8_t { kReady, kPending, kDone, kFailed, kNoLink };
JobState ReadJobState(uint8_t state);

// The endpoint of `id`: its type code (-1 when the id is not registered or
// outside 0..256) and its job channels, held while the caller uses them.
struct JobTarget {
    int32_t typeCode = -1;
    std::shared_ptr<Endpoint> endpoint;
    JobChannels* channels = nullptr;
};
JobTarget FindJobTarget(const ConnectionJobs& jobs, int32_t id);

// The connections of the calling CPU's runtime (its cycle host's); null:
// none, or no state table.
const ConnectionJobs* JobsOf(const SystemFunctionCall& call);

// The job-status lock: the one WriteJobStatus takes too.
Semaphore& JobStatusLock(const ConnectionJobs& jobs);

// A pool message taken for a job: back to its pool unless it was posted.
class PoolMessage {
public:
    PoolMessage(JobChannels& channels, std::unique_ptr<Message> message)
        : channels_(channels), message_(std::move(message)) {}
    ~PoolMessage() {
        if (message_) channels_.ReturnJobMessage(std::move(message_));
    }
    PoolMessage(const PoolMessage&) = delete;
    PoolMessage& operator=(const PoolMessage&) = delete;

    explicit operator bool() const { return message_ != nullptr; }
    void Post(const JobPost& post) { channels_.PostJob(std::move(message_), post); }

private:
    JobChannels& channels_;
    std::unique_ptr<Message> message_;
};

}  // namespace vanrix
