#include "runtime/connections/link.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/wsa_errors.h"
#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/transport/iso_socket.h"

namespace vanrix {

Link::Link(int fd, int stopFd, uint8_t sizeCode)
    : fd_(fd), stopFd_(stopFd), sizeCode_(std::min<uint8_t>(sizeCode, kMaxAnnouncedSizeCode)), wakeFd_(MakeWakeFd()) {}

Link::~Link() {
    // Linger 0 and no shutdown of the sending side: the peer sees a reset,
    // never an orderly end.
    if (fd_ >= 0) {
        const linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (arrivalsFd_ >= 0) ::close(arrivalsFd_);
}

void Link::SetSizeCode(uint8_t code) { sizeCode_ = std::min<uint8_t>(code, kMaxAnnouncedSizeCode); }

void Link::Abort() {
    {
        std::lock_guard<std::mutex> lock(abortMutex_);
        if (aborted_) return;
        aborted_ = true;
    }
    abortFlag_.store(true, std::memory_order_release);
    SignalWakeFd(wakeFd_);
    ::shutdown(fd_, SHUT_RD);
}

bool Link::Aborted() const {
    std::lock_guard<std::mutex> lock(abortMutex_);
    return aborted_;
}

int32_t Link::Poll(short events, int signalFd, int timeoutMs, short& revents, int arrivalsFd) {
    pollfd p[5] = {{fd_, events, 0},
                   {wakeFd_, POLLIN, 0},
                   {stopFd_, POLLIN, 0},
                   {signalFd, POLLIN, 0},
                   {arrivalsFd, POLLIN, 0}};
    revents = 0;
    for (;;) {
        if (Aborted()) return kLinkWoken;
        const int ready = ::poll(p, 5, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WsaFromErrno(errno);
        }
        if (ready == 0) return kWsaEtimedout;
        if (p[1].revents != 0 || p[2].revents != 0) return kLinkWoken;
        revents = p[0].revents;
        return 0;
    }
}

int32_t Link::Wait(short events, int timeoutMs) {
    // Errors and hang-ups show in the call that follows.
    short revents = 0;
    return Poll(events, -1, timeoutMs, revents);
}

int32_t Link::ReadSome(std::span<uint8_t> out, size_t& got, int timeoutMs) {
    got = 0;
    for (;;) {
        if (int32_t r = Wait(POLLIN, timeoutMs)) return r;
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return 0;
        }
        if (n == 0) return out.empty() ? 0 : kWsaEnotconn;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return WsaFromErrno(errno);
    }
}

int32_t Link::ReadExact(std::span<uint8_t> out, int timeoutMs) {
    while (!out.empty()) {
        size_t got = 0;
        if (int32_t r = ReadSome(out, got, timeoutMs)) return r;
        out = out.subspan(got);
    }
    return 0;
}

int32_t Link::ReadDatagram(std::span<uint8_t> out, size_t& got) {
    got = 0;
    for (;;) {
        if (int32_t r = Wait(POLLIN, -1)) return r;
        iovec v{out.data(), out.size()};
        msghdr msg{};
        msg.msg_iov = &v;
        msg.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return WsaFromErrno(errno);
        }
        if (static_cast<size_t>(n) > out.size() || (msg.msg_flags & MSG_TRUNC) != 0) return kWsaEmsgsize;
        got = static_cast<size_t>(n);
        return 0;
    }
}

int Link::ArrivalsFd() {
    if (arrivalsFd_ >= 0) return arrivalsFd_;
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) return -1;
    // Edge-triggered: every arrival is one event, however many bytes wait
    // unread, where the socket's own readiness would stay set.
    epoll_event e{};
    e.events = EPOLLIN | EPOLLET;
    if (::epoll_ctl(fd, EPOLL_CTL_ADD, fd_, &e) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    arrivalsFd_ = fd;
    return fd;
}

int32_t Link::WatchIdle(int signalFd, unsigned watch, int timeoutMs) {
    // Errors and hang-ups show whatever is asked; the partner's data do not,
    // so bytes nobody asked for never keep this wait awake; only their
    // arrival does, when asked.
    int arrivals = -1;
    if ((watch & kWatchArrivals) != 0) {
        arrivals = ArrivalsFd();
        if (arrivals < 0) return WsaFromErrno(errno);
    }
    short revents = 0;
    const short events = (watch & kWatchEnd) != 0 ? POLLRDHUP : 0;
    if (int32_t r = Poll(events, signalFd, timeoutMs, revents, arrivals)) return r;
    if (arrivals >= 0) {
        // Emptied (one socket, one event) before the caller looks at the
        // bytes: what arrives after the look wakes the next watch.
        epoll_event e{};
        ::epoll_wait(arrivals, &e, 1, 0);
    }
    if ((revents & POLLERR) != 0) {
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err != 0) return WsaFromErrno(err);
        return kWsaEnotconn;
    }
    if ((revents & POLLHUP) != 0) return kWsaEnotconn;
    if ((revents & POLLRDHUP) != 0) return kLinkPeerEnded;
    return 0;
}

size_t Link::Unread() const {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

size_t Link::Peek(std::span<uint8_t> out) const {
    for (;;) {
        const ssize_t n = ::recv(fd_, out.data(), out.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

std::string Link::Peer() const { return PeerOf(fd_); }

int32_t Link::SendParts(std::span<iovec> parts, bool more, int stallMs) {
    size_t first = 0;
    while (first < parts.size()) {
        msghdr msg{};
        msg.msg_iov = parts.data() + first;
        msg.msg_iovlen = parts.size() - first;
        const ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return WsaFromErrno(errno);
            // A peer that does not read holds the sender here until it
            // reads again, the stall limit passes, or the link is aborted
            // or the connection stops.
            if (int32_t r = Wait(POLLOUT, stallMs)) return r;
            continue;
        }
        if (sent == 0 && msg.msg_iovlen > 0) return kWsaEnotconn;
        first = SkipSent(parts, first, static_cast<size_t>(sent));
    }
    return 0;
}

int32_t Link::SendMessage(std::span<const uint8_t> message, int stallMs) {
    std::lock_guard<std::mutex> lock(sendLock_);
    iovec part{const_cast<uint8_t*>(message.data()), message.size()};
    return SendParts({&part, 1}, false, stallMs);
}

int32_t Link::SendDtMessage(std::span<const uint8_t> message, int stallMs) {
    std::lock_guard<std::mutex> lock(sendLock_);
    const size_t limit = size_t{1} << sizeCode_;
    size_t at = 0;
    do {
        const size_t chunk = std::min(limit, message.size() - at);
        const bool last = at + chunk == message.size();
        std::array<uint8_t, kDtHeaderLength> header{};
        WriteDtHeader(header, chunk, last);
        iovec parts[2] = {{header.data(), header.size()}, {const_cast<uint8_t*>(message.data()) + at, chunk}};
        // The DTs of one message leave together: with Nagle on, a small last
        // DT would otherwise wait for the acknowledgement of the ones before.
        if (int32_t r = SendParts(parts, !last, stallMs)) return r;
        at += chunk;
    } while (at < message.size());
    return 0;
}

}  // namespace vanrix
