/*
 * Implements the S7 engine of one connection. Construction wires the setup into the memory route
 * and the service scope and fills the dispatch tables, Start allocates the buffers and runs the
 * job thread, and Stop tears both down. HandleRequest checks a PDU, takes a buffer, picks a
 * service by message type and function, runs it through an S7ServiceCall, and queues the answer
 * before any follow-ups. Kernel-side calls cancel jobs, run cycle jobs and push state changes. The
 * job thread waits for MSG_START and then ticks the cyclic service once per second until MSG_HALT
 * or MSG_STOP.
 */
#include "runtime/s7server/engine/engine.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"

namespace vanrix {

namespace {

// The job thread's sleep is a receive in slices, so a control value ends it
// at once and a manual tick source moves it within a slice.
constexpr int32_t kTickSliceMs = 20;
constexpr size_t kJobThreadStack = 64 * 1024;

// Below cold startup gives 0, cold or warm startup gives 1, hold gives 4, and every other state
// gives 2; the first test relies on the ordering of the STATE_ values.
uint8_t StateCode(int32_t state) {
    if (state < STATE_STARTUP_COLD) return 0;
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM) return 1;
    if (state == STATE_HOLD) return 4;
    return 2;
}

// "Function not offered", as S7 peers know it from modules that lack a
// function: the ack-data header's error class and code for a job, the
// parameter's error code for user data.
constexpr uint8_t kNotOfferedClass = 0x81;
constexpr uint8_t kNotOfferedCode = 0x04;

// A well-formed job or user-data request whose function has no service:
// the peer gets its error at once instead of waiting out its time-out.
int FunctionNotOffered(S7ServiceCall& call) {
    const S7Request& request = call.Request();
    std::span<uint8_t> out = call.Answer();
    // A job gets a bare ack-data header carrying class and code. User data instead echoes the
    // request's subfunction, sequence and the low four bits of its type and group, and joins class
    // and code into one 16-bit error: 0x81 and 0x04 become 0x8104.
    if (request.Header().rosctr == kRosctrJob) {
        call.SetAnswerLength(WriteAckDataHeader(out, request.Reference(), 0, 0, kNotOfferedClass, kNotOfferedCode));
        return 0;
    }
    UserDataAnswer a;
    a.reference = request.Reference();
    a.typeAndGroup = static_cast<uint8_t>(0x80 | (UserDataTypeAndGroup(request) & 0x0F));
    a.subfunction = UserDataSubfunction(request);
    a.sequence = UserDataSequence(request);
    a.errorCode = static_cast<uint16_t>(kNotOfferedClass << 8 | kNotOfferedCode);
    call.SetAnswerLength(WriteUserDataAnswer(out, a));
    return 0;
}

PlcTimeSource& PlcTime(PlcTimeSource* time) { return time != nullptr ? *time : DefaultPlcTime(); }

}  // namespace

// --- Construction and lifecycle -----------------------------------------------------

S7ServerEngine::S7ServerEngine(S7EngineSetup setup)
    : setup_(std::move(setup)),
      services_(setup_.services != nullptr ? setup_.services : &ShippedS7Services()),
      holder_(setup_.base),
      diag_(setup_.time != nullptr ? *setup_.time : DefaultPlcTime()),
      ticks_(setup_.ticks != nullptr ? setup_.ticks : &RealTicks()),
      debug_(std::make_unique<DebugJobs>()),
      memory_{&holder_, 0, setup_.gate, setup_.handlingBlockEvent, setup_.dataLock, setup_.token, &stopping_},
      scope_{state_,      buffers_, jobs_,     memory_,          setup_.store,     setup_.tasks, holder_,
             diag_,       setup_.log, szlTable_, PlcTime(setup_.time), setup_.setClock, setup_.mac, *debug_} {
    // Members are built in declaration order, so scope_ already refers to *debug_, and it sees
    // these copied flags.
    debug_->takesCycleJobs = setup_.takesCycleJobs;
    debug_->activity = setup_.debugActivity;
    FillTables(*services_);
}

S7ServerEngine::~S7ServerEngine() { Stop(); }

void S7ServerEngine::FillTables(const S7ServiceSet& services) {
    for (const S7ServiceRow& row : services.rows) {
        // A null slot makes Dispatch answer "not offered" for job and user data, and stay silent
        // for ack data.
        if (row.serve == nullptr) continue;
        switch (row.table) {
            case S7Table::kJob:
                // Out-of-range indexes are dropped, and a later row for the same index replaces an
                // earlier one.
                if (row.index < jobTable_.size()) jobTable_[row.index] = row.serve;
                break;
            case S7Table::kAckData:
                if (row.index < ackDataTable_.size()) ackDataTable_[row.index] = row.serve;
                break;
            case S7Table::kUserData:
                if (row.index < userDataTable_.size()) userDataTable_[row.index] = row.serve;
                break;
            case S7Table::kSzl:
                if (row.index < szlTable_.size()) szlTable_[row.index] = row.serve;
                break;
        }
    }
}

int S7ServerEngine::Start(uint32_t maxPdu, uint32_t headerReserve, uint32_t flags, uint32_t spare) {
    // started_ is set only after the thread exists, so a failed Start leaves it false.
    if (started_.load(std::memory_order_acquire)) return 0;
    if (setup_.base == nullptr) holder_.Rebind();
    if (holder_.WorkingAreaBase() == nullptr) return -10;
    diag_.Bind(holder_.Image());
    memory_.flags = flags;
    spare_ = spare;
    state_.pdu.Begin(maxPdu);
    if (const int r = buffers_.Fill(kPduBuffersPerEngine, maxPdu, headerReserve); r != 0) return r;
    // The body captures this, so the thread must end before the engine does; Stop, also run from
    // the destructor, joins it.
    jobThread_ = std::make_unique<BodyThread>("s7 engine jobs", kJobThreadStack, 0, [this] { return JobThread(); });
    if (!jobThread_->Created()) return -50;
    started_.store(true, std::memory_order_release);
    jobThread_->Resume();
    return 0;
}

void S7ServerEngine::Stop() {
    // Only the first caller of exchange does the teardown, which makes Stop idempotent.
    if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
    // These interrupts release services blocked on the gate or the event before the join.
    if (setup_.gate != nullptr) setup_.gate->Interrupt();
    if (setup_.handlingBlockEvent != nullptr) setup_.handlingBlockEvent->Interrupt();
    jobs_.SendUrgent(MSG_STOP);
    // Wakes a wait for a buffer; buffers that come home later are destroyed.
    buffers_.Close();
    if (jobThread_) jobThread_->Join();
    // The mailbox is cleared only after the join, when no thread takes from it.
    jobs_.Clear();
}

void S7ServerEngine::Log(const std::string& line) const {
    if (setup_.log) {
        setup_.log(line);
    } else {
        LogLine(line);
    }
}

// --- Requests -------------------------------------------------------------------------

S7ServiceFn S7ServerEngine::Dispatch(const S7Request& request) const {
    const S7PduHeader& header = request.Header();
    const std::span<const uint8_t> pdu = request.Bytes();
    switch (header.rosctr) {
        case kRosctrJob:
            if (header.parameterLength >= 1) {
                // The function code is the first parameter byte after the job header, and it is
                // read only when a parameter is declared.
                const S7ServiceFn service = jobTable_[pdu[kJobHeaderLength]];
                return service != nullptr ? service : &FunctionNotOffered;
            }
            break;
        case kRosctrAckData:
            // Ack data has no fallback: an unknown function returns null, and nothing is sent.
            if (header.parameterLength >= 1) return ackDataTable_[pdu[kAckHeaderLength]];
            break;
        case kRosctrUserData:
            if (header.parameterLength >= 8) {
                const size_t index = UserDataIndex(pdu[15], pdu[16]);
                // An index past the table is also answered as not offered.
                const S7ServiceFn service = index < userDataTable_.size() ? userDataTable_[index] : nullptr;
                return service != nullptr ? service : &FunctionNotOffered;
            }
            break;
        default:
            break;
    }
    // Other message types, or a type lacking its parameter bytes, get no answer and result -1.
    return nullptr;
}

std::span<uint8_t> S7ServerEngine::UsableAnswer(PduBuffer& answer) const {
    // A 480-byte buffer with 240 negotiated yields 240 bytes, and kMinimumPdu is the lowest size
    // used.
    const size_t usable = std::min<size_t>(answer.Capacity(), std::max(NegotiatedPdu(), kMinimumPdu));
    return answer.Pdu().first(usable);
}

int S7ServerEngine::HandleRequest(std::span<const uint8_t> pdu) {
    result_ = 0;
    // Sampled before the service runs, so the service sees the state the request arrived in.
    const auto stateAtRequest = static_cast<uint8_t>(holder_.Image().LoadStateWord() & 0xFF);
    S7PduHeader header;
    // An ignored PDU is dropped with the link kept; a refused one returns -10 so the owner closes
    // the connection.
    switch (CheckPdu(pdu, header)) {
        case PduVerdict::kIgnore:
            return 0;
        case PduVerdict::kRefuse:
            result_ = -1;
            return -10;
        case PduVerdict::kServe:
            break;
    }
    // Waits without limit, so only Stop's Close makes Take return null.
    std::unique_ptr<PduBuffer> answer = buffers_.Take(kInfinite);
    if (!answer) return -1;  // the engine stops
    const S7Request request(pdu, header);
    const S7ServiceFn service = Dispatch(request);
    if (service == nullptr) {
        result_ = -1;
        PduBuffer::ReturnHome(std::move(answer));
        return 0;
    }

    S7ServiceCall call(scope_, request, UsableAnswer(*answer), stateAtRequest);
    int rc;
    // A throwing service is logged and treated as rc -1 instead of ending the receive thread.
    try {
        rc = service(call);
    } catch (...) {
        Log("S7 server: a service failed with an exception");
        rc = -1;
    }
    result_ = call.Result();
    // On failure, the answer and any follow-ups the service built go back unsent, and rc reaches
    // the owner.
    if (rc != 0) {
        result_ = -1;
        call.ReturnFollowUps();
        PduBuffer::ReturnHome(std::move(answer));
        return rc;
    }
    // The answer leaves first, then what the service built to follow it.
    answer->SetLength(std::min(call.AnswerLength(), UsableAnswer(*answer).size()));
    if (answer->Length() > 0) {
        buffers_.QueueAnswer(std::move(answer));
    } else {
        PduBuffer::ReturnHome(std::move(answer));
    }
    call.QueueFollowUps();
    return 0;
}

// --- Kernel side ----------------------------------------------------------------------

void S7ServerEngine::CancelJobs(int kind, int number) {
    // Debug kinds are cancelled under the execution token, with a negative number becoming 0 (all
    // of the kind), and kind 7 does nothing. Any other kind resets the connection: message service
    // off, cyclic reads cleared, transfer, SZL and PDU state reset, and the tick loop halted.
    switch (kind) {
        case 1:
        case 2:
        case 8:
        case 10:
        case 19: {
            const RecordGuard guard(setup_.token);
            debug_->Cancel(kind, static_cast<uint32_t>(std::max(number, 0)));
            return;
        }
        case 7:
            return;
        default:
            break;
    }
    SetMessageService(false);
    {
        SemaphoreGuard guard(state_.cyclic.lock);
        state_.cyclic.activeCount = 0;
        for (CyclicReadEntry& entry : state_.cyclic.entries) {
            entry.jobId = 0;
            entry.tickCounter = 0;
        }
    }
    state_.transfer.Forget();
    state_.szl.Drop();
    state_.pdu.Reset();
    // MSG_HALT makes a running TickLoop return true, and the job thread waits for MSG_START again.
    jobs_.Send(MSG_HALT);
}

void S7ServerEngine::RunCycleJobs(int trigger) {
    // Skipped once Stop has begun, or when the service set has no such hook.
    if (services_->cycleJobs == nullptr || Stopping()) return;
    S7CycleCall pass(scope_);
    services_->cycleJobs(pass, trigger);
}

void S7ServerEngine::NotifyBreakpoint(int entry) {
    if (services_->breakpointPush == nullptr || Stopping()) return;
    S7CycleCall pass(scope_);
    services_->breakpointPush(pass, entry);
}

void S7ServerEngine::NotifyStateChange(int32_t state) {
    if (!MessageService()) return;
    // Take(0) does not wait, so without a free buffer the push is dropped instead of stalling the
    // kernel's thread.
    std::unique_ptr<PduBuffer> buffer = buffers_.Take(0);
    if (!buffer) return;
    static constexpr uint8_t kPush[] = {0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                        0x00, 0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00};
    std::span<uint8_t> out = buffer->Pdu();
    std::memcpy(out.data(), kPush, sizeof kPush);
    // Only offset 16 of the copied template varies, and QueueBack sends it as a push rather than
    // as an answer.
    out[16] = StateCode(state);
    buffer->SetLength(sizeof kPush);
    buffers_.QueueBack(std::move(buffer));
}

// --- The job thread ------------------------------------------------------------------

int32_t S7ServerEngine::Tick() {
    // Without a tick service the pass returns 0, and TickLoop keeps going.
    if (services_->cyclicTick == nullptr) return 0;
    S7TickCall pass(scope_);
    return services_->cyclicTick(pass);
}

int S7ServerEngine::JobThread() {
    // Outside the tick loop only control items count: MSG_START enters the loop, MSG_STOP ends the
    // thread, and MSG_HALT and data items are dropped.
    while (!Stopping()) {
        MailItem item;
        if (jobs_.Receive(item, kInfinite) != kMailOk) continue;
        if (!item.IsControl()) continue;
        if (item.value == MSG_STOP) break;
        if (item.value == MSG_START && !TickLoop()) break;
    }
    return 1;
}

// False when the thread is to end.
bool S7ServerEngine::TickLoop() {
    // next advances by exactly 1000 ms per pass, so a long tick does not shift the cadence;
    // starting at 5000, ticks fall due at 6000, 7000 and so on.
    uint32_t next = ticks_->NowMs();
    while (!Stopping()) {
        next += 1000;
        // Casting the unsigned difference survives clock wraparound: next 10 against now
        // 4294967290 gives a wait of 16.
        for (int32_t wait; (wait = static_cast<int32_t>(next - ticks_->NowMs())) > 0;) {
            MailItem item;
            // Waits in slices of at most 20 ms so that a manual tick source's jump is noticed; a
            // timed-out receive only rechecks Stopping.
            if (jobs_.Receive(item, std::min(wait, kTickSliceMs)) != kMailOk) {
                if (Stopping()) return false;
                continue;
            }
            if (!item.IsControl()) continue;
            if (item.value == MSG_STOP) return false;
            if (item.value == MSG_HALT) return true;
        }
        // The tick pass may take a control value off the mailbox itself, and that value is
        // honoured the same way.
        const int32_t taken = Tick();
        if (taken == MSG_STOP) return false;
        if (taken == MSG_HALT) return true;
    }
    return false;
}

// --- Memory access ----------------------------------------------------------------------

S7MemoryAccess::S7MemoryAccess(const S7ServerEngine& engine) : S7MemoryAccess(engine.Memory()) {}

// --- Setup communication ------------------------------------------------------------

int SetupCommunication(S7ServiceCall& call) {
    const S7Request& request = call.Request();
    const std::span<const uint8_t> parameter = request.Parameter();
    // A short parameter sets result -1 with no answer, but returns 0, so the link stays.
    if (parameter.size() < 8) {
        call.SetResult(-1);
        return 0;
    }
    // Negotiate takes the big-endian 16-bit fields at parameter offsets 6 and 2 and returns the
    // accepted size.
    const uint32_t size = call.Pdu().Negotiate(load_be16(&parameter[6]), load_be16(&parameter[2]));
    std::span<uint8_t> out = call.Answer();
    size_t n = WriteAckDataHeader(out, request.Reference(), 8, 0);
    std::memcpy(&out[n], parameter.data(), 8);
    // The 8 parameter bytes are echoed with the last two replaced by the size, big-endian, so 480
    // becomes 0x01 0xE0.
    store_be16(&out[n + 6], static_cast<uint16_t>(size));
    call.SetAnswerLength(n + 8);
    return 0;
}

}  // namespace vanrix
