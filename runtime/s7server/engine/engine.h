#pragma once
// The S7 protocol handler of one connection. Its owner (a server session,
// later a configured S7 connection) hands it each S7 PDU that arrives; the
// engine checks the header, picks the service by message type and function
// code, calls it with an S7ServiceCall whose answer is a PDU buffer, and
// queues the answer on the owner's send mailbox. PDUs of the engine's own
// (download jobs, cyclic pushes, the operating-state push) go to the same
// mailbox. How a service is written: service_call.h.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/image/diag_writer.h"
#include "runtime/image/image_holder.h"
#include "runtime/s7server/engine/access_gate.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/s7server/engine/debug_jobs.h"
#include "runtime/s7server/engine/engine_state.h"
#include "runtime/s7server/engine/memory_access.h"
#include "runtime/s7server/engine/pdu_buffer.h"
#include "runtime/s7server/engine/s7_pdu.h"
#include "runtime/s7server/engine/service_call.h"

namespace vanrix {

class BlockStore;
class TaskTable;

// The sessions' engine parameters.
inline constexpr uint32_t kSessionMaxPdu = 480;
inline constexpr uint32_t kSessionHeaderReserve = 7;
inline constexpr int kPduBuffersPerEngine = 21;

// Everything an engine reaches outside itself. Null members are a runtime
// without them.
struct S7EngineSetup {
    uint8_t* base = nullptr;                  // the working area; null: the process's
    BlockStore* store = nullptr;              // block functions, download, compression
    TaskTable* tasks = nullptr;               // SetOperatingState
    ExecutionToken* token = nullptr;          // held while items run; null: none
    Semaphore* dataLock = nullptr;            // null: the process's DataLock
    AccessGate* gate = nullptr;               // start flag 0x10 waits here; null: no wait
    Event* handlingBlockEvent = nullptr;      // start flag 0x20 waits for its pulse
    TickSource* ticks = nullptr;              // the job thread's clock; null: real
    PlcTimeSource* time = nullptr;            // the PLC clock: time stamps, the clock services
    S7SetClock setClock;                      // sets the PLC clock; empty: sets are refused
    std::array<uint8_t, 6> mac{};             // the host adapter's, for the serial number
    std::filesystem::path dataDir;            // where "IMAGE@ST.S7D" is saved
    LogSink log;                              // empty: the process log
    const S7ServiceSet* services = nullptr;   // null: ShippedS7Services()
    // The owner runs cycle jobs (the five server sessions); without it,
    // waiting and mode-2 jobs, block status and breakpoints are refused.
    bool takesCycleJobs = false;
    std::atomic<uint32_t>* debugActivity = nullptr;  // the runtime's; null: none
};

class S7ServerEngine {
public:
    explicit S7ServerEngine(S7EngineSetup setup);
    ~S7ServerEngine();
    S7ServerEngine(const S7ServerEngine&) = delete;
    S7ServerEngine& operator=(const S7ServerEngine&) = delete;

    // Allocates the 21 PDU buffers and resumes the job thread. 0; -10 without
    // a working area; -50 when a buffer cannot be allocated.
    int Start(uint32_t maxPdu, uint32_t headerReserve, uint32_t flags, uint32_t spare);
    // Releases every wait of the engine (buffers, gate, job mailbox), ends
    // and joins the job thread and frees the buffers. Idempotent.
    void Stop();

    // The owner's send queue (set after Start, before the first request).
    void SetSendMailbox(Mailbox* send) { buffers_.SetSendMailbox(send); }
    // The owner sends the answers of HandleRequest itself, in the order
    // they come (answer, then follow-ups); pushes still go to the send
    // mailbox. Set before the first request.
    void SetAnswerSink(PduPool::AnswerSink sink) { buffers_.SetAnswerSink(std::move(sink)); }

    // Serves one PDU: 0 served (an answer may have been queued), negative:
    // refused, the owner closes the connection. Receive thread only.
    int HandleRequest(std::span<const uint8_t> pdu);
    // The last request's result: 0, or -1 when it was refused or served
    // without an answer.
    int32_t Result() const { return result_; }

    // Kernel side (OB1's thread): cycle jobs, state push, breakpoints.
    void CancelJobs(int kind, int number);
    void RunCycleJobs(int trigger);
    void NotifyStateChange(int32_t state);
    void NotifyBreakpoint(int entry);

    // The program-status jobs and breakpoints the kernel fills.
    DebugRecords& Debug() { return debug_->kernel; }
    DebugJobs& Jobs() { return *debug_; }

    // A free buffer, waiting up to `timeoutMs`; null on time-out or stop.
    std::unique_ptr<PduBuffer> TakeBuffer(int32_t timeoutMs) { return buffers_.Take(timeoutMs); }

    // --- The job thread ----------------------------------------------------------
    // Posts MSG_START (or MSG_HALT) to start or end the 1 s tick loop.
    void PostJob(int32_t control) { jobs_.Send(control); }
    // Items not yet taken by the job thread.
    int32_t QueuedJobMessages() const { return jobs_.Count(); }
    // The job thread's exit code: 1 once its body has returned,
    // Thread::kStillActive while it runs (and before Start).
    uint32_t JobThreadExitCode() const { return jobThread_ ? jobThread_->ExitCode() : Thread::kStillActive; }
    // One pass of the services' tick on the calling thread, as the job
    // thread makes it once per second of its clock: a control value the
    // pass took from the job mailbox (MSG_STOP, MSG_HALT), or 0.
    int32_t Tick();

    // --- The connection's records --------------------------------------------------
    TransferRecord& Transfer() { return state_.transfer; }
    CyclicReads& Cyclic() { return state_.cyclic; }
    AnswerCounters& Counters() { return state_.counters; }
    // True while the peer has subscribed to operating-state changes.
    void SetMessageService(bool on) { state_.messageService.store(on, std::memory_order_release); }
    bool MessageService() const { return state_.messageService.load(std::memory_order_acquire); }
    uint32_t NegotiatedPdu() const { return state_.pdu.Negotiated(); }
    // The jobs the peer asked to have in flight at its setup; 0 before it.
    uint32_t PeerJobs() const { return state_.pdu.PeerJobs(); }
    // Setup communication has completed on this connection (CancelJobs of
    // a connection's beginning and end clears it, and the size goes back to
    // 240).
    bool SetupDone() const { return state_.pdu.SetupDone(); }
    // The peer of the connection being served ("address:port"), named in
    // the log lines of the changes it makes. Receive thread, before the
    // connection's first request.
    void SetPeer(std::string peer) { state_.peer = std::move(peer); }

    // The way the services' item lists reach PLC memory.
    const S7MemoryRoute& Memory() const { return memory_; }
    // True from Stop on: long waits end, services stop early.
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

private:
    void FillTables(const S7ServiceSet& services);
    S7ServiceFn Dispatch(const S7Request& request) const;
    std::span<uint8_t> UsableAnswer(PduBuffer& answer) const;
    void Log(const std::string& line) const;
    int JobThread();
    bool TickLoop();

    S7EngineSetup setup_;
    const S7ServiceSet* services_;
    // A null job or user-data slot answers "function not offered"; an ack
    // data without a service gets no answer. The link stays.
    std::array<S7ServiceFn, kJobTableSize> jobTable_{};
    std::array<S7ServiceFn, kAckDataTableSize> ackDataTable_{};
    std::array<S7ServiceFn, kUserDataTableSize> userDataTable_{};
    S7SzlTable szlTable_{};

    ImageHolder holder_;
    DiagWriter diag_;
    TickSource* ticks_;
    uint32_t spare_ = 0;
    int32_t result_ = 0;

    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    S7ConnectionState state_;
    std::unique_ptr<DebugJobs> debug_;
    Mailbox jobs_;
    PduPool buffers_{stopping_};
    S7MemoryRoute memory_;
    const S7ServiceScope scope_;
    std::unique_ptr<BodyThread> jobThread_;
};

}  // namespace vanrix
