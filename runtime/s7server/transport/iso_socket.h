#pragma once
// Socket steps shared by the listener and the ISO-on-TCP endpoints. Every
// wait is a poll() with a deadline that also watches a wake-up descriptor,
// so a stop never waits behind a silent peer.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <sys/uio.h>

#include "runtime/endpoints/net_hooks.h"

namespace vanrix {

// Keep-alive after 30 s, 3 probes 10 s apart.
inline constexpr int kKeepAliveIdleSeconds = 30;
inline constexpr int kKeepAliveProbes = 3;
inline constexpr int kKeepAliveIntervalSeconds = 10;

// shutdown(), SO_LINGER {1, 0}, close(); `fd` := -1. Nothing for -1.
void HardClose(int& fd);
// O_NONBLOCK on; 0 or errno.
int SetNonBlocking(int fd);
// Keep-alive (30/3/10) and TCP_NODELAY on an accepted socket; 0 or errno.
int ConfigureAccepted(int fd);

// Sends every byte of `parts` on a non-blocking socket. A wait for room
// ends with kWsaEtimedout when `stall` passes without progress, and with
// kWsaEnotconn when the socket was shut down. 0 when all went out, else the
// WSA code of the error.
int SendAll(int fd, std::span<iovec> parts, std::chrono::milliseconds stall);

// After a partial writev/sendmsg of parts[first..]: drops what went out and
// returns the index of the first part with bytes left (parts.size(): none).
size_t SkipSent(std::span<iovec> parts, size_t first, size_t sent);

// An eventfd for wake-ups (-1 on failure), its signal and its drain.
int MakeWakeFd();
void SignalWakeFd(int fd);
void DrainWakeFd(int fd);

}  // namespace vanrix
