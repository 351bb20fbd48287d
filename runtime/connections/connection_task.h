#pragma once
// The skeleton every configured TCP, UDP and RFC 1006 connection runs on:
// two registry ids, a pool of two job messages, three channel threads (10
// and 11 serve jobs and frames, 12 sets the link up and receives), the
// state bytes of both ids, the back-off between failed set-ups and the stop.
//
// Every socket wait polls the socket beside the link's eventfd and the
// connection's stop eventfd; every mailbox wait ends on an urgent MSG_STOP.
// So Stop wakes each thread from whatever it waits on and joins it.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/wsa_errors.h"
#include "platform/time_source.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/connections/job_message.h"
#include "runtime/connections/link.h"
#include "runtime/endpoints/connection_jobs.h"
#include "runtime/endpoints/connection_status.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/transport/connection_record.h"
#include "runtime/s7server/transport/iso_port.h"
#include "runtime/s7server/transport/s7_session.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

// What every connection of a runtime shares.
struct ConnectionSetup {
    VcRegistry* registry = nullptr;
    ConnectionStateTable* states = nullptr;
    Semaphore* statusLock = nullptr;  // null: the process's StatusLock
    // The back-off's time; null: real time, waited on channel 12's mailbox.
    TickSource* ticks = nullptr;
    // The station's own address (network order); empty: none.
    std::function<uint32_t()> ownAddress;
    std::chrono::milliseconds connectLimit{10000};
    std::chrono::milliseconds confirmLimit{5000};
    // The PLC memory the channel bodies read and write; null: none (every
    // job is refused).
    std::shared_ptr<ImageUser> image;
    // The SYSPARAM DB and DX offsets, copied by the FETCH/WRITE kinds.
    int32_t dbOffset = 0;
    int32_t dxOffset = 256;
    LogSink log;
    // What the engine of an S7 connection reaches; empty: an engine without
    // a runtime, whose start fails.
    std::function<S7EngineSetup()> s7Engine;
    // How long a partner may hold a line without doing its part, as for a
    // server session. Every line ends a request (a frame, a PDU, a message
    // of DTs, a DT) begun and not completed within `stalledFrame`, and a
    // SEND/RECEIVE line keeps what a partner that left had sent so long for
    // a RECEIVE; the setup and the send limit are the S7 lines'.
    SessionLimits partnerLimits;
};

// What distinguishes the kinds on the skeleton.
struct ConnectionKind {
    int32_t code = 0;
    bool rfc = false;
    bool datagram = false;
    // The state bytes of ids n and n + 1 while channels 10 and 11 serve.
    uint8_t ready10 = 8;
    uint8_t ready11 = 9;
    // The channel whose failure takes the link down (10 or 11; 0: neither).
    int linkChannel = 0;
    // Channel 10 waits for its answers in a mailbox of their own (FETCH/WRITE).
    bool answers = false;
    // Channel 12 reads only for a job (SEND/RECEIVE over a stream): while
    // none waits it watches the link for the partner's end without reading
    // and, over RFC 1006, for a TPDU begun and not whole within the limit.
    bool idleWatch = false;
};

// The kinds by type code (13, 14, 15, 16, 31); code 0 for any other.
ConnectionKind KindOf(int32_t code);

class ConnectionTask : public Endpoint,
                       public ConnectionStatusSource,
                       public JobChannels,
                       public std::enable_shared_from_this<ConnectionTask> {
public:
    static constexpr int32_t kStopped = MSG_STOP;
    static constexpr int32_t kMaxBackOffMs = 30000;
    static constexpr int32_t kBackOffStepMs = 100;

    ConnectionTask(ConnectionSetup setup, ConnectionKind kind);
    ~ConnectionTask() override;
    ConnectionTask(const ConnectionTask&) = delete;
    ConnectionTask& operator=(const ConnectionTask&) = delete;

    // Takes ids n and n + 1 (both registered with a ConnectionRecord),
    // copies the record, fills the pool and starts the three threads; all
    // or nothing. 0; -10 an id is not registered; -1 (socket kinds) or -15
    // (RFC 1006) no pool message; -10/-11/-12 or -16/-17/-18 no thread for
    // channel 11/10/12.
    int32_t Start(int32_t id);

    // Endpoint: wakes and joins the threads, closes every socket, frees
    // both ids under StatusLock. Called with RegistryLock held.
    int32_t TypeCode() const override { return kind_.code; }
    void Stop() override;
    // Stop's first half: wakes every thread for good without waiting, so
    // that many connections stop in the time of one.
    void RequestStop();
    ConnectionStatus& Status() override { return status_; }
    JobChannels* Jobs() override { return this; }

    // JobChannels: the pool and the channel mailboxes of ids n (channel 10)
    // and n + 1 (channel 11).
    std::unique_ptr<Message> TakeJobMessage() override;
    void ReturnJobMessage(std::unique_ptr<Message> message) override;
    void PostJob(std::unique_ptr<Message> message, const JobPost& post) override;
    void PostAbort(int32_t id) override;

    int32_t Id(int channel) const { return channel == 11 ? id_ + 1 : id_; }
    Mailbox& Pool() { return pool_; }
    // The mailbox of channel 10, 11 or 12 (the hand-over's for passive RFC 1006).
    Mailbox& ChannelMailbox(int channel);
    // Where channel 10 of a FETCH/WRITE kind waits for the answer to its
    // request: the frame receiver posts answers here, and every control
    // value for channel 10 arrives here too (PostControl).
    Mailbox& AnswerMailbox() { return answers_; }
    // A control value (MSG_ABORT, MSG_HALT) for channel 10, 11 or 12: into
    // its mailbox and, for channel 10 of a kind with answers, into the
    // answer mailbox as well, so it ends whichever wait channel 10 is in.
    void PostControl(int channel, int32_t value);
    // The back-off now being waited out (0: none), for the tests' ticks.
    int32_t BackOffMs() const { return backOffMs_.load(std::memory_order_acquire); }
    bool Linked() const;
    // The link now up, or null.
    std::shared_ptr<Link> CurrentLink() const;

protected:
    // The kind's work of channel 10 or 11 on an up link: returns a control
    // value below -999 or a socket error when its work period ends. This
    // skeleton's own body sends every job home unserved.
    virtual int32_t ServeChannel(int channel, Link& link);
    // Ends `link` (MSG_ABORT, a failed send): every wait on it wakes, and
    // channel 12 takes it down when it is still the current one.
    void AbortLink(Link& link);
    // A message to its home pool (dropped when it has none).
    static void SendHome(std::unique_ptr<Message> message);
    // Waits in `box` until `take` keeps a message (it returns true; it owns
    // what it is given and drops or forwards what it does not keep).
    // MSG_ABORT ends `link` (when given) and the wait goes on; another
    // control value below -999 but MSG_START ends the work period and is
    // returned; on a stop the message that came is sent home.
    template <class Take>
    int32_t WaitInMailbox(Mailbox& box, Link* link, Take&& take) {
        return WaitInMailboxUntil(box, link, std::chrono::steady_clock::time_point::max(), take);
    }
    // As WaitInMailbox; kWsaEtimedout once `deadline` has passed.
    template <class Take>
    int32_t WaitInMailboxUntil(Mailbox& box, Link* link, std::chrono::steady_clock::time_point deadline,
                               Take&& take) {
        for (;;) {
            MailItem item;
            int32_t waitMs = kInfinite;
            if (deadline != std::chrono::steady_clock::time_point::max()) {
                // Rounded up: a wait never ends before its deadline.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) return kWsaEtimedout;
                waitMs = static_cast<int32_t>(std::min<int64_t>(left, 1000000));
            }
            if (box.Receive(item, waitMs) == kMailTimeout) continue;
            if (Stopping()) {
                if (item.IsMessage()) SendHome(std::move(item.message));
                return kStopped;
            }
            if (item.IsMessage()) {
                if (take(std::move(item.message))) return 0;
                continue;
            }
            if (item.value == MSG_ABORT && link != nullptr) AbortLink(*link);
            if (item.value < -999 && item.value != MSG_START) return item.value;
        }
    }
    // The next job in `box`; other messages are dropped.
    int32_t NextJobFrom(Mailbox& box, Link* link, std::unique_ptr<JobMessage>& job);

    using Clock = std::chrono::steady_clock;
    // Channel 11: the partner's request now arriving (a frame, a PDU, a
    // message of DTs). A partner may stay silent between requests as long
    // as it likes; once the first bytes of one came, the rest must come
    // within partnerLimits.stalledFrame, or the link ends.
    void RequestBegun() {
        if (begunAt_ == Clock::time_point::max()) begunAt_ = Clock::now();
    }
    void RequestComplete() { begunAt_ = Clock::time_point::max(); }
    // When the request now arriving must be complete (max: none begun).
    Clock::time_point RequestDeadline() const {
        return begunAt_ == Clock::time_point::max() ? begunAt_ : begunAt_ + setup_.partnerLimits.stalledFrame;
    }
    // Posts `m` to channel 12 as a receive request back to channel 11 and
    // waits there until it comes back, by `deadline`: kWsaEtimedout after
    // it (the request stays channel 12's, which sends it home once the link
    // ends). `other` takes every other message.
    template <class Other>
    int32_t ReceiveThrough12(Link& link, std::unique_ptr<JobMessage>& m, Clock::time_point deadline, Other&& other) {
        JobMessage* mine = m.get();
        m->replyMailbox = &ChannelMailbox(11);
        ChannelMailbox(12).Send(std::move(m));
        return AwaitOwn(link, mine, m, deadline, std::forward<Other>(other));
    }
    // A partner that let a limit pass: logged once with its address ("<what>
    // from <address>: link ended") and the link ends. kWsaEtimedout.
    int32_t PartnerLate(Link& link, const std::string& what);
    // The same line from channel 12, which ends the link by returning.
    void LogLate(const Link& link, const std::string& what) const;
    // Channel 11's next message from the pool, for a frame coming in; a
    // control value for channel 11 (below -999, MSG_START aside) ends the
    // wait and is returned, MSG_ABORT ends `link` first.
    int32_t TakePoolMessage(Link& link, std::unique_ptr<JobMessage>& m);
    // Waits on channel 11's mailbox until `mine` comes back into `m`, by
    // `deadline` (kWsaEtimedout after it; max: no limit); `other` takes
    // every other message.
    template <class Other>
    int32_t AwaitOwn(Link& link, JobMessage* mine, std::unique_ptr<JobMessage>& m, Clock::time_point deadline,
                     Other&& other) {
        return WaitInMailboxUntil(ChannelMailbox(11), &link, deadline, [&](std::unique_ptr<Message> message) {
            if (message.get() == mine) {
                m.reset(static_cast<JobMessage*>(message.release()));
                return true;
            }
            other(std::move(message));
            return false;
        });
    }
    // The kind's part of Start before a thread exists (non-zero: returned,
    // nothing started), the pool's data bytes, the first step of a stop,
    // and what channel 12 does whenever it polls its mailbox.
    virtual int32_t BeforeThreads() { return 0; }
    virtual int32_t PoolData() const { return kind_.rfc ? kRfcPoolData : kSocketPoolData; }
    virtual void OnStopRequested() {}
    virtual void OnPoll12() {}
    // How long the rest of a TPDU may take once its first byte came, on
    // channel 12 of an RFC 1006 kind (0: no limit).
    std::chrono::milliseconds FrameLimit() const {
        return kind_.rfc ? setup_.partnerLimits.stalledFrame : std::chrono::milliseconds{0};
    }
    // Channel 11 reads the link's stream itself (an RFC 1006 S7 line):
    // channel 12 then only watches the link while it is up, and ends it on
    // the first abort (its HALT), control value or stop.
    virtual bool Channel11Reads() const { return false; }
    // Channel 12, before each attempt to set up a link.
    virtual void BeforeAttempt() {}
    // The role of the next attempts, for a kind whose record may change
    // between them: active towards `remoteAddress`, or passive for the
    // listener's hand-over from `handOverPeer` only (0: from nobody).
    // Channel 12 only, from BeforeAttempt.
    void SetRole(bool active, uint32_t remoteAddress, uint32_t handOverPeer);
    bool ActiveRole() const { return active_.load(std::memory_order_acquire); }
    // Wakes the PLC transfers waiting for a consistency event or the gate,
    // so that those of an aborted link or a stopping connection end.
    void WakeTransfers();
    ConnectionStateTable& States() { return *setup_.states; }
    const ConnectionSetup& Setup() const { return setup_; }
    const ConnectionKind& Kind() const { return kind_; }
    const ConnectionRecord& Record() const { return *record_; }
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
    void Log(const std::string& line) const;

private:
    class LinkIo;

    int32_t JobChannelMain(int channel);
    int32_t SocketChannelMain();
    int32_t OpenChannel12();
    int32_t StartChannel(int channel);
    int32_t StartChannel12();
    int32_t ConnectActive(int fd, uint32_t address, uint16_t port);
    int32_t Confirm(Link& link);
    int32_t WaitForHandOver(int& fd, uint8_t& code);
    int32_t ApplyOptions(int fd);
    void CloseChannel(int channel, Link* link);
    void CloseChannel12();
    void EndChannel(int channel);
    int32_t PollChannel(int channel);
    // A message that reached channel 10, 11 or 12 with no link to serve it
    // goes home; a job leaves its id showing the lost link.
    void DropJob(int channel, std::unique_ptr<Message> message);
    int32_t BackOff(int32_t ms);
    int32_t ReceiveLoop(Link& link);
    int32_t WatchLink(Link& link);
    Semaphore& StatusLock() const;
    uint32_t BindAddress(uint32_t remote) const;

    ConnectionSetup setup_;
    const ConnectionKind kind_;
    std::shared_ptr<ConnectionRecord> record_;
    std::shared_ptr<IsoPort> port_;
    Mailbox pool_;
    Mailbox channel10_;
    Mailbox channel11_;
    Mailbox channel12_;
    Mailbox answers_;
    int32_t id_ = 0;
    ConnectionStatus status_{-1};
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::mutex stopMutex_;
    bool stopped_ = false;  // guarded by stopMutex_
    std::atomic<int32_t> backOffMs_{0};
    // The record's A/P and partner address, or the role SetRole gave.
    std::atomic<bool> active_{false};
    std::atomic<uint32_t> remoteAddress_{0};
    int stopFd_ = -1;
    // Signalled by every post to channel 12's mailboxes (idleWatch kinds).
    int requestFd_ = -1;
    // Channel 11 only: when the request now arriving began (max: none).
    Clock::time_point begunAt_ = Clock::time_point::max();
    // Channel 12's sockets between set-ups.
    int listenFd_ = -1;
    int ownFd_ = -1;
    mutable std::mutex linkMutex_;
    std::shared_ptr<Link> link_;  // guarded by linkMutex_
    std::weak_ptr<Link> closing_;
    std::unique_ptr<BodyThread> thread10_;
    std::unique_ptr<BodyThread> thread11_;
    std::unique_ptr<BodyThread> thread12_;
};

// One factory per type code: 13 and 31, 14, 15, 16. Null for other codes.
std::shared_ptr<ConnectionTask> MakeConnection(int32_t code, const ConnectionSetup& setup);

}  // namespace vanrix
