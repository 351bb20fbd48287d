#include "runtime/s7server/transport/s7_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/wsa_errors.h"
#include "runtime/base/globals.h"
#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/transport/iso_socket.h"
#include "runtime/s7server/transport/s7_server_hub.h"

namespace vanrix {

namespace {

constexpr int kSessionThreadPriority = -2;
constexpr size_t kReceiveChunk = 2048;

using SteadyClock = std::chrono::steady_clock;

// The receive thread's time slice under the time-sharing policy. A client
// that sends one request and looks for the answer right away (sleeping a
// millisecond when it is not there yet) gets it at once only if the woken
// session runs before the client goes on; a short slice gives the session
// the earlier deadline that lets it preempt the client. A thread that
// serves many PDUs in a row would outrun such a slice and then queue behind
// other load, and preempting a client that keeps several requests going
// only breaks up its bursts; so the short slice is taken only for a peer
// that asked for one job at a time at its setup and only while the session
// answers one request and then waits, and the default slice comes back as
// soon as a second PDU is served without a wait between. In the same turns
// the thread waits on the processor that took in the last request (on
// loopback the client's own): a wake-up elsewhere runs the session beside
// the client instead of before it, too late for its look. The processors
// the thread had come back with the default slice. Under a real-time policy
// (or where the kernel refuses) nothing changes.
class ReceiveSlice {
public:
    ReceiveSlice() : usable_(::sched_getscheduler(0) == SCHED_OTHER) {
        CPU_ZERO(&allowed_);
        pinnable_ = usable_ && ::sched_getaffinity(0, sizeof allowed_, &allowed_) == 0;
    }
    ~ReceiveSlice() {
        Set(false);
        Unpin();
    }
    ReceiveSlice(const ReceiveSlice&) = delete;
    ReceiveSlice& operator=(const ReceiveSlice&) = delete;

    // The session is about to wait for input; it served `served` PDUs since
    // it last waited, for a peer that asked for `peerJobs` jobs in flight.
    void Waiting(int served, uint32_t peerJobs, int fd) {
        if (served == 0) return;  // a wake-up or part of a PDU: nothing learnt
        Set(served == 1 && peerJobs == 1);
        if (short_) {
            Follow(fd);
        } else {
            Unpin();
        }
    }
    // The short slice or a binding is in force.
    bool Engaged() const { return short_ || pinned_ >= 0; }
    // A second PDU was served without a wait between.
    void Busy() {
        Set(false);
        Unpin();
    }

private:
    // Linux's sched_attr, as far as the time-sharing policy uses it.
    struct Attr {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime;
        uint64_t deadline;
        uint64_t period;
    };
    static constexpr uint64_t kShortSliceNs = 100'000;

    void Set(bool shortSlice) {
        if (!usable_ || shortSlice == short_) return;
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, 0);
        if (errno != 0) {
            usable_ = false;
            return;
        }
        Attr attr{};
        attr.size = sizeof attr;
        attr.policy = SCHED_OTHER;
        attr.nice = nice;
        attr.runtime = shortSlice ? kShortSliceNs : 0;  // 0: the kernel's default slice
        if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) {
            usable_ = false;
            return;
        }
        short_ = shortSlice;
    }

    // Binds the thread to the processor that took in the socket's last
    // input, if it is one of those the thread may use.
    void Follow(int fd) {
        if (!pinnable_) return;
        int cpu = -1;
        socklen_t length = sizeof cpu;
        if (::getsockopt(fd, SOL_SOCKET, SO_INCOMING_CPU, &cpu, &length) != 0 || cpu < 0 || cpu >= CPU_SETSIZE ||
            !CPU_ISSET(cpu, &allowed_) || cpu == pinned_)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned_ = cpu;
    }
    void Unpin() {
        if (pinned_ < 0) return;
        ::sched_setaffinity(0, sizeof allowed_, &allowed_);
        pinned_ = -1;
    }

    bool usable_;
    bool short_ = false;
    bool pinnable_ = false;
    cpu_set_t allowed_;  // the thread's processors before any binding
    int pinned_ = -1;    // the processor it is bound to; -1: none
};

void ReturnToSender(MailItem& item) {
    if (item.message && item.message->replyMailbox != nullptr) {
        Mailbox* reply = item.message->replyMailbox;
        reply->Send(std::move(item.message));
    }
}

}  // namespace

namespace {

// The five sessions take cycle jobs: monitor and modify jobs that wait for
// a trigger, block status and breakpoints.
S7SessionSetup WithCycleJobs(S7SessionSetup setup) {
    setup.engine.takesCycleJobs = true;
    return setup;
}

}  // namespace

S7Session::S7Session(S7SessionSetup setup)
    : setup_(WithCycleJobs(std::move(setup))),
      engine_(setup_.engine),
      channel_(engine_),
      port_(std::make_shared<IsoPort>(CONN_TYPE_S7_SESSION, false)) {}

S7Session::~S7Session() { Stop(); }

Semaphore& S7Session::RegistryLock() const {
    return setup_.registryLock != nullptr ? *setup_.registryLock : GetGlobals().RegistryLock;
}

int S7Session::Start(int32_t id) {
    if (started_.exchange(true) || stopping_.load()) return -10;
    if (setup_.registry == nullptr) return -30;
    id_ = id;
    {
        SemaphoreGuard lock(RegistryLock());
        VcEntry entry;
        setup_.registry->GetEntry(id, entry);
        if (!entry.IsFree()) return -10;
        setup_.registry->GetEntry(id + 1, entry);
        if (!entry.IsFree()) return -10;
    }
    if (int r = engine_.Start(kSessionMaxPdu, kSessionHeaderReserve, kWaitCycleGate, 1); r != 0) return r;

    record_ = std::make_shared<ConnectionRecord>();
    record_->SetTypeCode(CONN_TYPE_S7_SESSION);
    static constexpr uint8_t kZeroTsap[2] = {0, 0};
    record_->localTsap = Tsap::Bytes(kZeroTsap);
    record_->remoteTsap = Tsap::Bytes(kZeroTsap);
    record_->SetHandOver(port_);
    {
        SemaphoreGuard lock(RegistryLock());
        const VcEntry entry{CONN_TYPE_S7_SESSION, id, record_};
        if (setup_.registry->SetEntry(id, entry) != 0 || setup_.registry->SetEntry(id + 1, entry) != 0) {
            setup_.registry->SetEntry(id, VcEntry{});
            return -30;
        }
    }
    engine_.SetSendMailbox(&send_);
    // Answers leave from the receive thread that served their request; the
    // send thread carries what other threads push.
    engine_.SetAnswerSink([this](std::unique_ptr<PduBuffer> answer) {
        SendPdu(*answer);
        PduBuffer::ReturnHome(std::move(answer));
    });
    if (setup_.hub != nullptr) setup_.hub->Attach(setup_.slot, this);

    receiver_ = std::make_unique<BodyThread>("s7 session receive", 0, kSessionThreadPriority,
                                             [this] { return ReceiveThread(); });
    if (!receiver_->Created()) return -18;
    sender_ = std::make_unique<BodyThread>("s7 session send", 0, kSessionThreadPriority,
                                           [this] { return SendThread(); });
    if (!sender_->Created()) return -17;
    receiver_->Resume();
    sender_->Resume();
    return 0;
}

int S7Session::Stop() {
    if (stopping_.exchange(true)) return 0;
    // No hand-over from now on; the receive loop wakes.
    port_->Close();
    // Releases a service waiting at the gate or for a buffer.
    engine_.Stop();
    port_->Control().SendUrgent(MSG_STOP);
    {
        std::lock_guard<std::mutex> lock(link_.mutex);
        if (link_.fd >= 0) ::shutdown(link_.fd, SHUT_RDWR);
    }
    send_.SendUrgent(MSG_STOP);
    if (receiver_) receiver_->Join();
    if (sender_) sender_->Join();
    if (setup_.hub != nullptr) setup_.hub->Detach(setup_.slot, this);
    Unregister();
    send_.Clear();
    port_->Control().Clear();
    return 0;
}

void S7Session::Unregister() {
    if (!record_ || setup_.registry == nullptr) return;
    record_->SetHandOver(nullptr);
    SemaphoreGuard lock(RegistryLock());
    for (int32_t id : {id_, id_ + 1}) {
        VcEntry entry;
        setup_.registry->GetEntry(id, entry);
        if (entry.record == record_) setup_.registry->SetEntry(id, VcEntry{});
    }
}

void S7Session::CancelAll() {
    for (int kind : {1, 2, 7, 8, 10, 19, 255}) engine_.CancelJobs(kind, 0);
}

bool S7Session::DrainControl() {
    MailItem item;
    while (port_->Control().Receive(item, 0) == kMailOk) {
        if (item.IsMessage()) {
            ReturnToSender(item);
        } else if (item.value == MSG_STOP) {
            return false;
        }
    }
    return !stopping_.load(std::memory_order_acquire);
}

void S7Session::DrainSendQueue() {
    // What the ended connection left unsent goes home; a control value is
    // the send thread's and goes back to the front.
    MailItem item;
    while (send_.Receive(item, 0) == kMailOk) {
        if (item.IsControl()) {
            send_.SendUrgent(item.value);
            return;
        }
        PduBuffer::ReturnHome(TakePduBuffer(item));
    }
}

// --- Receiving -----------------------------------------------------------------------

int32_t S7Session::ReceiveThread() {
    port_->Free();
    while (!stopping_.load(std::memory_order_acquire)) {
        MailItem item;
        if (port_->Control().Receive(item, kInfinite) != kMailOk) continue;
        if (item.IsMessage()) {
            ReturnToSender(item);
            continue;
        }
        if (item.value == MSG_STOP) break;
        if (item.value != MSG_START) continue;
        uint8_t sizeCode = 0;
        int fd = port_->TakeHandedSocket(sizeCode);
        if (fd < 0) continue;

        // A connection begins with every job of the last one gone.
        port_->ClearWake();
        if (!DrainControl()) {
            HardClose(fd);
            break;
        }
        CancelAll();
        engine_.SetPeer(PeerOf(fd));
        SetNonBlocking(fd);
        channel_.Begin(SegmentLimit(sizeCode));
        BeginLink(fd);
        port_->SetServing(true);
        Serve(fd);
        port_->SetServing(false);
        EndLink();
        DrainSendQueue();
        const bool goOn = DrainControl();
        CancelAll();
        if (!goOn) break;
        port_->Free();
    }
    return 1;
}

int32_t S7Session::Serve(int fd) {
    const SessionLimits& limits = setup_.limits;
    const SteadyClock::time_point connected = SteadyClock::now();
    SteadyClock::time_point incompleteSince{};
    bool incomplete = false;
    std::array<uint8_t, kReceiveChunk> chunk;
    ReceiveSlice slice;
    int served = 0;  // PDUs served since the last wait for input
    for (;;) {
        if (stopping_.load(std::memory_order_acquire) || port_->GiveWayAsked()) return 0;
        // A peer that stopped reading: the requests still queued are not served.
        if (const int32_t failed = sendError_.load(std::memory_order_acquire)) return failed;
        SteadyClock::time_point deadline = SteadyClock::time_point::max();
        if (!engine_.SetupDone()) deadline = connected + limits.setup;
        if (incomplete) deadline = std::min(deadline, incompleteSince + limits.stalledFrame);
        int timeoutMs = -1;
        if (deadline != SteadyClock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
            if (left <= 0) return kWsaEtimedout;
            timeoutMs = static_cast<int>(left);
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {port_->WakeFd(), POLLIN, 0}};
        const nfds_t watched = port_->WakeFd() >= 0 ? 2 : 1;
        // For a one-job peer, input already waiting is served without a
        // wait; otherwise the slice follows how the session was just used,
        // then it waits. Other peers wait as they always did.
        const uint32_t peerJobs = engine_.PeerJobs();
        const bool tuned = peerJobs == 1 || slice.Engaged();
        int ready = tuned ? ::poll(fds, watched, 0) : 0;
        if (ready == 0 && (timeoutMs != 0 || !tuned)) {
            if (tuned) slice.Waiting(served, peerJobs, fd);
            served = 0;
            ready = ::poll(fds, watched, timeoutMs);
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WsaFromErrno(errno);
        }
        if (fds[1].revents != 0) DrainWakeFd(port_->WakeFd());
        if (fds[0].revents == 0) continue;

        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n == 0) return kWsaEnotconn;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return WsaFromErrno(errno);
        }
        port_->Heard();
        size_t at = 0;
        while (at < static_cast<size_t>(n)) {
            size_t used = 0;
            const S7Channel::Step step =
                channel_.Feed(std::span<const uint8_t>(chunk.data() + at, static_cast<size_t>(n) - at), used);
            at += used;
            if (step == S7Channel::Step::kClose) return channel_.CloseReason();
            if (step == S7Channel::Step::kServed) {
                incomplete = false;
                if (++served == 2) slice.Busy();
                if (stopping_.load(std::memory_order_acquire)) return 0;
                if (const int32_t failed = sendError_.load(std::memory_order_acquire)) return failed;
            }
        }
        if (channel_.Incomplete() && !incomplete) {
            incomplete = true;
            incompleteSince = SteadyClock::now();
        }
    }
}

// --- The link and sending -------------------------------------------------------------

void S7Session::BeginLink(int fd) {
    std::lock_guard<std::mutex> lock(link_.mutex);
    link_.fd = fd;
    link_.alive = true;
    sendError_.store(0, std::memory_order_release);
}

void S7Session::EndLink() {
    int fd;
    {
        std::unique_lock<std::mutex> lock(link_.mutex);
        link_.alive = false;
        if (link_.fd >= 0) ::shutdown(link_.fd, SHUT_RDWR);
        // The sender may still write into the socket; it lets go at once now
        // that the socket is shut down.
        link_.idle.wait(lock, [&] { return link_.senders == 0; });
        fd = link_.fd;
        link_.fd = -1;
    }
    HardClose(fd);
}

int32_t S7Session::SendThread() {
    for (;;) {
        MailItem item;
        if (send_.Receive(item, kInfinite) != kMailOk) {
            if (stopping_.load(std::memory_order_acquire)) return 1;
            continue;
        }
        if (item.IsControl()) {
            if (item.value == MSG_STOP) return 1;
            continue;
        }
        std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
        if (!buffer) continue;
        SendPdu(*buffer);
        PduBuffer::ReturnHome(std::move(buffer));
    }
}

void S7Session::SendPdu(const PduBuffer& pdu) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(link_.mutex);
        if (!link_.alive) return;
        fd = link_.fd;
        ++link_.senders;
    }
    int32_t failed;
    {
        // Two threads send; a PDU's segments never interleave with another's.
        std::lock_guard<std::mutex> turn(link_.sendTurn);
        failed = channel_.Send(fd, pdu.Filled(), setup_.limits.stalledSend);
    }
    std::lock_guard<std::mutex> lock(link_.mutex);
    --link_.senders;
    link_.idle.notify_all();
    if (failed != 0 && link_.alive) {
        // Nothing more goes out on this connection, and the receive loop
        // ends it at once instead of serving what the peer still sends.
        link_.alive = false;
        ::shutdown(fd, SHUT_RDWR);
        sendError_.store(failed, std::memory_order_release);
        port_->Wake();
    }
}

}  // namespace vanrix
