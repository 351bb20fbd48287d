/*
 * Carries PUT/GET frames for connection types 17 and 18. It encodes and decodes the two address
 * blocks of a 16-byte header and derives the byte count an address block moves. For type 17 it
 * runs two channels. Channel 10 turns each of this station's GET and PUT jobs into a request
 * frame, records in awaited_ the block A the answer must carry, and then waits for that answer.
 * Channel 11 reads every incoming header and serves the partner's reads and writes against the
 * memory image. It passes an answer whose block A matches awaited_ to channel 10, which sends the
 * message back to channel 11's mailbox. awaited_ is the only state the two channels share, and
 * awaitedMutex_ guards every access to it.
 */
#include "runtime/connections/put_get.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/wsa_errors.h"

namespace vanrix {
namespace {

// State byte channel 10 sets when the answer's result nibble is 0 and any read data landed in the
// local block.
constexpr uint8_t kStateDone = 4;
// Only these two bits of the record's flags are passed to TransferJobData as its wait flags.
constexpr uint32_t kWaitFlags = kJobWaitBlockEvent | kJobWaitPointEvent;
constexpr auto kHeader = static_cast<int32_t>(kPutGetHeaderSize);
// The largest data part a frame may carry is the job data limit less the 16-byte header.
constexpr int32_t kMaxDataBytes = kMaxJobData - kHeader;

// The error's low nibble moves to the high nibble and 8 is added, so error 6 gives 6*16+8 = 104
// (0x68).
uint8_t FailedState(uint8_t error) { return static_cast<uint8_t>((error & 0x0F) * 16 + 8); }
// Counter and timer areas count elements of two bytes each.
bool IsElementArea(uint8_t area) { return area == kS5AreaCounters || area == kS5AreaTimers; }
// The accepted areas are the contiguous code range from the DB area up to the timer area.
bool IsPutGetArea(uint8_t area) { return area >= kS5AreaDb && area <= kS5AreaTimers; }

// A message of `capacity` bytes keeping the first `keep` bytes of `m`'s
// data; `m` itself when it is large enough. Null when the memory is not there.
std::unique_ptr<JobMessage> WithRoom(std::unique_ptr<JobMessage> m, int32_t capacity, int32_t keep) {
    // When no growth is needed, keep is ignored and the same message comes back with its data
    // untouched.
    if (m->Capacity() >= capacity) return m;
    std::unique_ptr<JobMessage> grown = m->Grown(capacity);
    // When Grown fails, null is returned and the old message is released as m leaves scope;
    // callers then stop the channel.
    if (grown && keep > 0) std::memcpy(grown->Data().data(), m->Data().data(), static_cast<size_t>(keep));
    return grown;
}

// Counts the bytes from start to the area's end: size 100 and start 40 give 60, while start 120
// gives 0.
int32_t ToTheEnd(int64_t size, uint16_t start) { return start < size ? static_cast<int32_t>(size - start) : 0; }

}  // namespace

// --- Header, length rule, requests ------------------------------------------------------

AddressBlock8 PutGetHeader::Block::Bytes() const {
    // The DB number goes low byte first, while start and length go high byte first, matching Of
    // below.
    AddressBlock8 out{lead, area, static_cast<uint8_t>(db), static_cast<uint8_t>(db >> 8)};
    store_be16(&out[4], start);
    store_be16(&out[6], length);
    return out;
}

// Reverses Bytes exactly, so Of(x.Bytes()) equals x for every block.
PutGetHeader::Block PutGetHeader::Block::Of(const AddressBlock8& bytes) {
    return {bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8), load_be16(&bytes[4]),
            load_be16(&bytes[6])};
}

// out must hold 16 bytes: block A goes to bytes 0-7 and block B to bytes 8-15.
void PutGetHeader::EncodeTo(uint8_t* out) const {
    const AddressBlock8 first = a.Bytes();
    const AddressBlock8 second = b.Bytes();
    std::memcpy(out, first.data(), first.size());
    std::memcpy(out + 8, second.data(), second.size());
}

std::array<uint8_t, kPutGetHeaderSize> PutGetHeader::Encode() const {
    std::array<uint8_t, kPutGetHeaderSize> out{};
    EncodeTo(out.data());
    return out;
}

// in must point at 16 readable bytes; nothing is checked here, so callers validate the code and
// the areas.
PutGetHeader PutGetHeader::Decode(const uint8_t* in) {
    AddressBlock8 first{};
    AddressBlock8 second{};
    std::memcpy(first.data(), in, 8);
    std::memcpy(second.data(), in + 8, 8);
    return {Block::Of(first), Block::Of(second)};
}

int32_t PutGetLength(const MemoryImage* image, const AddressBlock8& block, int32_t typeCode) {
    const uint16_t start = load_be16(&block[4]);
    const uint16_t length = load_be16(&block[6]);
    const bool toTheEnd = length == kToTheEnd;
    switch (block[1]) {
        case kS5AreaDb: {
            if (!toTheEnd) return length;
            const uint16_t db = static_cast<uint16_t>(block[2] | block[3] << 8);
            int64_t size = 0;
            // A DB number at or above kFirstMissingDb, a DB not in the image, or no image at all
            // gives size 0, so a to-the-end request yields 0 bytes.
            if (image != nullptr && db < kFirstMissingDb) {
                if (std::optional<ConstBlockView> v = image->Block(MemoryImage::Directory(BLOCK_DB, db))) {
                    size = static_cast<int64_t>(v->body.size());
                }
            }
            return ToTheEnd(size, start);
        }
        case kS5AreaBitMemory:
        case kS5AreaInputs:
        case kS5AreaOutputs:
            // Inputs and outputs use the bit-memory size for the to-the-end rule.
            return toTheEnd ? ToTheEnd(kBytesMBitMemory, start) : length;
        case kS5AreaPeripheral:
            return toTheEnd ? ToTheEnd(kBytesPeripheral, start) : length;
        case kS5AreaCounters:
        case kS5AreaTimers:
            // The element count is doubled after the to-the-end rule: 5 timers give 10 bytes, and
            // to the end from start s gives (kCountersOrTimers - s) * 2.
            return (toTheEnd ? ToTheEnd(kCountersOrTimers, start) : length) * 2;
        default:
            // The -1 makes type 17 callers refuse the area through their n <= 0 test.
            return typeCode == CONN_TYPE_SOCKET_PUT_GET ? -1 : 0;
    }
}

std::optional<PutGetHeader> PutGetRequest(uint8_t command, const uint8_t* data16) {
    if (command != kCommandWrite && command != kCommandFetch) return std::nullopt;
    const PutGetHeader blocks = PutGetHeader::Decode(data16);
    // Counters and timers count two bytes per element, so a counter length of 4 matches a DB
    // length of 8.
    const auto bytes = [](const PutGetHeader::Block& b) { return IsElementArea(b.area) ? b.length * 2 : b.length; };
    for (const PutGetHeader::Block* b : {&blocks.a, &blocks.b}) {
        // 0xFFFF is refused because channel 10 measures the partner's block without an image,
        // where a to-the-end length has no fixed size.
        if (!IsPutGetArea(b->area) || b->length == 0 || b->length == kToTheEnd) return std::nullopt;
    }
    // Both sides count the data from their own block: they must agree.
    if (bytes(blocks.a) != bytes(blocks.b)) return std::nullopt;
    // h starts zeroed, so a GET's block B goes out all zero.
    PutGetHeader h;
    h.a = blocks.a;
    if (command == kCommandWrite) {
        // The lead bytes taken from the job are overwritten, so only the request code and, for
        // PUT, a zero result go out.
        h.a.lead = kPutGetWrite;
        h.b = blocks.b;
        h.b.lead = 0;
    } else {
        h.a.lead = kPutGetRead;
    }
    return h;
}

// --- Type 18 ------------------------------------------------------------------------------

RfcPutGetConnection::RfcPutGetConnection(ConnectionSetup setup, ConnectionKind kind)
    : FetchWriteConnection(std::move(setup), kind) {}

FetchWriteUnits RfcPutGetConnection::Units() const {
    // Flags word 0: the partner counts DB and DX in words; never an offset.
    return {Record().flags != 0, 0, 0};
}

int32_t RfcPutGetConnection::LengthOf(const MemoryImage& image, JobMessage& m) const {
    // A to-the-end length marks the receive as partial, so the socket receive loop takes what
    // arrives instead of filling the window exactly.
    m.partialFlag = load_be16(&m.addressBlock[6]) == kToTheEnd ? 1 : 0;
    return PutGetLength(&image, m.addressBlock, CONN_TYPE_RFC_PUT_GET);
}

// --- Type 17 ------------------------------------------------------------------------------

SocketPutGetConnection::SocketPutGetConnection(ConnectionSetup setup, ConnectionKind kind)
    : FetchWriteConnection(std::move(setup), kind) {}

int32_t SocketPutGetConnection::ServeChannel(int channel, Link& link) {
    // Channel 11 reads frames; any other channel runs the job loop.
    if (channel == 11) return ServeHeaders(link);
    const int32_t r = ServeJobs(link);
    // A request whose answer never came belongs to the link that ended.
    std::lock_guard<std::mutex> lock(awaitedMutex_);
    awaited_.reset();
    return r;
}

void SocketPutGetConnection::PutGetTransfer(JobMessage& m, Link& link, const AddressBlock8& block, int32_t length,
                                            int32_t direction) {
    // Fills the job record from the block so the image transfer addresses the area, DB and start
    // it names, with the data at offset 16 behind the header.
    m.addressBlock = block;
    m.job.area = block[1];
    m.job.dbNumber = static_cast<uint16_t>(block[2] | block[3] << 8);
    m.job.start = load_be16(&block[4]);
    m.job.offset = kHeader;
    m.job.length = length;
    // The link's abort flag is handed to the transfer, whose cut-short result each caller checks.
    Setup().image->TransferJobData(m.job, direction, Record().flags & kWaitFlags, &link.AbortFlag());
}

// --- Channel 10: this station's GET and PUT ---------------------------------------------

int32_t SocketPutGetConnection::ServeJobs(Link& link) {
    if (int32_t r = DropStaleAnswers(link)) return r;
    const ImageUser* image = Setup().image.get();
    for (;;) {
        std::unique_ptr<JobMessage> job;
        if (int32_t r = NextJobFrom(ChannelMailbox(10), &link, job)) return r;
        // refuse sends the job home and sets channel 10's state; the loop then goes on to the next
        // job.
        const auto refuse = [&](uint8_t state) {
            SendHome(std::move(job));
            States().SetState(Id(10), state);
        };
        // A job shorter than the 16-byte header, or no image, is refused like a malformed request.
        const std::optional<PutGetHeader> request =
            image != nullptr && job->Capacity() >= kHeader ? PutGetRequest(job->job.kind, job->Data().data())
                                                           : std::nullopt;
        if (!request) {
            refuse(kStateJobRefused);
            continue;
        }
        const bool write = request->Code() == kPutGetWrite;
        const AddressBlock8 own = job->addressBlock;
        // n measures this station's own block against the local image, so a to-the-end length
        // resolves here. For example, a DB to its end from start 40 in a 100-byte DB gives 60, and
        // the partner's block must then name 60 bytes too.
        const int32_t n = PutGetLength(&image->Image(), own, CONN_TYPE_SOCKET_PUT_GET);
        const int32_t wire = PutGetLength(nullptr, (write ? request->b : request->a).Bytes(), CONN_TYPE_SOCKET_PUT_GET);
        if (n <= 0 || n != wire) {
            refuse(kStateJobRefused);
            continue;
        }
        if (n > kMaxDataBytes) {
            // No area holds that many bytes.
            refuse(FailedState(kJobResultAreaError));
            continue;
        }
        // Nothing is kept: the transfer fills the data behind the header and the header is written
        // afterwards.
        job = WithRoom(std::move(job), n + kHeader, 0);
        if (!job) {
            Log("channel 10: no memory for a request of " + std::to_string(n) + " bytes");
            return kStopped;
        }
        // A GET sends the 16-byte header alone, while a PUT appends its n local bytes.
        int32_t frame = kHeader;
        if (write) {
            PutGetTransfer(*job, link, own, n, JOB_DIR_READ);
            // When cut short, the job goes home with no state set and the channel reports the link
            // woken.
            if (job->job.result == kJobResultCutShort) {
                SendHome(std::move(job));
                return kLinkWoken;
            }
            if (job->job.result != kJobResultDone) {
                refuse(FailedState(job->job.result));
                continue;
            }
            frame += n;
        }
        // The header is written after the transfer, which only fills bytes from offset 16 onwards.
        request->EncodeTo(job->Data().data());
        const JobRecord record = job->job;
        // The answer names block A as the request did, with code 0 and a
        // write's length 0.
        PutGetHeader::Block expected = request->a;
        expected.lead = kPutGetAnswer;
        if (write) expected.length = 0;
        {
            // awaited_ is set before the frame goes out, so an answer that channel 11 reads at
            // once already finds its match.
            std::lock_guard<std::mutex> lock(awaitedMutex_);
            awaited_ = expected.Bytes();
        }
        // After a send failure the awaited block stays set until ServeChannel clears it.
        if (int32_t r = SendFrame(link, job->Data().first(static_cast<size_t>(frame)))) {
            SendHome(std::move(job));
            return r;
        }
        SendHome(std::move(job));

        std::unique_ptr<JobMessage> answer;
        if (int32_t r = NextJobFrom(AnswerMailbox(), &link, answer)) return r;
        // Byte 8 is block B's lead, the partner's result; only its low nibble decides failure.
        const uint8_t result = answer->Data()[8];
        uint8_t state = (result & 0x0F) != 0 ? FailedState(result) : kStateDone;
        if (!write && state == kStateDone) {
            // The data land in this station's block of the job, never in
            // the partner's area the answer names.
            answer->job.id = record.id;
            answer->job.statusKind = record.statusKind;
            answer->job.statusDb = record.statusDb;
            answer->job.statusAddress = record.statusAddress;
            // TakeAnswer sets the length to 16 plus the received data, so this moves min(received,
            // n) bytes.
            PutGetTransfer(*answer, link, own, std::min(answer->job.length - kHeader, n), JOB_DIR_WRITE);
            if (answer->job.result == kJobResultCutShort) {
                // Even when cut short, the message goes back to channel 11 before this channel
                // ends.
                ChannelMailbox(11).Send(std::move(answer));
                return kLinkWoken;
            }
            if (answer->job.result != kJobResultDone) state = FailedState(answer->job.result);
        }
        // The answer is channel 11's message: it waits for it back.
        ChannelMailbox(11).Send(std::move(answer));
        // Each answered request counts once, whether it succeeded or failed.
        Status().Add(1);
        States().SetState(Id(10), state);
    }
}

// --- Channel 11: the frames ---------------------------------------------------------------

int32_t SocketPutGetConnection::ServeHeaders(Link& link) {
    std::unique_ptr<JobMessage> m;
    // One message serves every frame; it may be replaced by a larger one and goes home when the
    // loop ends.
    if (int32_t r = TakePoolMessage(link, m)) return r;
    const ImageUser* image = Setup().image.get();
    int32_t result = 0;
    for (;;) {
        // Reads the next 16 bytes into the message; any nonzero result ends the loop.
        if ((result = ReceiveHead(link, m, kHeader))) break;
        const PutGetHeader h = PutGetHeader::Decode(m->Data().data());
        const uint8_t code = h.Code();
        // Unknown codes: the 16 bytes go, the next header follows.
        if (code != kPutGetAnswer && code != kPutGetRead && code != kPutGetWrite) continue;
        // A write's data belong in block B, this station's destination, while a read and an answer
        // name block A.
        const PutGetHeader::Block& used = code == kPutGetWrite ? h.b : h.a;
        // The data count comes from the header; where it cannot, nothing
        // shows where the next frame starts.
        if (!IsPutGetArea(used.area)) {
            Log("frame for area " + std::to_string(used.area) + ": link ended");
            result = kWsaEinval;
            break;
        }
        // A read may ask for data to the end because no data follow it, but any other frame would
        // leave its data count open.
        if (used.length == kToTheEnd && code != kPutGetRead) {
            Log("data to the end of an area: link ended");
            result = kWsaEinval;
            break;
        }
        // For a read this is the size to send back; for a write or an answer it is the size that
        // follows the header.
        int32_t bytes =
            PutGetLength(image != nullptr ? &image->Image() : nullptr, used.Bytes(), CONN_TYPE_SOCKET_PUT_GET);
        if (code == kPutGetAnswer) {
            // A refused read answers no data.
            if ((h.Result() & 0x0F) != 0) bytes = 0;
            result = TakeAnswer(link, m, h, bytes);
        } else if (code == kPutGetRead) {
            result = ServeRead(link, m, h, bytes);
        } else {
            result = ServeWrite(link, m, h, bytes);
        }
        // Any nonzero handler result ends the link, while 0 goes on to the next header.
        if (result) break;
    }
    SendHome(std::move(m));
    return result;
}

int32_t SocketPutGetConnection::ServeRead(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h,
                                          int32_t bytes) {
    // The answer repeats the request's header, with code 0 in block A and the result in block B's
    // lead.
    PutGetHeader answer = h;
    answer.a.lead = kPutGetAnswer;
    answer.b.lead = kJobResultDone;
    int32_t data = 0;
    // The image transfer runs under channel 11's id and without a status word.
    m->job.id = Id(11);
    m->job.statusKind = kStatusWordNone;
    // A request that is too large, or one with no image, gets an area-error answer with no data.
    if (bytes > kMaxDataBytes || Setup().image == nullptr) {
        answer.b.lead = kJobResultAreaError;
    } else if (bytes > 0) {
        m = WithRoom(std::move(m), bytes + kHeader, 0);
        if (!m) {
            Log("channel 11: no memory for a read of " + std::to_string(bytes) + " bytes");
            return kStopped;
        }
        PutGetTransfer(*m, link, h.a.Bytes(), bytes, JOB_DIR_READ);
        // When cut short no answer is sent; the header loop ends and sends the message home.
        if (m->job.result == kJobResultCutShort) return kLinkWoken;
        answer.b.lead = m->job.result;
        // Data follow only on success; a failed transfer sends the header alone with the failure
        // code.
        if (m->job.result == kJobResultDone) data = bytes;
    }
    answer.EncodeTo(m->Data().data());
    if (int32_t r = SendFrame(link, m->Data().first(static_cast<size_t>(kHeader + data)))) return r;
    Status().Add(1);
    return 0;
}

int32_t SocketPutGetConnection::ServeWrite(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h,
                                           int32_t bytes) {
    PutGetHeader answer = h;
    answer.a.lead = kPutGetAnswer;
    // Length 0 in block A matches the block channel 10 expects in a write's answer, so answers
    // compare exactly.
    answer.a.length = 0;
    answer.b.lead = kJobResultDone;
    m->job.id = Id(11);
    m->job.statusKind = kStatusWordNone;
    if (bytes > kMaxDataBytes || Setup().image == nullptr) {
        // Read and dropped, so that the stream stays in step.
        if (int32_t r = Drain(link, m, bytes)) return r;
        answer.b.lead = kJobResultAreaError;
    } else if (bytes > 0) {
        m = WithRoom(std::move(m), bytes + kHeader, 0);
        if (!m) {
            Log("channel 11: no memory for a write of " + std::to_string(bytes) + " bytes");
            return kStopped;
        }
        // The data follow the header in the stream and are read to offset 16, where the transfer
        // expects them.
        if (int32_t r = Receive(link, m, kHeader, bytes, false)) return r;
        PutGetTransfer(*m, link, h.b.Bytes(), bytes, JOB_DIR_WRITE);
        if (m->job.result == kJobResultCutShort) return kLinkWoken;
        answer.b.lead = m->job.result;
    }
    answer.EncodeTo(m->Data().data());
    // A write's answer is the header alone.
    if (int32_t r = SendFrame(link, m->Data().first(kPutGetHeaderSize))) return r;
    Status().Add(1);
    return 0;
}

int32_t SocketPutGetConnection::TakeAnswer(Link& link, std::unique_ptr<JobMessage>& m, const PutGetHeader& h,
                                           int32_t bytes) {
    bool mine = false;
    {
        std::lock_guard<std::mutex> lock(awaitedMutex_);
        // Matching compares all 8 bytes of block A, so code, area, DB, start and length must all
        // agree, and an oversized data count is refused even when they do.
        mine = awaited_ && *awaited_ == h.a.Bytes() && bytes <= kMaxDataBytes;
        // Clearing on a match means a repeated answer finds nothing awaited and is drained.
        if (mine) awaited_.reset();
    }
    if (!mine) {
        Log("answer without a request of its block: dropped");
        // Draining keeps the stream in step; with 0 bytes only the header was consumed.
        return bytes > 0 ? Drain(link, m, bytes) : 0;
    }
    // The header is kept because channel 10 reads the result from byte 8 of this message.
    m = WithRoom(std::move(m), bytes + kHeader, kHeader);
    if (!m) {
        Log("channel 11: no memory for an answer of " + std::to_string(bytes) + " bytes");
        return kStopped;
    }
    if (bytes > 0) {
        if (int32_t r = Receive(link, m, kHeader, bytes, false)) return r;
    }
    m->job.length = kHeader + bytes;
    return HandOverAnswer(link, m);
}

}  // namespace vanrix
