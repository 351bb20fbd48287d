#pragma once
// The partner-CPU couplings: up to five FETCH/WRITE links over RFC 1006
// with the TSAPs "PIC", each following one partner record of SYSPARAM
// (XXCPU.1 to XXCPU.5). An active coupling writes a window of this
// station's outputs into the partner and fetches a window of the partner
// into its inputs once per output refresh; a passive one serves the one
// partner its record names; a closed one takes no link at all.
//
// The output refresh (OB1's thread) only queues: it takes the exchange lock
// and both send buffers without waiting, and when one of them is missing it
// queues nothing. Channel 10 releases the lock when the FETCH of a pair has
// ended, so at most one pair is in flight per coupling.
//
// At STOP the partners keep the last outputs they got: from the STOP's
// clear to the restart nothing is queued, and a pair queued before the
// clear goes out only if its WRITE read the outputs before it.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/config/station_config.h"
#include "runtime/connections/fetch_write.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {

inline constexpr uint16_t kCouplingPort = 102;
// Bytes of the input and of the output process image; every window is
// clipped to them.
inline constexpr int32_t kProcessImageBytes = 16384;
// S7 units with the SYSPARAM DB and DX offsets (bit 0x01), every PLC
// transfer waits for OB1's control point (0x10).
inline constexpr uint32_t kCouplingFlags = 0x11;

enum class CouplingMode { kClosed, kActive, kPassive };

// What a partner record makes of a coupling.
struct CouplingRole {
    CouplingMode mode = CouplingMode::kClosed;
    uint32_t partner = 0;         // network order; 0 when closed
    bool unusableAddress = false;  // an address was given that names no single partner
    bool operator==(const CouplingRole&) const = default;
};

// Closed without a usable partner address (none, 0.0.0.0, 255.255.255.255,
// 224.0.0.0/4); active with one and a local window that is not empty after
// clipping; passive for that partner when both local windows are empty.
CouplingRole RoleOf(const XxcpuRecord& record);

// The two jobs of one exchange in the FETCH/WRITE job layout (bytes 0-7 the
// source block, 8-15 the destination block). The WRITE moves the local
// output window into the partner's inputs (MODE 1) or outputs (any other
// MODE); the FETCH asks for the partner's outputs (MODE 1) or inputs, at
// most as many bytes as the local input window holds, stored at its start.
struct ExchangeJobs {
    std::array<uint8_t, 16> write{};
    std::array<uint8_t, 16> fetch{};
    bool operator==(const ExchangeJobs&) const = default;
};
ExchangeJobs ExchangeJobsOf(const XxcpuRecord& record);

struct CouplingSetup {
    // Registry, state table, image, offsets, log, limits. The state bytes
    // of a coupling are its own (no coupling error shows in the table),
    // so `states` is not used.
    ConnectionSetup connection;
    // The station's parameters, read before every attempt (the partner
    // record, the DB and DX offsets); empty or null: a station without
    // parameters (closed, the setup's offsets).
    std::function<std::shared_ptr<const StationConfig>()> config;
    // Where an active coupling reaches its partner (host order). Tests aim
    // it at an ephemeral port; a runtime's is always 102.
    uint16_t partnerPort = kCouplingPort;
};

class CouplingTask final : public FetchWriteConnection {
public:
    CouplingTask(CouplingSetup setup, int partnerIndex);

    // The output refresh's part: queues one WRITE and one FETCH when the
    // coupling is active, its link serves and the previous pair ended.
    // Never waits, never throws; always -1.
    int32_t ExchangeOutputs();
    // Active at the last attempt.
    bool Exchanges() const { return exchanges_.load(std::memory_order_acquire); }
    // Every transition to RUN: the link ends (channel 12 closes it with a
    // reset) and a new attempt reads the record again; exchanges switched
    // off at STOP go on. Closes nothing in the caller's thread.
    void Abort();
    // A STOP's clear of the process images, called with the execution
    // token held as the clear holds it: no pair is queued until Abort, and
    // channel 10 drops a queued one whose WRITE may have read the cleared
    // image. Never waits.
    void OutputsOff();
    // The role of the last attempt (channel 12's view).
    CouplingRole Role() const;
    // The home of the two send buffers.
    Mailbox& SendBuffers() { return sendBuffers_; }

protected:
    int32_t BeforeThreads() override;
    void BeforeAttempt() override;
    int32_t ServeChannel(int channel, Link& link) override;
    void RequestEnded(bool fetch) override;
    bool StillWanted(const JobMessage& job) const override;
    FetchWriteUnits Units() const override;

private:
    static ConnectionSetup OwnStates(ConnectionSetup setup, ConnectionStateTable* states);
    void ReleaseExchange() { exchangeLock_.Release(); }

    // First, so that the base's setup may point at it.
    ConnectionStateTable ownStates_;
    const int partnerIndex_;
    std::function<std::shared_ptr<const StationConfig>()> config_;
    Mailbox sendBuffers_;
    Semaphore exchangeLock_{1, 1};
    // Channel 10 serves a link: only then does the refresh queue a pair.
    std::atomic<bool> serving_{false};
    std::atomic<bool> exchanges_{false};
    // The outputs' generation: odd from a STOP's clear until the restart's
    // Abort. A pair carries the even value it was queued under and goes out
    // only while that is still the value, checked after the WRITE read the
    // image under the token, so a read after the clear always sees it odd.
    std::atomic<uint32_t> outputs_{0};
    std::atomic<int32_t> dbOffset_;
    std::atomic<int32_t> dxOffset_;
    mutable std::mutex planMutex_;
    ExchangeJobs plan_;   // guarded by planMutex_
    CouplingRole role_;   // guarded by planMutex_
};

// The five couplings as the output refresh reaches them. The refresh only
// marks the partners whose pair is due; a courier thread queues the pairs
// (CouplingTask::ExchangeOutputs), woken once per refresh by the last
// exchanging partner. So OB1 pays one wake-up of one thread, not one per
// channel-10 message, and no woken channel thread runs on OB1's time.
class CouplingPartners final : public PartnerIo {
public:
    CouplingPartners();
    // Stops the courier.
    ~CouplingPartners() override;
    CouplingPartners(const CouplingPartners&) = delete;
    CouplingPartners& operator=(const CouplingPartners&) = delete;

    // The first attach starts the courier.
    void Attach(int partner, CouplingTask* task);
    // Once it returns, the courier no longer reaches `task`.
    void Detach(int partner, const CouplingTask* task);

    bool ExchangesOutputs(int partner) const override;
    // Never waits, never allocates, never throws; always -1. Without a
    // courier (its thread refused) the pair is queued here.
    int32_t ExchangeOutputs(int partner) override;
    // A stopped CPU's last outputs stay with its partners
    // (CouplingTask::OutputsOff).
    void OutputsOff(int partner) override;
    void Abort(int partner) override;

private:
    CouplingTask* At(int partner) const;
    bool StartCourier();
    int32_t Courier();

    std::array<std::atomic<CouplingTask*>, kPartners> tasks_;
    // One bit per partner whose pair the courier is to queue.
    std::atomic<uint32_t> due_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> courierRuns_{false};
    Event wake_{false, false};
    // Held while the courier reaches a task, so Detach can wait it out.
    std::mutex deliverMutex_;
    std::mutex courierMutex_;
    std::unique_ptr<BodyThread> courier_;  // guarded by courierMutex_
};

// One coupling as start-up creates it: registers ids n and n + 1 (type 21,
// TSAPs "PIC") and starts; its destruction stops it.
class PartnerCoupling final : public CouplingConnection {
public:
    // `partners`: where the output refresh finds it once started; null: nowhere.
    PartnerCoupling(CouplingSetup setup, std::shared_ptr<CouplingPartners> partners);
    ~PartnerCoupling() override;
    PartnerCoupling(const PartnerCoupling&) = delete;
    PartnerCoupling& operator=(const PartnerCoupling&) = delete;

    // 0; -10 id taken, -11 id + 1 taken, -30/-31 not registered, or the
    // skeleton's start result (ids freed again).
    int Start(int32_t id, int partnerIndex) override;
    CouplingTask* Task() const { return task_.get(); }

private:
    CouplingSetup setup_;
    std::shared_ptr<CouplingPartners> partners_;
    std::shared_ptr<CouplingTask> task_;
    int partnerIndex_ = -1;
};

}  // namespace vanrix
