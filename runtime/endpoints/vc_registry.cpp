/*
 * Stores endpoint entries in 257 slots, each with its own mutex, and keeps four record lists with
 * their own locks, so each lock covers only one slot or one list. Entries and records are copied
 * or swapped under a lock and released after it, so an endpoint destructor that clears its ids can
 * run without a lock held. StopConnections holds the registry semaphore while draining the TCP,
 * serial and e-mail lists in that order, stopping only the type codes each list serves.
 * ConnectionStateTable keeps per-id atomics, and ids outside 0..511 read as idle.
 */
#include "runtime/endpoints/vc_registry.h"

#include <utility>

namespace vanrix {

std::shared_ptr<Endpoint> VcRecord::GetEndpoint() const {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    return endpoint_;
}

void VcRecord::SetEndpoint(std::shared_ptr<Endpoint> endpoint) {
    {
        std::lock_guard<std::mutex> lock(endpointMutex_);
        endpoint_.swap(endpoint);
    }
    // The previous endpoint, if this was its last reference, dies unlocked.
}

std::shared_ptr<Endpoint> VcRecord::TakeEndpoint() {
    std::lock_guard<std::mutex> lock(endpointMutex_);
    // Leaves the record empty, so later GetEndpoint and TakeEndpoint calls return null and the
    // endpoint is handed out at most once.
    return std::exchange(endpoint_, nullptr);
}

int VcRegistry::SetEntry(int32_t id, const VcEntry& entry) {
    if (id == 0) return kVcIdZero;
    if (id < 0 || id >= kIds) return kVcIdOutOfRange;
    // previous starts as a copy of the new entry; the swap puts that copy in the slot and leaves
    // the old entry in previous, to be destroyed after the lock is released.
    VcEntry previous = entry;
    {
        std::lock_guard<std::mutex> lock(slots_[id].mutex);
        std::swap(slots_[id].entry, previous);
    }
    // The replaced record may be the last reference to an endpoint whose
    // destructor frees its ids here; that must not happen under the lock.
    return 0;
}

int32_t VcRegistry::GetEntry(int32_t id, VcEntry& out) const {
    VcEntry found;
    // Id 0 and ids outside the table never touch slots_, so found stays the default free entry and
    // the result is 0.
    if (id > 0 && id < kIds) {
        std::lock_guard<std::mutex> lock(slots_[id].mutex);
        found = slots_[id].entry;
    }
    // The swap moves the caller's old contents into found, which releases them on return, outside
    // the slot lock.
    std::swap(out, found);
    if (out.IsFree()) {
        // IsFree tests only typeCode, so this also clears second and record; for a free entry the
        // result is 0, whatever the id.
        out = VcEntry{};
        return 0;
    }
    return id;
}

int VcRegistry::RecordList::Add(std::shared_ptr<VcRecord> record) {
    if (!record) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(std::move(record));
    return 0;
}

std::shared_ptr<VcRecord> VcRegistry::RecordList::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (records_.empty()) return nullptr;
    std::shared_ptr<VcRecord> record = std::move(records_.front());
    records_.pop_front();
    return record;
}

int VcRegistry::AddTcpVc(std::shared_ptr<VcRecord> record) { return tcp_.Add(std::move(record)); }
int VcRegistry::AddSerialVc(std::shared_ptr<VcRecord> record) { return serial_.Add(std::move(record)); }
int VcRegistry::AddMailVc(std::shared_ptr<VcRecord> record) { return mail_.Add(std::move(record)); }
int VcRegistry::AddSpareVc(std::shared_ptr<VcRecord> record) { return spare_.Add(std::move(record)); }
std::shared_ptr<VcRecord> VcRegistry::TakeTcpVc() { return tcp_.Take(); }
std::shared_ptr<VcRecord> VcRegistry::TakeSerialVc() { return serial_.Take(); }
std::shared_ptr<VcRecord> VcRegistry::TakeMailVc() { return mail_.Take(); }
std::shared_ptr<VcRecord> VcRegistry::TakeSpareVc() { return spare_.Take(); }

namespace {

bool IsTcpKind(int32_t code) {
    // Codes 13 to 20 and 31; 10 (S7 session) and 21 (coupling) are not stopped from the TCP list.
    return (code >= CONN_TYPE_SOCKET_SEND_RECEIVE && code <= CONN_TYPE_RFC_S7) || code == CONN_TYPE_UDP_SEND_RECEIVE;
}
// 40 to 43; 44 (AS511) is taken off but not stopped.
bool IsSerialTask(int32_t code) { return code >= CONN_TYPE_SER_ASCII && code <= CONN_TYPE_SER_RK512; }
bool IsMailTask(int32_t code) { return code == CONN_TYPE_EMAIL; }

// Empties one list; records of the kinds it serves lose their endpoint,
// which is stopped and then released (destroyed unless a user still holds
// it). The rest are only dropped: an AS511 record has no task to stop.
template <typename Take>
void StopList(Take take, bool (*serves)(int32_t)) {
    // Stops when take returns null. Each record's reference is dropped at the end of its
    // iteration, including records of kinds the list does not serve.
    while (std::shared_ptr<VcRecord> record = take()) {
        if (!serves(record->TypeCode())) continue;
        // Taking the endpoint out first makes concurrent GetEndpoint calls return null. Stop runs
        // without the record's mutex held, and the endpoint is destroyed here only if no user
        // holds it.
        if (std::shared_ptr<Endpoint> endpoint = record->TakeEndpoint()) endpoint->Stop();
    }
}

}  // namespace

void StopConnections(VcRegistry& registry, Semaphore& registryLock) {
    // The semaphore stays taken across all three lists and every Stop call; the guard releases it
    // on return.
    SemaphoreGuard guard(registryLock);
    StopList([&] { return registry.TakeTcpVc(); }, IsTcpKind);
    StopList([&] { return registry.TakeSerialVc(); }, IsSerialTask);
    StopList([&] { return registry.TakeMailVc(); }, IsMailTask);
}

void ConnectionStateTable::Fill(uint8_t state) {
    // Only the state bytes are rewritten; the transferred lengths and job flags are not changed.
    for (auto& byte : state_) byte.store(state, std::memory_order_release);
}

uint8_t ConnectionStateTable::State(int32_t id) const {
    // Valid is checked before indexing, so an out-of-range id reads kIdle and never touches the
    // arrays.
    return Valid(id) ? state_[id].load(std::memory_order_acquire) : kIdle;
}

void ConnectionStateTable::SetState(int32_t id, uint8_t state) {
    if (Valid(id)) state_[id].store(state, std::memory_order_release);
}

uint16_t ConnectionStateTable::TransferredLength(int32_t id) const {
    return Valid(id) ? length_[id].load(std::memory_order_acquire) : 0;
}

void ConnectionStateTable::SetTransferredLength(int32_t id, uint16_t length) {
    if (Valid(id)) length_[id].store(length, std::memory_order_release);
}

uint8_t ConnectionStateTable::JobFlags(int32_t id) const {
    return Valid(id) ? flags_[id].load(std::memory_order_acquire) : 0;
}

void ConnectionStateTable::SetJobFlags(int32_t id, uint8_t flags) {
    if (Valid(id)) flags_[id].store(flags, std::memory_order_release);
}

}  // namespace vanrix
