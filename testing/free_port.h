#pragma once
// A loopback port nobody listens on right now, for tests that start servers.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vanrix::testing {

// A port chosen below (or above) the kernel's ephemeral range, so no
// connecting socket of a parallel test takes it between this call and the
// server's bind, as happens with the kernel's own choice when many tests
// connect at once. A free port there is one a plain bind takes now. Where
// the range leaves no room, the kernel's choice for port 0; 0 when none.
inline int FreePort() {
    int low = 32768;
    int high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        std::fclose(f);
    }
    int first = 0;
    int count = 0;
    if (low > 11024) first = 10000, count = low - 1 - first;
    else if (high < 64535) first = high + 1, count = 65535 - high;
    const auto bindable = [](int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        int got = -1;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            got = ntohs(a.sin_port);
        ::close(fd);
        return got;
    };
    if (count > 0) {
        static std::atomic<uint32_t> sequence{0};
        std::minstd_rand pick(static_cast<uint32_t>(::getpid()) * 2654435761u ^
                              static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              sequence.fetch_add(0x9E3779B9u));
        for (int attempt = 0; attempt < 64; ++attempt) {
            const int port = first + static_cast<int>(pick() % static_cast<uint32_t>(count));
            if (bindable(port) == port) return port;
        }
    }
    const int port = bindable(0);
    return port < 0 ? 0 : port;
}

// A loopback port held for the test: bound but not listening, so every
// connect to it is refused. A port from FreePort() can be taken meanwhile by
// another test's listener, or by the connecting socket's own ephemeral bind,
// which then connects to itself; a held port cannot. Without SO_REUSEADDR no
// other socket shares it.
class RefusingPort {
public:
    RefusingPort() : RefusingPort(0) {}
    // `port` held again once the listener Listen handed over closed (0: a
    // new one). That listener's links may still be open or in TIME_WAIT:
    // SO_REUSEADDR on both sides lets the bind past them, while a bind to
    // port 0 (another test's FreePort, a connecting socket) still never
    // picks the port.
    explicit RefusingPort(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (port != 0 && fd_ >= 0) {
            const int on = 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t Port() const { return port_; }
    // The partner appears: the held socket starts listening and is handed
    // over (the caller closes it); -1 when that fails.
    int Listen(int backlog = 4) {
        // Inherited by the accepted links, so the port can be held again.
        const int on = 1;
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd_ < 0 || ::listen(fd_, backlog) != 0) return -1;
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

}  // namespace vanrix::testing
