/*
 * Implements the hand-over point that the listener thread and one endpoint share. The busy byte
 * moves by compare-and-swap from kHeld (endpoint) to kFree (Free, while it waits), to kClaimed
 * (listener's TryClaim), and back to kHeld once TakeHandedSocket takes a socket. The handed
 * socket, its size code and the closed flag sit under one mutex, so TakeSocket, TakeHandedSocket
 * and Close never interleave. GiveWay, Close and Wake all signal the wake descriptor the endpoint
 * polls.
 */
#include "runtime/s7server/transport/iso_port.h"

#include <unistd.h>

#include "runtime/s7server/transport/iso_socket.h"

namespace vanrix {

IsoPort::IsoPort(int32_t typeCode, bool active) : typeCode_(typeCode), active_(active), wakeFd_(MakeWakeFd()) {}

IsoPort::~IsoPort() {
    HardClose(handedFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int64_t IsoPort::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The swap succeeds only from kFree, so a port that is held or already claimed is never claimed
// again.
bool IsoPort::TryClaim() {
    if (Closed()) return false;
    uint8_t expected = kFree;
    return busy_.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
}

// Undoes only a claim: once the endpoint has taken the socket (kHeld), the byte stays.
void IsoPort::Unclaim() {
    uint8_t expected = kClaimed;
    busy_.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void IsoPort::Free() {
    uint8_t expected = kHeld;
    busy_.compare_exchange_strong(expected, kFree, std::memory_order_acq_rel);
}

void IsoPort::AcceptOnly(uint32_t peer) {
    onlyPeer_.store(peer, std::memory_order_release);
    peerFiltered_.store(true, std::memory_order_release);
}

bool IsoPort::AcceptsPeer(uint32_t peer) const {
    if (!peerFiltered_.load(std::memory_order_acquire)) return true;
    const uint32_t only = onlyPeer_.load(std::memory_order_acquire);
    // With the filter on, a stored 0 refuses every peer.
    return only != 0 && only == peer;
}

bool IsoPort::TakeSocket(int fd, uint8_t tpduSizeCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // A socket handed over before and never taken would leak.
    HardClose(handedFd_);
    handedFd_ = fd;
    handedCode_ = tpduSizeCode;
    return true;
}

void IsoPort::PostStart() { control_.Send(MSG_START); }

// For example, heard at 5000 and now 65000 gives 60000, the default evictAfter.
int64_t IsoPort::SilenceMs() const {
    if (!serving_.load(std::memory_order_acquire)) return -1;
    return NowMs() - heardMs_.load(std::memory_order_acquire);
}

void IsoPort::GiveWay() {
    giveWay_.store(true, std::memory_order_release);
    SignalWakeFd(wakeFd_);
}

int IsoPort::TakeHandedSocket(uint8_t& tpduSizeCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = handedFd_;
    handedFd_ = -1;
    tpduSizeCode = handedCode_;
    // Only a real socket turns the byte to kHeld; with none, a listener's claim stays.
    if (fd >= 0) busy_.store(kHeld, std::memory_order_release);
    return fd;
}

void IsoPort::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        HardClose(handedFd_);
    }
    SignalWakeFd(wakeFd_);
}

bool IsoPort::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void IsoPort::SetServing(bool serving) {
    // Stamping before publishing serving means a listener that sees serving also sees a fresh
    // time.
    if (serving) heardMs_.store(NowMs(), std::memory_order_release);
    serving_.store(serving, std::memory_order_release);
}

void IsoPort::Heard() { heardMs_.store(NowMs(), std::memory_order_release); }

void IsoPort::Wake() { SignalWakeFd(wakeFd_); }

void IsoPort::ClearWake() {
    giveWay_.store(false, std::memory_order_release);
    DrainWakeFd(wakeFd_);
}

}  // namespace vanrix
