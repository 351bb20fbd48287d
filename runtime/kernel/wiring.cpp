// The one list of the factories of the shipped runtime. A service plugs in
// by filling its slot here; a slot left empty is absent: start-up skips it
// and reports "warning".
#include "runtime/config/maintenance_server.h"
#include "runtime/config/profile_file.h"
#include "runtime/kernel/network_identity.h"
#include "runtime/kernel/runtime_system.h"
#include "runtime/kernel/seams.h"

namespace vanrix {

ServiceFactories DefaultServiceFactories() {
    ServiceFactories f;
    f.profileFile = [](RuntimeSystem& rt) {
        return std::make_unique<ProfileFile>(rt.DataDirectory(), [&rt](const std::string& line) { rt.Log(line); });
    };
    f.queryAdapter = [](RuntimeSystem& rt, AdapterInfo& adapter) {
        adapter = SelectAdapter(*SystemNetworkSource(), rt.AdapterName(),
                                [&rt](const std::string& line) { rt.Log(line); });
        return 0;
    };
    f.maintenance = [](RuntimeSystem& rt) -> std::unique_ptr<MaintenanceServer> {
        if (!rt.Profile()) return nullptr;
        MaintenanceServerOptions o;
        o.profile = rt.Profile();
        o.registry = rt.Registry();
        o.connections = rt.Connections();
        o.stopConnections = [&rt] { rt.StopConnections(); };
        o.refreshNetwork = [&rt] {
            rt.GetDhcp(true);
            rt.ReadDnsSettings(true);
        };
        o.adapter = [&rt] { return rt.Adapter(); };
        o.networkState = [&rt] { return rt.NetworkState(); };
        o.log = [&rt](const std::string& line) { rt.Log(line); };
        return std::make_unique<TcpMaintenanceServer>(std::move(o));
    };
    // f.registry, f.sysParam: empty, the built-in objects.
    // Working-area initialisation comes with the image files; until then
    // InitWorkingArea reports itself absent and start-up logs "warning".
    f.blockStore = [](RuntimeSystem&) { return std::make_unique<BlockStore>(); };
    // f.onboardSystem     = ... onboard I/O
    // f.cifBoard          = ... fieldbus boards
    // f.connectionControl = ... configured connections
    // f.obTask            = ... OB tasks
    // f.systemTimer       = ... system timer
    // f.clock             = ... PLC clock
    // f.s7Listener        = ... S7 server listener
    // f.s7Session         = ... S7 server sessions
    // f.coupling          = ... partner-CPU coupling connections
    // f.gateway           = ... fieldbus gateway
    return f;
}

}  // namespace vanrix
