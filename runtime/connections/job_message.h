#pragma once
// The unit of work in every mailbox of a configured connection: the job
// record the PLC-memory services read and write, the header fields of the
// connection around it, and its own data area. Every message belongs to its
// connection's pool (`home`) and goes back there when its work is done.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "runtime/base/mailbox.h"
#include "runtime/endpoints/connection_jobs.h"
#include "runtime/image/job_record.h"
#include "runtime/image/memory_image.h"

namespace vanrix {

// The area codes and their limits in bytes (C and T count elements of two).
inline constexpr int32_t kBytesMBitMemory = 16384;
inline constexpr int32_t kBytesPeripheral = 32768;
inline constexpr int32_t kCountersOrTimers = 2048;
inline constexpr uint16_t kToTheEnd = 0xFFFF;
inline constexpr uint16_t kFirstMissingDb = 8192;
// The largest data area a job can need: 64 KiB of a DB, plus a frame header.
inline constexpr int32_t kMaxJobData = 65536 + 16;
// The data area of the pool messages when the connection starts.
inline constexpr int32_t kSocketPoolData = 256;
inline constexpr int32_t kRfcPoolData = 512;

class JobMessage final : public Message {
public:
    // A zeroed message with `capacity` bytes of data; null when the memory
    // is not there (an allocation failure ends the channel, never the
    // process).
    static std::unique_ptr<JobMessage> Make(int32_t capacity, Mailbox* home);
    // A message of `capacity` bytes with this one's header (the data are
    // not copied); null as Make.
    std::unique_ptr<JobMessage> Grown(int32_t capacity) const;
    // Takes a handling or communication block's job: its command, id,
    // address block and status word; no data yet (length 0), flags clear.
    void TakePost(const JobPost& post);

    // job.kind is the command byte (0x81 send, 0x82 receive, 0x83 fetch).
    JobRecord job;
    Mailbox* home = nullptr;
    // replyMailbox (Message) is the target: where the message goes next.
    uint8_t endFlag = 0;      // the last DT read carried the end bit
    uint8_t partialFlag = 0;  // set by ClampLength for a length of 0xFFFF
    // Receive requests of the RFC 1006 kinds: read and drop DTs up to the
    // next end bit, then deliver (length 0). A channel whose area filled
    // before the end bit keeps the message boundary this way.
    bool skipToEnd = false;
    // byte 0 spare, 1 area, 2-3 DB (host order), 4-5 start, 6-7 length (BE).
    std::array<uint8_t, 8> addressBlock{};
    // byte 0 kind (1 bit memory, 2 DB, else none), 1-2 DB, 3-4 address.
    std::array<uint8_t, 5> statusWord{};
    // The connection's own mark on a job it queued (a coupling: the
    // generation of the outputs its pair belongs to).
    uint32_t tag = 0;

    std::span<uint8_t> Data() { return {storage_.get(), static_cast<size_t>(job.capacity)}; }
    int32_t Capacity() const { return static_cast<int32_t>(job.capacity); }

private:
    JobMessage() = default;
    std::unique_ptr<uint8_t[]> storage_;
};

// The length rule of every job and request: the bytes the address block
// may move inside its area (0: nothing), with the partial flag set for a
// length of 0xFFFF. DB and DX lengths come from `image`'s directory.
int32_t ClampLength(const MemoryImage& image, JobMessage& message);

}  // namespace vanrix
