#pragma once
// The per-connection state that the services keep in their engine: the
// negotiated PDU size, the one block transfer, the cyclic-read entries, the
// answer counters and the message service. The engine owns it, resets it in
// CancelJobs and never interprets it otherwise; the services give it its
// meaning.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace vanrix {

// The negotiated size before the first setup, and its floor.
inline constexpr uint32_t kMinimumPdu = 240;

// The connection's PDU size: 240 (or the engine's maximum, when smaller)
// until setup communication, then min(maximum, max(240, requested)); a
// second setup negotiates again. Atomic, as the engine's owner may look at
// it from another thread than the one serving.
class S7PduSize {
public:
    // The engine's maximum, set at Start; back to the size before setup.
    void Begin(uint32_t maximum) {
        maximum_ = maximum;
        Reset();
    }
    uint32_t Negotiated() const { return negotiated_.load(std::memory_order_acquire); }
    // Setup communication has completed on this connection.
    bool SetupDone() const { return setupDone_.load(std::memory_order_acquire); }

    // How many jobs the peer asked to have in flight at once (the calling
    // queue of its setup); 0 before setup.
    uint32_t PeerJobs() const { return peerJobs_.load(std::memory_order_acquire); }

    // Setup communication: the size for `requested`, which holds from now on,
    // and the jobs the peer asked for (kept only as a hint of how it sends).
    uint32_t Negotiate(uint32_t requested, uint32_t peerJobs = 0) {
        const uint32_t size = std::min(maximum_, std::max(kMinimumPdu, requested));
        negotiated_.store(size, std::memory_order_release);
        peerJobs_.store(peerJobs, std::memory_order_release);
        setupDone_.store(true, std::memory_order_release);
        return size;
    }
    // A connection's beginning and end: no setup yet.
    void Reset() {
        negotiated_.store(std::min(maximum_, kMinimumPdu), std::memory_order_release);
        peerJobs_.store(0, std::memory_order_release);
        setupDone_.store(false, std::memory_order_release);
    }

private:
    uint32_t maximum_ = kMinimumPdu;
    std::atomic<uint32_t> negotiated_{kMinimumPdu};
    std::atomic<uint32_t> peerJobs_{0};
    std::atomic<bool> setupDone_{false};
};

// The one running download, upload or block listing.
enum class TransferMode : uint8_t { kIdle, kDownload, kUpload, kListing };

struct BlockKey {
    uint8_t type = 0;  // directory type code
    uint32_t number = 0;
    bool operator==(const BlockKey&) const = default;
};

// Blocks whose download on this connection ended without being stored. A
// PI that installs one of them is refused even while an older version is
// still loaded; a later download that stores it takes it off.
class UnstoredBlocks {
public:
    // A hostile peer cannot grow the list without bound: the oldest goes.
    static constexpr size_t kLimit = 256;

    void Add(BlockKey key) {
        Remove(key);
        if (keys_.size() >= kLimit) keys_.erase(keys_.begin());
        keys_.push_back(key);
    }
    void Remove(BlockKey key) { std::erase(keys_, key); }
    bool Contains(BlockKey key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }
    void Clear() { std::vector<BlockKey>().swap(keys_); }

private:
    std::vector<BlockKey> keys_;
};

struct TransferRecord {
    TransferMode mode = TransferMode::kIdle;
    uint8_t blockType = 0;
    uint32_t number = 0;
    uint32_t mc7Length = 0;
    uint32_t loadLength = 0;
    uint32_t position = 0;
    // Download: the bytes received so far; upload: the snapshot.
    std::vector<uint8_t> buffer;
    // Bytes 10-41 of the last request-download PDU.
    std::array<uint8_t, 32> downloadParameter{};
    // Outlives each transfer, until the connection ends (Forget).
    UnstoredBlocks unstored;

    // Back to idle; the buffer's memory is released.
    void Reset() {
        mode = TransferMode::kIdle;
        blockType = 0;
        number = 0;
        mc7Length = 0;
        loadLength = 0;
        position = 0;
        std::vector<uint8_t>().swap(buffer);
    }
    // A connection's beginning and end: nothing of the last one is kept.
    void Forget() {
        Reset();
        unstored.Clear();
    }
};

// One cyclic read (entries 1 to 32; entry 0 is never used).
struct CyclicReadEntry {
    std::array<uint8_t, 512> request{};  // the request's data part from its byte 18
    uint32_t requestLength = 0;
    uint32_t jobId = 0;                  // the entry number while in use, 0 = free
    uint32_t timeFactor = 0;
    uint32_t tickCounter = 0;
};

inline constexpr int kCyclicEntries = 33;

struct CyclicReads {
    std::array<CyclicReadEntry, kCyclicEntries> entries{};
    uint32_t activeCount = 0;
    // Guards the entries and the count (the receive thread subscribes, the
    // job thread pushes).
    Semaphore lock{1, 1};
};

// Answer counters (1 to 255 for sequences, 1 to 65535 for the job
// reference; none ever reaches 0).
struct AnswerCounters {
    uint8_t blockList = 0;
    uint8_t blockInfo = 0;
    uint8_t erase = 0;
    uint16_t jobReference = 0;
};

// The next value of a counter that runs 1..255 and wraps to 1.
inline uint8_t NextSequence(uint8_t& counter) {
    counter = counter >= 255 ? 1 : static_cast<uint8_t>(counter + 1);
    return counter;
}
// The next job reference, 1..65535, wrapping to 1.
inline uint16_t NextJobReference(uint16_t& counter) {
    counter = counter >= 65535 ? 1 : static_cast<uint16_t>(counter + 1);
    return counter;
}

// The SZL list being read: the request the SZL table's builder answers,
// then the whole list, built once, which the answers hand out in parts.
inline constexpr size_t kSzlListBytes = 2400;  // 120 diagnostic entries
struct SzlContinuation {
    // Set before a builder runs; the builder fills the rest.
    uint16_t id = 0;
    uint16_t index = 0;
    uint16_t error = 0;  // an S7 error code the builder answers with, 0: none
    uint16_t recordLength = 0;
    uint16_t count = 0;  // the whole list's, as the header carries it
    std::array<uint8_t, kSzlListBytes> records{};
    uint32_t length = 0;    // record bytes built
    uint32_t position = 0;  // the next record byte to send
    bool pending = false;   // records remain for a follow-up
    uint8_t sequence = 0;   // 1..255, wrapping to 1

    void Drop() {
        pending = false;
        length = 0;
        position = 0;
    }
};

// Everything above, one per engine: the engine serves one connection at a
// time.
struct S7ConnectionState {
    S7PduSize pdu;
    TransferRecord transfer;
    CyclicReads cyclic;
    AnswerCounters counters;
    SzlContinuation szl;
    // True while the peer has subscribed to operating-state changes (the
    // push is built on OB1's thread).
    std::atomic<bool> messageService{false};
    // "address:port" of the peer, for the log lines of the changes it
    // makes; set by the owner on the receiving thread before the first
    // request, empty when unknown.
    std::string peer;
};

}  // namespace vanrix
