/*
 * Reads the station file's e-mail lines and runs one MailClient per usable line. Configure stops
 * the clients already on the registry's e-mail list, registers a MailConnectionRecord under each
 * free id and starts a client for it. Start gives the record its client, puts two job messages
 * into the pool and starts the thread, whose Body and JobLoop wait on the job mailbox and pass
 * each job to Serve. Serve reads the job's bytes out of PLC memory, and Compose adds the line's
 * texts and an optional data block copy and hands one mail to the transport; every job then goes
 * back to its home mailbox. Stop sets stopping_ before it wakes and joins the thread, so each wait
 * it breaks finds the flag.
 */
#include "runtime/connections/mail_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"
#include "runtime/config/config_values.h"
#include "runtime/connections/connection_line.h"
#include "runtime/cpu/execution_token.h"

namespace vanrix {
namespace {

constexpr int kPriority = -3;
constexpr size_t kStack = 4096;
constexpr uint8_t kCommandSend = 0x81;
constexpr uint8_t kCommandReceive = 0x82;
constexpr int32_t kValueSize = 256;
constexpr int32_t kIdentSize = 80;
// Lines beyond this many are never read, whatever AnzahlEMail says.
constexpr int32_t kMaxLines = 1024;
// The descriptor's lengths of the texts a mail is made of.
constexpr size_t kDomainLength = 199;
constexpr size_t kSenderLength = 99;
constexpr size_t kSubjectLength = 99;
constexpr size_t kRecipientLength = 399;

// Reads into a zero-filled buffer of `size` bytes and keeps the text up to its first NUL;
// `fallback` is what GetValue is given for a missing key.
std::string Value(const ProfileFile& profile, const char* section, const char* key, const char* fallback,
                  int32_t size) {
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    profile.GetValue(section, key, fallback, buffer.data(), size);
    return std::string(buffer.data());
}

// At most `length` characters; a shorter text comes back whole.
std::string Cut(const std::string& text, size_t length) { return text.substr(0, length); }

// The local address this host would use towards `server` (no packet is
// sent); 0 when there is none.
uint32_t OwnAddressTowards(uint32_t server, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = server;
    to.sin_port = htons(port);
    uint32_t own = 0;
    // A connect on a datagram socket only makes the kernel choose a route and source address,
    // which getsockname then reports; a failure of any step leaves 0.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) own = local.sin_addr.s_addr;
    }
    ::close(fd);
    return own;
}

// Shared by every client of the process; Compose puts its low 48 bits under the connection id in
// each mail's unique number.
std::atomic<uint64_t> g_mailSerial{0};

}  // namespace

// Field 0 is the name, cut to 47 characters; field 1 is the id, read by ReadLocalId with
// kMaxMailId as the limit, whose fault text marks an unusable id; fields 2 to 7 are copied as they
// are.
MailLine ParseMailLine(std::string_view value) {
    const std::vector<std::string_view> fields = LineFields(value, 8);
    MailLine line;
    line.name = Cut(std::string(fields[0]), MailConnectionRecord::kNameLength);
    LocalId id = ReadLocalId(fields[1], kMaxMailId);
    line.id = id.value;
    line.idFault = std::move(id.fault);
    line.domain = fields[2];
    line.sender = fields[3];
    line.recipient = fields[4];
    line.subject = fields[5];
    line.text = fields[6];
    line.attachment = fields[7];
    return line;
}

// Needs the exact prefix "DB", then up to 11 characters whose first is a digit, and
// ConvertNumber's result must fit 0 to 65535: "DB12" gives 12, while "db12", "DBx" and "DB70000"
// give nothing.
std::optional<uint16_t> AttachedDb(std::string_view attachment) {
    if (attachment.substr(0, 2) != "DB") return std::nullopt;
    const std::string_view digits = attachment.substr(2, 11);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    const int32_t number = ConvertNumber(digits);
    if (number < 0 || number > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(number);
}

// A missing profile, registry or state table gives 0 at once, before anything is stopped. The log
// lambda writes to the setup's sink when it has one, else to the process log.
int32_t MailClient::Configure(const MailSetup& setup) {
    VcRegistry* registry = setup.registry;
    if (setup.profile == nullptr || registry == nullptr || setup.states == nullptr) return 0;
    const auto log = [&setup](const std::string& line) {
        if (setup.log) {
            setup.log(line);
        } else {
            LogLine(line);
        }
    };
    std::vector<std::shared_ptr<VcRecord>> kept;
    // Empties the registry's e-mail list: the endpoint of each e-mail record is taken from it and
    // stopped, and records of other types are only dropped from the list.
    while (std::shared_ptr<VcRecord> record = registry->TakeMailVc()) {
        if (record->TypeCode() != CONN_TYPE_EMAIL) continue;
        if (std::shared_ptr<Endpoint> endpoint = record->TakeEndpoint()) endpoint->Stop();
    }
    const ProfileFile& profile = *setup.profile;
    if (Value(profile, "[Identifikation]", "Ident", "", kIdentSize) != "K2") return 1;
    // The count is capped at 1024 lines; 0 or less gives 2.
    const int32_t count = std::min(ConvertNumber(Value(profile, "[Lokal]", "AnzahlEMail", "0", kValueSize)), kMaxLines);
    if (count <= 0) return 2;

    // Stays at the line count until some line's client starts, so 5 lines of which none started
    // give 5, and one started line makes it 0 for good.
    int32_t result = count;
    for (int32_t i = 1; i <= count; ++i) {
        // Keys run C1 to C<count>; a missing or empty value skips its number without ending the
        // loop.
        const std::string key = "C" + std::to_string(i);
        const std::string value = Value(profile, "[EMail-Connections]", key.c_str(), "", kValueSize);
        if (value.empty()) continue;
        const MailLine line = ParseMailLine(value);
        if (!line.idFault.empty()) {
            // An id the registry has no entry for ends the reading, as its refusal would.
            const bool beyond = line.id < 0 || line.id > kMaxMailId;
            log(SkippedLineText("e-mail", key, line.name, line.idFault,
                                beyond ? "no further lines read" : "line skipped"));
            if (beyond) return kVcIdOutOfRange;
            continue;
        }
        // An id that already holds an entry is passed over without a log line.
        VcEntry taken;
        registry->GetEntry(line.id, taken);
        if (!taken.IsFree()) continue;

        auto record = std::make_shared<MailConnectionRecord>();
        record->name = line.name;
        record->domain = line.domain;
        record->sender = line.sender;
        record->recipient = line.recipient;
        record->subject = line.subject;
        record->text = line.text;
        record->attachment = line.attachment;
        record->command = kCommandSend;
        VcEntry entry;
        entry.typeCode = CONN_TYPE_EMAIL;
        entry.second = 0;
        entry.record = record;
        // A registry refusal ends the reading with its code; lines registered before it stay
        // registered and running.
        if (const int r = registry->SetEntry(line.id, entry); r != 0) {
            log("e-mail line " + key + ": id " + std::to_string(line.id) + " refused (" + std::to_string(r) +
                "), no further lines read");
            return r;
        }
        record->SetTypeCode(CONN_TYPE_EMAIL);
        registry->AddMailVc(record);
        // Each line gets its own client with a copy of the setup; it must be owned by a shared_ptr
        // before Start, which calls shared_from_this.
        auto client = std::make_shared<MailClient>(setup);
        if (const int32_t started = client->Start(line.id); started != 0) {
            // A line whose task did not start leaves its id free.
            log("e-mail line " + key + ": the connection did not start (" + std::to_string(started) + ")");
            client->Stop();
            registry->SetEntry(line.id, VcEntry{});
            continue;
        }
        result = 0;
    }
    return result;
}

// The setup's factory wins when set; otherwise an SmtpTransport with the setup's connect and reply
// limits and log sink.
MailClient::MailClient(MailSetup setup) : setup_(std::move(setup)) {
    transport_ = setup_.transport ? setup_.transport()
                                  : std::make_unique<SmtpTransport>(setup_.connectLimit, setup_.replyLimit, setup_.log);
}

MailClient::~MailClient() { Stop(); }

Semaphore& MailClient::StatusLock() const {
    return setup_.statusLock ? *setup_.statusLock : GetGlobals().StatusLock;
}

void MailClient::Log(const std::string& line) const {
    if (setup_.log) {
        setup_.log(line);
    } else {
        LogLine(line);
    }
}

void MailClient::SetState(uint8_t state) {
    if (setup_.states != nullptr) setup_.states->SetState(id_, state);
}

// Keeps bit 0 of the present state and ORs in `state`: from kRunning (9), Finish(kSent) gives 1|4
// = 5 and Finish(kFailed) gives 201. Without a state table nothing changes.
void MailClient::Finish(uint8_t state) {
    if (setup_.states != nullptr) SetState(static_cast<uint8_t>((setup_.states->State(id_) & 1) | state));
}

// id_ is stored first, so a later Stop works on this id even when Start fails. A 0 from GetEntry
// counts as no entry, and the entry's record must be a MailConnectionRecord.
int32_t MailClient::Start(int32_t id) {
    id_ = id;
    VcEntry entry;
    if (setup_.registry == nullptr || setup_.registry->GetEntry(id, entry) == 0) return -10;
    record_ = std::dynamic_pointer_cast<MailConnectionRecord>(entry.record);
    if (!record_) return -10;
    // The record holds a shared_ptr to this client until Stop takes it back, so the client
    // outlives Configure's local pointer.
    record_->SetEndpoint(shared_from_this());
    // Reloads the server cache, so later Compose calls, which pass false, find a value.
    GetServerAddress(true);
    attachedDb_ = AttachedDb(record_->attachment);
    SetState(kIdle);
    auto first = JobMessage::Make(0, &pool_);
    if (!first) return -10;
    auto second = JobMessage::Make(0, &pool_);
    if (!second) return -11;
    // Both pool messages carry this id and reply to the job mailbox; callers take them with
    // TakeJobMessage and give them back with ReturnJobMessage or post them with PostJob.
    for (auto* m : {&first, &second}) {
        (*m)->job.id = id;
        (*m)->replyMailbox = &job_;
        pool_.Send(std::move(*m));
    }
    thread_ = std::make_unique<BodyThread>("mail" + std::to_string(id), kStack, kPriority, [this] { return Body(); });
    if (!thread_->Created()) return -10;
    thread_->Resume();
    return 0;
}

// Runs once: a second call, such as the destructor's after an explicit Stop, returns at once.
void MailClient::Stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // The flag is set before any wake-up, so every wait broken below finds it: the transport's,
    // the image's and the job mailbox's.
    stopping_.store(true, std::memory_order_release);
    transport_->Cancel();
    if (setup_.image) setup_.image->InterruptWaits();
    job_.SendUrgent(MSG_STOP);
    // Joined before the state and status change, so the thread cannot overwrite them afterwards.
    if (thread_) thread_->Join();
    SetState(kIdle);
    status_.Set(-1);
    if (record_) {
        // The entry is cleared only while it still holds this record, so a newer record registered
        // under the same id is left in place.
        if (setup_.registry != nullptr && id_ > 0) {
            SemaphoreGuard guard(StatusLock());
            VcEntry entry;
            setup_.registry->GetEntry(id_, entry);
            if (entry.record == record_) setup_.registry->SetEntry(id_, VcEntry{});
        }
        // The record held this task; the stop path may not have taken it.
        record_->TakeEndpoint();
    }
}

// Never waits: nullptr when the pool is empty.
std::unique_ptr<Message> MailClient::TakeJobMessage() {
    MailItem item;
    if (pool_.Receive(item, 0) != kMailOk) return nullptr;
    return std::move(item.message);
}

void MailClient::ReturnJobMessage(std::unique_ptr<Message> message) {
    if (message) pool_.Send(std::move(message));
}

// A message that is no JobMessage is dropped and destroyed when `message` leaves scope; a posted
// job always replies to this client's job mailbox.
void MailClient::PostJob(std::unique_ptr<Message> message, const JobPost& post) {
    auto* job = dynamic_cast<JobMessage*>(message.get());
    if (job == nullptr) return;
    job->TakePost(post);
    job->replyMailbox = &job_;
    job_.Send(std::move(message));
}

void MailClient::PostAbort(int32_t /*id*/) {
    // A mail in the transport runs to its end; the loop drops the value.
    job_.SendUrgent(MSG_ABORT);
}

uint32_t MailClient::GetServerAddress(bool reload) {
    const uint32_t fromParameters = setup_.parameterServer ? setup_.parameterServer() : 0;
    if (!reload) return fromParameters != 0 ? fromParameters : cachedServer_;
    if (fromParameters != 0) {
        cachedServer_ = fromParameters;
        return cachedServer_;
    }
    std::string text;
    if (setup_.profile != nullptr) text = Value(*setup_.profile, "[Station]", "EMailServerAdr", "", kIdentSize);
    if (text.empty()) text = "0.0.0.0";
    const std::optional<uint32_t> address = ParseDottedAddress(text, "EMailServerAdr");
    if (!address) Log("e-mail: EMailServerAdr \"" + text + "\" is no IPv4 address; no mail server");
    cachedServer_ = address.value_or(0);
    return cachedServer_;
}

// Nothing is attached when the line names no DB, there is no image, the token cannot be held or
// the block is not loaded. DataLock is taken before the token, and both stay held until the copy
// returns.
std::optional<MailAttachment> MailClient::CopyAttachment() {
    if (!attachedDb_ || !setup_.image) return std::nullopt;
    // Copied whole under DataLock and the token: a compression may move the
    // block while the mail is on its way.
    const ImageUserOptions& o = setup_.image->Options();
    SemaphoreGuard data(o.dataLock != nullptr ? *o.dataLock : GetGlobals().DataLock);
    std::optional<TokenHold> token;
    if (o.token != nullptr) {
        token.emplace(*o.token);
        if (!token->Held()) return std::nullopt;
    }
    const std::optional<ConstBlockView> block = setup_.image->Image().Block(MemoryImage::Directory(BLOCK_DB, *attachedDb_));
    if (!block) {
        Log("e-mail on id " + std::to_string(id_) + ": DB " + std::to_string(*attachedDb_) +
            " is not loaded; the mail goes without attachment");
        return std::nullopt;
    }
    return MailAttachment{record_->attachment, std::vector<uint8_t>(block->body.begin(), block->body.end())};
}

// Sender and recipient texts are cut to the descriptor's lengths before they are checked, so an
// address crossing the 399th character is judged as cut. The body is the line's text followed by
// the job's bytes.
int MailClient::Compose(std::span<const uint8_t> jobData) {
    const MailConnectionRecord& r = *record_;
    const std::string sender = Cut(r.sender, kSenderLength);
    const std::optional<std::vector<std::string>> recipients = SplitRecipients(Cut(r.recipient, kRecipientLength));
    if (!IsPlainAddress(sender) || !recipients) {
        Log("e-mail on id " + std::to_string(id_) + ": sender or recipient is not a plain address; nothing sent");
        return kMailBadAddress;
    }
    MailContent mail;
    mail.from = sender;
    mail.to = *recipients;
    mail.subject = Cut(r.subject, kSubjectLength);
    mail.domain = Cut(r.domain, kDomainLength);
    mail.body.assign(r.text.begin(), r.text.end());
    mail.body.insert(mail.body.end(), jobData.begin(), jobData.end());
    mail.attachment = CopyAttachment();
    mail.date = setup_.clock ? setup_.clock() : std::time(nullptr);
    // The connection id fills the top 16 bits and the serial the low 48: id 3 with serial 5 gives
    // 0x0003000000000005.
    mail.unique = static_cast<uint64_t>(id_) << 48 | (g_mailSerial.fetch_add(1, std::memory_order_relaxed) & 0xFFFF'FFFF'FFFFu);

    MailEnvelope envelope;
    envelope.server = GetServerAddress(false);
    envelope.port = setup_.port;
    // The line's domain when valid, else the bracketed address this host would send from towards
    // the server.
    envelope.helo = IsValidDomain(mail.domain) ? mail.domain : HeloName(mail.domain, OwnAddressTowards(envelope.server, setup_.port));
    envelope.from = mail.from;
    envelope.to = mail.to;
    return transport_->Send(envelope, ComposeMessage(mail));
}

// Each pass of the outer loop drains the job mailbox, sending queued jobs home unserved, then
// serves jobs until JobLoop gives MSG_STOP or MSG_HALT; after a halt the state goes back to idle
// and the loop starts over.
int32_t MailClient::Body() {
    for (;;) {
        // Jobs that came before the loop runs go home unserved.
        for (;;) {
            MailItem item;
            if (job_.Receive(item, 0) != kMailOk) break;
            if (item.IsMessage()) {
                if (auto* j = dynamic_cast<JobMessage*>(item.message.get()); j != nullptr && j->home != nullptr) {
                    Mailbox* home = j->home;
                    home->Send(std::move(item.message));
                }
                continue;
            }
            // Other values found while draining are dropped.
            if (item.value == MSG_STOP) stopping_.store(true, std::memory_order_release);
        }
        if (stopping_.load(std::memory_order_acquire)) break;
        VcEntry entry;
        // A 0 from GetEntry means the id has no entry any more, which ends the thread as a stop
        // would.
        if (setup_.registry->GetEntry(id_, entry) == 0) break;
        // kRunning is set only for the send and receive commands; any other command leaves the
        // state as it was.
        if (record_->command == kCommandSend || record_->command == kCommandReceive) SetState(kRunning);
        // Last: whoever sees the counter at 0 sees the loop's state too.
        status_.Set(0);
        if (JobLoop() == MSG_STOP) break;
        SetState(kIdle);
        status_.Set(-1);
    }
    SetState(kIdle);
    status_.Set(-1);
    return 1;
}

// Blocks until an item arrives. Once stopping_ is set, the item in hand goes home and MSG_STOP is
// returned, whatever the item was; MSG_ABORT and other values are ignored.
int32_t MailClient::JobLoop() {
    for (;;) {
        MailItem item;
        job_.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) {
            if (item.IsMessage()) {
                if (auto* j = dynamic_cast<JobMessage*>(item.message.get()); j != nullptr && j->home != nullptr) {
                    Mailbox* home = j->home;
                    home->Send(std::move(item.message));
                }
            }
            return MSG_STOP;
        }
        if (item.IsMessage()) {
            // Ownership moves from the item into a unique_ptr of the derived type; a message of
            // another type stays in the item and is destroyed with it.
            if (auto* j = dynamic_cast<JobMessage*>(item.message.get())) {
                item.message.release();
                Serve(std::unique_ptr<JobMessage>(j));
            }
            continue;
        }
        if (item.value == MSG_STOP || item.value == MSG_HALT) return item.value;
    }
}

// Every path ends with the job back in its home mailbox when it has one, and only a send job with
// n > 0 reads PLC memory and mails. n is 0 without an image.
void MailClient::Serve(std::unique_ptr<JobMessage> job) {
    const auto home = [](std::unique_ptr<JobMessage> m) {
        if (Mailbox* box = m->home) box->Send(std::move(m));
    };
    const ImageUser* image = setup_.image.get();
    const int32_t n = image != nullptr ? ClampLength(image->Image(), *job) : 0;
    if (job->job.kind == kCommandSend && n > 0) {
        // A job whose buffer is smaller than n is swapped for a grown copy; when none can be made,
        // the job fails.
        if (job->Capacity() < n) {
            std::unique_ptr<JobMessage> grown = job->Grown(n);
            if (!grown) {
                Log("e-mail on id " + std::to_string(id_) + ": no memory for a job of " + std::to_string(n) + " bytes");
                Finish(kFailed);
                home(std::move(job));
                return;
            }
            job = std::move(grown);
        }
        // Byte 1 is the area, bytes 2 and 3 the DB number low byte first, and bytes 4 and 5 the
        // start high byte first: 10 02 00 20 at bytes 2 to 5 give DB 0x0210 (528) and start 32.
        const std::array<uint8_t, 8>& b = job->addressBlock;
        job->job.area = b[1];
        job->job.dbNumber = static_cast<uint16_t>(b[2] | b[3] << 8);
        job->job.start = load_be16(&b[4]);
        job->job.offset = 0;
        job->job.length = n;
        // stopping_ is the transfer's cancel flag, so a Stop ends a wait for the data.
        setup_.image->TransferJobData(job->job, JOB_DIR_READ, 0, &stopping_);
        // A transfer cut short by that flag goes home with no state change.
        if (job->job.result == kJobResultCutShort) {
            home(std::move(job));
            return;
        }
        if (job->job.result != kJobResultDone) {
            Log("e-mail on id " + std::to_string(id_) + ": the job's data cannot be read (" +
                std::to_string(job->job.result) + "); nothing sent");
        } else if (Compose(job->Data().first(static_cast<size_t>(n))) == 0) {
            Finish(kSent);
            status_.Add(1);
            home(std::move(job));
            return;
        }
    }
    // A receive job is failed, with its length set to n.
    if (job->job.kind == kCommandReceive) job->job.length = n;
    Finish(kFailed);
    home(std::move(job));
}

}  // namespace vanrix
