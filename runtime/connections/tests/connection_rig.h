#pragma once
// What the connection tests share: a registry with the state table, a
// connection registered from a record as the reader would, loopback peers
// (listening, connecting, raw bytes) and waits with generous bounds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "runtime/connections/connection_task.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/free_port.h"

namespace vanrix::testing {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Polls `done` every 2 ms until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A started listener on an ephemeral loopback port that hands connection
// requests to the registry's passive RFC 1006 lines; BoundPort() is 0 when
// it did not bind within the wait.
inline std::unique_ptr<IsoListener> StartLoopbackListener(VcRegistry& registry, Semaphore& registryLock) {
    ListenerSetup l;
    l.registry = &registry;
    l.registryLock = &registryLock;
    l.waitForStart = [](const std::atomic<bool>&) { return true; };
    l.bindAddress = INADDR_LOOPBACK;
    l.log = [](const std::string&) {};
    auto listener = std::make_unique<IsoListener>(std::move(l));
    listener->Start(0);
    WaitFor([&] { return listener->BoundPort() != 0; });
    return listener;
}

inline int OpenFds() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d) != nullptr) ++n;
        ::closedir(d);
    }
    return n;
}

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening loopback socket on `port` (0: any); -1 on failure.
inline int Listen(uint16_t port, int backlog = 4) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = Loopback(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Accepts within `limit`; -1 when none came.
inline int AcceptWithin(int listenFd, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// `receiveBuffer` (bytes, 0: the default) is set before the connect, so
// the window the peer sees is small from the start.
inline int ConnectTo(uint16_t port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads exactly n bytes within `limit`; fewer when the peer ended first.
inline Bytes ReadN(int fd, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Bytes out;
    const auto end = Clock::now() + limit;
    while (out.size() < n && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        uint8_t buf[4096];
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// What a read sees after the far end went: 0 for an orderly end, else errno.
inline int EndOf(int fd) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
    uint8_t b;
    const ssize_t n = ::recv(fd, &b, 1, 0);
    return n == 0 ? 0 : n < 0 ? errno : -1;
}

// A receive request into channel 12, as a channel body posts one; it comes
// back to `target` when complete, to the pool when the link failed.
inline void PostReceive(ConnectionTask& c, Mailbox& target, int32_t length = 16) {
    std::unique_ptr<JobMessage> m = JobMessage::Make(length, &c.Pool());
    m->job.length = length;
    m->replyMailbox = &target;
    c.ChannelMailbox(12).Send(std::move(m));
}

struct LineValues {
    int32_t code = CONN_TYPE_SOCKET_SEND_RECEIVE;
    char ap = 'A';
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint32_t remoteAddress = htonl(INADDR_LOOPBACK);
    int32_t keepAlive = 0;
    int32_t retries = 0;
    int32_t retryTime = 0;
    bool nagle = false;
    uint32_t flags = 0;
    Tsap localTsap;
    Tsap remoteTsap;
};

// The engine of an S7 line over a test image, with the test's clock and
// data lock and no log; the gate and the handling-block event stay the
// defaults unless the caller sets them.
inline S7EngineSetup QuietEngineSetup(uint8_t* base, TickSource& ticks, Semaphore& dataLock) {
    S7EngineSetup s;
    s.base = base;
    s.ticks = &ticks;
    s.dataLock = &dataLock;
    s.log = [](const std::string&) {};
    return s;
}

class ConnectionRig {
public:
    ConnectionRig() {
        setup.registry = &registry;
        setup.states = &states;
        setup.statusLock = &statusLock;
        setup.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
    }

    // Registers ids n and n + 1 as the reader does and starts the kind.
    std::shared_ptr<ConnectionTask> Start(int32_t id, const LineValues& v,
                                          std::shared_ptr<ConnectionTask> connection = nullptr) {
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(v.code);
        record->ap = v.ap;
        record->localPort = htons(v.localPort);
        record->remotePort = htons(v.remotePort);
        record->remoteAddress = v.remoteAddress;
        record->keepAlive = v.keepAlive;
        record->retries = v.retries;
        record->retryTime = v.retryTime;
        record->nagle = v.nagle;
        record->flags = v.flags;
        record->socketType = v.code == CONN_TYPE_UDP_SEND_RECEIVE ? 2 : 1;
        record->localTsap = v.localTsap;
        record->remoteTsap = v.remoteTsap;
        VcEntry entry{v.code, 0, record};
        EXPECT_EQ(registry.SetEntry(id, entry), 0);
        EXPECT_EQ(registry.SetEntry(id + 1, entry), 0);
        registry.AddTcpVc(record);
        if (!connection) connection = MakeConnection(v.code, setup);
        EXPECT_EQ(connection->Start(id), 0);
        return connection;
    }

    bool IdsFree(int32_t id) const {
        VcEntry a;
        VcEntry b;
        registry.GetEntry(id, a);
        registry.GetEntry(id + 1, b);
        return a.IsFree() && b.IsFree();
    }

    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    ConnectionSetup setup;
    std::mutex logMutex;
    std::vector<std::string> log;
};

}  // namespace vanrix::testing
