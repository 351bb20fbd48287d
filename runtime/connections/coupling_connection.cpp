#include "runtime/connections/coupling_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

#include "runtime/config/config_values.h"

namespace vanrix {
namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint32_t kMulticastMask = 0xF0000000;
constexpr uint32_t kMulticastNet = 0xE0000000;
// The send buffers' data area, as the receive buffers'.
constexpr int32_t kSendBufferBytes = 512;
// The courier runs where the channel threads run, below every OB.
constexpr int kCourierPriority = -3;
constexpr size_t kCourierStack = 2048;

ConnectionKind CouplingKind() {
    ConnectionKind k;
    k.code = CONN_TYPE_COUPLING;
    k.rfc = true;
    k.ready10 = 8;
    k.ready11 = 234;
    k.linkChannel = 11;
    k.answers = true;
    return k;
}

void PutBlock(uint8_t* out, uint8_t area, int32_t start, int32_t length) {
    out[0] = 0;
    out[1] = area;
    out[2] = 0;
    out[3] = 0;
    out[4] = static_cast<uint8_t>(start >> 8);
    out[5] = static_cast<uint8_t>(start);
    out[6] = static_cast<uint8_t>(length >> 8);
    out[7] = static_cast<uint8_t>(length);
}

IoWindow Clipped(const IoWindow& w) { return ClipWindow(w, kProcessImageBytes); }

std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

CouplingRole RoleOf(const XxcpuRecord& record) {
    CouplingRole role;
    if (record.INET_set == 0 || record.INET == 0) return role;
    const uint32_t host = ntohl(record.INET);
    if (host == kBroadcast || (host & kMulticastMask) == kMulticastNet) {
        role.unusableAddress = true;
        return role;
    }
    role.partner = record.INET;
    const bool windows = Clipped(record.I).length > 0 || Clipped(record.O).length > 0;
    role.mode = windows ? CouplingMode::kActive : CouplingMode::kPassive;
    return role;
}

ExchangeJobs ExchangeJobsOf(const XxcpuRecord& record) {
    const IoWindow in = Clipped(record.I);
    const IoWindow out = Clipped(record.O);
    const IoWindow partnerIn = Clipped(record.PII);
    const IoWindow partnerOut = Clipped(record.PIO);
    const bool peer = record.MODE == 1;
    ExchangeJobs j;
    PutBlock(j.write.data(), kS5AreaOutputs, out.start, out.length);
    PutBlock(j.write.data() + 8, peer ? kS5AreaInputs : kS5AreaOutputs, peer ? partnerIn.start : partnerOut.start,
             out.length);
    const IoWindow source = peer ? partnerOut : partnerIn;
    // Never more than the local input window holds, so nothing outside it
    // is overwritten.
    const int32_t length = std::min(source.length, in.length);
    PutBlock(j.fetch.data(), peer ? kS5AreaOutputs : kS5AreaInputs, source.start, length);
    PutBlock(j.fetch.data() + 8, kS5AreaInputs, in.start, length);
    return j;
}

// --- The coupling ----------------------------------------------------------------------

ConnectionSetup CouplingTask::OwnStates(ConnectionSetup setup, ConnectionStateTable* states) {
    setup.states = states;
    return setup;
}

CouplingTask::CouplingTask(CouplingSetup setup, int partnerIndex)
    : FetchWriteConnection(OwnStates(std::move(setup.connection), &ownStates_), CouplingKind()),
      partnerIndex_(partnerIndex),
      config_(std::move(setup.config)),
      dbOffset_(Setup().dbOffset),
      dxOffset_(Setup().dxOffset) {}

FetchWriteUnits CouplingTask::Units() const {
    return {true, dbOffset_.load(std::memory_order_acquire), dxOffset_.load(std::memory_order_acquire)};
}

int32_t CouplingTask::BeforeThreads() {
    for (int k = 0; k < 2; ++k) {
        std::unique_ptr<JobMessage> m = JobMessage::Make(kSendBufferBytes, &sendBuffers_);
        if (!m) return -1;
        sendBuffers_.Send(std::move(m));
    }
    return 0;
}

CouplingRole CouplingTask::Role() const {
    std::lock_guard<std::mutex> lock(planMutex_);
    return role_;
}

void CouplingTask::BeforeAttempt() {
    XxcpuRecord record;
    record.I = record.O = {0, 0};
    if (config_ && partnerIndex_ >= 0 && partnerIndex_ < PartnerIo::kPartners) {
        if (const std::shared_ptr<const StationConfig> config = config_()) {
            record = config->xxcpu[static_cast<size_t>(partnerIndex_ + 1)];
            dbOffset_.store(config->sdp.DB, std::memory_order_release);
            dxOffset_.store(config->sdp.DX, std::memory_order_release);
        }
    }
    const CouplingRole role = RoleOf(record);
    CouplingRole before;
    {
        std::lock_guard<std::mutex> lock(planMutex_);
        before = role_;
        role_ = role;
        plan_ = ExchangeJobsOf(record);
    }
    exchanges_.store(role.mode == CouplingMode::kActive, std::memory_order_release);
    SetRole(role.mode == CouplingMode::kActive, role.partner, role.mode == CouplingMode::kPassive ? role.partner : 0);
    if (role == before) return;
    switch (role.mode) {
        case CouplingMode::kClosed:
            Log(role.unusableAddress ? "partner " + AddressText(record.INET) + " names no single host: coupling closed"
                                     : "no partner address: coupling closed");
            break;
        case CouplingMode::kActive:
            Log("coupling to partner " + AddressText(role.partner));
            break;
        case CouplingMode::kPassive:
            Log("serving partner " + AddressText(role.partner));
            break;
    }
}

int32_t CouplingTask::ServeChannel(int channel, Link& link) {
    if (channel != 10) return FetchWriteConnection::ServeChannel(channel, link);
    // A pair queued for the link before ended with it.
    ReleaseExchange();
    serving_.store(true, std::memory_order_release);
    const int32_t r = FetchWriteConnection::ServeChannel(channel, link);
    serving_.store(false, std::memory_order_release);
    ReleaseExchange();
    return r;
}

void CouplingTask::RequestEnded(bool fetch) {
    if (fetch) ReleaseExchange();
}

bool CouplingTask::StillWanted(const JobMessage& job) const {
    return job.tag == outputs_.load(std::memory_order_acquire);
}

void CouplingTask::OutputsOff() { outputs_.fetch_or(1, std::memory_order_acq_rel); }

int32_t CouplingTask::ExchangeOutputs() {
    try {
        // Read first: a clear after this look makes the pair's tag stale.
        const uint32_t generation = outputs_.load(std::memory_order_acquire);
        if ((generation & 1) != 0) return -1;
        if (!exchanges_.load(std::memory_order_acquire) || !serving_.load(std::memory_order_acquire)) return -1;
        if (!exchangeLock_.TryWait()) return -1;
        std::unique_lock<std::mutex> plan(planMutex_, std::try_to_lock);
        MailItem write;
        MailItem fetch;
        if (!plan || sendBuffers_.Receive(write, 0) != kMailOk || sendBuffers_.Receive(fetch, 0) != kMailOk) {
            if (write.IsMessage()) sendBuffers_.SendUrgent(std::move(write.message));
            ReleaseExchange();
            return -1;
        }
        const auto fill = [&](MailItem& item, uint8_t command, const std::array<uint8_t, 16>& blocks) {
            auto* job = static_cast<JobMessage*>(item.message.get());
            job->job.kind = command;
            job->job.id = Id(10);
            job->job.statusKind = kStatusWordNone;
            job->job.offset = 0;
            job->job.length = static_cast<int32_t>(blocks.size());
            job->partialFlag = 0;
            job->skipToEnd = false;
            job->tag = generation;
            std::memcpy(job->Data().data(), blocks.data(), blocks.size());
            std::copy_n(blocks.begin() + (command == kCommandWrite ? 0 : 8), 8, job->addressBlock.begin());
            job->replyMailbox = &ChannelMailbox(10);
        };
        fill(write, kCommandWrite, plan_.write);
        fill(fetch, kCommandFetch, plan_.fetch);
        plan.unlock();
        ChannelMailbox(10).Send(std::move(write.message));
        ChannelMailbox(10).Send(std::move(fetch.message));
    } catch (...) {
        // Nothing of a refresh may fail on a coupling: the pair is lost and
        // the next link frees the lock.
    }
    return -1;
}

void CouplingTask::Abort() {
    // The link ends as when a channel aborts it: its socket waits wake, and
    // channel 12 gets a HALT for it, since it may be waiting in its mailbox
    // for channel 11's next receive request with a DT header in hand, and a
    // channel 11 that finds the link aborted never asks. Channel 12 closes
    // the socket (with a reset), drops what its mailbox still holds for
    // this link, and its next attempt reads the record again. Without a
    // link, only a coupling waiting for the listener gets a HALT (its new
    // attempt); an active one is setting up a new link anyway, and a HALT
    // then could end that next link too.
    // The restart ends the STOP: exchanges go on, under a new generation.
    uint32_t generation = outputs_.load(std::memory_order_acquire);
    while ((generation & 1) != 0 &&
           !outputs_.compare_exchange_weak(generation, generation + 1, std::memory_order_acq_rel)) {
    }
    if (std::shared_ptr<Link> link = CurrentLink()) {
        AbortLink(*link);
    } else if (!ActiveRole()) {
        PostControl(12, MSG_HALT);
    }
}

// --- The refresh's view -------------------------------------------------------------------

CouplingPartners::CouplingPartners() {
    for (auto& t : tasks_) t.store(nullptr, std::memory_order_relaxed);
}

CouplingPartners::~CouplingPartners() {
    stopping_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(courierMutex_);
    if (!courier_) return;
    wake_.Set();
    courier_->Join();
    courier_.reset();
}

bool CouplingPartners::StartCourier() {
    std::lock_guard<std::mutex> lock(courierMutex_);
    if (courier_) return courierRuns_.load(std::memory_order_acquire);
    courier_ = std::make_unique<BodyThread>("couplings", kCourierStack, kCourierPriority, [this] { return Courier(); });
    if (!courier_->Created()) {
        // Without the thread the refresh queues the pairs itself.
        courier_.reset();
        return false;
    }
    courierRuns_.store(true, std::memory_order_release);
    courier_->Resume();
    return true;
}

int32_t CouplingPartners::Courier() {
    for (;;) {
        wake_.Wait(kInfinite);
        if (stopping_.load(std::memory_order_acquire)) return 0;
        std::lock_guard<std::mutex> lock(deliverMutex_);
        const uint32_t due = due_.exchange(0, std::memory_order_acq_rel);
        for (int k = 0; k < kPartners; ++k) {
            if ((due & (1u << k)) == 0) continue;
            if (CouplingTask* t = At(k)) t->ExchangeOutputs();
        }
    }
}

void CouplingPartners::Attach(int partner, CouplingTask* task) {
    if (partner < 0 || partner >= kPartners) return;
    tasks_[static_cast<size_t>(partner)].store(task, std::memory_order_release);
    StartCourier();
}

void CouplingPartners::Detach(int partner, const CouplingTask* task) {
    if (partner < 0 || partner >= kPartners) return;
    CouplingTask* expected = const_cast<CouplingTask*>(task);
    tasks_[static_cast<size_t>(partner)].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    // A delivery that took the task before it left ends first.
    std::lock_guard<std::mutex> lock(deliverMutex_);
}

CouplingTask* CouplingPartners::At(int partner) const {
    if (partner < 0 || partner >= kPartners) return nullptr;
    return tasks_[static_cast<size_t>(partner)].load(std::memory_order_acquire);
}

bool CouplingPartners::ExchangesOutputs(int partner) const {
    const CouplingTask* t = At(partner);
    return t != nullptr && t->Exchanges();
}

int32_t CouplingPartners::ExchangeOutputs(int partner) {
    CouplingTask* t = At(partner);
    if (t == nullptr) return -1;
    if (!courierRuns_.load(std::memory_order_acquire)) return t->ExchangeOutputs();
    due_.fetch_or(1u << partner, std::memory_order_acq_rel);
    // The refresh goes through the partners in order: the last one that
    // exchanges wakes the courier for all. Should a later partner stop
    // exchanging meanwhile, the next refresh wakes it.
    for (int k = partner + 1; k < kPartners; ++k) {
        if (ExchangesOutputs(k)) return -1;
    }
    try {
        wake_.Set();
    } catch (...) {
        // A refresh never fails on a coupling: the next one wakes the courier.
    }
    return -1;
}

void CouplingPartners::OutputsOff(int partner) {
    if (CouplingTask* t = At(partner)) t->OutputsOff();
}

void CouplingPartners::Abort(int partner) {
    if (CouplingTask* t = At(partner)) t->Abort();
}

// --- Start-up's object ----------------------------------------------------------------------

PartnerCoupling::PartnerCoupling(CouplingSetup setup, std::shared_ptr<CouplingPartners> partners)
    : setup_(std::move(setup)), partners_(std::move(partners)) {}

PartnerCoupling::~PartnerCoupling() {
    if (!task_) return;
    if (partners_) partners_->Detach(partnerIndex_, task_.get());
    task_->Stop();
}

int PartnerCoupling::Start(int32_t id, int partnerIndex) {
    VcRegistry* registry = setup_.connection.registry;
    if (registry == nullptr || task_) return -10;
    VcEntry entry;
    if (registry->GetEntry(id, entry) != 0 || !entry.IsFree()) return -10;
    if (registry->GetEntry(id + 1, entry) != 0 || !entry.IsFree()) return -11;

    auto record = std::make_shared<ConnectionRecord>();
    record->SetTypeCode(CONN_TYPE_COUPLING);
    record->ap = 'P';
    record->time = 10;
    record->nagle = false;
    // Seconds, as the station file's lines give them: 30 s idle, 3 probes 10 s apart.
    record->keepAlive = 30;
    record->retries = 3;
    record->retryTime = 10;
    record->delayAck = 200;
    record->flags = kCouplingFlags;
    record->remotePort = htons(setup_.partnerPort);
    record->localTsap = Tsap::Text("PIC");
    record->remoteTsap = Tsap::Text("PIC");
    const VcEntry own{CONN_TYPE_COUPLING, id, record};
    if (registry->SetEntry(id, own) != 0) return -30;
    if (registry->SetEntry(id + 1, own) != 0) {
        registry->SetEntry(id, VcEntry{});
        return -31;
    }
    auto task = std::make_shared<CouplingTask>(setup_, partnerIndex);
    if (const int32_t r = task->Start(id); r != 0) {
        task->Stop();
        registry->SetEntry(id, VcEntry{});
        registry->SetEntry(id + 1, VcEntry{});
        return r;
    }
    task_ = std::move(task);
    partnerIndex_ = partnerIndex;
    if (partners_) partners_->Attach(partnerIndex, task_.get());
    return 0;
}

}  // namespace vanrix
