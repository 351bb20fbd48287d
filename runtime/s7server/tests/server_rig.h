#pragma once
// The listener and the sessions in process on a loopback ephemeral port,
// over a heap image, with their own registry and locks and short limits.
#include <memory>
#include <vector>

#include "runtime/kernel/vc_registry.h"
#include "runtime/s7server/iso_listener.h"
#include "runtime/s7server/s7_server_hub.h"
#include "runtime/s7server/s7_session.h"
#include "runtime/s7server/tests/engine_rig.h"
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
        l.log = [](const std::string&) {};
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

}  // namespace vanrix::testing
