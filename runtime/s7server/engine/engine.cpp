#include "runtime/s7server/engine/engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/byte_order.h"
#include "runtime/base/globals.h"

namespace vanrix {

namespace {

// The job thread's sleep is a receive in slices, so a control value ends it
// at once and a manual tick source moves it within a slice.
constexpr int32_t kTickSliceMs = 20;
constexpr size_t kJobThreadStack = 64 * 1024;

uint8_t StateCode(int32_t state) {
    if (state < STATE_STARTUP_COLD) return 0;
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM) return 1;
    if (state == STATE_HOLD) return 4;
    return 2;
}

}  // namespace

int DefaultS7Service::Execute(S7ServerEngine& engine) {
    engine.SetResult(-1);
    return 0;
}

S7ServiceHandler& TheDefaultS7Service() {
    static DefaultS7Service service;
    return service;
}

// --- Construction and lifecycle -----------------------------------------------------

S7ServerEngine::S7ServerEngine(S7EngineSetup setup)
    : setup_(std::move(setup)),
      services_(setup_.services != nullptr ? setup_.services : &ShippedS7Services()),
      holder_(setup_.base),
      diag_(setup_.time != nullptr ? *setup_.time : DefaultPlcTime()),
      ticks_(setup_.ticks != nullptr ? setup_.ticks : &RealTicks()) {
    FillTables(*services_);
}

S7ServerEngine::~S7ServerEngine() { Stop(); }

void S7ServerEngine::FillTables(const S7ServiceSet& services) {
    S7ServiceHandler* none = &TheDefaultS7Service();
    jobTable_.fill(none);
    ackDataTable_.fill(none);
    userDataTable_.fill(none);
    szlTable_.fill(none);
    for (const S7ServiceRow& row : services.rows) {
        if (row.handler == nullptr) continue;
        switch (row.table) {
            case S7Table::kJob:
                if (row.index < jobTable_.size()) jobTable_[row.index] = row.handler;
                break;
            case S7Table::kAckData:
                if (row.index < ackDataTable_.size()) ackDataTable_[row.index] = row.handler;
                break;
            case S7Table::kUserData:
                if (row.index < userDataTable_.size()) userDataTable_[row.index] = row.handler;
                break;
            case S7Table::kSzl:
                if (row.index < szlTable_.size()) szlTable_[row.index] = row.handler;
                break;
        }
    }
}

int S7ServerEngine::Start(uint32_t maxPdu, uint32_t headerReserve, uint32_t flags, uint32_t spare) {
    if (started_.load(std::memory_order_acquire)) return 0;
    if (setup_.base == nullptr) holder_.Rebind();
    if (holder_.WorkingAreaBase() == nullptr) return -10;
    diag_.Bind(holder_.Image());
    maxPdu_ = maxPdu;
    headerReserve_ = headerReserve;
    flags_ = flags;
    spare_ = spare;
    SetNegotiatedPdu(std::min(maxPdu_, kMinimumPdu));
    for (int k = 0; k < kPduBuffersPerEngine; ++k) {
        std::unique_ptr<PduBuffer> buffer;
        try {
            buffer = std::make_unique<PduBuffer>(&freeBuffers_, maxPdu_, headerReserve_);
        } catch (const std::bad_alloc&) {
            return -50;
        }
        freeBuffers_.Send(std::move(buffer));
    }
    jobThread_ = std::make_unique<BodyThread>("s7 engine jobs", kJobThreadStack, 0, [this] { return JobThread(); });
    if (!jobThread_->Created()) return -50;
    started_.store(true, std::memory_order_release);
    jobThread_->Resume();
    return 0;
}

void S7ServerEngine::Stop() {
    if (stopping_.exchange(true, std::memory_order_acq_rel)) return;
    if (setup_.gate != nullptr) setup_.gate->Interrupt();
    if (setup_.handlingBlockEvent != nullptr) setup_.handlingBlockEvent->Interrupt();
    jobs_.SendUrgent(MSG_STOP);
    // Wakes a wait for a buffer; buffers that come home later are destroyed.
    freeBuffers_.CloseHandles();
    if (jobThread_) jobThread_->Join();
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

S7ServiceHandler& S7ServerEngine::Dispatch(const S7PduHeader& header) const {
    const std::span<const uint8_t> pdu = request_.Bytes();
    switch (header.rosctr) {
        case kRosctrJob:
            if (header.parameterLength >= 1) return *jobTable_[pdu[kJobHeaderLength]];
            break;
        case kRosctrAckData:
            if (header.parameterLength >= 1) return *ackDataTable_[pdu[kAckHeaderLength]];
            break;
        case kRosctrUserData:
            if (header.parameterLength >= 8) {
                const size_t index = UserDataIndex(pdu[15], pdu[16]);
                if (index < userDataTable_.size()) return *userDataTable_[index];
            }
            break;
        default:
            break;
    }
    return TheDefaultS7Service();
}

std::span<uint8_t> S7ServerEngine::Answer() {
    if (!answer_) return {};
    const size_t usable = std::min<size_t>(answer_->Capacity(), std::max(NegotiatedPdu(), kMinimumPdu));
    return answer_->Pdu().first(usable);
}

PduBuffer* S7ServerEngine::FollowUp() {
    for (std::unique_ptr<PduBuffer>& slot : followUps_) {
        if (slot) continue;
        slot = TakeBuffer(kInfinite);
        return slot.get();
    }
    return nullptr;
}

void S7ServerEngine::ReleaseFollowUps() {
    for (std::unique_ptr<PduBuffer>& slot : followUps_) PduBuffer::ReturnHome(std::move(slot));
}

int S7ServerEngine::HandleRequest(std::span<const uint8_t> pdu) {
    answerLength_ = 0;
    result_ = 0;
    stateAtRequest_ = static_cast<uint8_t>(Image().LoadStateWord() & 0xFF);
    S7PduHeader header;
    switch (CheckPdu(pdu, header)) {
        case PduVerdict::kIgnore:
            return 0;
        case PduVerdict::kRefuse:
            result_ = -1;
            return -10;
        case PduVerdict::kServe:
            break;
    }
    answer_ = TakeBuffer(kInfinite);
    if (!answer_) return -1;  // the engine stops
    request_ = S7Request(pdu, header);
    S7ServiceHandler& service = Dispatch(header);

    int rc;
    try {
        rc = service.Execute(*this);
    } catch (...) {
        Log("S7 server: a service failed with an exception");
        rc = -1;
    }
    request_ = S7Request();
    if (rc != 0) {
        result_ = -1;
        answerLength_ = 0;
        ReleaseFollowUps();
        PduBuffer::ReturnHome(std::move(answer_));
        return rc;
    }
    // The answer leaves first, then what the service built to follow it.
    answer_->SetLength(std::min(answerLength_, Answer().size()));
    if (answer_->Length() > 0) {
        QueueBack(std::move(answer_));
    } else {
        PduBuffer::ReturnHome(std::move(answer_));
    }
    for (std::unique_ptr<PduBuffer>& slot : followUps_) {
        if (!slot) continue;
        if (slot->Length() > 0) {
            QueueBack(std::move(slot));
        } else {
            PduBuffer::ReturnHome(std::move(slot));
        }
    }
    return 0;
}

std::unique_ptr<PduBuffer> S7ServerEngine::TakeBuffer(int32_t timeoutMs) {
    if (Stopping()) return nullptr;
    MailItem item;
    if (freeBuffers_.Receive(item, timeoutMs) != kMailOk) return nullptr;
    std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
    if (buffer) buffer->SetLength(0);
    return buffer;
}

void S7ServerEngine::QueueBack(std::unique_ptr<PduBuffer> buffer) {
    if (!buffer) return;
    if (send_ == nullptr) {
        PduBuffer::ReturnHome(std::move(buffer));
        return;
    }
    send_->Send(std::move(buffer));
}

// --- Kernel side ----------------------------------------------------------------------

void S7ServerEngine::CancelJobs(int kind, int number) {
    (void)number;
    switch (kind) {
        case 1:
        case 2:
        case 7:
        case 8:
        case 10:
        case 19:
            // Monitor jobs and breakpoints come with the debug services.
            return;
        default:
            break;
    }
    SetMessageService(false);
    {
        SemaphoreGuard guard(cyclic_.lock);
        cyclic_.activeCount = 0;
        for (CyclicReadEntry& entry : cyclic_.entries) {
            entry.jobId = 0;
            entry.tickCounter = 0;
        }
    }
    transfer_.Reset();
    SetNegotiatedPdu(std::min(maxPdu_, kMinimumPdu));
    setupDone_.store(false, std::memory_order_release);
    jobs_.Send(MSG_HALT);
}

void S7ServerEngine::RunCycleJobs(int trigger) { (void)trigger; }

void S7ServerEngine::NotifyBreakpoint(int entry) { (void)entry; }

void S7ServerEngine::NotifyStateChange(int32_t state) {
    if (!MessageService()) return;
    std::unique_ptr<PduBuffer> buffer = TakeBuffer(0);
    if (!buffer) return;
    static constexpr uint8_t kPush[] = {0x32, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
                                        0x00, 0x01, 0x00, 0x10, 0x10, 0x00, 0x00, 0x00, 0x00};
    std::span<uint8_t> out = buffer->Pdu();
    std::memcpy(out.data(), kPush, sizeof kPush);
    out[16] = StateCode(state);
    buffer->SetLength(sizeof kPush);
    QueueBack(std::move(buffer));
}

// --- The job thread ------------------------------------------------------------------

int32_t S7ServerEngine::TryTakeJobMessage() {
    MailItem item;
    while (jobs_.Receive(item, 0) == kMailOk) {
        if (item.IsControl()) return item.value;
    }
    return 0;
}

int S7ServerEngine::JobThread() {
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
    uint32_t next = ticks_->NowMs();
    while (!Stopping()) {
        next += 1000;
        for (int32_t wait; (wait = static_cast<int32_t>(next - ticks_->NowMs())) > 0;) {
            MailItem item;
            if (jobs_.Receive(item, std::min(wait, kTickSliceMs)) != kMailOk) {
                if (Stopping()) return false;
                continue;
            }
            if (!item.IsControl()) continue;
            if (item.value == MSG_STOP) return false;
            if (item.value == MSG_HALT) return true;
        }
        if (services_->cyclicTick == nullptr) continue;
        const int32_t taken = services_->cyclicTick(*this);
        if (taken == MSG_STOP) return false;
        if (taken == MSG_HALT) return true;
    }
    return false;
}

// --- Memory access ----------------------------------------------------------------------

S7MemoryAccess::S7MemoryAccess(S7ServerEngine& engine) : engine_(engine) {
    const S7EngineSetup& setup = engine.setup_;
    if ((engine.flags_ & kWaitHandlingBlock) != 0 && setup.handlingBlockEvent != nullptr) {
        setup.handlingBlockEvent->Wait(kInfinite, engine.stopping_);
        if (engine.Stopping()) return;
    }
    if ((engine.flags_ & kWaitCycleGate) != 0 && setup.gate != nullptr) {
        if (!setup.gate->Enter(engine.stopping_)) return;
        inGate_ = true;
    }
    Semaphore& dataLock = setup.dataLock != nullptr ? *setup.dataLock : GetGlobals().DataLock;
    dataLock.Wait(kInfinite);
    dataLocked_ = true;
    if (setup.token != nullptr) {
        tokenHeld_ = setup.token->Acquire();
        if (!tokenHeld_) return;
    }
    granted_ = true;
}

S7MemoryAccess::~S7MemoryAccess() {
    const S7EngineSetup& setup = engine_.setup_;
    if (tokenHeld_) setup.token->Release();
    if (dataLocked_) (setup.dataLock != nullptr ? *setup.dataLock : GetGlobals().DataLock).Release();
    if (inGate_) setup.gate->Leave();
}

// --- Setup communication ------------------------------------------------------------

int SetupCommunication::Execute(S7ServerEngine& engine) {
    const S7Request& request = engine.Request();
    const std::span<const uint8_t> parameter = request.Parameter();
    if (parameter.size() < 8) {
        engine.SetResult(-1);
        return 0;
    }
    const uint32_t requested = load_be16(&parameter[6]);
    const uint32_t size = std::min(engine.MaxPdu(), std::max(kMinimumPdu, requested));
    engine.SetNegotiatedPdu(size);
    std::span<uint8_t> out = engine.Answer();
    size_t n = WriteAckDataHeader(out, request.Reference(), 8, 0);
    std::memcpy(&out[n], parameter.data(), 8);
    store_be16(&out[n + 6], static_cast<uint16_t>(size));
    engine.MarkSetupDone();
    engine.SetAnswerLength(n + 8);
    return 0;
}

}  // namespace vanrix
