#include "runtime/endpoints/net_hooks.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vanrix {
namespace {

int SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

int SetKeepAlive(int socketFd, int idleSeconds, int probeCount, int intervalSeconds) {
    if (int err = SetIntOption(socketFd, SOL_SOCKET, SO_KEEPALIVE, 1)) return err;
    if (int err = SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds)) return err;
    if (int err = SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPCNT, probeCount)) return err;
    return SetIntOption(socketFd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

bool AcceptPeer(int /*socketFd*/) { return true; }

void CloseAbortive(int socketFd) {
    if (socketFd < 0) return;
    const linger l{1, 0};
    ::setsockopt(socketFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(socketFd);
}

}  // namespace vanrix
