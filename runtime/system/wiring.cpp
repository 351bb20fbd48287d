// The one list of the factories of the shipped runtime. A service plugs in
// by filling its slot here; a slot left empty is absent: start-up skips it
// and reports "warning".
#include "runtime/blocks/builtin_blocks.h"
#include "runtime/config/profile_file.h"
#include "runtime/config/sysparam.h"
#include "runtime/connections/coupling_connection.h"
#include "runtime/connections/gate_waits.h"
#include "runtime/connections/serial_line.h"
#include "runtime/connections/station_connections.h"
#include "runtime/cpu/dispatch_table.h"
#include "runtime/endpoints/network_identity.h"
#include "runtime/fieldio/cif_boards.h"
#include "runtime/fieldio/fieldbus_gateway.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/instructions/installers.h"
#include "runtime/maintenance/maintenance_server.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "runtime/s7server/transport/s7_server_hub.h"
#include "runtime/s7server/transport/s7_session.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/system/runtime_cycle_host.h"
#include "runtime/system/runtime_system.h"
#include "runtime/system/seams.h"

namespace vanrix {
namespace {

// Without a SysParam there is no published snapshot, so CycleWatchdog::kReloadAfterStop stands in
// for sdp.WD.
int32_t PublishedWatchdogTime(RuntimeSystem& rt) {
    SysParam* p = rt.Parameters();
    return p ? p->Snapshot()->sdp.WD : CycleWatchdog::kReloadAfterStop;
}

// The identity is built fresh from the runtime on each call. onboardModules is true only when an
// onboard system exists and reports at least one module.
StationIdentity Identity(RuntimeSystem& rt) {
    StationIdentity id;
    std::copy(std::begin(rt.Adapter().mac), std::end(rt.Adapter().mac), id.mac.begin());
    id.onboardModules = rt.Onboard() != nullptr && rt.Onboard()->ModuleCount() >= 1;
    return id;
}

// The runtime's onboard module, when its factory made one.
OnboardModule* OnboardOf(RuntimeSystem& rt) { return dynamic_cast<OnboardModule*>(rt.Onboard()); }

// The runtime's fieldbus boards, when their factory made them.
CifBoards* BoardsOf(RuntimeSystem& rt) { return dynamic_cast<CifBoards*>(rt.Boards()); }

// Without a PLC clock the message is dropped.
void PostClock(RuntimeSystem& rt, int32_t message) {
    if (Clock* clock = rt.PlcClock()) clock->Post(message);
}

// One object of `rt`'s, shared by whoever holds it: the factories outlive
// runtimes (the exports keep them), so it is made anew for each. Each call
// site's `make` has a type, and so a slot, of its own.
template <typename T, typename Make>
std::shared_ptr<T> SharedPerRuntime(RuntimeSystem& rt, Make make) {
    // These statics belong to one instantiation. Each call site passes a lambda of its own type,
    // so each site gets its own mutex and slot, and nested calls from inside make() lock other
    // mutexes, not this one.
    static std::mutex mutex;
    static RuntimeSystem* owner = nullptr;
    static std::weak_ptr<T> shared;
    std::lock_guard<std::mutex> lock(mutex);
    // An object is reused only for the same runtime and only while some holder still keeps it
    // alive. The weak_ptr keeps nothing alive, so after the last holder drops it the next call
    // makes a new one.
    std::shared_ptr<T> object = owner == &rt ? shared.lock() : nullptr;
    if (!object) {
        // make() runs under the lock, so concurrent first calls for one runtime build a single
        // object.
        object = make();
        // Switching the slot to `rt` forgets any earlier runtime's object, which lives on only in
        // its remaining holders.
        owner = &rt;
        shared = object;
    }
    return object;
}

// The S7 server's side of one runtime (session table and access gate),
// shared by the cycle host, the sessions and nothing else.
std::shared_ptr<S7ServerHub> S7HubOf(RuntimeSystem& rt) {
    return SharedPerRuntime<S7ServerHub>(rt, [] { return std::make_shared<S7ServerHub>(); });
}

// What an S7 engine of this runtime reaches: the sessions' and the S7
// connections' alike.
S7EngineSetup EngineSetupOf(RuntimeSystem& rt) {
    // Every pointer here points into `rt`, so the setup is valid only while that runtime lives.
    S7EngineSetup e;
    e.store = rt.Blocks();
    e.tasks = &rt.Tasks();
    e.token = &rt.Cpu().Token();
    e.debugActivity = &rt.Cpu().DebugActivity();
    // Taking the gate from the shared hub puts engines, sessions and the cycle host behind one
    // access gate.
    e.gate = &S7HubOf(rt)->AccessGateRef();
    e.ticks = &rt.Ticks();
    e.time = &rt.PlcTime();
    // Only the PLC clock is set; the host's stays as it is.
    e.setClock = [&rt](std::span<const uint8_t, 8> dateAndTime) {
        Clock* clock = rt.PlcTime().Attached();
        // Returns -1 when no clock is attached to the PLC time.
        return clock != nullptr ? clock->SetTime(dateAndTime) : -1;
    };
    std::copy(std::begin(rt.Adapter().mac), std::end(rt.Adapter().mac), e.mac.begin());
    e.dataDir = rt.DataDirectory();
    e.log = [&rt](const std::string& line) { rt.Log(line); };
    return e;
}

// Each session holds a share of the hub, which keeps it alive for as long as any session or the
// cycle host exists.
std::unique_ptr<S7ServerSession> MakeS7Session(RuntimeSystem& rt, int slot) {
    S7SessionSetup setup;
    setup.registry = rt.Registry();
    setup.hub = S7HubOf(rt);
    setup.slot = slot;
    setup.engine = EngineSetupOf(rt);
    return std::make_unique<S7Session>(std::move(setup));
}

// The partner-CPU couplings as the output refresh reaches them, shared by
// the cycle host and the five couplings.
std::shared_ptr<CouplingPartners> PartnersOf(RuntimeSystem& rt) {
    return SharedPerRuntime<CouplingPartners>(rt, [] { return std::make_shared<CouplingPartners>(); });
}

// One coupling (partner `index`, 0-4): its links move process images, so
// every PLC transfer waits at OB1's control point as the S7 jobs do.
std::unique_ptr<CouplingConnection> MakeCoupling(RuntimeSystem& rt) {
    CouplingSetup setup;
    ConnectionSetup& c = setup.connection;
    c.registry = rt.Registry();
    c.ownAddress = [&rt] { return rt.GetIpAddress(false); };
    ImageUserOptions memory;
    memory.states = &rt.ConnectionStates();
    memory.parameters = rt.Parameters();
    memory.token = &rt.Cpu().Token();
    c.image = MakeGatedImageUser(S7HubOf(rt), memory);
    c.log = [&rt](const std::string& line) { rt.Log(line); };
    // The snapshot is read again on each call; the result is null when the runtime has no
    // parameters.
    setup.config = [&rt]() -> std::shared_ptr<const StationConfig> {
        SysParam* p = rt.Parameters();
        return p ? p->Snapshot() : nullptr;
    };
    return std::make_unique<PartnerCoupling>(std::move(setup), PartnersOf(rt));
}

// The OB tasks of one runtime share one cycle host.
std::unique_ptr<ObTask> MakeObTask(RuntimeSystem& rt, int ob) {
    // The first OB task of a runtime builds the host and later tasks reuse it. The onboard module,
    // boards and partners it gets are those present when it is first made.
    std::shared_ptr<RuntimeCycleHost> host = SharedPerRuntime<RuntimeCycleHost>(rt, [&rt] {
        return std::make_shared<RuntimeCycleHost>(
            rt,
            [&rt] {
                if (BlockStore* store = rt.Blocks()) store->ParseParameters();
            },
            S7HubOf(rt), OnboardOf(rt), BoardsOf(rt), PartnersOf(rt));
    });
    // Without a block store no task is made; a null result is returned.
    BlockStore* store = rt.Blocks();
    if (store == nullptr) return nullptr;
    // The handling blocks' mailbox path clears the fault the tasks report.
    rt.SetOnboardFaults(host->IoFaults());
    ObTaskHooks hooks;
    hooks.loadPlugins = [&rt] { rt.LoadPlugins(); };
    hooks.registerBuiltins = [store] {
        SfcHeaderSet().Register(*store);
        SfbHeaderSet().Register(*store);
    };
    // The identity is taken when the hook runs, not when the task is made.
    hooks.restartImage = [&rt, store] { return store->RestartStation(Identity(rt)); };
    hooks.deleteImage = [store] { return store->DeleteImageFile(); };
    hooks.postClock = [&rt](int32_t message) { PostClock(rt, message); };
    hooks.watchdogTime = [&rt] { return PublishedWatchdogTime(rt); };
    // The task receives a share of the host, so the host lives as long as any task of this
    // runtime.
    return std::make_unique<ObTask>(ObTaskSetup{
        ob,
        CpuSetup{rt.Cpu(), *store, ProductionDispatchTable(), ProductionSystemFunctions(), host->IoFaults(),
                 host->Peripherals()},
        std::move(hooks), std::move(host), &rt.Watchdog()});
}

}  // namespace

// Builds a fresh set of factories. Each lambda captures only the runtime it is called with, so one
// set can serve several runtimes in turn.
ServiceFactories DefaultServiceFactories() {
    ServiceFactories f;
    f.profileFile = [](RuntimeSystem& rt) {
        return std::make_unique<ProfileFile>(rt.DataDirectory(), [&rt](const std::string& line) { rt.Log(line); });
    };
    // The adapter is chosen by the runtime's configured name from the system's network source;
    // this factory always reports 0.
    f.queryAdapter = [](RuntimeSystem& rt, AdapterInfo& adapter) {
        adapter = SelectAdapter(*SystemNetworkSource(), rt.AdapterName(),
                                [&rt](const std::string& line) { rt.Log(line); });
        return 0;
    };
    // Without a profile no maintenance server is made.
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
    f.blockStore = [](RuntimeSystem& rt) {
        BlockStoreOptions o;
        o.dataDir = rt.DataDirectory();
        o.parameters = rt.Parameters();
        o.hooks.parseParameters = [&rt] {
            if (BlockStore* store = rt.Blocks()) store->ParseParameters();
        };
        o.hooks.parametersParsed = [&rt] { rt.OnParametersParsed(); };
        o.time = &rt.PlcTime();
        // The halt and resume hooks post MSG_HALT and MSG_START to the PLC clock and do nothing
        // when there is no clock.
        o.hooks.haltClock = [&rt] { PostClock(rt, MSG_HALT); };
        o.hooks.resumeClock = [&rt] { PostClock(rt, MSG_START); };
        o.hooks.loadPlugins = [&rt] { rt.LoadPlugins(); };
        // The store's image sits at ProcessWorkingAreaBase, over the shipped built-in images.
        return std::make_unique<BlockStore>(MemoryImage(ProcessWorkingAreaBase(), BuiltinImages()), std::move(o));
    };
    f.onboardSystem = [](RuntimeSystem& rt) -> std::unique_ptr<OnboardSystem> {
        OnboardModuleSetup setup;
        setup.config = [&rt]() -> std::shared_ptr<const StationConfig> {
            SysParam* p = rt.Parameters();
            return p ? p->Snapshot() : nullptr;
        };
        setup.log = [&rt](const std::string& line) { rt.Log(line); };
        return std::make_unique<OnboardModule>(std::move(setup));
    };
    f.cifBoard = [](RuntimeSystem& rt) -> std::unique_ptr<CifBoard> {
        CifBoardsSetup setup;
        setup.log = [&rt](const std::string& line) { rt.Log(line); };
        // The CIF driver is chosen from the runtime's CifDriverSetting and logs through the same
        // function as the boards.
        setup.driver = MakeCifDriver(rt.CifDriverSetting(), setup.log);
        setup.config = [&rt]() -> std::shared_ptr<const StationConfig> {
            SysParam* p = rt.Parameters();
            return p ? p->Snapshot() : nullptr;
        };
        return std::make_unique<CifBoards>(std::move(setup));
    };
    f.connectionControl = [](RuntimeSystem& rt) -> std::unique_ptr<ConnectionControl> {
        StationConnectionsSetup setup;
        setup.profile = rt.Profile();
        setup.connection.registry = rt.Registry();
        setup.connection.states = &rt.ConnectionStates();
        setup.connection.ownAddress = [&rt] { return rt.GetIpAddress(false); };
        ImageUserOptions memory;
        memory.states = &rt.ConnectionStates();
        memory.parameters = rt.Parameters();
        memory.token = &rt.Cpu().Token();
        setup.connection.image = MakeGatedImageUser(S7HubOf(rt), memory);
        setup.connection.log = [&rt](const std::string& line) { rt.Log(line); };
        setup.connection.s7Engine = [&rt] { return EngineSetupOf(rt); };
        setup.offsets = [&rt]() -> std::pair<int32_t, int32_t> {
            SysParam* p = rt.Parameters();
            // Without parameters the offsets fall back to 0 and 256; otherwise they come from
            // sdp.DB and sdp.DX of the current snapshot.
            if (p == nullptr) return {0, 256};
            const auto config = p->Snapshot();
            return {config->sdp.DB, config->sdp.DX};
        };
        // The network counts as up for any NetworkState of zero or more.
        setup.networkUp = [&rt] { return rt.NetworkState() >= 0; };
        setup.dnsEnabled = [&rt] { return rt.ReadDnsSettings(false) != 0; };
        setup.log = [&rt](const std::string& line) { rt.Log(line); };
        setup.serialPorts = ParseSerialPorts(rt.SerialPorts(), setup.log);
        setup.mailServer = [&rt]() -> uint32_t {
            SysParam* p = rt.Parameters();
            if (p == nullptr) return 0;
            const auto config = p->Snapshot();
            // Only the first itp entry is consulted, and its MAIL counts only when MAIL_set is
            // true; otherwise the result is 0.
            return config->itp[0].MAIL_set ? config->itp[0].MAIL : 0;
        };
        setup.smtpPort = rt.Ports().smtp;
        return std::make_unique<StationConnections>(std::move(setup));
    };
    f.obTask = [](RuntimeSystem& rt, int ob) { return MakeObTask(rt, ob); };
    f.systemTimer = [](RuntimeSystem& rt) {
        // The watchdog time reads sdp.TM, or -1 without parameters. The timer's watchdog client is
        // task 1, and the board and onboard steps are skipped when those services are absent.
        return std::make_unique<SystemTimer>(SystemTimerSetup{
            rt.Image(),
            rt.Ticks(),
            rt.Watchdog(),
            [&rt] {
                SysParam* p = rt.Parameters();
                return p ? p->Snapshot()->sdp.TM : -1;
            },
            [&rt]() -> CycleWatchdogClient* { return rt.Tasks().Get(1); },
            [&rt] { return rt.Blocks() != nullptr && rt.Blocks()->HoldsTaskLocks(); },
            [&rt] {
                if (CifBoards* boards = BoardsOf(rt)) boards->CopyWatchdogs();
            },
            [&rt] {
                if (OnboardModule* onboard = OnboardOf(rt)) onboard->Refresh();
            },
        });
    };
    f.clock = [](RuntimeSystem& rt) {
        return std::make_unique<Clock>(ClockSetup{rt.Image(), rt.Wall(), rt.Ticks(), rt.Parameters(), nullptr, nullptr,
                                                  &rt.Cpu().Token(), &rt.PlcTime()});
    };
    f.s7Listener = [](RuntimeSystem& rt) {
        ListenerSetup setup;
        setup.registry = rt.Registry();
        setup.networkState = [&rt] { return rt.NetworkState(); };
        setup.log = [&rt](const std::string& line) { rt.Log(line); };
        return std::make_unique<IsoListener>(std::move(setup));
    };
    f.s7Session = [](RuntimeSystem& rt, int slot) { return MakeS7Session(rt, slot); };
    // The partner index is ignored; every coupling comes from the same MakeCoupling.
    f.coupling = [](RuntimeSystem& rt, int /*partnerIndex*/) { return MakeCoupling(rt); };
    f.gateway = [](RuntimeSystem& rt) {
        GatewayOptions o;
        // The boards' message interface; without an open board the gateway
        // listens all the same and answers as a station without boards.
        CifBoards* boards = BoardsOf(rt);
        // With no boards, or none open, the driver stays null and the gateway answers as a station
        // without boards.
        o.driver = boards != nullptr && boards->BoardCount() > 0 ? boards->Messages() : nullptr;
        o.networkState = [&rt] { return rt.NetworkState(); };
        o.log = [&rt](const std::string& line) { rt.Log(line); };
        return std::make_unique<TcpGatewayServer>(std::move(o));
    };
    return f;
}

}  // namespace vanrix
