#pragma once
// The registry of communication endpoints. Every endpoint (configured
// connection, S7 server session, partner-CPU coupling) owns the two ids n and
// n + 1 of 1..256; its entry names its type code and its parameter record,
// and the record names the endpoint. Callers hold shared references, so an
// endpoint found here stays valid while the stop path stops and drops it.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sync.h"

namespace vanrix {

// Type codes of the registered endpoints.
inline constexpr int32_t CONN_TYPE_S7_SESSION = 10;
inline constexpr int32_t CONN_TYPE_SOCKET_SEND_RECEIVE = 13;
inline constexpr int32_t CONN_TYPE_SOCKET_FETCH_WRITE = 14;
inline constexpr int32_t CONN_TYPE_RFC_SEND_RECEIVE = 15;
inline constexpr int32_t CONN_TYPE_RFC_FETCH_WRITE = 16;
inline constexpr int32_t CONN_TYPE_SOCKET_PUT_GET = 17;
inline constexpr int32_t CONN_TYPE_RFC_PUT_GET = 18;
inline constexpr int32_t CONN_TYPE_SOCKET_S7 = 19;
inline constexpr int32_t CONN_TYPE_RFC_S7 = 20;
inline constexpr int32_t CONN_TYPE_COUPLING = 21;
inline constexpr int32_t CONN_TYPE_UDP_SEND_RECEIVE = 31;
inline constexpr int32_t CONN_TYPE_SER_ASCII = 40;
inline constexpr int32_t CONN_TYPE_SER_STX_ETX = 41;
inline constexpr int32_t CONN_TYPE_SER_3964 = 42;
inline constexpr int32_t CONN_TYPE_SER_RK512 = 43;
inline constexpr int32_t CONN_TYPE_SER_AS511 = 44;
inline constexpr int32_t CONN_TYPE_EMAIL = 50;

class JobChannels;  // runtime/endpoints/connection_jobs.h

// A running endpoint as the registry's users reach it.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual int32_t TypeCode() const = 0;
    // Stops the endpoint: its threads are woken and joined, its sockets
    // closed and both of its registry ids freed when this returns. Called
    // with RegistryLock held, so it must not take that lock.
    virtual void Stop() = 0;
    // Where the system functions post jobs; null for an endpoint without jobs.
    virtual JobChannels* Jobs() { return nullptr; }
};

// Base of the parameter records of every endpoint kind. The reader that
// registers an endpoint sets the type code; the endpoint stores itself when
// it starts. The record holds the endpoint until the stop path takes it out.
class VcRecord {
public:
    VcRecord() = default;
    virtual ~VcRecord() = default;
    VcRecord(const VcRecord&) = delete;
    VcRecord& operator=(const VcRecord&) = delete;

    int32_t TypeCode() const { return typeCode_.load(std::memory_order_acquire); }
    void SetTypeCode(int32_t code) { typeCode_.store(code, std::memory_order_release); }

    std::shared_ptr<Endpoint> GetEndpoint() const;
    void SetEndpoint(std::shared_ptr<Endpoint> endpoint);
    // Removes and returns the endpoint reference.
    std::shared_ptr<Endpoint> TakeEndpoint();

private:
    std::atomic<int32_t> typeCode_{-1};
    mutable std::mutex endpointMutex_;
    std::shared_ptr<Endpoint> endpoint_;  // guarded by endpointMutex_
};

// {-1, -1, null} is a free entry.
struct VcEntry {
    int32_t typeCode = -1;
    int32_t second = -1;  // the endpoint's own id for sessions and couplings, 0 for configured connections
    std::shared_ptr<VcRecord> record;

    bool IsFree() const { return typeCode == -1; }
};

// Results of VcRegistry::SetEntry.
inline constexpr int kVcIdZero = -3;
inline constexpr int kVcIdOutOfRange = -4;

class VcRegistry {
public:
    // Ids 0..256; id 0 is the "none" entry and is never written.
    static constexpr int32_t kIds = 257;

    VcRegistry() = default;
    VcRegistry(const VcRegistry&) = delete;
    VcRegistry& operator=(const VcRegistry&) = delete;

    // 0; kVcIdZero for id 0; kVcIdOutOfRange for an id below 0 or >= kIds.
    // The entry is stored whole.
    int SetEntry(int32_t id, const VcEntry& entry);
    // The id with a whole copy of its entry; 0 with a free entry for id 0,
    // an id outside the table, or a free entry.
    int32_t GetEntry(int32_t id, VcEntry& out) const;

    // Append a record to a list (0; -1 for a null record).
    int AddTcpVc(std::shared_ptr<VcRecord> record);
    int AddSerialVc(std::shared_ptr<VcRecord> record);
    int AddMailVc(std::shared_ptr<VcRecord> record);
    int AddSpareVc(std::shared_ptr<VcRecord> record);
    // The first record of a list, removed from it; null when it is empty.
    std::shared_ptr<VcRecord> TakeTcpVc();
    std::shared_ptr<VcRecord> TakeSerialVc();
    std::shared_ptr<VcRecord> TakeMailVc();
    std::shared_ptr<VcRecord> TakeSpareVc();

private:
    // A locked first-in first-out list of records.
    class RecordList {
    public:
        int Add(std::shared_ptr<VcRecord> record);
        std::shared_ptr<VcRecord> Take();

    private:
        std::mutex mutex_;
        std::deque<std::shared_ptr<VcRecord>> records_;  // guarded by mutex_
    };

    struct Slot {
        mutable std::mutex mutex;
        VcEntry entry;  // guarded by mutex
    };

    std::array<Slot, kIds> slots_;
    RecordList tcp_;
    RecordList serial_;
    RecordList mail_;
    RecordList spare_;
};

// Stops every configured connection: the TCP list's records of types 13 to
// 20 and 31, the serial list's of 40 to 43 and the e-mail list's of 50 are
// stopped and their endpoints dropped; other records are only taken off.
// The three lists are empty afterwards. Holds registryLock throughout.
void StopConnections(VcRegistry& registry, Semaphore& registryLock);

// One state byte, one transferred length and one job-flags byte per id.
// Connection threads write the state; the job-status path writes length and
// flags. Ids outside the table read as 250 (no connection), length 0 and
// flags 0, and writes to them are ignored.
class ConnectionStateTable {
public:
    static constexpr int32_t kSize = 512;
    static constexpr uint8_t kIdle = 250;     // no connection, or the connection ended
    static constexpr uint8_t kRunning = 170;  // a configured connection runs

    ConnectionStateTable() { Fill(kIdle); }
    ConnectionStateTable(const ConnectionStateTable&) = delete;
    ConnectionStateTable& operator=(const ConnectionStateTable&) = delete;

    // Sets every state byte; start-up fills with kIdle.
    void Fill(uint8_t state);

    uint8_t State(int32_t id) const;
    void SetState(int32_t id, uint8_t state);
    uint16_t TransferredLength(int32_t id) const;
    void SetTransferredLength(int32_t id, uint16_t length);
    uint8_t JobFlags(int32_t id) const;
    void SetJobFlags(int32_t id, uint8_t flags);

private:
    static bool Valid(int32_t id) { return id >= 0 && id < kSize; }

    std::array<std::atomic<uint8_t>, kSize> state_{};
    std::array<std::atomic<uint16_t>, kSize> length_{};
    std::array<std::atomic<uint8_t>, kSize> flags_{};
};

}  // namespace vanrix
