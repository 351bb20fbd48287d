/*
 * Runs the FETCH/WRITE protocol on a link through two channel threads. Channel 10 takes this
 * station's jobs from its mailbox, reads a WRITE's bytes from the image, sends one request frame,
 * and blocks until channel 11 hands it the matching answer, whose FETCH data it then writes into
 * the image. Channel 11 reads every incoming frame: partner requests are served against the image
 * and answered directly, while answers are matched to `pending_` and passed to channel 10.
 * `pending_`, guarded by `pendingMutex_`, holds at most one outstanding request, and each link's
 * end clears it. The unit helpers convert DB/DX addresses between S5 word counts and S7 byte
 * counts with the DB/DX offsets.
 */
#include "runtime/connections/fetch_write.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/wsa_errors.h"

namespace vanrix {
namespace {

// The state channel 10 records for a request whose answer carried no error and whose data, if any,
// reached the image.
constexpr uint8_t kStateDone = 4;
// Only these bits of the record's flags are passed on to the image transfer.
constexpr uint32_t kWaitFlags = kJobWaitBlockEvent | kJobWaitPointEvent;
// The most data one job can carry after its frame header. An RFC 1006 FETCH to the end of an area
// asks for up to this many bytes.
constexpr int32_t kMaxDataBytes = kMaxJobData - static_cast<int32_t>(kFrameHeader);

bool IsBlockArea(uint8_t area) { return area == kS5AreaDb || area == kS5AreaDx; }
// Counters and timers are counted in elements of two bytes each on the wire, in S5 and S7 units
// alike (see WireBytes).
bool IsElementArea(uint8_t area) { return area == kS5AreaCounters || area == kS5AreaTimers; }

// Runs `f` when the scope ends, however it ends.
template <class F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

// The error's low nibble moves to the high nibble, plus 8. For example, error 0x03 gives 3 * 16 +
// 8 = 0x38. Error 0x13 also gives 0x38, since the high nibble is dropped.
uint8_t FailedState(uint8_t error) { return static_cast<uint8_t>((error & 0x0F) * 16 + 8); }

// The local address block layout: byte 0 is zero, byte 1 the area, bytes 2-3 the DB number low
// byte first, and bytes 4-5 and 6-7 the start and length, both big-endian.
std::array<uint8_t, 8> Block(uint8_t area, uint32_t db, uint32_t start, uint32_t length) {
    return {0,
            area,
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

// The PLC area of a message's address block into its record.
void AddressOf(JobMessage& m) {
    // Only area, DB and start are taken. The transfer's length comes from the job's own length
    // field.
    const std::array<uint8_t, 8>& b = m.addressBlock;
    m.job.area = b[1];
    m.job.dbNumber = static_cast<uint16_t>(b[2] | b[3] << 8);
    m.job.start = load_be16(&b[4]);
}

// A message of `capacity` bytes keeping the first `keep` bytes of `m`'s
// data; `m` itself when it is large enough. Null when the memory is not there.
std::unique_ptr<JobMessage> WithRoom(std::unique_ptr<JobMessage> m, int32_t capacity, int32_t keep) {
    // When growing fails, the result is null and the original message is released as `m` goes out
    // of scope, so callers must treat null as having lost the message.
    if (m->Capacity() >= capacity) return m;
    std::unique_ptr<JobMessage> grown = m->Grown(capacity);
    if (grown && keep > 0) std::memcpy(grown->Data().data(), m->Data().data(), static_cast<size_t>(keep));
    return grown;
}

}  // namespace

// --- Frames and units ---------------------------------------------------------------

std::optional<std::array<uint8_t, 8>> LocalBlockOf(const FrameAddress& a, const FetchWriteUnits& u) {
    // A partner's frame address converted to a local block. In S7 units the DB/DX offset is added
    // to the DB number. In S5 units start and length are doubled, so DB 5, start 10, length 4
    // becomes start 20, length 8. Areas other than DB and DX pass through unchecked.
    int64_t db = a.db;
    uint32_t start = a.start;
    uint32_t length = a.length;
    if (IsBlockArea(a.area)) {
        if (u.s7) {
            db += a.area == kS5AreaDb ? u.dbOffset : u.dxOffset;
        } else {
            // S5 partners count DB and DX in words.
            start *= 2;
            if (length != kToTheEnd) length *= 2;
        }
        // Doubling can push the start past 16 bits or a real length up to the to-the-end marker,
        // so both cases are refused here, along with DB numbers outside 0 to kFirstMissingDb - 1.
        if (db < 0 || db >= kFirstMissingDb || start > 0xFFFF || (length != kToTheEnd && length >= kToTheEnd)) {
            return std::nullopt;
        }
    }
    return Block(a.area, static_cast<uint32_t>(db), start, length);
}

// Bytes that follow the header on the wire: -1 when the length runs to the end, else the length,
// doubled for word-counted areas. For example, an S5 DB length of 4 gives 8 bytes.
int32_t WireBytes(const FrameAddress& a, const FetchWriteUnits& u) {
    if (a.length == kToTheEnd) return -1;
    const bool words = IsElementArea(a.area) || (IsBlockArea(a.area) && !u.s7);
    return words ? a.length * 2 : a.length;
}

// Converts a local block and byte length into the frame address for the partner, the inverse of
// LocalBlockOf but without any DB offset. In S5 units, start 20 and length 8 become 10 and 4, and
// an odd start or length is refused because it is not a whole word.
std::optional<FrameAddress> PartnerAddressOf(const std::array<uint8_t, 8>& block, uint32_t length,
                                             const FetchWriteUnits& u) {
    FrameAddress a;
    a.area = block[1];
    const uint32_t db = static_cast<uint32_t>(block[2] | block[3] << 8);
    uint32_t start = load_be16(&block[4]);
    if (IsBlockArea(a.area)) {
        // The header has one byte for the DB number.
        if (db > 0xFF) return std::nullopt;
        if (!u.s7) {
            if (start % 2 != 0 || (length != kToTheEnd && length % 2 != 0)) return std::nullopt;
            start /= 2;
            if (length != kToTheEnd) length /= 2;
        }
    }
    // Lengths above the to-the-end marker do not fit the frame's length field.
    if (length > kToTheEnd) return std::nullopt;
    a.db = static_cast<uint16_t>(db & 0xFF);
    a.start = static_cast<uint16_t>(start);
    a.length = static_cast<uint16_t>(length);
    return a;
}

// This station's own side of a job. The block is copied with byte 0 cleared, and only S7 DB/DX
// blocks get the offset added and a range check.
std::optional<std::array<uint8_t, 8>> OwnBlockOf(const std::array<uint8_t, 8>& block, const FetchWriteUnits& u) {
    std::array<uint8_t, 8> out = block;
    out[0] = 0;
    if (!IsBlockArea(block[1]) || !u.s7) return out;
    const int64_t db = int64_t{block[2] | block[3] << 8} + (block[1] == kS5AreaDb ? u.dbOffset : u.dxOffset);
    if (db < 0 || db >= kFirstMissingDb) return std::nullopt;
    out[2] = static_cast<uint8_t>(db);
    out[3] = static_cast<uint8_t>(db >> 8);
    return out;
}

// The layout of a 16-byte request header: a fixed 8-byte lead with the operation at byte 5, then
// area, one-byte DB number, big-endian start and length, and two fixed trailing bytes.
void WriteRequestHeader(uint8_t operation, const FrameAddress& a, uint8_t* out) {
    const uint8_t h[8] = {0x53, 0x35, 0x10, 0x01, 0x03, operation, 0x03, 0x08};
    std::memcpy(out, h, sizeof h);
    out[8] = a.area;
    out[9] = static_cast<uint8_t>(a.db);
    store_be16(out + 10, a.start);
    store_be16(out + 12, a.length);
    out[14] = 0xFF;
    out[15] = 0x02;
}

// In the answer header the error sits at byte 8, which both channel threads read, and bytes 11-15
// are copied from the request header.
void WriteAnswerHeader(uint8_t operation, uint8_t error, const uint8_t* request, uint8_t* out) {
    uint8_t h[16] = {0x53, 0x35, 0x10, 0x01, 0x03, operation, 0x0F, 0x03, error, 0xFF, 0x07};
    std::memcpy(h + 11, request + 11, 5);
    std::memcpy(out, h, sizeof h);
}

// Both header kinds written above begin with these three bytes.
bool HeaderMagicOk(const uint8_t* header) { return header[0] == 0x53 && header[1] == 0x35 && header[2] == 0x10; }

// --- The connection -------------------------------------------------------------------

FetchWriteConnection::FetchWriteConnection(ConnectionSetup setup, ConnectionKind kind)
    : ConnectionTask(std::move(setup), kind) {}

// S7 units when the low nibble of the record's flags is 1; otherwise S5 units. Subclasses may
// override this.
FetchWriteUnits FetchWriteConnection::Units() const {
    return {(Record().flags & 0x0F) == 1, Setup().dbOffset, Setup().dxOffset};
}

// Any channel other than 11 serves requests. Clearing `pending_` afterwards keeps an answer that
// arrives late on the next link from matching a request of the ended one.
int32_t FetchWriteConnection::ServeChannel(int channel, Link& link) {
    if (channel == 11) return ServeFrames(link);
    const int32_t r = ServeRequests(link);
    // A request whose answer never came belongs to the link that ended.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_ = {};
    return r;
}

// A WRITE answer matches only a pending WRITE, and a FETCH answer only a pending FETCH. Taking the
// entry clears it, so a duplicate answer finds nothing and is dropped by the caller.
std::optional<FetchWriteConnection::Pending> FetchWriteConnection::TakePending(uint8_t answer) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    const uint8_t wanted = answer == kFrameWriteAnswer ? kFrameWrite : kFrameFetch;
    if (pending_.operation != wanted) return std::nullopt;
    const Pending p = pending_;
    pending_ = {};
    return p;
}

void FetchWriteConnection::Transfer(JobMessage& m, Link& link, int32_t direction) {
    AddressOf(m);
    // The link's abort flag lets the image transfer end early with kJobResultCutShort when the
    // link is aborted.
    Setup().image->TransferJobData(m.job, direction, Record().flags & kWaitFlags, &link.AbortFlag());
}

// Over RFC 1006 the frame goes out as DT messages; over plain TCP it goes as a raw stream.
int32_t FetchWriteConnection::SendFrame(Link& link, std::span<const uint8_t> frame) {
    return Kind().rfc ? link.SendDtMessage(frame) : link.SendMessage(frame);
}

// --- Channel 10: this station's requests --------------------------------------------

int32_t FetchWriteConnection::DropStaleAnswers(Link& link) {
    // What waits in the answer mailbox belongs to the link before (control
    // values posted to both of channel 10's mailboxes, late answers).
    for (;;) {
        MailItem item;
        // The mailbox is read without waiting. Messages go home, MSG_STOP ends the channel, and
        // any other control value is discarded.
        if (AnswerMailbox().Receive(item, 0) != kMailOk) break;
        if (item.IsMessage()) SendHome(std::move(item.message));
        else if (item.value == MSG_STOP) return kStopped;
    }
    // The drain may have taken this link's own HALT; its abort mark stays.
    return link.Aborted() ? kLinkWoken : 0;
}

int32_t FetchWriteConnection::ServeRequests(Link& link) {
    if (int32_t r = DropStaleAnswers(link)) return r;
    const ImageUser* image = Setup().image.get();
    for (;;) {
        std::unique_ptr<JobMessage> job;
        if (int32_t r = NextJobFrom(ChannelMailbox(10), &link, job)) return r;
        // Runs RequestEnded once for every job taken, on every path out of this iteration,
        // including refusals and early returns. The job's kind is captured now, before the job is
        // moved away.
        const AtExit ended{[this, fetch = job->job.kind != kCommandWrite] { RequestEnded(fetch); }};
        const auto refuse = [&](uint8_t state) {
            SendHome(std::move(job));
            States().SetState(Id(10), state);
        };
        const FetchWriteUnits units = Units();
        const bool write = job->job.kind == kCommandWrite;
        // The job's data must hold a whole header, since its first 16 bytes carry the two blocks
        // and later receive the request header.
        if (image == nullptr || job->Capacity() < static_cast<int32_t>(kFrameHeader)) {
            refuse(kStateRequestRefused);
            continue;
        }
        std::array<uint8_t, 8> source{};
        std::array<uint8_t, 8> destination{};
        std::memcpy(source.data(), job->Data().data(), 8);
        std::memcpy(destination.data(), job->Data().data() + 8, 8);
        // The own side is the block this station touches: the source that a WRITE reads, or the
        // destination a FETCH fills.
        const std::optional<std::array<uint8_t, 8>> own = OwnBlockOf(write ? source : destination, units);
        if (!own) {
            refuse(kStateRequestRefused);
            continue;
        }
        job->addressBlock = *own;
        // n is how many bytes of the own block the image holds. Zero means the block lies outside
        // the image, so the job is refused.
        const int32_t n = LengthOf(image->Image(), *job);
        if (n == 0) {
            refuse(kStateRequestRefused);
            continue;
        }
        // A WRITE names exactly the bytes it carries; a FETCH asks for the
        // source block's length.
        uint32_t partnerLength = load_be16(&source[6]);
        // For counters and timers the frame counts elements, so a WRITE of n bytes names n / 2 of
        // them, and n must be even (checked below).
        if (write) partnerLength = IsElementArea(destination[1]) ? static_cast<uint32_t>(n / 2) : static_cast<uint32_t>(n);
        const std::optional<FrameAddress> partner = PartnerAddressOf(write ? destination : source, partnerLength, units);
        // A FETCH to the end of an area is allowed only over RFC 1006, where the answer's message
        // end shows its length. Over TCP, channel 11 needs WireBytes to know how much to read.
        const bool countable = partner && (write ? partner->length != kToTheEnd && (!IsElementArea(destination[1]) || n % 2 == 0)
                                                 : Kind().rfc || partner->length != kToTheEnd);
        if (!countable) {
            refuse(kStateRequestRefused);
            continue;
        }
        // Makes room for the header plus n data bytes, keeping the header area.
        job = WithRoom(std::move(job), n + static_cast<int32_t>(kFrameHeader), static_cast<int32_t>(kFrameHeader));
        if (!job) {
            Log("channel 10: no memory for a request of " + std::to_string(n) + " bytes");
            return kStopped;
        }
        int32_t frame = static_cast<int32_t>(kFrameHeader);
        if (write) {
            job->job.offset = static_cast<int32_t>(kFrameHeader);
            job->job.length = n;
            // Reads the image into the bytes after the header. If the link is aborted mid-read,
            // the job goes home and the link is woken.
            Transfer(*job, link, JOB_DIR_READ);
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
        // Checked after the WRITE's image read, so a subclass can drop a job whose read may have
        // seen a state it no longer wants. The dropped job goes home without a frame.
        if (!StillWanted(*job)) {
            SendHome(std::move(job));
            continue;
        }
        WriteRequestHeader(write ? kFrameWrite : kFrameFetch, *partner, job->Data().data());
        // What the answer's transfer needs of the job, which goes home now.
        const JobRecord record = job->job;
        const std::array<uint8_t, 8> ownBlock = *own;
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            // Set before sending so channel 11 can match an answer even if it arrives before
            // SendFrame returns. wireBytes is 0 for a WRITE, and -1 for a FETCH to the end.
            pending_ = {write ? kFrameWrite : kFrameFetch, write ? 0 : WireBytes(*partner, units)};
        }
        if (int32_t r = SendFrame(link, job->Data().first(static_cast<size_t>(frame)))) {
            SendHome(std::move(job));
            return r;
        }
        SendHome(std::move(job));

        std::unique_ptr<JobMessage> answer;
        // Blocks until channel 11's HandOverAnswer delivers the answer, or the link ends.
        if (int32_t r = NextJobFrom(AnswerMailbox(), &link, answer)) return r;
        const uint8_t error = answer->Data()[8];
        uint8_t state = (error & 0x0F) != 0 ? FailedState(error) : kStateDone;
        const int32_t data = answer->job.length - static_cast<int32_t>(kFrameHeader);
        // FETCH data are written into the saved own block, at most n bytes, even if the partner
        // sent more.
        if (!write && state == kStateDone && data > 0) {
            // The partner's bytes land in the destination block, at most n of them.
            answer->addressBlock = ownBlock;
            answer->job.id = record.id;
            answer->job.statusKind = record.statusKind;
            answer->job.statusDb = record.statusDb;
            answer->job.statusAddress = record.statusAddress;
            answer->job.offset = static_cast<int32_t>(kFrameHeader);
            answer->job.length = std::min(data, n);
            Transfer(*answer, link, JOB_DIR_WRITE);
            if (answer->job.result == kJobResultCutShort) {
                // The answer must go back to channel 11 even here, since that thread waits for
                // this exact message.
                ChannelMailbox(11).Send(std::move(answer));
                return kLinkWoken;
            }
            if (answer->job.result != kJobResultDone) state = FailedState(answer->job.result);
        }
        // The answer is channel 11's message: it waits for it back.
        ChannelMailbox(11).Send(std::move(answer));
        Status().Add(1);
        States().SetState(Id(10), state);
    }
}

// --- Channel 11: the frames -------------------------------------------------------------

int32_t FetchWriteConnection::Receive(Link& link, std::unique_ptr<JobMessage>& m, int32_t offset, int32_t length,
                                      bool partial, bool skip) {
    // `skip` asks the receive to discard the rest of the current message. It is reset after every
    // successful receive.
    m->job.offset = offset;
    m->job.length = length;
    m->partialFlag = partial ? 1 : 0;
    m->skipToEnd = skip;
    // Jobs are never given to this id.
    const int32_t r =
        ReceiveThrough12(link, m, RequestDeadline(), [](std::unique_ptr<Message> other) { SendHome(std::move(other)); });
    // A timeout counts against the partner and is reported by PartnerLate.
    if (r == kWsaEtimedout) return PartnerLate(link, "a request begun and not completed in time");
    if (r != 0) return r;
    m->skipToEnd = false;
    // Whatever came belongs to the frame now arriving: its rest is due in time.
    RequestBegun();
    return 0;
}

int32_t FetchWriteConnection::ReceiveHead(Link& link, std::unique_ptr<JobMessage>& m, int32_t bytes) {
    // The previous frame is marked complete before waiting for the next one's first bytes. If a
    // 16-byte head arrives as 6 bytes first, the second receive asks for the remaining 10 at
    // offset 6.
    RequestComplete();
    // One receive of what is there: the frame begins with its first bytes.
    if (int32_t r = Receive(link, m, 0, bytes, true)) return r;
    const int32_t got = m->job.length;
    return got < bytes ? Receive(link, m, got, bytes - got, false) : 0;
}

// The message is passed to channel 10, and this thread waits with no deadline until that same
// message comes back. Other messages arriving meanwhile go home.
int32_t FetchWriteConnection::HandOverAnswer(Link& link, std::unique_ptr<JobMessage>& m) {
    JobMessage* mine = m.get();
    AnswerMailbox().Send(std::move(m));
    return AwaitOwn(link, mine, m, Clock::time_point::max(),
                    [](std::unique_ptr<Message> other) { SendHome(std::move(other)); });
}

// Discards bytes by receiving them over the area after the header, one capacity-sized chunk at a
// time. For example, a room of 240 and 500 bytes gives chunks of 240, 240 and 20.
int32_t FetchWriteConnection::Drain(Link& link, std::unique_ptr<JobMessage>& m, int64_t bytes) {
    const int32_t room = m->Capacity() - static_cast<int32_t>(kFrameHeader);
    while (bytes > 0) {
        const auto chunk = static_cast<int32_t>(std::min<int64_t>(bytes, room));
        if (int32_t r = Receive(link, m, static_cast<int32_t>(kFrameHeader), chunk, false)) return r;
        bytes -= chunk;
    }
    return 0;
}

int32_t FetchWriteConnection::ReadMessage(Link& link, std::unique_ptr<JobMessage>& m, int32_t& have, int32_t want,
                                          bool& whole) {
    whole = true;
    // `want` includes the header and is kept between the header size and kMaxJobData.
    want = std::clamp(want, static_cast<int32_t>(kFrameHeader), kMaxJobData);
    while (m->endFlag == 0) {
        // Grows only once the current buffer is full and still smaller than `want`, keeping the
        // `have` bytes already read.
        if (have >= m->Capacity() && m->Capacity() < want) {
            m = WithRoom(std::move(m), want, have);
            if (!m) {
                Log("channel 11: no memory for a frame of " + std::to_string(want) + " bytes");
                return kStopped;
            }
        }
        const int32_t room = std::min(m->Capacity(), want) - have;
        // The frame is full but the message has not ended, so the rest of the message is discarded
        // and the frame is marked as not whole.
        if (room <= 0) {
            // More than the frame may carry: the rest of the message goes.
            whole = false;
            if (int32_t r = Receive(link, m, have, 0, false, true)) return r;
            continue;
        }
        if (int32_t r = Receive(link, m, have, room, false)) return r;
        have += m->job.length;
    }
    // A message longer than `want` also counts as not whole.
    if (have > want) whole = false;
    return 0;
}

int32_t FetchWriteConnection::ServeFrames(Link& link) {
    std::unique_ptr<JobMessage> m;
    if (int32_t r = TakePoolMessage(link, m)) return r;
    const bool rfc = Kind().rfc;
    int32_t result = 0;
    for (;;) {
        int32_t have = 0;
        bool whole = true;
        // The header, whole: 16 bytes over TCP, DTs up to 16 bytes or the
        // end bit over RFC 1006.
        if (!rfc) {
            if ((result = ReceiveHead(link, m, static_cast<int32_t>(kFrameHeader)))) break;
            have = static_cast<int32_t>(kFrameHeader);
        } else {
            RequestComplete();
            m->endFlag = 0;
            // Over RFC 1006 a header may arrive in several DTs. A message that ends before 16
            // bytes leaves `have` short and is rejected below.
            while (m->endFlag == 0 && have < static_cast<int32_t>(kFrameHeader)) {
                if ((result = Receive(link, m, have, m->Capacity() - have, false))) break;
                have += m->job.length;
            }
            if (result) break;
        }
        const auto dropRest = [&]() -> int32_t {
            if (!rfc || m->endFlag != 0) return 0;
            return Receive(link, m, have, 0, false, true);
        };
        // A frame without a valid header: over RFC 1006 the rest of its message is skipped and
        // serving goes on; over TCP the link ends.
        if (have < static_cast<int32_t>(kFrameHeader) || !HeaderMagicOk(m->Data().data())) {
            // Over TCP nothing shows where the next frame starts.
            if (!rfc) {
                Log("frame without its S5 mark: link ended");
                result = kWsaEinval;
                break;
            }
            if ((result = dropRest())) break;
            continue;
        }
        const uint8_t operation = m->Data()[5];
        if (operation == kFrameWrite || operation == kFrameFetch) {
            if ((result = ServePartner(link, m, have))) break;
            continue;
        }
        if (operation == kFrameWriteAnswer || operation == kFrameFetchAnswer) {
            // An answer with no matching request is dropped, except an unsolicited FETCH answer
            // over TCP, which ends the link because its data length is unknown.
            const std::optional<Pending> pending = TakePending(operation);
            if (!pending) {
                // An unsolicited FETCH answer carries data of unknown length.
                if (operation == kFrameFetchAnswer && !rfc) {
                    Log("FETCH answer without a request: link ended");
                    result = kWsaEinval;
                    break;
                }
                if ((result = dropRest())) break;
                continue;
            }
            // Data follow a FETCH answer without error only.
            const bool data = operation == kFrameFetchAnswer && m->Data()[8] == 0;
            if (!rfc && data) {
                const int32_t count = pending->wireBytes;
                // A negative count means a FETCH to the end over TCP, which ServeRequests never
                // sends. Getting here ends the link.
                if (count < 0) {
                    result = kWsaEinval;
                    break;
                }
                m = WithRoom(std::move(m), count + static_cast<int32_t>(kFrameHeader), have);
                if (!m) {
                    Log("channel 11: no memory for an answer of " + std::to_string(count) + " bytes");
                    result = kStopped;
                    break;
                }
                if ((result = Receive(link, m, have, count, false))) break;
                have += count;
            } else if (rfc) {
                // A FETCH to the end reads up to kMaxDataBytes. An answer without data keeps only
                // its header, and anything after it is discarded by ReadMessage.
                const int32_t want = data ? (pending->wireBytes < 0 ? kMaxDataBytes : pending->wireBytes) : 0;
                if ((result = ReadMessage(link, m, have, want + static_cast<int32_t>(kFrameHeader), whole))) break;
                if (!data) have = static_cast<int32_t>(kFrameHeader);
            }
            // The length handed to channel 10 never exceeds the buffer, even after ReadMessage
            // skipped part of a message.
            m->job.length = std::min(have, m->Capacity());
            if ((result = HandOverAnswer(link, m))) break;
            continue;
        }
        // Unknown operations: the header (and over RFC 1006 its message) goes.
        if ((result = dropRest())) break;
    }
    SendHome(std::move(m));
    return result;
}

int32_t FetchWriteConnection::ServePartner(Link& link, std::unique_ptr<JobMessage>& m, int32_t have) {
    const bool rfc = Kind().rfc;
    std::array<uint8_t, kFrameHeader> header{};
    // The header is copied because growing or reusing `m` may replace it, and the answer header is
    // later written over the same bytes.
    std::memcpy(header.data(), m->Data().data(), kFrameHeader);
    const bool write = header[5] == kFrameWrite;
    const FrameAddress a{header[8], header[9], load_be16(&header[10]), load_be16(&header[12])};
    const FetchWriteUnits units = Units();
    const ImageUser* image = Setup().image.get();
    int32_t n = 0;
    // An invalid address or a missing image leaves n at 0. The answer then carries the area error,
    // and a WRITE's data are still consumed.
    if (const std::optional<std::array<uint8_t, 8>> local = LocalBlockOf(a, units); local && image != nullptr) {
        m->addressBlock = *local;
        n = LengthOf(image->Image(), *m);
    }
    m->job.id = Id(11);
    m->job.statusKind = kStatusWordNone;
    // The answer's error stays the area error unless a transfer runs, in which case the transfer's
    // result replaces it.
    uint8_t error = kJobResultAreaError;
    int32_t frame = static_cast<int32_t>(kFrameHeader);
    const auto grow = [&](int32_t bytes) {
        m = WithRoom(std::move(m), bytes + static_cast<int32_t>(kFrameHeader), have);
        if (!m) Log("channel 11: no memory for a frame of " + std::to_string(bytes) + " bytes");
        return m != nullptr;
    };
    if (write) {
        const int32_t wire = WireBytes(a, units);
        int32_t data = 0;
        bool carried = false;
        if (!rfc) {
            // A WRITE to the end over a stream has no length to read.
            if (wire < 0) {
                Log("WRITE to the end of an area over TCP: link ended");
                return kWsaEinval;
            }
            // Over TCP a WRITE is carried out only when the frame's byte count equals n exactly.
            // Otherwise its bytes are drained so the next frame starts in the right place.
            if (n > 0 && n == wire) {
                if (!grow(n)) return kStopped;
                if (int32_t r = Receive(link, m, have, n, false)) return r;
                data = n;
                carried = true;
            } else if (int32_t r = Drain(link, m, wire)) {
                return r;
            }
        } else {
            bool whole = true;
            if (n > 0 && !grow(n)) return kStopped;
            if (int32_t r = ReadMessage(link, m, have, n + static_cast<int32_t>(kFrameHeader), whole)) return r;
            data = have - static_cast<int32_t>(kFrameHeader);
            // Over RFC 1006, a WRITE to the end may carry fewer bytes than n, while any other
            // WRITE must carry exactly n, and the message must have fit whole.
            carried = n > 0 && whole && data > 0 && (wire < 0 ? data <= n : data == n);
        }
        if (carried) {
            m->job.offset = static_cast<int32_t>(kFrameHeader);
            m->job.length = data;
            Transfer(*m, link, JOB_DIR_WRITE);
            if (m->job.result == kJobResultCutShort) return kLinkWoken;
            error = m->job.result;
        }
    } else {
        // A FETCH request's message is finished before the answer, so nothing left of it is read
        // as the next frame.
        if (rfc && m->endFlag == 0) {
            if (int32_t r = Receive(link, m, have, 0, false, true)) return r;
        }
        if (n > 0) {
            if (!grow(n)) return kStopped;
            m->job.offset = static_cast<int32_t>(kFrameHeader);
            m->job.length = n;
            Transfer(*m, link, JOB_DIR_READ);
            if (m->job.result == kJobResultCutShort) return kLinkWoken;
            error = m->job.result;
            // The answer frame carries the n bytes read only when the transfer succeeded;
            // otherwise it is the header alone.
            if (error == kJobResultDone) frame += n;
        }
    }
    WriteAnswerHeader(write ? kFrameWriteAnswer : kFrameFetchAnswer, error, header.data(), m->Data().data());
    if (int32_t r = SendFrame(link, m->Data().first(static_cast<size_t>(frame)))) return r;
    Status().Add(1);
    return 0;
}

}  // namespace vanrix
