// RK512 on top of the serial task skeleton: the active side's SEND and
// FETCH telegrams with their reactions, and the passive side's answers.
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/byte_order.h"
#include "runtime/connections/serial_task.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// Job kinds a SEND or FETCH job carries. TakesCommand accepts them on channel 10 only, and Send
// tells a FETCH from a SEND by comparing the job's kind with kCommandFetch.
constexpr uint8_t kCommandSend = 0x81;
constexpr uint8_t kCommandFetch = 0x83;
// Command bytes in a partner's telegram header. ServeTelegram hands 'A' and 'O' to PassiveSend and
// a first 'E' to PassiveFetch. FetchJob's request for more data carries 'E' as well.
constexpr uint8_t kCommandByteSend = 'A';
constexpr uint8_t kCommandByteSendDx = 'O';
constexpr uint8_t kCommandByteFetch = 'E';
// First byte of a reaction: 0x00 answers a command telegram and 0xFF answers a continuation. Both
// sides check or set it this way, and 0xFF also opens every continuation telegram.
constexpr uint8_t kFirstReaction = 0x00;
constexpr uint8_t kLaterReaction = 0xFF;
// Two 8-byte address blocks at the front of a job's data: the source at offset 0 and the
// destination at offset 8.
constexpr size_t kAddressBlocks = 16;

// The state of an error number: its value times 16, with 8. Error numbers
// above 15 do not fit the upper nibble and read as 15, so the job never
// looks busy.
uint8_t ErrorState(uint8_t error) { return static_cast<uint8_t>(std::min<uint8_t>(error, 0x0F) << 4 | 8); }

// The state of a failed PLC transfer; a transfer cut short by the stop is a
// line failure.
uint8_t TransferState(uint8_t result) {
    // Any other failed result goes through ErrorState, so result 2 becomes state 0x28.
    return result == kJobResultCutShort ? kSerialSendFailed : ErrorState(result);
}

// A negative configured time counts as zero, so a wait with that setting polls the mailbox once.
int32_t Millis(int32_t ms) { return ms < 0 ? 0 : ms; }

int32_t LeftMs(Clock::time_point end) {
    // Rounded up: a pause is never shorter than its time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    // A deadline already past gives 0, which is a poll. More than INT32_MAX ms is capped so the
    // cast cannot wrap.
    return left < 0 ? 0 : static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
}

}  // namespace

// State of the passive loop, kept across telegrams so that a partner's SEND spread over a command
// telegram and its continuations can be gathered in one place.
struct Rk512Task::Passive {
    std::unique_ptr<JobMessage> scratch;  // the length check's address block
    // A partner's SEND being collected.
    bool collecting = false;
    // Area, DB and start of the SEND being collected, filled by PassiveLength when its command
    // telegram arrives.
    JobRecord record;
    // `data` holds the payload gathered so far; `n` is the byte count the command telegram's
    // address resolved to.
    std::vector<uint8_t> data;
    int32_t n = 0;
    // 0xFF in either field means no flag: the bit-memory flag is set only when both fields are
    // given and the write succeeded.
    uint8_t flagByte = 0xFF;
    uint8_t flagBit = 0xFF;
};

// Channel 11 takes no jobs; RefuseJob finishes whatever reaches it.
bool Rk512Task::TakesCommand(uint8_t command, int channel) const {
    return channel == 10 && (command == kCommandSend || command == kCommandFetch);
}

SerialAddressing Rk512Task::Addressing() const {
    // Built from the record's flags and the configured DB and DX offsets; PassiveLength shifts a
    // partner's address with it.
    return Rk512Addressing(Record().Flags(), Setup().dbOffset, Setup().dxOffset);
}

void Rk512Task::TakeData(JobMessage& job, const JobPost& post) {
    SerialTask::TakeData(job, post);
    // Nothing more is done when the job already names both blocks or its buffer cannot hold 16
    // bytes.
    if (job.job.length >= static_cast<int32_t>(kAddressBlocks) || job.Data().size() < kAddressBlocks) return;
    // A send job names one block: the partner's destination is the same
    // area, DB and start.
    std::copy(post.addressBlock.begin(), post.addressBlock.end(), job.Data().begin());
    // With block B and length 8, the data become B B and the length 16, so Send finds a
    // destination at offset 8.
    std::copy(post.addressBlock.begin(), post.addressBlock.end(), job.Data().begin() + 8);
    job.job.length = static_cast<int32_t>(kAddressBlocks);
}

// --- Active side (channel 10) ----------------------------------------------------

uint8_t Rk512Task::Send(JobMessage& job, int32_t n) {
    // SendTelegram sets this flag, so after Send it tells whether anything reached the line; a
    // refusal at the header check leaves it false.
    reachedLine_ = false;
    std::array<uint8_t, 8> source{};
    std::array<uint8_t, 8> destination{};
    std::copy_n(job.Data().begin(), 8, source.begin());
    std::copy_n(job.Data().begin() + 8, 8, destination.begin());
    const bool fetch = job.job.kind == kCommandFetch;
    // A FETCH reads from the partner, so its source block names the partner's area; a SEND writes
    // there, so its destination block does.
    const std::array<uint8_t, 8>& partner = fetch ? source : destination;
    // The header carries the partner's DB and start in one byte each.
    if (partner[3] != 0 || load_be16(&partner[4]) > 0xFF) return kSerialRefused;
    const uint8_t state = fetch ? FetchJob(job, n, partner) : SendJob(job, n, partner);
    // Runs on every outcome, failures included: jobs and control values that arrived during the
    // exchange return to channel 10's mailbox.
    RequeueWaiting();
    return state;
}

uint8_t Rk512Task::SendJob(JobMessage& job, int32_t n, const std::array<uint8_t, 8>& partner) {
    // The data are read in behind room for the command header, so the buffer must hold
    // kRk512CommandHeader plus n bytes.
    job.job.offset = kRk512CommandHeader;
    job.job.length = n;
    if (const uint8_t r = Transfer(job.job, JOB_DIR_READ); r != kJobResultDone) return TransferState(r);
    const std::span<uint8_t> d = job.Data();
    const std::array<uint8_t, kRk512CommandHeader> header = Rk512CommandHeader(partner, false);
    std::copy(header.begin(), header.end(), d.begin());
    // Each telegram sent is d[begin, at + piece).
    int32_t begin = 0;                 // the telegram's first byte
    int32_t at = kRk512CommandHeader;  // its first data byte
    int32_t remaining = n;
    std::vector<uint8_t> reaction;
    for (uint8_t expected = kFirstReaction;; expected = kLaterReaction) {
        const int32_t piece = std::min(remaining, kRk512Piece);
        // A configured repeat count below 1 still gives one attempt.
        const int32_t attempts = Record().dbl < 1 ? 1 : Record().dbl;
        if (!SendTelegram(d.subspan(static_cast<size_t>(begin), static_cast<size_t>(at + piece - begin)), attempts)) {
            return kSerialSendFailed;
        }
        if (WaitOnChannel10(Record().rkQvz, true, reaction) != Waited::kReaction) return kSerialSendFailed;
        // A nonzero error number in the reaction becomes the job's state; for error 5 that is
        // 0x58.
        if (reaction[3] != 0) return ErrorState(reaction[3]);
        if (reaction[0] != expected) return kSerialSendFailed;
        remaining -= piece;
        if (remaining <= 0) return kSerialSent;
        // The continuation header goes in place, in front of the next piece.
        at += piece;
        // The continuation header overwrites the last bytes of the piece already sent. With header
        // size H, piece P and continuation size C, the second telegram starts at H + P - C and its
        // data at H + P.
        begin = at - kRk512ContinuationHeader;
        d[static_cast<size_t>(begin)] = 0xFF;
        d[static_cast<size_t>(begin) + 1] = 0x00;
        d[static_cast<size_t>(begin) + 2] = header[2];
        d[static_cast<size_t>(begin) + 3] = header[3];
    }
}

uint8_t Rk512Task::FetchJob(JobMessage& job, int32_t n, const std::array<uint8_t, 8>& partner) {
    // Unlike a SEND, the FETCH command goes out with a single attempt.
    const std::array<uint8_t, kRk512CommandHeader> header = Rk512CommandHeader(partner, true);
    if (!SendTelegram(header, 1)) return kSerialSendFailed;
    const std::span<uint8_t> d = job.Data();
    int32_t collected = 0;
    std::vector<uint8_t> reaction;
    for (uint8_t expected = kFirstReaction;; expected = kLaterReaction) {
        if (WaitOnChannel10(Record().rkQvz, true, reaction) != Waited::kReaction) return kSerialSendFailed;
        if (reaction[3] != 0) return ErrorState(reaction[3]);
        if (reaction[0] != expected) return kSerialSendFailed;
        const std::span<const uint8_t> data = std::span<const uint8_t>(reaction).subspan(kRk512ReactionHeader);
        // Only what n still lacks is kept; a longer reaction's surplus is dropped.
        const size_t take = std::min(data.size(), static_cast<size_t>(n - collected));
        std::copy_n(data.begin(), take, d.begin() + collected);
        collected += static_cast<int32_t>(take);
        if (collected >= n) break;
        // A reaction without data while data are missing would ask forever.
        if (data.empty()) return kSerialSendFailed;
        // A request for the next piece: continuation marker, the FETCH command byte and the
        // header's fourth byte.
        const std::array<uint8_t, kRk512ContinuationHeader> more{0xFF, 0x00, kCommandByteFetch, header[3]};
        if (!SendTelegram(more, 1)) return kSerialSendFailed;
    }
    job.job.offset = 0;
    job.job.length = n;
    // The PLC is written only after every piece has arrived; a failure part-way writes nothing.
    if (const uint8_t r = Transfer(job.job, JOB_DIR_WRITE); r != kJobResultDone) return TransferState(r);
    return kSerialSent;
}

bool Rk512Task::SendTelegram(std::span<const uint8_t> telegram, int32_t attempts) {
    reachedLine_ = true;
    std::vector<uint8_t> stale;
    // A reaction still queued from an earlier telegram answers nothing now.
    if (WaitOnChannel10(0, false, stale) == Waited::kEnded) return false;
    for (int32_t attempt = 1;; ++attempt) {
        int32_t r = kLineClosed;
        {
            // sendMutex_ is shared with Answer, so channel 10's telegrams and channel 11's
            // reactions never interleave on the line.
            std::lock_guard<std::mutex> lock(sendMutex_);
            r = Line().SendBlock(telegram, 1);
        }
        if (r == kLineAccepted) return true;
        if (r == kLineClosed || CancelFlag().load(std::memory_order_acquire) || attempt >= attempts) return false;
        // The pause between attempts lasts qvz ms; reactions arriving then are discarded, and an
        // end ends the retries.
        if (WaitOnChannel10(Record().qvz, false, stale) == Waited::kEnded) return false;
    }
}

// With take false this runs until the time is up or the work ends and never returns kReaction.
// Other messages are set aside, and ending values are set aside too so RequeueWaiting can put them
// back.
Rk512Task::Waited Rk512Task::WaitOnChannel10(int32_t ms, bool take, std::vector<uint8_t>& reaction) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(Millis(ms));
    Mailbox& box = ChannelMailbox(10);
    for (;;) {
        if (CancelFlag().load(std::memory_order_acquire)) return Waited::kEnded;
        MailItem item;
        // A LeftMs of 0 makes this a poll; any result but kMailOk counts as the time being up.
        if (box.Receive(item, LeftMs(end)) != kMailOk) return Waited::kTimeOut;
        if (item.IsMessage()) {
            auto* m = dynamic_cast<JobMessage*>(item.message.get());
            if (m != nullptr && m->job.subCode == kRk512ReactionCode) {
                if (!take) continue;
                // The copy stays within the message's buffer, so a length of -5 copies nothing.
                const auto length = static_cast<size_t>(std::clamp(m->job.length, 0, m->Capacity()));
                reaction.assign(m->Data().begin(), m->Data().begin() + static_cast<std::ptrdiff_t>(length));
                return Waited::kReaction;
            }
            waiting_.push_back(std::move(item));
            continue;
        }
        if (item.value == MSG_ABORT || EndsWork(item.value)) {
            waiting_.push_back(std::move(item));
            return Waited::kEnded;
        }
        // Plain values mean nothing to the active side.
    }
}

// Assuming SendUrgent puts an item at the front: waiting_ holding J1, V, J2 leaves the mailbox
// starting V, J1, J2. Reversed jobs give J1, J2 in front, and V then goes ahead of both.
void Rk512Task::RequeueWaiting() {
    Mailbox& box = ChannelMailbox(10);
    // Jobs go back in their order; a control value ahead of them all.
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (it->IsMessage()) box.SendUrgent(std::move(it->message));
    }
    for (auto it = waiting_.rbegin(); it != waiting_.rend(); ++it) {
        if (!it->IsMessage()) box.SendUrgent(it->value);
    }
    waiting_.clear();
}

// --- Passive side (channel 11) ---------------------------------------------------

int32_t Rk512Task::ServeReceive() {
    Passive passive;
    // Allocated once and reused by every PassiveLength call of this loop.
    passive.scratch = JobMessage::Make(0, nullptr);
    if (!passive.scratch) throw std::runtime_error("no memory for the passive side");
    Mailbox& box = ChannelMailbox(11);
    for (;;) {
        MailItem item;
        // The wait has no limit; the cancel flag is checked once something arrives, and a job
        // taken at that point goes home.
        box.Receive(item, kInfinite);
        if (CancelFlag().load(std::memory_order_acquire)) {
            if (item.IsMessage()) SendHome(std::move(item.message));
            return MSG_STOP;
        }
        int32_t ended = 0;
        if (item.IsMessage()) {
            RefuseJob(std::move(item.message));
        } else if (item.value == MSG_ABORT || EndsWork(item.value)) {
            ended = item.value;
        } else if (item.value == kStx) {
            std::optional<std::vector<uint8_t>> telegram = Line().TakeReceived();
            while (telegram && ended == 0) {
                telegram = ServeTelegram(std::move(*telegram), passive, ended);
                if (!telegram && ended == 0) telegram = Line().TakeReceived();
            }
        }
        // Channel 12 is told to halt before channel 11 returns the abort.
        if (ended == MSG_ABORT) ChannelMailbox(12).Send(MSG_HALT);
        if (ended != 0) return ended;
    }
}

void Rk512Task::RefuseJob(std::unique_ptr<Message> message) {
    std::unique_ptr<JobMessage> job(dynamic_cast<JobMessage*>(message.release()));
    // The passive side takes no jobs.
    if (job) Finish(11, std::move(job), kSerialRefused);
}

std::optional<std::vector<uint8_t>> Rk512Task::ServeTelegram(std::vector<uint8_t> telegram, Passive& passive,
                                                            int32_t& ended) {
    if (telegram.size() < static_cast<size_t>(kRk512ReactionHeader)) {
        Log("a telegram of " + std::to_string(telegram.size()) + " bytes dropped");
        return std::nullopt;
    }
    // A reaction's third byte is 0x00 where a command telegram has its command byte; reactions go
    // to channel 10, where WaitOnChannel10 takes them.
    if (telegram[2] == 0x00) {
        ToChannel10(telegram);
        return std::nullopt;
    }
    const std::optional<Rk512Command> command = ReadRk512Command(telegram);
    if (!command) {
        Log("a telegram with a wrong or short header dropped");
        return std::nullopt;
    }
    if (command->command == kCommandByteSend || command->command == kCommandByteSendDx) {
        PassiveSend(*command, telegram, passive, ended);
        return std::nullopt;
    }
    // A FETCH continuation is served only inside PassiveFetch's loop; one arriving here is logged
    // and dropped.
    if (command->command == kCommandByteFetch && !command->continuation) {
        return PassiveFetch(*command, passive, ended);
    }
    Log("a telegram with command " + std::to_string(command->command) + " dropped");
    return std::nullopt;
}

void Rk512Task::ToChannel10(std::span<const uint8_t> telegram) {
    std::unique_ptr<JobMessage> m = JobMessage::Make(static_cast<int32_t>(telegram.size()), nullptr);
    // If the message cannot be made, the reaction is lost and channel 10's wait runs out.
    if (!m) return;
    std::copy(telegram.begin(), telegram.end(), m->Data().begin());
    m->job.subCode = kRk512ReactionCode;
    m->job.length = static_cast<int32_t>(telegram.size());
    ChannelMailbox(10).Send(std::move(m));
}

void Rk512Task::PassiveSend(const Rk512Command& command, std::span<const uint8_t> telegram, Passive& passive,
                            int32_t& ended) {
    if (!command.continuation) {
        // A new command telegram restarts collection and drops an unfinished SEND.
        passive.collecting = true;
        passive.n = PassiveLength(command, passive.record, passive);
        passive.data.clear();
        passive.flagByte = command.flagByte;
        passive.flagBit = command.flagBit;
    } else if (!passive.collecting) {
        Log("a SEND continuation without its command telegram dropped");
        return;
    }
    const std::span<const uint8_t> data = telegram.subspan(static_cast<size_t>(command.header));
    // The buffer never grows past the n bytes the header asked for.
    const size_t room = static_cast<size_t>(passive.n) - passive.data.size();
    if (data.size() > room) Log(std::to_string(data.size() - room) + " bytes past the SEND's length dropped");
    passive.data.insert(passive.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(room, data.size())));
    // Until the last byte arrives, each telegram gets a reaction with error 0. A SEND whose n is 0
    // completes with its command telegram.
    uint8_t error = 0;
    if (passive.data.size() >= static_cast<size_t>(passive.n)) {
        passive.collecting = false;
        JobRecord& r = passive.record;
        r.data = passive.data.data();
        r.capacity = passive.data.size();
        r.offset = 0;
        r.length = passive.n;
        error = Transfer(r, JOB_DIR_WRITE);
        // A write cut short by the stop sends no reaction and ends the passive loop with MSG_STOP.
        if (error == kJobResultCutShort) {
            ended = MSG_STOP;
            return;
        }
        if (error == kJobResultDone && passive.flagByte != 0xFF && passive.flagBit != 0xFF) {
            (void)Image().SetBitMemoryBit(passive.flagByte, passive.flagBit & 7);
        }
    }
    // Byte 3 carries the transfer's result, which the active side reads as the error number.
    const std::array<uint8_t, kRk512ReactionHeader> reaction{
        command.continuation ? kLaterReaction : kFirstReaction, 0x00, 0x00, error};
    if (Answer(reaction)) Status().Add(1);
}

std::optional<std::vector<uint8_t>> Rk512Task::PassiveFetch(const Rk512Command& command, Passive& passive,
                                                           int32_t& ended) {
    JobRecord record;
    // The whole area is read before the first reaction, so every piece comes from one read.
    const int32_t n = PassiveLength(command, record, passive);
    std::vector<uint8_t> data(static_cast<size_t>(n));
    record.data = data.data();
    record.capacity = data.size();
    record.offset = 0;
    record.length = n;
    const uint8_t result = Transfer(record, JOB_DIR_READ);
    if (result == kJobResultCutShort) {
        ended = MSG_STOP;
        return std::nullopt;
    }
    std::vector<uint8_t> telegram;
    int32_t sent = 0;
    for (uint8_t first = kFirstReaction;; first = kLaterReaction) {
        // After a failed read, a single reaction without data carries the result in byte 3.
        const int32_t piece = result == kJobResultDone ? std::min(n - sent, kRk512Piece) : 0;
        telegram.assign({first, 0x00, 0x00, result});
        telegram.insert(telegram.end(), data.begin() + sent, data.begin() + sent + piece);
        if (!Answer(telegram)) return std::nullopt;
        Status().Add(1);
        sent += piece;
        if (result != kJobResultDone || sent >= n) return std::nullopt;
        std::optional<std::vector<uint8_t>> next = NextPartnerTelegram(ended);
        if (!next) {
            // A time-out leaves `ended` at 0 and is logged; an end of work is not.
            if (ended == 0) Log("the partner did not ask for the rest of a FETCH within RKQVZ");
            return std::nullopt;
        }
        // Anything but a continuation starts something new: served next.
        if ((*next)[0] != 0xFF) return next;
    }
}

std::optional<std::vector<uint8_t>> Rk512Task::NextPartnerTelegram(int32_t& ended) {
    // The partner gets rkQvz ms to ask for the next piece.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(Millis(Record().rkQvz));
    Mailbox& box = ChannelMailbox(11);
    for (;;) {
        while (std::optional<std::vector<uint8_t>> t = Line().TakeReceived()) {
            if (t->size() < static_cast<size_t>(kRk512ReactionHeader)) {
                Log("a telegram of " + std::to_string(t->size()) + " bytes dropped");
                continue;
            }
            // Telegrams already on the line come first; reactions among them go to channel 10, and
            // the first command or continuation is returned.
            if ((*t)[2] != 0x00) return t;
            ToChannel10(*t);
        }
        MailItem item;
        if (box.Receive(item, LeftMs(end)) != kMailOk) return std::nullopt;
        if (CancelFlag().load(std::memory_order_acquire)) {
            if (item.IsMessage()) SendHome(std::move(item.message));
            ended = MSG_STOP;
            return std::nullopt;
        }
        // Jobs are refused and plain values such as kStx loop back to the line; only ending values
        // stop the wait.
        if (item.IsMessage()) {
            RefuseJob(std::move(item.message));
        } else if (item.value == MSG_ABORT || EndsWork(item.value)) {
            ended = item.value;
            return std::nullopt;
        }
    }
}

bool Rk512Task::Answer(std::span<const uint8_t> telegram) {
    int32_t r = kLineClosed;
    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        r = Line().SendBlock(telegram, 1);
    }
    if (r != kLineAccepted) Log("a reaction telegram was not accepted");
    return r == kLineAccepted;
}

int32_t Rk512Task::PassiveLength(const Rk512Command& command, JobRecord& record, Passive& passive) {
    // The block is built in the address-block layout with the partner's one-byte DB and start and
    // a big-endian length. The configured offsets are added before the length is looked up.
    std::array<uint8_t, 8> block{0x00,
                                 command.area,
                                 command.db,
                                 0x00,
                                 0x00,
                                 command.start,
                                 static_cast<uint8_t>(command.length >> 8),
                                 static_cast<uint8_t>(command.length)};
    const SerialAddressing addressing = Addressing();
    ShiftSerialAddress(block, addressing);
    passive.scratch->addressBlock = block;
    // Without an image the length is 0, and a negative length from the lookup is raised to 0 as
    // well.
    const int32_t n = Setup().image ? SerialJobLength(Image().Image(), *passive.scratch, addressing.words) : 0;
    record = JobRecord{};
    record.area = block[1];
    // The DB number is read from the shifted block with byte 2 as its low byte and byte 3 as its
    // high byte.
    record.dbNumber = static_cast<uint16_t>(block[2] | block[3] << 8);
    record.start = load_be16(&block[4]);
    return std::max(n, 0);
}

uint8_t Rk512Task::Transfer(JobRecord& record, int32_t direction) {
    // Without an image nothing is read or written and every transfer ends in an area error.
    if (!Setup().image) return kJobResultAreaError;
    // The cancel flag lets a stop cut the transfer short; the outcome is left in record.result.
    Image().TransferJobData(record, direction, Record().Flags(), &CancelFlag());
    return record.result;
}

}  // namespace vanrix
