/*
 * Thin wrappers over socket calls: keep-alive options, a hook that accepts every peer, abortive
 * close, and the peer address as text. SetKeepAlive and PeerOf report failure through their return
 * values, while CloseAbortive ignores the results of its calls.
 */
#include "runtime/endpoints/net_hooks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vanrix {
namespace {

int SetIntOption(int fd, int level, int name, int value) {
    // 0 on success, else errno read right after the failing call.
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

int SetKeepAlive(int socketFd, int idleSeconds, int probeCount, int intervalSeconds) {
    // Stops at the first option that fails; options already set stay set.
    if (int err = SetIntOption(socketFd, SOL_SOCKET, SO_KEEPALIVE, 1)) return err;
    if (int err = SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds)) return err;
    if (int err = SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPCNT, probeCount)) return err;
    return SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

// Ignores the socket and accepts every peer.
bool AcceptPeer(int /*socketFd*/) { return true; }

void CloseAbortive(int socketFd) {
    if (socketFd < 0) return;
    // Linger on with a timeout of 0 makes close send a reset and discard unsent data.
    const linger l{1, 0};
    ::setsockopt(socketFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(socketFd);
}

std::string PeerOf(int socketFd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    // An unconnected socket, or one getpeername cannot describe, gives an empty string.
    if (::getpeername(socketFd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) return {};
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) return {};
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    // Other families, such as AF_UNIX, give an empty string.
    return {};
}

}  // namespace vanrix
