#pragma once
// The factories of the objects that the runtime system owns. Each service
// plugs in by a factory (runtime/system/wiring.cpp); a slot without a factory
// is absent and skipped, and tests pass doubles. The interfaces the services
// implement are in runtime/endpoints/service_seams.h.
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/blocks/block_store.h"
#include "runtime/config/profile_file.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/tasks/ob_task.h"
#include "runtime/tasks/plc_clock.h"
#include "runtime/tasks/system_timer.h"

namespace vanrix {

class RuntimeSystem;
class VcRegistry;
class SysParam;

// The OB tasks (ObTask), the 10 ms heartbeat (SystemTimer) and the PLC
// clock (Clock) are the runtime's own classes; their Start and Stop are
// virtual, and each has a bare constructor for doubles.

// The factories of everything the runtime system creates. An empty factory
// is an absent slot; a factory that returns null is an object that cannot
// be created (the failure code of its step). Exceptions are the registry and
// the configuration object: empty means the built-in object, and null from
// a factory is their failure (-20, -21).
struct ServiceFactories {
    std::function<std::unique_ptr<VcRegistry>(RuntimeSystem&)> registry;
    std::function<std::unique_ptr<SysParam>(RuntimeSystem&)> sysParam;

    std::function<std::unique_ptr<BlockStore>(RuntimeSystem&)> blockStore;
    std::function<std::unique_ptr<ProfileFile>(RuntimeSystem&)> profileFile;
    std::function<std::unique_ptr<OnboardSystem>(RuntimeSystem&)> onboardSystem;
    std::function<std::unique_ptr<CifBoard>(RuntimeSystem&)> cifBoard;
    std::function<std::unique_ptr<ConnectionControl>(RuntimeSystem&)> connectionControl;
    // Fills the adapter fields once the network started; result 0.
    std::function<int(RuntimeSystem&, AdapterInfo&)> queryAdapter;

    std::function<std::unique_ptr<ObTask>(RuntimeSystem&, int obNumber)> obTask;
    std::function<std::unique_ptr<SystemTimer>(RuntimeSystem&)> systemTimer;
    std::function<std::unique_ptr<Clock>(RuntimeSystem&)> clock;
    std::function<std::unique_ptr<S7ServerListener>(RuntimeSystem&)> s7Listener;
    std::function<std::unique_ptr<S7ServerSession>(RuntimeSystem&, int slot)> s7Session;
    std::function<std::unique_ptr<CouplingConnection>(RuntimeSystem&, int partnerIndex)> coupling;
    std::function<std::unique_ptr<MaintenanceServer>(RuntimeSystem&)> maintenance;
    std::function<std::unique_ptr<GatewayServer>(RuntimeSystem&)> gateway;
};

// The factories of the shipped runtime (runtime/system/wiring.cpp).
ServiceFactories DefaultServiceFactories();

}  // namespace vanrix
