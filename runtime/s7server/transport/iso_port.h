#pragma once
// The hand-over point of one passive ISO-on-TCP endpoint: the busy byte,
// the socket and TPDU size code the listener leaves, the control mailbox it
// posts MSG_START to, and a wake-up descriptor the endpoint's receive loop
// polls beside its socket. Shared between the endpoint and the registry
// record, so the listener may still reach it while the endpoint stops.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "runtime/base/mailbox.h"
#include "runtime/s7server/transport/connection_record.h"

namespace vanrix {

class IsoPort final : public IsoHandOver {
public:
    // Busy from the start: an endpoint is free only once it waits.
    IsoPort(int32_t typeCode, bool active);
    // Closes a socket that was handed over and never taken.
    ~IsoPort() override;
    IsoPort(const IsoPort&) = delete;
    IsoPort& operator=(const IsoPort&) = delete;

    // --- The listener's side ----------------------------------------------------
    int32_t TypeCode() const override { return typeCode_; }
    bool Active() const override { return active_.load(std::memory_order_acquire); }
    bool Busy() const override { return busy_.load(std::memory_order_acquire) != 0; }
    bool TryClaim() override;
    void Unclaim() override;
    bool AcceptsPeer(uint32_t peer) const override;
    bool TakeSocket(int fd, uint8_t tpduSizeCode) override;
    void PostStart() override;
    int64_t SilenceMs() const override;
    void GiveWay() override;

    // --- The endpoint's side ----------------------------------------------------
    Mailbox& Control() { return control_; }
    // The socket the listener left and its size code; -1 when there is none.
    // The port forgets it; a socket taken holds the port until Free.
    int TakeHandedSocket(uint8_t& tpduSizeCode);
    // An endpoint whose role follows its parameters at each attempt.
    void SetActive(bool active) { active_.store(active, std::memory_order_release); }
    // From now on only `peer` (network order) is handed over; 0: nobody.
    // Without this call every peer is.
    void AcceptOnly(uint32_t peer);
    // The endpoint waits for its next connection: it lets go of the port
    // it held. A claim the listener has made meanwhile stays, its socket
    // and start on the way: an endpoint that waits again (a new attempt)
    // must not free it, or a second request is handed to it while it
    // serves the first.
    void Free();
    // Refuses every later claim and socket, closes a socket not taken,
    // wakes the endpoint's loop.
    void Close();
    bool Closed() const;
    // Serving: the silence counts from the last Heard().
    void SetServing(bool serving);
    void Heard();
    // The listener asked this connection to end.
    bool GiveWayAsked() const { return giveWay_.load(std::memory_order_acquire); }
    // Readable after GiveWay, Close or Wake; -1 when it could not be made.
    int WakeFd() const { return wakeFd_; }
    void Wake();
    // Empties the wake-up counter and forgets a give-way request.
    void ClearWake();

private:
    static int64_t NowMs();

    const int32_t typeCode_;
    std::atomic<bool> active_;
    std::atomic<bool> peerFiltered_{false};
    std::atomic<uint32_t> onlyPeer_{0};
    // kHeld by the endpoint (from the start, and with a socket it took),
    // kClaimed by the listener, kFree while the endpoint waits.
    static constexpr uint8_t kFree = 0;
    static constexpr uint8_t kHeld = 1;
    static constexpr uint8_t kClaimed = 2;
    std::atomic<uint8_t> busy_{kHeld};
    std::atomic<bool> giveWay_{false};
    std::atomic<bool> serving_{false};
    std::atomic<int64_t> heardMs_{0};
    mutable std::mutex mutex_;
    int handedFd_ = -1;       // guarded by mutex_
    uint8_t handedCode_ = 0;  // guarded by mutex_
    bool closed_ = false;     // guarded by mutex_
    int wakeFd_ = -1;
    Mailbox control_;
};

}  // namespace vanrix
