/*
 * Socket steps for the S7 transport: an aborting close, switching a descriptor to non-blocking,
 * tuning accepted sockets, sending a gather list in full, and eventfd wake-ups. SendAll keeps
 * calling sendmsg on the parts still pending and advances through them with SkipSent. It waits in
 * poll only when the socket reports it is full. Errors come back as WSA codes.
 */
#include "runtime/s7server/transport/iso_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/wsa_errors.h"
#include "runtime/endpoints/net_hooks.h"

namespace vanrix {

void HardClose(int& fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    // With linger on and a zero timeout, close() drops any unsent data and aborts the connection
    // at once instead of lingering.
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    fd = -1;
}

int SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    return 0;
}

int ConfigureAccepted(int fd) {
    if (int err = SetKeepAlive(fd, kKeepAliveIdleSeconds, kKeepAliveProbes, kKeepAliveIntervalSeconds)) return err;
    const int on = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return errno;
    return 0;
}

size_t SkipSent(std::span<iovec> parts, size_t first, size_t sent) {
    // Example: parts of 10 and 20 bytes with 15 sent. The first part is skipped and sent becomes
    // 5. The second part is advanced by 5 to 15 bytes, and 1 is returned.
    while (first < parts.size() && sent >= parts[first].iov_len) {
        sent -= parts[first].iov_len;
        ++first;
    }
    if (first < parts.size()) {
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + sent;
        parts[first].iov_len -= sent;
    }
    return first;
}

int SendAll(int fd, std::span<iovec> parts, std::chrono::milliseconds stall) {
    size_t first = 0;
    while (first < parts.size()) {
        msghdr msg{};
        msg.msg_iov = parts.data() + first;
        msg.msg_iovlen = parts.size() - first;
        const ssize_t sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return WsaFromErrno(errno);
            pollfd p{fd, POLLOUT, 0};
            // Each wait gets the full stall again, so the timeout measures time without progress,
            // not total send time. A poll interrupted by EINTR loops back and retries the send.
            const int ready = ::poll(&p, 1, static_cast<int>(stall.count()));
            if (ready == 0) return kWsaEtimedout;
            if (ready < 0 && errno != EINTR) return WsaFromErrno(errno);
            if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLOUT) == 0) return kWsaEnotconn;
            continue;
        }
        first = SkipSent(parts, first, static_cast<size_t>(sent));
    }
    return 0;
}

int MakeWakeFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void SignalWakeFd(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void DrainWakeFd(int fd) {
    if (fd < 0) return;
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

}  // namespace vanrix
