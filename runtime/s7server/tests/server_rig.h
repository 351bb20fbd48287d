#pragma once
// The listener and the sessions in process on a loopback ephemeral port,
// over a heap image, with their own registry and locks and short limits.
#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/endpoints/vc_registry.h"
#include "runtime/s7server/tests/engine_rig.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "runtime/s7server/transport/s7_server_hub.h"
#include "runtime/s7server/transport/s7_session.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {

struct ServerRigOptions {
    int sessions = 5;
    SessionLimits sessionLimits{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                std::chrono::milliseconds(10000)};
    ListenerLimits listenerLimits;
    const S7ServiceSet* services = nullptr;
    // Memory access waits at the hub's gate (nobody opens it unless the test
    // does).
    bool gate = false;
    // The listener's log (empty: dropped) and its clock (null: real).
    LogSink listenerLog;
    TickSource* listenerTicks = nullptr;
};

class ServerRig {
public:
    explicit ServerRig(ServerRigOptions options = {}) : hubOwner(std::make_shared<S7ServerHub>()), hub(*hubOwner) {
        for (int k = 0; k < options.sessions; ++k) {
            S7SessionSetup setup;
            setup.registry = &registry;
            setup.registryLock = &registryLock;
            setup.engine.base = image.base();
            setup.engine.services = options.services;
            setup.engine.dataLock = &dataLock;
            setup.engine.gate = options.gate ? &hub.AccessGateRef() : nullptr;
            setup.engine.log = [](const std::string&) {};
            setup.limits = options.sessionLimits;
            setup.hub = hubOwner;
            setup.slot = k;
            sessions.push_back(std::make_unique<S7Session>(std::move(setup)));
            sessionStart.push_back(sessions.back()->Start(225 + 2 * k));
        }
        ListenerSetup l;
        l.registry = &registry;
        l.registryLock = &registryLock;
        l.waitForStart = [](const std::atomic<bool>&) { return true; };
        l.bindAddress = INADDR_LOOPBACK;
        l.limits = options.listenerLimits;
        l.log = options.listenerLog ? options.listenerLog : [](const std::string&) {};
        l.ticks = options.listenerTicks;
        listener = std::make_unique<IsoListener>(std::move(l));
        listener->Start(0);
        Eventually([&] { return listener->BoundPort() != 0; });
        // A session is busy until its receive thread waits for a connection.
        Eventually([&] { return BusySessions() == 0; });
    }
    ~ServerRig() { StopAll(); }

    void StopAll() {
        if (listener) listener->Stop();
        for (auto& s : sessions) s->Stop();
    }
    uint16_t Port() const { return listener->BoundPort(); }
    int BusySessions() const {
        int n = 0;
        for (const auto& s : sessions) n += s->Busy() ? 1 : 0;
        return n;
    }

    ImageBuffer image;
    VcRegistry registry;
    Semaphore registryLock{1, 1};
    Semaphore dataLock{1, 1};
    std::shared_ptr<S7ServerHub> hubOwner;
    S7ServerHub& hub;
    std::vector<std::unique_ptr<S7Session>> sessions;
    std::vector<int> sessionStart;
    std::unique_ptr<IsoListener> listener;
};

// The server's socket of the connection whose client side is `client`
// (both ends live in this process); -1 when there is none.
inline int ServerSideOf(const RawS7Client& client) {
    sockaddr_in mine{};
    socklen_t n = sizeof mine;
    ::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &n);
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int found = -1;
    while (dirent* e = ::readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t m = sizeof peer;
        if (fd == client.fd() || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) continue;
        if (peer.sin_family == AF_INET && peer.sin_port == mine.sin_port) found = fd;
    }
    ::closedir(dir);
    return found;
}

// Small socket buffers on both ends of `client`'s connection, so that a
// peer that stops reading stalls the server's sends after a few answers,
// however loaded the machine.
inline bool ShrinkBuffers(const RawS7Client& client) {
    const int server = ServerSideOf(client);
    const int small = 4096;
    return server >= 0 && ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small) == 0 &&
           ::setsockopt(client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small) == 0;
}

}  // namespace vanrix::testing
