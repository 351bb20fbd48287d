#include "runtime/connections/s7_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/wsa_errors.h"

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

}  // namespace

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
    const int stall = static_cast<int>(Setup().s7Limits.stalledSend.count());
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
    JobMessage* mine = m.get();
    m->job.offset = offset;
    m->job.length = length;
    m->partialFlag = partial ? 1 : 0;
    m->skipToEnd = false;
    m->endFlag = 0;
    m->replyMailbox = &ChannelMailbox(11);
    ChannelMailbox(12).Send(std::move(m));
    const Clock::time_point deadline = Deadline();
    const int32_t r = WaitInMailboxUntil(ChannelMailbox(11), &link, deadline, [&](std::unique_ptr<Message> message) {
        if (message.get() == mine) {
            m.reset(static_cast<JobMessage*>(message.release()));
            return true;
        }
        SendHome(std::move(message));
        return false;
    });
    if (r == kWsaEtimedout) {
        // Channel 12 sends the request home when the abort wakes it.
        const bool setupDue = !engine_.SetupDone() && deadline == linkedAt_ + Setup().s7Limits.setup;
        Log(setupDue ? "no setup communication in time: link ended"
                     : "a PDU begun and not completed in time: link ended");
        AbortLink(link);
    }
    return r;
}

S7Connection::Clock::time_point S7Connection::Deadline() const {
    const SessionLimits& limits = Setup().s7Limits;
    Clock::time_point deadline = Clock::time_point::max();
    if (!engine_.SetupDone()) deadline = linkedAt_ + limits.setup;
    if (begunAt_ != Clock::time_point::max()) deadline = std::min(deadline, begunAt_ + limits.stalledFrame);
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
    begunAt_ = Clock::time_point::max();
    int32_t result = 0;
    int32_t have = 0;  // RFC 1006: the PDU's bytes so far
    while (result == 0) {
        if (!Kind().rfc) {
            // Whatever one receive call gives, joined by the headers.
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
                    begunAt_ = Clock::time_point::max();
                    result = Serve(link, framer_.Pdu());
                } else if (begunAt_ == Clock::time_point::max()) {
                    begunAt_ = Clock::now();
                }
            }
            continue;
        }
        // DTs up to the end bit; a PDU above 480 bytes ends the link.
        if ((result = Receive(link, m, have, m->Capacity() - have, false))) break;
        have += m->job.length;
        if (have > static_cast<int32_t>(kMaxPdu)) {
            Log("PDU of more than 480 bytes: link ended");
            result = kWsaEinval;
            break;
        }
        if (m->endFlag == 0) {
            if (begunAt_ == Clock::time_point::max()) begunAt_ = Clock::now();
            continue;
        }
        begunAt_ = Clock::time_point::max();
        if (have > 0) result = Serve(link, m->Data().first(static_cast<size_t>(have)));
        have = 0;
    }
    SendHome(std::move(m));
    return result;
}

}  // namespace vanrix
