#pragma once
// The shape of an S7 service: a plain function in a row of its table,
// called with the request and what it may touch, never with the engine.
//
//   int MyService(S7ServiceCall& call) {
//       const S7Request& rq = call.Request();        // bounded views
//       std::span<uint8_t> out = call.Answer();     // up to the negotiated size
//       size_t n = WriteAckDataHeader(out, rq.Reference(), 2, 0);
//       ...
//       call.SetAnswerLength(n);                    // 0: no answer
//       return 0;                                   // < 0: refused
//   }
//
// and its row {S7Table::kJob, function code, &MyService} in
// ShippedS7Services (runtime/s7server/services/service_table.cpp). A PDU
// that must follow the answer (the download's 0x1B job) is built in
// FollowUp(); it leaves right behind the answer. Memory items run inside an
// S7MemoryAccess on Memory(), which waits for the cycle gate and holds
// DataLock and the execution token.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"
#include "runtime/image/diag_writer.h"
#include "runtime/image/image_holder.h"
#include "runtime/s7server/engine/debug_jobs.h"
#include "runtime/s7server/engine/engine_state.h"
#include "runtime/s7server/engine/memory_access.h"
#include "runtime/s7server/engine/pdu_buffer.h"
#include "runtime/s7server/engine/s7_pdu.h"

namespace vanrix {

class BlockStore;
class TaskTable;
class S7ServiceCall;

// A service: 0 when served (an answer may be set), a negative value when the
// PDU is refused (no answer; -10 makes the owner close the connection).
using S7ServiceFn = int (*)(S7ServiceCall& call);
inline constexpr size_t kSzlTableSize = 256;
using S7SzlTable = std::array<S7ServiceFn, kSzlTableSize>;
// Clock::SetTime of the runtime's PLC clock: 0 or its refusal (kClockBad...).
using S7SetClock = std::function<int(std::span<const uint8_t, 8>)>;

// What an engine lends its services. The engine builds it once and owns
// everything it names; a service sees only the part its call shows, and
// the cyclic reads' pass only the part of the tick.
struct S7ServiceScope {
    S7ConnectionState& connection;
    PduPool& buffers;            // follow-ups and pushes
    Mailbox& jobs;               // the job thread's control values
    const S7MemoryRoute& memory;
    BlockStore* store;           // null: a runtime without blocks
    TaskTable* tasks;            // the operating-state requests
    ImageHolder& holder;
    DiagWriter& diagnostics;     // time-stamped by the engine's time source
    const LogSink& log;          // empty: the process log
    const S7SzlTable& szlTable;  // the SZL lists' builders by SZL number
    PlcTimeSource& time;         // the PLC clock
    const S7SetClock& setClock;  // empty: the clock cannot be set
    const std::array<uint8_t, 6>& mac;  // the host adapter's, zeros without one
    DebugJobs& debug;            // monitor, modify and debug jobs
};

// One request on the receive thread, as its service sees it.
class S7ServiceCall {
public:
    // `answer`: the answer buffer's usable bytes.
    S7ServiceCall(const S7ServiceScope& scope, const S7Request& request, std::span<uint8_t> answer,
                  uint8_t stateAtRequest)
        : scope_(scope), request_(request), answer_(answer), stateAtRequest_(stateAtRequest) {}
    // Follow-ups the engine did not queue go home.
    ~S7ServiceCall() { ReturnFollowUps(); }
    S7ServiceCall(const S7ServiceCall&) = delete;
    S7ServiceCall& operator=(const S7ServiceCall&) = delete;

    // --- The request and its answer ------------------------------------------------
    const S7Request& Request() const { return request_; }
    // The answer's bytes: the PDU buffer up to the negotiated size (at
    // least 240).
    std::span<uint8_t> Answer() const { return answer_; }
    // 0, the default, sends no answer.
    void SetAnswerLength(size_t length) { answerLength_ = length; }
    size_t AnswerLength() const { return answerLength_; }
    // A PDU of the engine's own that leaves right behind this request's
    // answer, in the order asked for (at most two per request). Waits for a
    // free buffer; null when the engine stops or two are taken. The service
    // sets its length; a length of 0 sends nothing.
    PduBuffer* FollowUp();
    // -1: served without an answer (the engine's Result()).
    void SetResult(int32_t result) { result_ = result; }
    int32_t Result() const { return result_; }
    // The low byte of the operating-state word when the request arrived.
    uint8_t StateAtRequest() const { return stateAtRequest_; }

    // --- The connection's own records ----------------------------------------------
    S7PduSize& Pdu() const { return scope_.connection.pdu; }
    uint32_t NegotiatedPdu() const { return Pdu().Negotiated(); }
    TransferRecord& Transfer() const { return scope_.connection.transfer; }
    CyclicReads& Cyclic() const { return scope_.connection.cyclic; }
    AnswerCounters& Counters() const { return scope_.connection.counters; }
    void SetMessageService(bool on) const { scope_.connection.messageService.store(on, std::memory_order_release); }
    // The SZL list being read, and the builder of SZL number `number`
    // (null: none).
    SzlContinuation& Szl() const { return scope_.connection.szl; }
    S7ServiceFn SzlBuilder(uint8_t number) const { return scope_.szlTable[number]; }
    // The cyclic reads' 1 s clock runs from the first entry taken to the
    // last one freed.
    void StartCyclicClock() const { scope_.jobs.Send(MSG_START); }
    void HaltCyclicClock() const { scope_.jobs.Send(MSG_HALT); }

    // --- The runtime around it -----------------------------------------------------
    // Item lists take an S7MemoryAccess on it.
    const S7MemoryRoute& Memory() const { return scope_.memory; }
    BlockStore* Store() const { return scope_.store; }
    // A STOP or restart asked for by the peer (ImageHolder::SetOperatingState).
    bool SetOperatingState(int32_t state) const { return scope_.holder.SetOperatingState(state, scope_.tasks); }
    DiagWriter& Diagnostics() const { return scope_.diagnostics; }
    MemoryImage Image() const { return scope_.holder.Image(); }
    // Compare-and-set of the state word (ReplaceOperatingState).
    bool ReplaceOperatingState(int32_t expected, int32_t state) const {
        return vanrix::ReplaceOperatingState(scope_.holder.Image(), expected, state);
    }
    TaskTable* Tasks() const { return scope_.tasks; }
    // Held while an OB's own records are read; null: none.
    ExecutionToken* Token() const { return scope_.memory.token; }
    PlcTimeSource& Time() const { return scope_.time; }
    // Clock::SetTime; -1 when the runtime has no clock to set.
    int SetClock(std::span<const uint8_t, 8> dateAndTime) const {
        return scope_.setClock ? scope_.setClock(dateAndTime) : -1;
    }
    const std::array<uint8_t, 6>& Mac() const { return scope_.mac; }
    // The monitor, modify and debug jobs; change them holding Records().
    DebugJobs& Debug() const { return scope_.debug; }
    ImageHolder& Holder() const { return scope_.holder; }
    // The engine stops: long waits end.
    const std::atomic<bool>* Stopping() const { return scope_.memory.stopping; }
    // The PLC clock's time stamp now.
    PlcTimeStamp Now() const { return scope_.time.ReadTime(); }
    // One console line for a change the peer made, in the form
    // "S7 server: <what> from <peer>: <outcome>".
    void LogChange(const std::string& what, const std::string& outcome) const;

private:
    friend class S7ServerEngine;

    // The engine, once the service has served: the built follow-ups to the
    // back of the send queue, in order; the others home.
    void QueueFollowUps();
    void ReturnFollowUps();

    const S7ServiceScope& scope_;
    const S7Request& request_;
    std::span<uint8_t> answer_;
    size_t answerLength_ = 0;
    int32_t result_ = 0;
    uint8_t stateAtRequest_;
    std::array<std::unique_ptr<PduBuffer>, 2> followUps_;
};

// One pass of the job thread's 1 s clock over the cyclic reads, as the pass
// sees it.
class S7TickCall {
public:
    explicit S7TickCall(const S7ServiceScope& scope) : scope_(scope) {}

    CyclicReads& Cyclic() const { return scope_.connection.cyclic; }
    // A control value waiting for the job thread (MSG_STOP, MSG_HALT), taken
    // without waiting; 0 when none. The pass ends at once with it.
    int32_t TakeControl() const;
    // A buffer for a push, waiting up to `timeoutMs`; null on time-out or
    // stop.
    std::unique_ptr<PduBuffer> TakeBuffer(int32_t timeoutMs) const { return scope_.buffers.Take(timeoutMs); }
    // Queues a built push behind whatever is queued already.
    void Push(std::unique_ptr<PduBuffer> buffer) const { scope_.buffers.QueueBack(std::move(buffer)); }
    const S7MemoryRoute& Memory() const { return scope_.memory; }

private:
    const S7ServiceScope& scope_;
};

// The kernel's calls on OB1's thread (cycle jobs, the breakpoint push), as
// they see the engine.
class S7CycleCall {
public:
    explicit S7CycleCall(const S7ServiceScope& scope) : scope_(scope) {}

    DebugJobs& Debug() const { return scope_.debug; }
    ExecutionToken* Token() const { return scope_.memory.token; }
    MemoryImage Image() const { return scope_.holder.Image(); }
    uint32_t NegotiatedPdu() const { return scope_.connection.pdu.Negotiated(); }
    // A buffer for a push without waiting; null when none is free.
    std::unique_ptr<PduBuffer> TakeBuffer() const { return scope_.buffers.Take(0); }
    void Push(std::unique_ptr<PduBuffer> buffer) const { scope_.buffers.QueueBack(std::move(buffer)); }

private:
    const S7ServiceScope& scope_;
};

// The cyclic reads' pass: a control value it took (MSG_STOP, MSG_HALT) or 0.
using S7TickFn = int32_t (*)(S7TickCall& pass);
// The cycle jobs at trigger code `trigger`; the push of breakpoint `entry`.
using S7CycleFn = void (*)(S7CycleCall& pass, int trigger);

// The four service tables and their sizes.
enum class S7Table : uint8_t { kJob, kAckData, kUserData, kSzl };
inline constexpr size_t kJobTableSize = 256;
inline constexpr size_t kAckDataTableSize = 256;
inline constexpr size_t kUserDataTableSize = 2700;  // type-and-group x 20 + subfunction

// The user-data index of a type-and-group byte and subfunction; a
// subfunction of 20 or more has no slot (kUserDataTableSize).
constexpr size_t UserDataIndex(uint8_t typeAndGroup, uint8_t subfunction) {
    return subfunction >= 20 ? kUserDataTableSize : static_cast<size_t>(typeAndGroup) * 20 + subfunction;
}

struct S7ServiceRow {
    S7Table table;
    uint16_t index;  // function code, UserDataIndex(...) or SZL number
    S7ServiceFn serve;
};

// The services an engine is built with, and the job thread's tick (null:
// nothing to tick).
struct S7ServiceSet {
    std::span<const S7ServiceRow> rows;
    S7TickFn cyclicTick = nullptr;
    S7CycleFn cycleJobs = nullptr;
    S7CycleFn breakpointPush = nullptr;
};
// The shipped table (service_table.cpp): SetupCommunication and the
// services of the variable and block-transfer parts.
const S7ServiceSet& ShippedS7Services();

// Job 0xF0, the engine's own: negotiates the connection's PDU size.
int SetupCommunication(S7ServiceCall& call);

}  // namespace vanrix
