#pragma once
// One up link of a configured connection: its socket, the eventfd that
// wakes every wait on it, and the send lock. Channels 10, 11 and 12 share
// it; the socket is closed abortively only when the last of them lets go,
// so no thread ever uses a descriptor the system has handed out again.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <sys/uio.h>

namespace vanrix {

// What a wait on a link gives when the link was aborted or its connection
// stops: the caller then looks into its mailbox, where MSG_STOP wins.
inline constexpr int32_t kLinkWoken = 10053;  // WSAECONNABORTED
// What WatchIdle gives when the partner has ended its sending side.
inline constexpr int32_t kLinkPeerEnded = 1;

class Link {
public:
    // Takes `fd` (non-blocking). `stopFd` is the connection's own eventfd,
    // signalled for good when it stops; polled beside the link's own.
    // `sizeCode` is the RFC 1006 segment code (2^code bytes per DT).
    Link(int fd, int stopFd, uint8_t sizeCode = 9);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int Fd() const { return fd_; }
    uint8_t SizeCode() const { return sizeCode_; }
    // The code the partner's confirm settled on; only before the link is
    // shared with the other channels.
    void SetSizeCode(uint8_t code);

    // Wakes every wait on the link for good and shuts its reading side, so
    // the peer's data no longer matter. The socket stays open until the
    // last holder lets go.
    void Abort();
    bool Aborted() const;
    // Set for good by Abort: the cancel flag of the PLC transfers made for
    // this link, so their consistency waits end with it.
    const std::atomic<bool>& AbortFlag() const { return abortFlag_; }

    // Waits for `events` on the socket: 0, kLinkWoken, or kWsaEtimedout
    // after `timeoutMs` (-1: no limit).
    int32_t Wait(short events, int timeoutMs);
    // One receive of up to `out.size()` bytes: 0 with `got` > 0, 10057 when
    // the peer closed, or the WSA code of the failure.
    int32_t ReadSome(std::span<uint8_t> out, size_t& got, int timeoutMs = -1);
    // Receives until `out` is full.
    int32_t ReadExact(std::span<uint8_t> out, int timeoutMs = -1);
    // One datagram into `out`; a longer one gives 10040 (its rest is lost).
    int32_t ReadDatagram(std::span<uint8_t> out, size_t& got);
    // What WatchIdle wakes for beside `signalFd`, errors and hang-ups.
    enum Watch : unsigned {
        kWatchEnd = 1,       // the partner ends its sending side
        kWatchArrivals = 2,  // bytes arrive, also behind bytes still unread
    };
    // Waits without reading until `signalFd` is readable (0), the partner
    // ends its sending side (kLinkPeerEnded), bytes arrive (0), or the
    // socket fails (its WSA code; 10057 for a hang-up), kLinkWoken, or
    // kWsaEtimedout after `timeoutMs` (-1: no limit). `watch`: which of
    // kWatchEnd and kWatchArrivals count. Only one thread watches a link.
    int32_t WatchIdle(int signalFd, unsigned watch, int timeoutMs);
    // Bytes received and not yet read.
    size_t Unread() const;
    // Copies unread bytes into `out` without reading them: the count.
    size_t Peek(std::span<uint8_t> out) const;
    // The partner's address as "a.b.c.d:port" (empty when unknown).
    std::string Peer() const;

    // The lock a channel holds for a whole message or frame, so two
    // channels' messages never interleave on the wire.
    std::mutex& SendLock() { return sendLock_; }
    // Sends every byte of `parts` (caller holds SendLock): 0, kLinkWoken,
    // or the WSA code of the failure. `more`: the message goes on, so the
    // kernel holds these bytes for the next send. `stallMs`: a wait for
    // room that sees no progress for so long gives kWsaEtimedout (-1: no
    // limit).
    int32_t SendParts(std::span<iovec> parts, bool more = false, int stallMs = -1);
    // A message as plain bytes on a stream or as one datagram, under the lock.
    int32_t SendMessage(std::span<const uint8_t> message, int stallMs = -1);
    // A message as DT TPDUs of at most 2^SizeCode() bytes, each as header
    // and chunk in one gathering sendmsg, the last with the end bit (a 0-byte message
    // is one empty DT with the end bit); under the lock.
    int32_t SendDtMessage(std::span<const uint8_t> message, int stallMs = -1);

private:
    // One poll of the socket for `events`, the link's and the connection's
    // wake-ups, `signalFd` and `arrivalsFd` (-1: none): kLinkWoken,
    // kWsaEtimedout, a poll error, or 0 with the socket's events in
    // `revents`.
    int32_t Poll(short events, int signalFd, int timeoutMs, short& revents, int arrivalsFd = -1);
    // An edge-triggered epoll of the socket alone, readable once bytes
    // arrived since it was last emptied; made on first use. -1 (errno set)
    // on failure.
    int ArrivalsFd();

    int fd_;
    const int stopFd_;
    uint8_t sizeCode_;
    int wakeFd_;
    int arrivalsFd_ = -1;  // WatchIdle's thread only
    std::mutex sendLock_;
    mutable std::mutex abortMutex_;
    bool aborted_ = false;  // guarded by abortMutex_
    std::atomic<bool> abortFlag_{false};
};

}  // namespace vanrix
