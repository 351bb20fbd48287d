#pragma once
// S7 connections over TCP (19) and RFC 1006 (20): the partner speaks S7 to
// an engine of this connection's own, as to a server session, through the
// line's port or TSAPs. Channel 11 joins the PDUs that arrive (by their
// header lengths over TCP, DTs up to the end bit over RFC 1006), hands
// each to the engine and sends its answers, in order, as a session's
// receive thread does; channel 10 sends whatever else the engine queues.
// The engine gets no cycle jobs or pushes. Over RFC 1006 channel 11 reads
// the DTs from the socket itself, so a request wakes one thread, as in a
// session, and channel 12 only watches the link; over TCP channel 12
// receives for channel 11.
//
// The line serves one partner at a time and never evicts it, so a partner
// that holds it without doing its part loses the link as a server session
// does: no setup communication within 5 s of the link, a PDU or TPDU begun
// and not completed within 5 s, a send without progress for 10 s
// (ConnectionSetup::partnerLimits).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/connections/connection_task.h"
#include "runtime/connections/s7_framer.h"

namespace vanrix {

class S7Connection final : public ConnectionTask {
public:
    static constexpr uint32_t kMaxPdu = 480;

    S7Connection(ConnectionSetup setup, ConnectionKind kind);
    // Stops first: the threads use the engine, which goes before the skeleton.
    ~S7Connection() override;

    S7ServerEngine& Engine() { return engine_; }

protected:
    int32_t ServeChannel(int channel, Link& link) override;
    // The engine starts with Start (480, header reserve 0 or 7, the flags word, 1).
    int32_t BeforeThreads() override;
    int32_t PoolData() const override { return kRfcPoolData; }
    // Releases the engine's waits (buffer, gate, handling-block event), so
    // a stop mid-request does not wait for them.
    void OnStopRequested() override { engine_.Stop(); }
    // Every link that begins or ends takes the engine's jobs with it.
    void OnPoll12() override { engine_.CancelJobs(255, 0); }
    bool Channel11Reads() const override { return Kind().rfc; }

private:
    class DtReader;

    // When channel 11's wait for the partner's bytes must end: the setup's
    // deadline until it is done, a begun PDU's while one is.
    Clock::time_point Deadline() const;
    int32_t ServeRequests(Link& link);
    // RFC 1006: the DTs straight from the socket, joined up to the end bit.
    int32_t ServeDts(Link& link, std::unique_ptr<JobMessage>& m);
    // One DT's payload, now in `m` at `have`: a PDU once the end bit came.
    int32_t TakeDt(Link& link, JobMessage& m, int32_t& have);
    // A deadline of Deadline() passed: logged, and the link ends.
    int32_t DeadlinePassed(Link& link, Clock::time_point deadline);
    int32_t ServeAnswers(Link& link);
    int32_t SendAnswers(Link& link);
    // A receive request through channel 12 into `m` at `offset`, and the wait for it.
    // kWsaEtimedout when a deadline passed: the link is aborted.
    int32_t Receive(Link& link, std::unique_ptr<JobMessage>& m, int32_t offset, int32_t length, bool partial);
    // One PDU to the engine; non-zero ends the link.
    int32_t Serve(Link& link, std::span<const uint8_t> pdu);
    // One PDU out (with the stall limit); a failed send aborts the link.
    int32_t SendPdu(Link& link, std::span<const uint8_t> pdu);
    // The engine's answer sink: channel 11, inside HandleRequest.
    void SendAnswer(std::unique_ptr<PduBuffer> answer);

    S7ServerEngine engine_;
    S7PduFramer framer_;  // channel 11 only
    // Channel 11 only: when the link came up.
    Clock::time_point linkedAt_{};
    // The link channel 10 sends on: channel 11 hands no PDU to the engine
    // before, since channel 10's start drops what its mailbox holds.
    std::atomic<const Link*> answering_{nullptr};
    // Channel 11 only: the link the answers of the request in hand go to,
    // and the first failed send among them.
    Link* answerLink_ = nullptr;
    int32_t answerResult_ = 0;
};

}  // namespace vanrix
