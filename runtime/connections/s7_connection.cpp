#include "runtime/connections/s7_connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/wsa_errors.h"
#include "runtime/connections/receive_loops.h"

namespace vanrix {
namespace {

constexpr uint8_t kStateServing = 234;
constexpr uint32_t kSpare = 1;

S7EngineSetup EngineSetupOf(const ConnectionSetup& setup) {
    S7EngineSetup s = setup.s7Engine ? setup.s7Engine() : S7EngineSetup{};
    // A configured connection's engine runs no cycle jobs.
    s.takesCycleJobs = false;
    return s;
}

// How long channel 11 of an RFC 1006 line waits on the socket before it
// looks into its mailbox (an abort job); the link's end and a stop wake it
// at once.
constexpr int kMailboxSliceMs = 100;

}  // namespace

// Channel 11's reads of an RFC 1006 line: the receive loop's DT header and
// payload reads straight from the socket, within the frame limit (a header
// begun is finished in time, and so is a payload) and the connection's own
// deadlines (setup, a PDU begun), as channel 12 and channel 11's wait for
// it bounded them. Each completed DT goes to TakeDt at once.
class S7Connection::DtReader final : public ReceiveIo {
public:
    DtReader(S7Connection& c, Link& link, std::unique_ptr<JobMessage>& m)
        : c_(c), link_(link), m_(m), limit_(c.Setup().partnerLimits.stalledFrame) {}

    // What ended the loop from within TakeDt (0: nothing).
    int32_t Result() const { return result_; }

    int32_t ReadExact(std::span<uint8_t> out) override {
        if (result_ != 0) return result_;
        // A partner may stay silent between DTs (within the connection's
        // deadlines); one that begins a header finishes it within the limit.
        rest_.reset();
        size_t got = 0;
        if (int32_t r = Read(out, got, Clock::time_point::max())) return r;
        return ReadWithin(out.subspan(got), Clock::now() + limit_);
    }
    int32_t ReadRest(std::span<uint8_t> out) override {
        if (!rest_) rest_ = Clock::now() + limit_;
        return ReadWithin(out, *rest_);
    }
    int32_t ReadSome(std::span<uint8_t> out, size_t& got) override { return Read(out, got, Clock::time_point::max()); }
    int32_t ReadDatagram(std::span<uint8_t>, size_t& got) override {
        got = 0;
        return kWsaEinval;
    }
    // The one message channel 11 holds, for the next DT's payload behind
    // what the PDU has so far.
    int32_t NextRequest(std::unique_ptr<JobMessage>& out, size_t) override {
        out = std::move(m_);
        out->job.offset = have_;
        out->job.length = out->Capacity() - have_;
        out->partialFlag = 0;
        out->skipToEnd = false;
        out->endFlag = 0;
        return 0;
    }
    void Deliver(std::unique_ptr<JobMessage> request) override {
        m_ = std::move(request);
        result_ = c_.TakeDt(link_, *m_, have_);
    }
    void SendHome(std::unique_ptr<JobMessage> request) override { m_ = std::move(request); }

private:
    // Bytes into `out`: from what the last receive took beyond its DT, else
    // one receive by `limit` and by the connection's deadline, looking into
    // channel 11's mailbox between slices.
    int32_t Read(std::span<uint8_t> out, size_t& got, Clock::time_point limit) {
        got = 0;
        if (at_ == end_) {
            if (int32_t r = Receive(limit)) return r;
        }
        got = std::min(out.size(), end_ - at_);
        std::copy_n(in_.begin() + static_cast<ptrdiff_t>(at_), got, out.begin());
        at_ += got;
        return 0;
    }
    // One receive of whatever the partner sent, up to the buffer's size: a
    // pipelining partner's DTs take one wake-up and one receive together.
    int32_t Receive(Clock::time_point limit) {
        at_ = 0;
        end_ = 0;
        for (;;) {
            if (int32_t r = LookIntoMailbox()) return r;
            const Clock::time_point own = c_.Deadline();
            const Clock::time_point deadline = std::min(own, limit);
            int waitMs = kMailboxSliceMs;
            if (deadline != Clock::time_point::max()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) return own <= limit ? c_.DeadlinePassed(link_, own) : kWsaEtimedout;
                waitMs = static_cast<int>(std::min<int64_t>(left, kMailboxSliceMs));
            }
            const int32_t r = link_.ReadSome(in_, end_, waitMs);
            // A stop wakes the read as it wakes a mailbox wait.
            if (r == kLinkWoken && c_.Stopping()) return kStopped;
            if (r != kWsaEtimedout) return r;
        }
    }
    int32_t ReadWithin(std::span<uint8_t> out, Clock::time_point limit) {
        while (!out.empty()) {
            size_t got = 0;
            if (int32_t r = Read(out, got, limit)) return r;
            out = out.subspan(got);
        }
        return 0;
    }
    // What channel 11's mailbox holds: jobs go home unserved, MSG_ABORT
    // ends the link, another control value (MSG_START aside) ends the work.
    int32_t LookIntoMailbox() {
        MailItem item;
        while (c_.ChannelMailbox(11).Receive(item, 0) == kMailOk) {
            if (c_.Stopping()) {
                if (item.IsMessage()) ConnectionTask::SendHome(std::move(item.message));
                return kStopped;
            }
            if (item.IsMessage()) {
                ConnectionTask::SendHome(std::move(item.message));
                continue;
            }
            if (item.value == MSG_ABORT) c_.AbortLink(link_);
            if (item.value < -999 && item.value != MSG_START) return item.value;
        }
        return 0;
    }

    S7Connection& c_;
    Link& link_;
    std::unique_ptr<JobMessage>& m_;
    const std::chrono::milliseconds limit_;
    std::optional<Clock::time_point> rest_;
    // What the last receive took and the part of it not yet read.
    std::array<uint8_t, 4096> in_;
    size_t at_ = 0;
    size_t end_ = 0;
    int32_t have_ = 0;  // the PDU's bytes so far
    int32_t result_ = 0;
};

S7Connection::S7Connection(ConnectionSetup setup, ConnectionKind kind)
    : ConnectionTask(setup, kind), engine_(EngineSetupOf(setup)) {}

S7Connection::~S7Connection() { Stop(); }

int32_t S7Connection::BeforeThreads() {
    if (const int r = engine_.Start(kMaxPdu, Kind().rfc ? 7 : 0, Record().flags, kSpare); r != 0) {
        Log("the S7 engine did not start (" + std::to_string(r) + ")");
        return r;
    }
    engine_.SetSendMailbox(&ChannelMailbox(10));
    // The answers leave from channel 11, which served their request, as a
    // session's answers leave from its receive thread: no hand-over to
    // channel 10 and no wake-up of it per answer.
    engine_.SetAnswerSink([this](std::unique_ptr<PduBuffer> answer) { SendAnswer(std::move(answer)); });
    return 0;
}

int32_t S7Connection::SendPdu(Link& link, std::span<const uint8_t> pdu) {
    const int stall = static_cast<int>(Setup().partnerLimits.stalledSend.count());
    const int32_t sent = Kind().rfc ? link.SendDtMessage(pdu, stall) : link.SendMessage(pdu, stall);
    if (sent != 0) {
        // The link ends with the send: a partner that stopped reading
        // would otherwise keep the line while nothing can reach it.
        if (sent == kWsaEtimedout) Log("no send progress: link ended");
        AbortLink(link);
        return sent;
    }
    Status().Add(1);
    return 0;
}

void S7Connection::SendAnswer(std::unique_ptr<PduBuffer> answer) {
    // Nothing leaves once the stop began, nor behind an answer that failed.
    if (answerLink_ != nullptr && answerResult_ == 0 && !Stopping()) {
        answerResult_ = SendPdu(*answerLink_, answer->Filled());
    }
    PduBuffer::ReturnHome(std::move(answer));
}

int32_t S7Connection::ServeChannel(int channel, Link& link) {
    States().SetState(Id(11), kStateServing);
    return channel == 11 ? ServeRequests(link) : ServeAnswers(link);
}

// --- Channel 10: what the engine queues ------------------------------------------------

int32_t S7Connection::ServeAnswers(Link& link) {
    answering_.store(&link, std::memory_order_release);
    const int32_t r = SendAnswers(link);
    answering_.store(nullptr, std::memory_order_release);
    return r;
}

int32_t S7Connection::SendAnswers(Link& link) {
    for (;;) {
        std::unique_ptr<PduBuffer> pdu;
        const int32_t r = WaitInMailbox(ChannelMailbox(10), &link, [&pdu](std::unique_ptr<Message> message) {
            if (auto* p = dynamic_cast<PduBuffer*>(message.get())) {
                message.release();
                pdu.reset(p);
                return true;
            }
            SendHome(std::move(message));
            return false;
        });
        if (r != 0) return r;
        // Nothing leaves once the stop began.
        if (Stopping()) {
            PduBuffer::ReturnHome(std::move(pdu));
            return kStopped;
        }
        const int32_t sent = SendPdu(link, pdu->Filled());
        PduBuffer::ReturnHome(std::move(pdu));
        if (sent != 0) return sent;
    }
}

// --- Channel 11: the partner's PDUs -----------------------------------------------------

int32_t S7Connection::Receive(Link& link, std::unique_ptr<JobMessage>& m, int32_t offset, int32_t length,
                              bool partial) {
    m->job.offset = offset;
    m->job.length = length;
    m->partialFlag = partial ? 1 : 0;
    m->skipToEnd = false;
    m->endFlag = 0;
    const Clock::time_point deadline = Deadline();
    const int32_t r = ReceiveThrough12(link, m, deadline, [](std::unique_ptr<Message> other) { SendHome(std::move(other)); });
    if (r == kWsaEtimedout) return DeadlinePassed(link, deadline);
    return r;
}

int32_t S7Connection::DeadlinePassed(Link& link, Clock::time_point deadline) {
    const bool setupDue = !engine_.SetupDone() && deadline == linkedAt_ + Setup().partnerLimits.setup;
    return PartnerLate(link, setupDue ? "no setup communication in time" : "a PDU begun and not completed in time");
}

S7Connection::Clock::time_point S7Connection::Deadline() const {
    Clock::time_point deadline = RequestDeadline();
    if (!engine_.SetupDone()) deadline = std::min(deadline, linkedAt_ + Setup().partnerLimits.setup);
    return deadline;
}

int32_t S7Connection::Serve(Link& link, std::span<const uint8_t> pdu) {
    while (answering_.load(std::memory_order_acquire) != &link) {
        if (link.Aborted()) return kLinkWoken;
        if (Stopping()) return kStopped;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    answerLink_ = &link;
    answerResult_ = 0;
    const int r = engine_.HandleRequest(pdu);
    answerLink_ = nullptr;
    if (answerResult_ != 0) return answerResult_;
    if (r != 0) {
        Log("PDU refused (" + std::to_string(r) + "): link ended");
        return r;
    }
    Status().Add(1);
    return 0;
}

int32_t S7Connection::ServeRequests(Link& link) {
    std::unique_ptr<JobMessage> m;
    if (int32_t r = TakePoolMessage(link, m)) return r;
    framer_.Reset();
    linkedAt_ = Clock::now();
    RequestComplete();
    // RFC 1006: the loop ends only with the link or the work.
    int32_t result = Kind().rfc ? ServeDts(link, m) : 0;
    while (result == 0) {
        // TCP: whatever one receive call gives, joined by the headers.
        if ((result = Receive(link, m, 0, m->Capacity(), true))) break;
        std::span<const uint8_t> in = m->Data().first(static_cast<size_t>(m->job.length));
        while (!in.empty() && result == 0) {
            size_t used = 0;
            const S7PduFramer::Step step = framer_.Feed(in, used);
            in = in.subspan(used);
            if (step == S7PduFramer::Step::kClose) {
                Log("stream without an S7 header: link ended");
                result = kWsaEinval;
            } else if (step == S7PduFramer::Step::kPdu) {
                RequestComplete();
                result = Serve(link, framer_.Pdu());
            } else {
                RequestBegun();
            }
        }
    }
    if (m) SendHome(std::move(m));
    return result;
}

int32_t S7Connection::ServeDts(Link& link, std::unique_ptr<JobMessage>& m) {
    DtReader reader(*this, link, m);
    const int32_t r = RfcReceiveLoop(reader, link.SizeCode());
    return reader.Result() != 0 ? reader.Result() : r;
}

int32_t S7Connection::TakeDt(Link& link, JobMessage& m, int32_t& have) {
    // DTs up to the end bit; a PDU above 480 bytes ends the link.
    have += m.job.length;
    if (have > static_cast<int32_t>(kMaxPdu)) {
        Log("PDU of more than 480 bytes: link ended");
        return kWsaEinval;
    }
    if (m.endFlag == 0) {
        RequestBegun();
        return 0;
    }
    RequestComplete();
    const int32_t pdu = have;
    have = 0;
    return pdu > 0 ? Serve(link, m.Data().first(static_cast<size_t>(pdu))) : 0;
}

}  // namespace vanrix
