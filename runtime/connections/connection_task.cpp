#include "runtime/connections/connection_task.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/wsa_errors.h"
#include "runtime/base/globals.h"
#include "runtime/connections/fetch_write.h"
#include "runtime/connections/put_get.h"
#include "runtime/connections/s7_connection.h"
#include "runtime/connections/receive_loops.h"
#include "runtime/connections/send_receive.h"
#include "runtime/endpoints/net_hooks.h"
#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/transport/iso_socket.h"

namespace vanrix {
namespace {

constexpr int kChannelPriority = -3;
constexpr size_t kChannelStack = 2048;
constexpr uint8_t kStateNoLink = ConnectionStateTable::kRunning;  // 170
// Sent low byte first, as every source reference: 0x44 0x31.
constexpr uint16_t kS7SourceReference = 0x3144;
constexpr uint8_t kStateEnded = ConnectionStateTable::kIdle;      // 250
constexpr uint32_t kLoopbackNet = 0x7F000000;
// What the wait for a hand-over gives on MSG_HALT: set up anew, no back-off.
constexpr int32_t kAttemptAgain = MSG_HALT;

bool InLoopbackNet(uint32_t networkOrder) { return (ntohl(networkOrder) & 0xFF000000) == kLoopbackNet; }

// A configured TSAP as the bytes that go on the wire.
std::span<const uint8_t> WireTsap(const Tsap& tsap) {
    if (tsap.length >= 0) return {tsap.bytes.data(), std::min<size_t>(static_cast<size_t>(tsap.length), kMaxTsapLength)};
    size_t n = 0;
    while (n < kMaxTsapLength && tsap.bytes[n] != 0) ++n;
    return {tsap.bytes.data(), n};
}

int32_t Wsa(int err) { return err == 0 ? kWsaSyscallFailure : WsaFromErrno(err); }

int SetInt(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

// Waits for `events` on `fd` or the stop descriptor: 0, kStopped, or
// kWsaEtimedout after `timeoutMs` (-1: no limit).
int32_t WaitOrStop(int fd, short events, int stopFd, int timeoutMs) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(p, 2, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wsa(errno);
        if (ready == 0) return kWsaEtimedout;
        if (p[1].revents != 0) return ConnectionTask::kStopped;
        return 0;
    }
}

}  // namespace

ConnectionKind KindOf(int32_t code) {
    switch (code) {
        case CONN_TYPE_SOCKET_SEND_RECEIVE:
            return {code, false, false, 8, 9, 10, false, true};
        case CONN_TYPE_UDP_SEND_RECEIVE:
            return {code, false, true, 8, 9, 10};
        case CONN_TYPE_SOCKET_FETCH_WRITE:
            return {code, false, false, 8, 234, 11, true};
        case CONN_TYPE_RFC_SEND_RECEIVE:
            return {code, true, false, 8, 9, 0, false, true};
        case CONN_TYPE_RFC_FETCH_WRITE:
            return {code, true, false, 8, 234, 11, true};
        case CONN_TYPE_SOCKET_PUT_GET:
            return {code, false, false, 8, 234, 11, true};
        case CONN_TYPE_RFC_PUT_GET:
            return {code, true, false, 8, 234, 11, true};
        case CONN_TYPE_SOCKET_S7:
            return {code, false, false, kStateNoLink, 234, 11};
        case CONN_TYPE_RFC_S7:
            return {code, true, false, kStateNoLink, 234, 11};
        default:
            return {};
    }
}

std::shared_ptr<ConnectionTask> MakeConnection(int32_t code, const ConnectionSetup& setup) {
    const ConnectionKind kind = KindOf(code);
    switch (code) {
        case CONN_TYPE_SOCKET_SEND_RECEIVE:
        case CONN_TYPE_UDP_SEND_RECEIVE:
        case CONN_TYPE_RFC_SEND_RECEIVE:
            return std::make_shared<SendReceiveConnection>(setup, kind);
        case CONN_TYPE_SOCKET_FETCH_WRITE:
        case CONN_TYPE_RFC_FETCH_WRITE:
            return std::make_shared<FetchWriteConnection>(setup, kind);
        case CONN_TYPE_SOCKET_PUT_GET:
            return std::make_shared<SocketPutGetConnection>(setup, kind);
        case CONN_TYPE_RFC_PUT_GET:
            return std::make_shared<RfcPutGetConnection>(setup, kind);
        case CONN_TYPE_SOCKET_S7:
        case CONN_TYPE_RFC_S7:
            return std::make_shared<S7Connection>(setup, kind);
        default:
            return nullptr;
    }
}

// --- Jobs of the system functions ---------------------------------------------

std::unique_ptr<Message> ConnectionTask::TakeJobMessage() {
    MailItem item;
    if (pool_.Receive(item, 0) != kMailOk) return nullptr;
    return std::move(item.message);
}

void ConnectionTask::ReturnJobMessage(std::unique_ptr<Message> message) {
    if (message) pool_.Send(std::move(message));
}

void ConnectionTask::PostJob(std::unique_ptr<Message> message, const JobPost& post) {
    auto* job = dynamic_cast<JobMessage*>(message.get());
    if (job == nullptr) return;
    job->TakePost(post);
    const size_t n = std::min<size_t>({post.dataLength, post.data.size(), job->Data().size()});
    std::copy_n(post.data.begin(), n, job->Data().begin());
    job->job.length = static_cast<int32_t>(n);
    // Each id goes to its own channel, so an even Local ID still reaches the
    // channel whose state byte it reads.
    Mailbox& target = ChannelMailbox(post.id == Id(10) ? 10 : 11);
    job->replyMailbox = &target;
    target.Send(std::move(message));
}

void ConnectionTask::PostAbort(int32_t id) { ChannelMailbox(id == Id(10) ? 10 : 11).SendUrgent(MSG_ABORT); }

// Channel 12's receive loop on the link and its mailbox.
class ConnectionTask::LinkIo final : public ReceiveIo {
public:
    LinkIo(ConnectionTask& task, Link& link)
        : task_(task),
          link_(link),
          limit_(task.FrameLimit()),
          watchTpdus_(task.kind_.idleWatch && limit_.count() > 0) {}
    int32_t ReadExact(std::span<uint8_t> out) override {
        if (limit_.count() <= 0) return link_.ReadExact(out);
        // A peer may stay silent between TPDUs as long as it likes; one
        // that begins a header finishes it within the limit, counted from
        // its first byte (which the idle watch may have seen come before).
        rest_.reset();
        const uint64_t start = read_;
        size_t got = 0;
        if (int32_t r = link_.ReadSome(out, got)) return r;
        read_ += got;
        since_ = seen_ && seen_->start == start ? seen_->since : Clock::now();
        return ReadWithin(out.subspan(got), since_ + limit_);
    }
    int32_t ReadRest(std::span<uint8_t> out) override {
        if (limit_.count() <= 0) return link_.ReadExact(out);
        // Counted from the first byte asked for after the header: the wait
        // for a receive request is this side's, not the peer's. A line that
        // watched the TPDU meanwhile held it to its first byte's time.
        if (!rest_) rest_ = (watchTpdus_ ? since_ : Clock::now()) + limit_;
        return ReadWithin(out, *rest_);
    }
    int32_t ReadSome(std::span<uint8_t> out, size_t& got) override { return link_.ReadSome(out, got); }
    int32_t ReadDatagram(std::span<uint8_t> out, size_t& got) override { return link_.ReadDatagram(out, got); }
    int32_t NextRequest(std::unique_ptr<JobMessage>& out, size_t owed) override {
        if (task_.kind_.idleWatch) return AwaitRequest(out, owed);
        return task_.NextJobFrom(task_.ChannelMailbox(12), nullptr, out);
    }
    void Deliver(std::unique_ptr<JobMessage> request) override {
        Mailbox* target = request->replyMailbox;
        if (target != nullptr) {
            target->Send(std::move(request));
        }
    }
    void SendHome(std::unique_ptr<JobMessage> request) override { ConnectionTask::SendHome(std::move(request)); }

private:
    using Clock = std::chrono::steady_clock;

    // A TPDU the idle watch saw begin and not yet whole.
    struct Begun {
        uint64_t start;           // its first byte's place in the stream
        Clock::time_point since;  // when the watch saw it
    };

    int32_t ReadWithin(std::span<uint8_t> out, Clock::time_point deadline) {
        while (!out.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Bytes already there are taken once the time is up too: a TPDU
            // that came whole while no request took it is not late.
            size_t got = 0;
            const int32_t r = link_.ReadSome(out, got, static_cast<int>(std::clamp<int64_t>(left, 0, 1000000)));
            if (r == kWsaEtimedout) task_.LogLate(link_, "a TPDU begun and not completed in time");
            if (r != 0) return r;
            read_ += got;
            out = out.subspan(got);
        }
        return 0;
    }

    // A line that reads only for a request (idleWatch): the next one, while
    // the link is watched without reading for the partner's end and, over
    // RFC 1006, for a TPDU begun and not whole within the limit. A partner
    // that ended with nothing unread has gone (10057); what it left waits
    // for a request within the frame limit.
    int32_t AwaitRequest(std::unique_ptr<JobMessage>& out, size_t owed) {
        Mailbox& box = task_.ChannelMailbox(12);
        // Once the partner ended with bytes unread: until when they wait.
        std::optional<Clock::time_point> leftUntil;
        for (;;) {
            // Emptied before the mailbox is looked into: a post after the
            // look wakes the watch.
            DrainWakeFd(task_.requestFd_);
            MailItem item;
            while (box.Receive(item, 0) == kMailOk) {
                if (task_.Stopping()) {
                    if (item.IsMessage()) ConnectionTask::SendHome(std::move(item.message));
                    return kStopped;
                }
                if (item.IsMessage()) {
                    if (auto* request = dynamic_cast<JobMessage*>(item.message.get())) {
                        item.message.release();
                        out.reset(request);
                        return 0;
                    }
                    continue;
                }
                if (item.value < -999 && item.value != MSG_START) return item.value;
            }
            const Clock::time_point due = watchTpdus_ ? TpduDue(owed) : Clock::time_point::max();
            const Clock::time_point until = std::min(due, leftUntil.value_or(Clock::time_point::max()));
            int timeoutMs = -1;
            if (until != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
                if (left <= 0 && until == due) {
                    task_.LogLate(link_, "a TPDU begun and not completed in time");
                    return kWsaEtimedout;
                }
                if (left <= 0) {
                    task_.LogLate(link_, "the partner left " + std::to_string(link_.Unread()) +
                                             " bytes no RECEIVE took in time");
                    return kWsaEnotconn;
                }
                timeoutMs = static_cast<int>(std::min<int64_t>(left, 1000000));
            }
            // A partner that has ended sends nothing more.
            const unsigned watch = leftUntil ? 0u : Link::kWatchEnd | (watchTpdus_ ? Link::kWatchArrivals : 0u);
            const int32_t r = link_.WatchIdle(task_.requestFd_, watch, timeoutMs);
            if (r == 0 || r == kWsaEtimedout) continue;
            if (r != kLinkPeerEnded) return r;
            // A partner that sent its last bytes and left: they are still its
            // data, for a RECEIVE that comes soon enough.
            if (link_.Unread() == 0) return kWsaEnotconn;
            leftUntil = Clock::now() + task_.setup_.partnerLimits.stalledFrame;
        }
    }

    // When the TPDU now arriving must be whole; max while every one is. Of
    // the bytes unread, `owed` finish the DT whose header was read, whole
    // TPDUs may follow them, and the first one that is not whole counts
    // from when the watch first saw it.
    Clock::time_point TpduDue(size_t owed) {
        const size_t unread = link_.Unread();
        if (unread == owed) return Clock::time_point::max();
        if (unread < owed) return since_ + limit_;
        peek_.resize(unread);
        const size_t n = link_.Peek(peek_);
        if (n < owed) return since_ + limit_;
        const size_t whole = owed + WholeTpduBytes(std::span<const uint8_t>(peek_).subspan(owed, n - owed));
        if (whole == n) return Clock::time_point::max();
        const uint64_t start = read_ + whole;
        if (!seen_ || seen_->start != start) seen_ = Begun{start, Clock::now()};
        return seen_->since + limit_;
    }

    ConnectionTask& task_;
    Link& link_;
    const std::chrono::milliseconds limit_;
    // The RFC 1006 kinds that read only for a request watch the TPDUs that
    // wait unread meanwhile.
    const bool watchTpdus_;
    std::optional<Clock::time_point> rest_;
    uint64_t read_ = 0;         // the stream's bytes read so far
    Clock::time_point since_;   // when the TPDU whose header was read began
    std::optional<Begun> seen_;
    std::vector<uint8_t> peek_;
};

ConnectionTask::ConnectionTask(ConnectionSetup setup, ConnectionKind kind) : setup_(std::move(setup)), kind_(kind) {}

ConnectionTask::~ConnectionTask() { Stop(); }

Mailbox& ConnectionTask::ChannelMailbox(int channel) {
    if (channel == 10) return channel10_;
    if (channel == 11) return channel11_;
    return port_ && !ActiveRole() ? port_->Control() : channel12_;
}

bool ConnectionTask::Linked() const { return CurrentLink() != nullptr; }

std::shared_ptr<Link> ConnectionTask::CurrentLink() const {
    std::lock_guard<std::mutex> lock(linkMutex_);
    return link_;
}

Semaphore& ConnectionTask::StatusLock() const {
    return setup_.statusLock ? *setup_.statusLock : GetGlobals().StatusLock;
}

void ConnectionTask::Log(const std::string& line) const {
    const std::string text = "Connection " + std::to_string(id_) + ": " + line;
    if (setup_.log) {
        setup_.log(text);
    } else {
        LogLine(text);
    }
}

int32_t ConnectionTask::Start(int32_t id) {
    if (setup_.registry == nullptr || setup_.states == nullptr || kind_.code == 0) return -10;
    VcEntry first;
    VcEntry second;
    setup_.registry->GetEntry(id, first);
    setup_.registry->GetEntry(id + 1, second);
    record_ = std::dynamic_pointer_cast<ConnectionRecord>(first.record);
    if (first.IsFree() || second.IsFree() || !record_) return -10;
    id_ = id;
    active_.store(record_->Active(), std::memory_order_release);
    remoteAddress_.store(record_->remoteAddress, std::memory_order_release);

    if (const int32_t r = BeforeThreads(); r != 0) return r;
    std::unique_ptr<JobMessage> messages[2] = {JobMessage::Make(PoolData(), &pool_), JobMessage::Make(PoolData(), &pool_)};
    if (!messages[0] || !messages[1]) return kind_.rfc ? -15 : -1;
    stopFd_ = MakeWakeFd();
    if (stopFd_ < 0) return kind_.rfc ? -15 : -1;
    if (kind_.idleWatch) {
        requestFd_ = MakeWakeFd();
        if (requestFd_ < 0) return kind_.rfc ? -15 : -1;
    }

    const auto make = [this](int channel) {
        return std::make_unique<BodyThread>("conn" + std::to_string(id_) + "-" + std::to_string(channel),
                                            kChannelStack, kChannelPriority, [this, channel] {
                                                return channel == 12 ? SocketChannelMain() : JobChannelMain(channel);
                                            });
    };
    thread11_ = make(11);
    if (!thread11_->Created()) return kind_.rfc ? -16 : -10;
    thread10_ = make(10);
    if (!thread10_->Created()) return kind_.rfc ? -17 : -11;
    thread12_ = make(12);
    if (!thread12_->Created()) return kind_.rfc ? -18 : -12;

    if (kind_.rfc) {
        port_ = std::make_shared<IsoPort>(kind_.code, record_->Active());
        record_->SetHandOver(port_);
    }
    if (requestFd_ >= 0) {
        channel12_.SetPostSignal(requestFd_);
        if (port_) port_->Control().SetPostSignal(requestFd_);
    }
    for (auto& m : messages) pool_.Send(std::move(m));
    setup_.states->SetState(Id(10), kStateNoLink);
    setup_.states->SetState(Id(11), kStateNoLink);
    record_->SetEndpoint(shared_from_this());
    started_.store(true, std::memory_order_release);
    thread11_->Resume();
    thread10_->Resume();
    thread12_->Resume();
    return 0;
}

void ConnectionTask::RequestStop() {
    if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
    OnStopRequested();
    SignalWakeFd(stopFd_);
    channel10_.SendUrgent(MSG_STOP);
    channel11_.SendUrgent(MSG_STOP);
    channel12_.SendUrgent(MSG_STOP);
    answers_.SendUrgent(MSG_STOP);
    if (port_) {
        port_->Control().SendUrgent(MSG_STOP);
        port_->Close();
    }
    if (std::shared_ptr<Link> link = CurrentLink()) link->Abort();
    WakeTransfers();
}

void ConnectionTask::SetRole(bool active, uint32_t remoteAddress, uint32_t handOverPeer) {
    remoteAddress_.store(remoteAddress, std::memory_order_release);
    active_.store(active, std::memory_order_release);
    if (port_) {
        port_->SetActive(active);
        port_->AcceptOnly(active ? 0 : handOverPeer);
        // A socket handed over for the role before is no longer taken.
        uint8_t code = 0;
        if (active) {
            int handed = port_->TakeHandedSocket(code);
            HardClose(handed);
        }
    }
}

void ConnectionTask::WakeTransfers() {
    if (setup_.image) setup_.image->InterruptWaits();
}

void ConnectionTask::PostControl(int channel, int32_t value) {
    ChannelMailbox(channel).Send(value);
    if (channel == 10 && kind_.answers) answers_.Send(value);
}

void ConnectionTask::Stop() {
    // The record's reference to this object goes last, outside the lock:
    // when it is the last one, the destructor runs and calls Stop again.
    std::shared_ptr<Endpoint> self;
    std::lock_guard<std::mutex> once(stopMutex_);
    if (stopped_) return;
    stopped_ = true;
    {
        RequestStop();
        for (auto* t : {&thread10_, &thread11_, &thread12_}) {
            if (*t) (*t)->Join();
        }
        {
            std::lock_guard<std::mutex> lock(linkMutex_);
            link_.reset();
        }
        HardClose(listenFd_);
        HardClose(ownFd_);
        if (started_.load(std::memory_order_acquire)) {
            SemaphoreGuard guard(StatusLock());
            for (int32_t id : {id_, id_ + 1}) {
                VcEntry entry;
                setup_.registry->GetEntry(id, entry);
                if (entry.record == record_) setup_.registry->SetEntry(id, VcEntry{});
            }
        }
        if (record_ && port_) record_->SetHandOver(nullptr);
        for (Mailbox* m : {&channel11_, &channel10_, &channel12_, &answers_, &pool_}) m->Clear();
        if (port_) port_->Control().Clear();
        if (stopFd_ >= 0) ::close(stopFd_);
        stopFd_ = -1;
        if (requestFd_ >= 0) {
            channel12_.SetPostSignal(-1);
            if (port_) port_->Control().SetPostSignal(-1);
            ::close(requestFd_);
            requestFd_ = -1;
        }
        status_.Set(-1);
        if (record_) self = record_->TakeEndpoint();
    }
}

void ConnectionTask::SendHome(std::unique_ptr<Message> message) {
    // An S7 engine's buffers go back to their engine.
    if (auto* pdu = dynamic_cast<PduBuffer*>(message.get())) {
        message.release();
        PduBuffer::ReturnHome(std::unique_ptr<PduBuffer>(pdu));
        return;
    }
    auto* job = dynamic_cast<JobMessage*>(message.get());
    if (job != nullptr && job->home != nullptr) job->home->Send(std::move(message));
}

void ConnectionTask::DropJob(int channel, std::unique_ptr<Message> message) {
    const bool job = (channel == 10 || channel == 11) && dynamic_cast<JobMessage*>(message.get()) != nullptr;
    SendHome(std::move(message));
    // A job posted while the link went down was marked pending after the
    // channel showed the lost link: the id shows the lost link again, or
    // it would stay busy until the next link and take no further job.
    if (job && !stopping_.load(std::memory_order_acquire)) setup_.states->SetState(Id(channel), kStateNoLink);
}

int32_t ConnectionTask::PollChannel(int channel) {
    if (channel == 12) OnPoll12();
    Mailbox& box = ChannelMailbox(channel);
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) return kStopped;
        MailItem item;
        if (box.Receive(item, 0) != kMailOk) return 0;
        if (item.IsMessage()) {
            DropJob(channel, std::move(item.message));
        } else if (item.value == MSG_STOP) {
            return kStopped;
        }
    }
}

// --- Channels 10 and 11 ---------------------------------------------------------

int32_t ConnectionTask::JobChannelMain(int channel) {
    try {
        for (;;) {
            int32_t r = StartChannel(channel);
            if (r == kStopped) break;
            if (r != 0) continue;
            std::shared_ptr<Link> link = CurrentLink();
            // A HALT still queued was meant for a link before this one (it
            // came while this channel was between its start and here), and
            // would end this link at once. Every HALT for this link follows
            // its abort mark, so a link that ended at once shows the mark.
            ChannelMailbox(channel).DropValue(MSG_HALT);
            if (!link || link->Aborted()) continue;
            setup_.states->SetState(Id(channel), channel == 10 ? kind_.ready10 : kind_.ready11);
            r = ServeChannel(channel, *link);
            if (r == kStopped) break;
            CloseChannel(channel, link.get());
        }
    } catch (const std::exception& e) {
        Log("channel " + std::to_string(channel) + " ended: " + e.what());
    }
    EndChannel(channel);
    return 1;
}

int32_t ConnectionTask::StartChannel(int channel) {
    Mailbox& box = ChannelMailbox(channel);
    for (;;) {
        MailItem item;
        box.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) return kStopped;
        if (item.IsMessage()) {
            DropJob(channel, std::move(item.message));
        } else if (item.value == MSG_STOP) {
            return kStopped;
        } else if (item.value == MSG_START) {
            return kind_.rfc ? 0 : PollChannel(channel);
        }
    }
}

int32_t ConnectionTask::ServeChannel(int channel, Link& link) {
    Mailbox& box = ChannelMailbox(channel);
    for (;;) {
        MailItem item;
        box.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) return kStopped;
        if (item.IsMessage()) {
            SendHome(std::move(item.message));
            continue;
        }
        if (item.value == MSG_ABORT) AbortLink(link);
        if (item.value < -999 && item.value != MSG_START) return item.value;
    }
}

void ConnectionTask::AbortLink(Link& link) {
    link.Abort();
    WakeTransfers();
    // Channel 12 waits for every holder before it sets up the next link, so
    // a link still current here is the one this HALT is meant for.
    if (CurrentLink().get() == &link) ChannelMailbox(12).Send(MSG_HALT);
}

void ConnectionTask::LogLate(const Link& link, const std::string& what) const {
    const std::string peer = link.Peer();
    Log(what + (peer.empty() ? std::string() : " from " + peer) + ": link ended");
}

int32_t ConnectionTask::PartnerLate(Link& link, const std::string& what) {
    LogLate(link, what);
    AbortLink(link);
    return kWsaEtimedout;
}

int32_t ConnectionTask::TakePoolMessage(Link& link, std::unique_ptr<JobMessage>& m) {
    // The pool carries no control values: its wait looks at channel 11's
    // mailbox between short slices. It is short, since channel 10 sends
    // its job home as soon as its message is out.
    for (;;) {
        MailItem item;
        if (Pool().Receive(item, 20) == kMailOk && item.IsMessage()) {
            if (auto* j = dynamic_cast<JobMessage*>(item.message.get())) {
                item.message.release();
                m.reset(j);
                return 0;
            }
        }
        if (Stopping()) return kStopped;
        MailItem control;
        while (ChannelMailbox(11).Receive(control, 0) == kMailOk) {
            if (control.IsMessage()) {
                SendHome(std::move(control.message));
                continue;
            }
            if (control.value == MSG_ABORT) AbortLink(link);
            if (control.value < -999 && control.value != MSG_START) return control.value;
        }
    }
}

int32_t ConnectionTask::NextJobFrom(Mailbox& box, Link* link, std::unique_ptr<JobMessage>& job) {
    return WaitInMailbox(box, link, [&job](std::unique_ptr<Message> message) {
        auto* j = dynamic_cast<JobMessage*>(message.get());
        if (j == nullptr) return false;
        message.release();
        job.reset(j);
        return true;
    });
}

void ConnectionTask::CloseChannel(int channel, Link* link) {
    setup_.states->SetState(Id(channel), kStateNoLink);
    if (link != nullptr && kind_.linkChannel == channel) AbortLink(*link);
}

void ConnectionTask::EndChannel(int channel) {
    if (channel == 12) {
        std::lock_guard<std::mutex> lock(linkMutex_);
        link_.reset();
        return;
    }
    setup_.states->SetState(Id(channel), kStateEnded);
}

// --- Channel 12 -----------------------------------------------------------------

int32_t ConnectionTask::SocketChannelMain() {
    try {
        int32_t delay = 0;
        for (;;) {
            int32_t r = OpenChannel12();
            if (r == kStopped) break;
            if (r == 0) r = StartChannel12();
            if (r == kStopped) break;
            if (r == kAttemptAgain) {
                CloseChannel12();
                delay = 0;
                continue;
            }
            if (r == 0) {
                // Once a link was up, the next failure waits 100 ms again.
                delay = 0;
                std::shared_ptr<Link> link = CurrentLink();
                r = link ? ReceiveLoop(*link) : MSG_HALT;
                link.reset();
                if (r == kStopped) break;
                CloseChannel12();
                if (PollChannel(12) == kStopped) break;
                continue;
            }
            CloseChannel12();
            const int32_t d = std::min(delay + kBackOffStepMs, kMaxBackOffMs);
            if (BackOff(d) == kStopped) break;
            delay = d;
        }
    } catch (const std::exception& e) {
        Log(std::string("channel 12 ended: ") + e.what());
    }
    CloseChannel12();
    EndChannel(12);
    return 1;
}

uint32_t ConnectionTask::BindAddress(uint32_t remote) const {
    const uint32_t own = setup_.ownAddress ? setup_.ownAddress() : 0;
    if (own != 0 && remote == own) return own;
    if (InLoopbackNet(remote)) return htonl(INADDR_LOOPBACK);
    return htonl(INADDR_ANY);
}

int32_t ConnectionTask::OpenChannel12() {
    if (stopping_.load(std::memory_order_acquire)) return kStopped;
    status_.Set(-1);
    BeforeAttempt();
    const bool passive = !ActiveRole();
    if (kind_.rfc && passive) return 0;
    if (!kind_.rfc && passive && !kind_.datagram && listenFd_ >= 0) return 0;
    const int type = kind_.datagram ? SOCK_DGRAM : SOCK_STREAM;
    int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return Wsa(errno);
    SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = kind_.rfc ? 0 : record_->localPort;
    local.sin_addr.s_addr = BindAddress(remoteAddress_.load(std::memory_order_acquire));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int32_t r = Wsa(errno);
        ::close(fd);
        return r;
    }
    if (!kind_.rfc && passive && !kind_.datagram) {
        // Backlog 1: a second client waits until the first has gone.
        if (::listen(fd, 1) != 0) {
            const int32_t r = Wsa(errno);
            ::close(fd);
            return r;
        }
        listenFd_ = fd;
        return 0;
    }
    ownFd_ = fd;
    return 0;
}

int32_t ConnectionTask::ConnectActive(int fd, uint32_t address, uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = port;
    remote.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return 0;
    if (errno != EINPROGRESS) return Wsa(errno);
    const int32_t r = WaitOrStop(fd, POLLOUT, stopFd_, static_cast<int>(setup_.connectLimit.count()));
    if (r != 0) return r;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Wsa(errno);
    return err == 0 ? 0 : Wsa(err);
}

int32_t ConnectionTask::ApplyOptions(int fd) {
    if (record_->keepAlive != 0) {
        if (int err = SetKeepAlive(fd, record_->keepAlive, record_->retries, record_->retryTime)) return Wsa(err);
    } else if (int err = SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 0)) {
        return Wsa(err);
    }
    if (int err = SetInt(fd, IPPROTO_TCP, TCP_NODELAY, record_->nagle ? 0 : 1)) return Wsa(err);
    return 0;
}

int32_t ConnectionTask::WaitForHandOver(int& fd, uint8_t& code) {
    port_->Free();
    Mailbox& box = port_->Control();
    for (;;) {
        MailItem item;
        box.Receive(item, kInfinite);
        if (stopping_.load(std::memory_order_acquire)) return kStopped;
        if (item.IsMessage()) {
            SendHome(std::move(item.message));
        } else if (item.value == MSG_STOP) {
            return kStopped;
        } else if (item.value == MSG_START) {
            fd = port_->TakeHandedSocket(code);
            if (fd >= 0) return 0;
            port_->Free();
        } else if (item.value == MSG_HALT) {
            // A new attempt: a kind whose role follows its record reads it again.
            return kAttemptAgain;
        }
    }
}

int32_t ConnectionTask::Confirm(Link& link) {
    std::array<uint8_t, kMaxOwnConnectionRequest> cr{};
    const size_t n = WriteConnectionRequest(WireTsap(record_->localTsap), WireTsap(record_->remoteTsap), cr);
    if (n > 0 && kind_.code == CONN_TYPE_RFC_S7) {
        // S7 connections tell themselves apart by their source reference.
        cr[8] = static_cast<uint8_t>(kS7SourceReference & 0xFF);
        cr[9] = static_cast<uint8_t>(kS7SourceReference >> 8);
    }
    if (int32_t r = link.SendMessage({cr.data(), n})) return r;
    // The confirm must arrive whole within the limit, counted from the request.
    const auto deadline = std::chrono::steady_clock::now() + setup_.confirmLimit;
    const auto left = [&] {
        return static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    std::array<uint8_t, kMaxTakenConfirm> cc{};
    int32_t r = link.ReadExact({cc.data(), kTpktHeaderLength}, left());
    if (r == kWsaEtimedout) return kWsaEnotconn;
    if (r != 0) return r;
    const size_t length = TpktLength(cc);
    if (length < kMinConnectionRequest || length > kMaxTakenConfirm) return kWsaEnotconn;
    r = link.ReadExact({cc.data() + kTpktHeaderLength, length - kTpktHeaderLength}, left());
    if (r == kWsaEtimedout) return kWsaEnotconn;
    if (r != 0) return r;
    uint8_t code = kRequestedSizeCode;
    if (!ParseConnectionConfirm({cc.data(), length}, code)) return kWsaEnotconn;
    // A partner that takes less than 512 bytes per DT gets its size both ways.
    link.SetSizeCode(code);
    return 0;
}

int32_t ConnectionTask::StartChannel12() {
    const bool passive = !ActiveRole();
    uint32_t address = remoteAddress_.load(std::memory_order_acquire);
    std::shared_ptr<Link> link;
    uint8_t code = kRequestedSizeCode;
    if (kind_.rfc && passive) {
        int fd = -1;
        if (int32_t r = WaitForHandOver(fd, code)) return r;
        if (int err = SetNonBlocking(fd)) {
            HardClose(fd);
            return Wsa(err);
        }
        link = std::make_shared<Link>(fd, stopFd_, std::min(code, kMaxAnnouncedSizeCode));
    } else if (!kind_.datagram && passive) {
        int fd = -1;
        for (;;) {
            if (int32_t r = WaitOrStop(listenFd_, POLLIN, stopFd_, -1)) return r;
            fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) break;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) return Wsa(errno);
        }
        link = std::make_shared<Link>(fd, stopFd_);
        if (!AcceptPeer(fd)) return kWsaEnotconn;
    } else {
        // An active or datagram line to 0.0.0.0 has no partner to reach.
        if (address == 0) return kWsaEaddrnotavail;
        if (InLoopbackNet(address)) address = htonl(INADDR_LOOPBACK);
        const int fd = ownFd_;
        ownFd_ = -1;
        link = std::make_shared<Link>(fd, stopFd_);
        if (kind_.datagram) {
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_port = record_->remotePort;
            remote.sin_addr.s_addr = address;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return Wsa(errno);
        } else {
            if (int32_t r = ConnectActive(fd, address, record_->remotePort)) return r;
            if (!AcceptPeer(fd)) return kWsaEnotconn;
        }
    }
    if (!kind_.datagram) {
        if (int32_t r = ApplyOptions(link->Fd())) return r;
    }
    if (kind_.rfc && !passive) {
        if (int32_t r = Confirm(*link)) return r;
    }
    // What waited in the mailbox belongs to the link before: sent home or
    // dropped before the new one is shown (a pending MSG_STOP wins).
    if (PollChannel(12) == kStopped) return kStopped;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        link_ = link;
    }
    // Linked before the channels start: a transfer they count is never
    // reset by this.
    status_.Set(0);
    channel10_.Send(MSG_START);
    channel11_.Send(MSG_START);
    return 0;
}

int32_t ConnectionTask::ReceiveLoop(Link& link) {
    int32_t r = 0;
    if (Channel11Reads()) {
        r = WatchLink(link);
    } else {
        LinkIo io(*this, link);
        r = kind_.rfc ? RfcReceiveLoop(io, link.SizeCode()) : SocketReceiveLoop(io, kind_.datagram);
    }
    if (r > 0 && PollChannel(12) == kStopped) return kStopped;
    return r;
}

int32_t ConnectionTask::WatchLink(Link& link) {
    // Every end of the link posts here: AbortLink its HALT, a stop its
    // MSG_STOP. The slice only guards against an abort whose HALT found
    // another link current; it costs one wake-up a second on a quiet line.
    Mailbox& box = ChannelMailbox(12);
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) return kStopped;
        if (link.Aborted()) return kLinkWoken;
        MailItem item;
        if (box.Receive(item, 1000) != kMailOk) continue;
        if (stopping_.load(std::memory_order_acquire)) {
            if (item.IsMessage()) SendHome(std::move(item.message));
            return kStopped;
        }
        if (item.IsMessage()) {
            DropJob(12, std::move(item.message));
            continue;
        }
        if (item.value < -999 && item.value != MSG_START) return item.value;
    }
}

void ConnectionTask::CloseChannel12() {
    std::shared_ptr<Link> released;
    {
        std::lock_guard<std::mutex> lock(linkMutex_);
        if (link_) {
            link_->Abort();
            released = std::move(link_);
        }
    }
    HardClose(ownFd_);
    if (!released) {
        status_.Set(-1);
        return;
    }
    WakeTransfers();
    PostControl(10, MSG_HALT);
    PostControl(11, MSG_HALT);
    // Channels 10 and 11 let go of the link on the HALT (or their woken
    // socket wait); then the socket and its wake descriptor are closed here,
    // before the status shows no link and the next one is made.
    while (released.use_count() > 1) ::usleep(2000);
    released.reset();
    status_.Set(-1);
}

int32_t ConnectionTask::BackOff(int32_t ms) {
    backOffMs_.store(ms, std::memory_order_release);
    int32_t result = 0;
    if (setup_.ticks != nullptr) {
        const uint32_t deadline = setup_.ticks->NowMs() + static_cast<uint32_t>(ms);
        for (;;) {
            const int32_t left = static_cast<int32_t>(deadline - setup_.ticks->NowMs());
            if (left <= 0) break;
            setup_.ticks->SleepMs(static_cast<uint32_t>(std::min(left, kBackOffStepMs)));
            if (PollChannel(12) == kStopped) {
                result = kStopped;
                break;
            }
        }
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        Mailbox& box = ChannelMailbox(12);
        for (;;) {
            if (stopping_.load(std::memory_order_acquire)) {
                result = kStopped;
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            MailItem item;
            if (box.Receive(item, static_cast<int32_t>(left)) != kMailOk) continue;
            if (item.IsMessage()) {
                SendHome(std::move(item.message));
            } else if (item.value == MSG_STOP) {
                result = kStopped;
                break;
            }
        }
    }
    backOffMs_.store(0, std::memory_order_release);
    return result;
}

}  // namespace vanrix
