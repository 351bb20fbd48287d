/*
 * Runs one serial connection as a task with three threads. Channel 10 sends PLC data over the
 * line, channel 11 receives blocks into the PLC image, and channel 12 closes both channels and
 * starts them again after a reset, abort or lost line. Jobs arrive through PostJob in the channel
 * mailboxes and go back to their home mailbox through SendHome, together with a state. Plain
 * values in the same mailboxes (MSG_START, MSG_HALT, MSG_ABORT, MSG_STOP, STX) steer the loops,
 * and the line posts them through Post. Start must run once with the registry id, and Stop may run
 * any number of times.
 */
#include "runtime/connections/serial_task.h"

#include <algorithm>
#include <deque>
#include <exception>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"

namespace vanrix {
namespace {

// Start puts two 256-byte job messages into pool_, and TakeJobMessage hands them out.
constexpr int32_t kPoolMessages = 2;
constexpr int32_t kPoolData = 256;
// Channel 10 takes only jobs with command 0x81, channel 11 only those with 0x82.
constexpr uint8_t kCommandSend = 0x81;
constexpr uint8_t kCommandReceive = 0x82;

// Byte 1 of the address block is the area, bytes 2-3 the DB number low byte first, and bytes 4-5
// the start address high byte first. Example: bytes 2 and 3 being 0x05 and 0x01 give DB 261.
void AddressOf(JobMessage& job) {
    const std::array<uint8_t, 8>& b = job.addressBlock;
    job.job.area = b[1];
    job.job.dbNumber = static_cast<uint16_t>(b[2] | b[3] << 8);
    job.job.start = load_be16(&b[4]);
}

}  // namespace

// A message that is not a job, or has no home mailbox, is destroyed with the pointer.
void SerialTask::SendHome(std::unique_ptr<Message> message) {
    auto* job = dynamic_cast<JobMessage*>(message.get());
    if (job != nullptr && job->home != nullptr) job->home->Send(std::move(message));
}

bool SerialTask::TakesCommand(uint8_t command, int channel) const {
    return command == (channel == 10 ? kCommandSend : kCommandReceive);
}

SerialAddressing SerialTask::Addressing() const { return PlainAddressing(record_->Flags()); }

// Copies at most the smallest of the stated length, the posted bytes and the job buffer. Example:
// 300 bytes posted into a 256-byte job keeps 256.
void SerialTask::TakeData(JobMessage& job, const JobPost& post) {
    const size_t n = std::min<size_t>({post.dataLength, post.data.size(), job.Data().size()});
    std::copy_n(post.data.begin(), n, job.Data().begin());
    job.job.length = static_cast<int32_t>(n);
}

// Only the STX/ETX code gets start and end characters. Clamping the counts to 0-10 keeps a
// negative count at none and a large one inside the 10-byte arrays.
LineProcedureConfig ProcedureOf(int32_t code, const SerialParameters& p) {
    LineProcedureConfig c;
    c.mode = code == CONN_TYPE_SER_ASCII    ? LineMode::kAscii
             : code == CONN_TYPE_SER_STX_ETX ? LineMode::kStxEtx
                                            : LineMode::k3964;
    c.bcc = p.rFlag != 0;
    c.highPriority = p.priority != 0;
    c.zvzMs = p.zvz;
    c.qvzMs = p.qvz;
    c.bwzMs = p.bwz;
    c.setupAttempts = p.stx;
    if (code == CONN_TYPE_SER_STX_ETX) {
        c.startChars.assign(p.startChars.begin(), p.startChars.begin() + std::clamp(p.startCount, 0, 10));
        c.endChars.assign(p.endChars.begin(), p.endChars.begin() + std::clamp(p.endCount, 0, 10));
    }
    return c;
}

SerialTask::SerialTask(SerialTaskSetup setup, int32_t code) : setup_(std::move(setup)), code_(code) {}

SerialTask::~SerialTask() { Stop(); }

Semaphore& SerialTask::StatusLock() const {
    return setup_.statusLock ? *setup_.statusLock : GetGlobals().StatusLock;
}

void SerialTask::Log(const std::string& line) const {
    const std::string text = "serial connection " + std::to_string(id_) + ": " + line;
    if (setup_.log) {
        setup_.log(text);
    } else {
        LogLine(text);
    }
}

// Returns -10 when the registry or the state table is missing or the id holds no serial record,
// and -1 when the pool or the line cannot be made. Both states show no link until a channel starts
// serving. The line starts last, after the threads that take its posts are running.
int32_t SerialTask::Start(int32_t id) {
    id_ = id;
    VcEntry entry;
    if (setup_.registry == nullptr || setup_.states == nullptr || setup_.registry->GetEntry(id, entry) == 0) return -10;
    record_ = std::dynamic_pointer_cast<SerialConnectionRecord>(entry.record);
    if (!record_) return -10;
    setup_.states->SetState(Id(10), kSerialNoLink);
    setup_.states->SetState(Id(11), kSerialNoLink);
    for (int32_t i = 0; i < kPoolMessages; ++i) {
        std::unique_ptr<JobMessage> m = JobMessage::Make(kPoolData, &pool_);
        if (!m) return -1;
        pool_.Send(std::move(m));
    }
    const SerialPost post = [this](int channel, int32_t value) { Post(channel, value); };
    if (setup_.makeLine) {
        line_ = setup_.makeLine(*record_, post);
    } else {
        SerialDriverSetup driver;
        driver.device = SerialDevicePath(setup_.ports, record_->portIndex);
        driver.parameters = *record_;
        driver.procedure = ProcedureOf(code_, *record_);
        driver.post = post;
        driver.log = setup_.log;
        line_ = std::make_unique<SerialLineDriver>(std::move(driver));
    }
    if (!line_) return -1;
    // shared_from_this needs the task to be owned by a shared_ptr, as MakeSerialTask makes it.
    record_->SetEndpoint(shared_from_this());
    thread11_ = std::thread([this] { ChannelMain(11); });
    thread10_ = std::thread([this] { ChannelMain(10); });
    thread12_ = std::thread([this] { ControlMain(); });
    // A line that can open no device stays at 170 (logged by the driver).
    (void)line_->Start();
    return 0;
}

// stopped_ makes a second call return at once. stopping_ is set first so every loop sees it after
// its next receive. Stopping the line ends a waiting SendBlock, InterruptWaits ends image
// transfers, MSG_STOP wakes all three mailboxes, and the notify ends a CloseChannels wait. line_
// is released only after the joins, since the threads use it.
void SerialTask::Stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    stopping_.store(true, std::memory_order_release);
    if (line_) line_->Stop();
    if (setup_.image) setup_.image->InterruptWaits();
    for (int channel : {10, 11, 12}) ChannelMailbox(channel).SendUrgent(MSG_STOP);
    runChanged_.notify_all();
    for (std::thread* t : {&thread10_, &thread11_, &thread12_}) {
        if (t->joinable()) t->join();
    }
    line_.reset();
    // The record no longer holds this task (it held it since Start).
    if (record_) (void)record_->TakeEndpoint();
    if (record_ && setup_.registry != nullptr) {
        SemaphoreGuard guard(StatusLock());
        setup_.registry->SetEntry(Id(10), VcEntry{});
        setup_.registry->SetEntry(Id(11), VcEntry{});
    }
}

// Does not wait: an empty pool gives nullptr.
std::unique_ptr<Message> SerialTask::TakeJobMessage() {
    MailItem item;
    if (pool_.Receive(item, 0) != kMailOk || !item.IsMessage()) return nullptr;
    return std::move(item.message);
}

void SerialTask::ReturnJobMessage(std::unique_ptr<Message> message) { pool_.Send(std::move(message)); }

// A job for Id(10) goes to channel 10 and any other id to channel 11; that mailbox becomes the
// job's reply mailbox.
void SerialTask::PostJob(std::unique_ptr<Message> message, const JobPost& post) {
    auto* job = dynamic_cast<JobMessage*>(message.get());
    if (job == nullptr) return;
    job->TakePost(post);
    TakeData(*job, post);
    Mailbox& target = ChannelMailbox(post.id == Id(10) ? 10 : 11);
    job->replyMailbox = &target;
    target.Send(std::move(message));
}

void SerialTask::PostAbort(int32_t id) {
    const int channel = id == Id(10) ? 10 : 11;
    ChannelMailbox(channel).SendUrgent(MSG_ABORT);
    // A block on its way ends now rather than after its attempts.
    if (channel == 10 && line_) line_->CancelSend();
}

// MSG_START on channel 10 resets the job counter to 0 each time the line opens.
void SerialTask::Post(int channel, int32_t value) {
    if (channel == 10 && value == MSG_START) status_.Set(0);
    ChannelMailbox(channel).Send(value);
}

// Jobs that come before a start go back home unserved, and values other than MSG_START and
// MSG_STOP are dropped.
int32_t SerialTask::WaitForStart(Mailbox& box) {
    for (;;) {
        MailItem item;
        box.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) {
            if (item.IsMessage()) SendHome(std::move(item.message));
            return MSG_STOP;
        }
        if (item.IsMessage()) {
            SendHome(std::move(item.message));
        } else if (item.value == MSG_START || item.value == MSG_STOP) {
            return item.value;
        }
    }
}

// Slot 0 tracks channel 10 and slot 1 channel 11 in serving_, which CloseChannels waits on. Each
// pass waits for a start, serves until a value ends the period, then waits again.
void SerialTask::ChannelMain(int channel) {
    Mailbox& box = ChannelMailbox(channel);
    const size_t slot = channel == 10 ? 0 : 1;
    try {
        for (;;) {
            if (WaitForStart(box) == MSG_STOP) break;
            // Whatever came before the start is not served; a close that
            // came meanwhile keeps the channel shut.
            bool stop = false;
            bool closed = false;
            MailItem item;
            while (box.Count() > 0 && box.Receive(item, 0) == kMailOk) {
                if (item.IsMessage()) {
                    SendHome(std::move(item.message));
                } else if (item.value == MSG_STOP) {
                    stop = true;
                } else if (EndsWork(item.value)) {
                    closed = true;
                }
            }
            if (stop || stopping_.load(std::memory_order_acquire)) break;
            if (closed) continue;
            {
                std::lock_guard<std::mutex> lock(runMutex_);
                serving_[slot] = true;
            }
            setup_.states->SetState(Id(channel), channel == 10 ? kSerialSending : ReceiveState());
            const int32_t r = channel == 10 ? ServeSend() : ServeReceive();
            setup_.states->SetState(Id(channel), kSerialNoLink);
            {
                std::lock_guard<std::mutex> lock(runMutex_);
                serving_[slot] = false;
            }
            runChanged_.notify_all();
            if (r == MSG_STOP || stopping_.load(std::memory_order_acquire)) break;
        }
    } catch (const std::exception& e) {
        Log(std::string("channel ") + std::to_string(channel) + " ended: " + e.what());
    } catch (...) {
        Log("channel " + std::to_string(channel) + " ended by an exception");
    }
    // Reached on a stop or an exception. serving_ is cleared here too, so CloseChannels never
    // waits on a thread that is gone.
    setup_.states->SetState(Id(channel), kSerialThreadEnded);
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        serving_[slot] = false;
    }
    runChanged_.notify_all();
}

// Both channels get MSG_HALT ahead of queued items. The wait ends once neither serves or the task
// stops, and the counter then shows -1.
void SerialTask::CloseChannels() {
    ChannelMailbox(10).SendUrgent(MSG_HALT);
    ChannelMailbox(11).SendUrgent(MSG_HALT);
    std::unique_lock<std::mutex> lock(runMutex_);
    runChanged_.wait(lock, [&] { return (!serving_[0] && !serving_[1]) || stopping_.load(std::memory_order_acquire); });
    status_.Set(-1);
}

// The driver's MSG_HALT on a lost line and the channels' MSG_HALT after an abort both arrive here.
// Jobs and values that neither end work nor abort are ignored.
void SerialTask::ControlMain() {
    try {
        for (;;) {
            MailItem item;
            channel12_.Receive(item, kInfinite);
            if (item.IsMessage()) continue;
            if (item.value == MSG_STOP || stopping_.load(std::memory_order_acquire)) break;
            if (!EndsWork(item.value) && item.value != MSG_ABORT) continue;
            CloseChannels();
            // A reset or a short loss leaves an open line usable: the
            // channels start again.
            if (line_->IsOpen() && !stopping_.load(std::memory_order_acquire)) {
                Post(10, MSG_START);
                Post(11, MSG_START);
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("channel 12 ended: ") + e.what());
    }
}

// Returns the byte count of the job, or 0 after the job was already sent home as refused. extra is
// the room needed beyond the data. Example: n 300, extra 0, capacity 256 grows the job to 300
// bytes and copies its current length across. The last argument of SerialJobLength is true when
// flag bit 0 (S7 addressing) is clear.
int32_t SerialTask::Prepare(std::unique_ptr<JobMessage>& job, int channel, int32_t extra) {
    if (!TakesCommand(job->job.kind, channel) || !setup_.image) {
        Finish(channel, std::move(job), kSerialRefused);
        return 0;
    }
    ShiftSerialAddress(job->addressBlock, Addressing());
    const int32_t n = SerialJobLength(setup_.image->Image(), *job, (record_->Flags() & 1) == 0);
    if (n <= 0) {
        Finish(channel, std::move(job), kSerialRefused);
        return 0;
    }
    if (job->Capacity() < n + extra) {
        std::unique_ptr<JobMessage> grown = job->Grown(n + extra);
        if (!grown) {
            Log("no room for a job of " + std::to_string(n) + " bytes");
            Finish(channel, std::move(job), kSerialRefused);
            return 0;
        }
        const int32_t keep = std::clamp(job->job.length, 0, job->Capacity());
        std::copy_n(job->Data().begin(), keep, grown->Data().begin());
        job = std::move(grown);
    }
    AddressOf(*job);
    return n;
}

void SerialTask::Finish(int channel, std::unique_ptr<JobMessage> job, uint8_t state) {
    SendHome(std::move(job));
    setup_.states->SetState(Id(channel), state);
}

// Returns the value that ended the period. An abort asks channel 12 to close both channels, which
// start again if the line is still open.
int32_t SerialTask::ServeSend() {
    for (;;) {
        MailItem item;
        channel10_.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) {
            if (item.IsMessage()) SendHome(std::move(item.message));
            return MSG_STOP;
        }
        if (!item.IsMessage()) {
            if (item.value == MSG_ABORT) {
                channel12_.Send(MSG_HALT);
                return MSG_ABORT;
            }
            if (EndsWork(item.value)) return item.value;
            continue;  // plain values mean nothing to the send side
        }
        std::unique_ptr<JobMessage> job(dynamic_cast<JobMessage*>(item.message.release()));
        // A reaction telegram that came after its job ended is dropped.
        if (!job || job->job.subCode != kJobSubCode) continue;
        const int32_t n = Prepare(job, 10, SendExtra());
        if (n == 0) continue;
        const uint8_t state = Send(*job, n);
        // A send that failed because the task is stopping goes home without a state.
        if (state == kSerialSendFailed && stopping_.load(std::memory_order_acquire)) {
            SendHome(std::move(job));
            return MSG_STOP;
        }
        // A job counts once it reached the line, before it is shown done.
        if (SendCounts(state)) status_.Add(1);
        Finish(10, std::move(job), state);
    }
}

// Serves one receive job at a time. Jobs that come while it waits for a block queue in waiting and
// are served next in the same period.
int32_t SerialTask::ServeReceive() {
    std::deque<std::unique_ptr<JobMessage>> waiting;
    // Jobs that came while another waited go home when the period ends.
    auto end = [&](int32_t r) {
        for (auto& j : waiting) SendHome(std::move(j));
        return r;
    };
    for (;;) {
        std::unique_ptr<JobMessage> job;
        if (!waiting.empty()) {
            job = std::move(waiting.front());
            waiting.pop_front();
        } else {
            MailItem item;
            channel11_.Receive(item, kInfinite);
            if (stopping_.load(std::memory_order_acquire)) {
                if (item.IsMessage()) SendHome(std::move(item.message));
                return end(MSG_STOP);
            }
            if (!item.IsMessage()) {
                if (item.value == MSG_ABORT) {
                    channel12_.Send(MSG_HALT);
                    return end(MSG_ABORT);
                }
                if (EndsWork(item.value)) return end(item.value);
                continue;  // an STX without a job: the block waits in the line
            }
            job.reset(dynamic_cast<JobMessage*>(item.message.release()));
            if (!job) continue;
        }
        const int32_t n = Prepare(job, 11, ReceiveExtra());
        if (n == 0) continue;
        // A block may already be queued, and its STX then sits in the mailbox. Otherwise the loop
        // waits for an STX, an abort, an end of work or a stop.
        std::optional<std::vector<uint8_t>> block = line_->TakeReceived();
        while (!block) {
            MailItem item;
            channel11_.Receive(item, kInfinite);
            if (stopping_.load(std::memory_order_acquire)) {
                if (item.IsMessage()) SendHome(std::move(item.message));
                Finish(11, std::move(job), kSerialReceiveFailed);
                return end(MSG_STOP);
            }
            if (item.IsMessage()) {
                std::unique_ptr<JobMessage> other(dynamic_cast<JobMessage*>(item.message.release()));
                if (other) waiting.push_back(std::move(other));
                continue;
            }
            if (item.value == MSG_ABORT || EndsWork(item.value)) {
                Finish(11, std::move(job), kSerialReceiveFailed);
                if (item.value == MSG_ABORT) channel12_.Send(MSG_HALT);
                return end(item.value);
            }
            if (item.value == kStx) block = line_->TakeReceived();
        }
        // A job counts once the line delivered for it.
        if (CountsJobs()) status_.Add(1);
        // An empty block finishes the job as nothing received, but it still counted above.
        if (block->empty()) {
            Finish(11, std::move(job), kSerialNothingReceived);
            continue;
        }
        // The copy is capped at the job's length n, so any longer block is cut to n.
        const int32_t length = std::min<int32_t>(n, static_cast<int32_t>(block->size()));
        std::copy_n(block->begin(), length, job->Data().begin());
        job->job.offset = 0;
        job->job.length = length;
        setup_.image->TransferJobData(job->job, JOB_DIR_WRITE, 0, &stopping_);
        // Cut short means the transfer stopped for stopping_, so the period ends with the job sent
        // home without a state.
        if (job->job.result == kJobResultCutShort) {
            SendHome(std::move(job));
            return end(MSG_STOP);
        }
        const bool written = job->job.result == kJobResultDone;
        // The failed state puts the low nibble of the result in the high nibble, with 9 below it:
        // result 3 gives 0x39.
        const uint8_t state = written ? kSerialReceived : static_cast<uint8_t>((job->job.result & 0x0F) << 4 | 9);
        Finish(11, std::move(job), state);
    }
}

namespace {

// Reads n bytes of PLC data into the job at `offset`; 0 or the state of
// the failed read.
uint8_t ReadPlc(ImageUser& image, JobMessage& job, int32_t offset, int32_t n, const std::atomic<bool>& cancel) {
    // A failed read gives the low nibble of the result in the high nibble with 8 below it, for
    // example result 2 gives 0x28. A read cut short gives kSerialSendFailed, which ServeSend
    // treats as a stop when stopping_ is set.
    job.job.offset = offset;
    job.job.length = n;
    image.TransferJobData(job.job, JOB_DIR_READ, 0, &cancel);
    if (job.job.result == kJobResultDone) return 0;
    if (job.job.result == kJobResultCutShort) return kSerialSendFailed;
    return static_cast<uint8_t>((job.job.result & 0x0F) << 4 | 8);
}

}  // namespace

// The record's dbl value sets the number of attempts for the block.
uint8_t Procedure3964Task::Send(JobMessage& job, int32_t n) {
    if (const uint8_t failed = ReadPlc(Image(), job, 0, n, CancelFlag())) return failed;
    const int32_t r = Line().SendBlock(job.Data().first(static_cast<size_t>(n)), Record().dbl);
    return r == kLineAccepted ? kSerialSent : kSerialSendFailed;
}

uint8_t AsciiTask::Send(JobMessage& job, int32_t n) {
    if (const uint8_t failed = ReadPlc(Image(), job, 0, n, CancelFlag())) return failed;
    return Line().SendRaw(job.Data().first(static_cast<size_t>(n))) == kLineAccepted ? kSerialSent
                                                                                      : kSerialSendFailed;
}

// The job needs room for the start and end characters around the data, but a received frame needs
// room for the end characters only.
int32_t StxEtxTask::SendExtra() const {
    return std::clamp(Record().startCount, 0, 10) + std::clamp(Record().endCount, 0, 10);
}

int32_t StxEtxTask::ReceiveExtra() const { return std::clamp(Record().endCount, 0, 10); }

// Layout: start characters, then n data bytes read to offset starts, then end characters. Example:
// 1 start, 2 ends and n 5 give 8 bytes, with the data at 1-5 and the ends at 6-7.
uint8_t StxEtxTask::Send(JobMessage& job, int32_t n) {
    const int32_t starts = std::clamp(Record().startCount, 0, 10);
    const int32_t ends = std::clamp(Record().endCount, 0, 10);
    const int32_t room = starts + n + ends;
    if (job.Capacity() < room) return kSerialRefused;
    if (const uint8_t failed = ReadPlc(Image(), job, starts, n, CancelFlag())) return failed;
    std::span<uint8_t> data = job.Data();
    std::copy_n(Record().startChars.begin(), starts, data.begin());
    std::copy_n(Record().endChars.begin(), ends, data.begin() + starts + n);
    return Line().SendRaw(data.first(static_cast<size_t>(room))) == kLineAccepted ? kSerialSent : kSerialSendFailed;
}

// Any other code gives nullptr.
std::shared_ptr<SerialTask> MakeSerialTask(int32_t code, SerialTaskSetup setup) {
    switch (code) {
        case CONN_TYPE_SER_ASCII:
            return std::make_shared<AsciiTask>(std::move(setup));
        case CONN_TYPE_SER_STX_ETX:
            return std::make_shared<StxEtxTask>(std::move(setup));
        case CONN_TYPE_SER_3964:
            return std::make_shared<Procedure3964Task>(std::move(setup));
        case CONN_TYPE_SER_RK512:
            return std::make_shared<Rk512Task>(std::move(setup));
        default:
            return nullptr;
    }
}

}  // namespace vanrix
