#pragma once
// The S7 protocol handler of one connection. Its owner (a server session,
// later a configured S7 connection) hands it each S7 PDU that arrives; the
// engine checks the header, picks the service by message type and function
// code, lets the service build its answer in a PDU buffer, and queues the
// answer on the owner's send mailbox. PDUs of the engine's own (download
// jobs, cyclic pushes, the operating-state push) go to the same mailbox.
//
// Writing a service:
//   class MyService final : public S7ServiceHandler {
//       int Execute(S7ServerEngine& e) override {
//           const S7Request& rq = e.Request();         // bounded views
//           std::span<uint8_t> out = e.Answer();        // Capacity() bytes
//           size_t n = WriteAckDataHeader(out, rq.Reference(), 2, 0);
//           ...
//           e.SetAnswerLength(n);                       // 0: no answer
//           return 0;                                   // < 0: refused
//       }
//   };
// and add its row to ShippedS7Services (service_table.cpp). A PDU that must
// follow the answer (the download's 0x1B job) is built in FollowUp(); it
// leaves right behind the answer. Memory items run inside an
// S7MemoryAccess, which waits for the cycle gate and holds DataLock and the
// execution token.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/cpu/execution_token.h"
#include "runtime/image/diag_writer.h"
#include "runtime/image/image_holder.h"
#include "runtime/image/memory_image.h"
#include "runtime/s7server/engine/access_gate.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/s7server/engine/engine_state.h"
#include "runtime/s7server/engine/pdu_buffer.h"
#include "runtime/s7server/engine/s7_pdu.h"

namespace vanrix {

class BlockStore;
class TaskTable;
class S7ServerEngine;

// One service. Execute returns 0 when served (an answer may be set) and a
// negative value when the PDU is refused (no answer; -10 makes the owner
// close the connection).
class S7ServiceHandler {
public:
    virtual ~S7ServiceHandler() = default;
    virtual int Execute(S7ServerEngine& engine) = 0;
};

// The slot of every function without a service: no answer, the link stays.
class DefaultS7Service final : public S7ServiceHandler {
public:
    int Execute(S7ServerEngine& engine) override;
};
S7ServiceHandler& TheDefaultS7Service();

// The four service tables and their sizes.
enum class S7Table : uint8_t { kJob, kAckData, kUserData, kSzl };
inline constexpr size_t kJobTableSize = 256;
inline constexpr size_t kAckDataTableSize = 256;
inline constexpr size_t kUserDataTableSize = 2700;  // type-and-group x 20 + subfunction
inline constexpr size_t kSzlTableSize = 256;

// The user-data index of a type-and-group byte and subfunction; a
// subfunction of 20 or more has no slot (kUserDataTableSize).
constexpr size_t UserDataIndex(uint8_t typeAndGroup, uint8_t subfunction) {
    return subfunction >= 20 ? kUserDataTableSize : static_cast<size_t>(typeAndGroup) * 20 + subfunction;
}

struct S7ServiceRow {
    S7Table table;
    uint16_t index;  // function code, UserDataIndex(...) or SZL number
    S7ServiceHandler* handler;
};

// The services an engine is built with, and the job thread's tick.
struct S7ServiceSet {
    std::span<const S7ServiceRow> rows;
    // One pass of the job thread's 1 s clock over the cyclic reads. It may
    // look into the job mailbox (TryTakeJobMessage) and returns a control
    // value it took there (MSG_STOP, MSG_HALT) or 0. Null: nothing to tick.
    int32_t (*cyclicTick)(S7ServerEngine& engine) = nullptr;
};
// The shipped table (service_table.cpp): SetupCommunication and the
// services of the variable and block-transfer parts.
const S7ServiceSet& ShippedS7Services();

// Start flags.
inline constexpr uint32_t kWaitCycleGate = 0x10;       // memory access at OB1's control point
inline constexpr uint32_t kWaitHandlingBlock = 0x20;   // memory access at the handling block's pulse

// The sessions' engine parameters.
inline constexpr uint32_t kSessionMaxPdu = 480;
inline constexpr uint32_t kSessionHeaderReserve = 7;
inline constexpr int kPduBuffersPerEngine = 21;
// The negotiated size before the first setup, and its floor.
inline constexpr uint32_t kMinimumPdu = 240;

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
    PlcTimeSource* time = nullptr;            // time stamps of diagnostic entries
    std::filesystem::path dataDir;            // where "IMAGE@ST.S7D" is saved
    LogSink log;                              // empty: the process log
    const S7ServiceSet* services = nullptr;   // null: ShippedS7Services()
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
    void SetSendMailbox(Mailbox* send) { send_ = send; }

    // Serves one PDU: 0 served (an answer may have been queued), negative:
    // refused, the owner closes the connection. Receive thread only.
    int HandleRequest(std::span<const uint8_t> pdu);

    // Kernel side (OB1's thread): cycle jobs, state push, breakpoints.
    void CancelJobs(int kind, int number);
    void RunCycleJobs(int trigger);
    void NotifyStateChange(int32_t state);
    void NotifyBreakpoint(int entry);

    // --- What a service uses while it runs (the receive thread) --------------
    const S7Request& Request() const { return request_; }
    // The answer's bytes (the PDU buffer, Capacity() bytes) and its length.
    std::span<uint8_t> Answer();
    void SetAnswerLength(size_t length) { answerLength_ = length; }
    size_t AnswerLength() const { return answerLength_; }
    // A PDU of the engine's own that leaves right behind this request's
    // answer, in the order asked for (at most two per request). Waits for a
    // free buffer; null when the engine stops or two are taken. The service
    // sets its length; a length of 0 sends nothing.
    PduBuffer* FollowUp();
    // The low byte of the operating-state word when the request arrived.
    uint8_t StateAtRequest() const { return stateAtRequest_; }
    void SetResult(int32_t result) { result_ = result; }
    int32_t Result() const { return result_; }

    // --- Pushes (any thread) ---------------------------------------------------
    // A free buffer, waiting up to `timeoutMs`; null on time-out or stop.
    std::unique_ptr<PduBuffer> TakeBuffer(int32_t timeoutMs);
    // Queues a built buffer at the back of the send mailbox (no mailbox: it
    // returns home).
    void QueueBack(std::unique_ptr<PduBuffer> buffer);

    // --- The job thread ----------------------------------------------------------
    // Posts MSG_START (or MSG_HALT) to start or end the 1 s tick loop.
    void PostJob(int32_t control) { jobs_.Send(control); }
    // A control value waiting in the job mailbox, taken without waiting; 0
    // when none.
    int32_t TryTakeJobMessage();
    // Items not yet taken by the job thread.
    int32_t QueuedJobMessages() const { return jobs_.Count(); }

    // --- State the services keep -----------------------------------------------
    TransferRecord& Transfer() { return transfer_; }
    CyclicReads& Cyclic() { return cyclic_; }
    AnswerCounters& Counters() { return counters_; }
    // 1 while the peer has subscribed to operating-state changes.
    void SetMessageService(bool on) { messageService_.store(on ? 1 : 0, std::memory_order_release); }
    bool MessageService() const { return messageService_.load(std::memory_order_acquire) != 0; }

    // --- The runtime around it ---------------------------------------------------
    uint32_t MaxPdu() const { return maxPdu_; }
    uint32_t NegotiatedPdu() const { return negotiatedPdu_.load(std::memory_order_acquire); }
    void SetNegotiatedPdu(uint32_t size) { negotiatedPdu_.store(size, std::memory_order_release); }
    // Setup communication has completed on this connection (CancelJobs of
    // a connection's beginning and end clears it, and the size goes back to
    // 240).
    bool SetupDone() const { return setupDone_.load(std::memory_order_acquire); }
    void MarkSetupDone() { setupDone_.store(true, std::memory_order_release); }
    uint32_t Flags() const { return flags_; }
    MemoryImage Image() const { return holder_.Image(); }
    ImageHolder& Holder() { return holder_; }
    DiagWriter& Diagnostics() { return diag_; }
    BlockStore* Store() const { return setup_.store; }
    TaskTable* Tasks() const { return setup_.tasks; }
    const std::filesystem::path& DataDirectory() const { return setup_.dataDir; }
    void Log(const std::string& line) const;
    // True from Stop on: long waits end, services stop early.
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

private:
    friend class S7MemoryAccess;

    void FillTables(const S7ServiceSet& services);
    S7ServiceHandler& Dispatch(const S7PduHeader& header) const;
    void ReleaseFollowUps();
    void QueueAnswer(std::unique_ptr<PduBuffer> answer);
    int JobThread();
    bool TickLoop();

    S7EngineSetup setup_;
    const S7ServiceSet* services_;
    std::array<S7ServiceHandler*, kJobTableSize> jobTable_{};
    std::array<S7ServiceHandler*, kAckDataTableSize> ackDataTable_{};
    std::array<S7ServiceHandler*, kUserDataTableSize> userDataTable_{};
    std::array<S7ServiceHandler*, kSzlTableSize> szlTable_{};

    ImageHolder holder_;
    DiagWriter diag_;
    TickSource* ticks_;

    uint32_t maxPdu_ = kSessionMaxPdu;
    uint32_t headerReserve_ = kSessionHeaderReserve;
    std::atomic<uint32_t> negotiatedPdu_{kMinimumPdu};
    uint32_t flags_ = 0;
    uint32_t spare_ = 0;

    // The request being served (receive thread only).
    S7Request request_;
    std::unique_ptr<PduBuffer> answer_;
    size_t answerLength_ = 0;
    std::array<std::unique_ptr<PduBuffer>, 2> followUps_;
    uint8_t stateAtRequest_ = 0;
    int32_t result_ = 0;

    TransferRecord transfer_;
    CyclicReads cyclic_;
    AnswerCounters counters_;
    std::atomic<uint32_t> messageService_{0};
    std::atomic<bool> setupDone_{false};

    Mailbox jobs_;
    Mailbox freeBuffers_;
    Mailbox* send_ = nullptr;

    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::unique_ptr<BodyThread> jobThread_;
};

// One item list's access to PLC memory, consistent with the OB1 cycle: waits
// for the gate (start flag 0x10) or the handling block's pulse (0x20), then
// holds DataLock and the execution token until destroyed. When Granted() is
// false (the engine stops, the token is closed) no item may be touched.
class S7MemoryAccess {
public:
    explicit S7MemoryAccess(S7ServerEngine& engine);
    ~S7MemoryAccess();
    S7MemoryAccess(const S7MemoryAccess&) = delete;
    S7MemoryAccess& operator=(const S7MemoryAccess&) = delete;

    bool Granted() const { return granted_; }
    MemoryImage Image() const { return engine_.Image(); }

private:
    S7ServerEngine& engine_;
    bool inGate_ = false;
    bool dataLocked_ = false;
    bool tokenHeld_ = false;
    bool granted_ = false;
};

// Job 0xF0.
class SetupCommunication final : public S7ServiceHandler {
public:
    int Execute(S7ServerEngine& engine) override;
};

}  // namespace vanrix
