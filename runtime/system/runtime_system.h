#pragma once
// The one system object of the runtime. It maps the working file, creates
// the registry, the configuration and every service through its factories,
// writes the start-up log, and stops and destroys everything at shut-down.
// The exports wrap one of them; tests build it in-process with their own log
// sink, clocks, data directory, network start and doubles.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/time_source.h"
#include "platform/working_file.h"
#include "runtime/base/log.h"
#include "runtime/base/settings.h"
#include "runtime/config/sysparam.h"
#include "runtime/endpoints/connection_jobs.h"
#include "runtime/endpoints/network_identity.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/image/image_holder.h"
#include "runtime/system/plugins.h"
#include "runtime/system/seams.h"
#include "runtime/tasks/cycle_watchdog.h"
#include "runtime/tasks/task_table.h"

namespace vanrix {

// The working file and its view.
inline constexpr char kWorkingFileName[] = "WORK@ST.S7D";
inline constexpr uint64_t kWorkingFileSize = 0xD60000;
inline constexpr uint64_t kWorkingAreaOffset = 0x100000;
inline constexpr size_t kWorkingAreaSize = 0xC60000;

// Start-up results. Those of the working file, the registry, the
// configuration object and the station file (with a factory) are fatal.
inline constexpr int kStartAgain = -1;            // a runtime already exists
inline constexpr int kStartNoSystemObject = -2;   // the system object cannot be created
inline constexpr int kStartException = -3;        // an exception ended start-up
inline constexpr int kStartOpenFailed = -10;
inline constexpr int kStartMapFailed = -11;
inline constexpr int kStartNoRegistry = -20;
inline constexpr int kStartNoSysParam = -21;
inline constexpr int kStartNoProfileFile = -30;
// RuntimeSystem::StartThreads.
inline constexpr int kObTaskCreateBase = -1000;  // - OB number
inline constexpr int kTimerCreateFailed = -30;
inline constexpr int kTimerStartFailed = -31;
inline constexpr int kClockCreateFailed = -42;
inline constexpr int kClockStartFailed = -43;
inline constexpr int kListenerCreateFailed = -60;
inline constexpr int kListenerStartFailed = -61;
inline constexpr int kSessionCreateBase = -110;   // - slot
inline constexpr int kSessionStartBase = -120;    // - slot
inline constexpr int kMaintenanceCreateFailed = -150;
inline constexpr int kMaintenanceStartFailed = -151;
inline constexpr int kGatewayCreateFailed = -160;
inline constexpr int kGatewayStartFailed = -161;
inline constexpr int kCouplingCreateBase = -170;  // - partner index
inline constexpr int kCouplingStartBase = -180;   // - partner index

inline constexpr int kSessionCount = 5;
inline constexpr int kCouplingCount = 5;
inline constexpr int32_t kFirstSessionId = 225;   // 225, 227, ... 233
inline constexpr int32_t kFirstCouplingId = 235;  // 235, 237, ... 243

struct RuntimeOptions {
    // Empty: the process log (LogLine).
    LogSink log;
    // Null: the real sources.
    TickSource* ticks = nullptr;
    WallClock* wall = nullptr;
    // Unset: VANRIX_DATA_DIR, or the current directory when that is unset.
    std::optional<std::filesystem::path> dataDir;
    // Empty: the process environment.
    EnvLookup environment;
    // 1 when the network is usable, -1 when not. Empty: one IPv4 TCP socket
    // is opened and closed.
    std::function<int()> networkStart;
    ServiceFactories factories;
};

// The two lines printed when the library is loaded: the version and the
// local time.
void LogLoadLines(const LogSink& sink, WallClock& wall);

class RuntimeSystem : public ImageHolder {
public:
    explicit RuntimeSystem(RuntimeOptions options);
    // Stops what still runs, then destroys every object in the order of
    // shut-down.
    ~RuntimeSystem() override;
    RuntimeSystem(const RuntimeSystem&) = delete;
    RuntimeSystem& operator=(const RuntimeSystem&) = delete;

    // The process's system object, null when none exists.
    static RuntimeSystem* Current();

    // fncStartup after the guards: writes the start-up log and starts
    // everything. 0 when the runtime runs. A fatal failure prints the step's
    // "failed" line, stops and destroys everything created and unmaps the
    // working file; the result is then the negative code and the state 13.
    int Start();
    int StartApplication();
    int StartThreads();
    // Stops everything that runs; idempotent. 0.
    int StopAll();
    // Stops and drops the configured connections: through the connection
    // seam when it exists, else through the registry's lists.
    void StopConnections();
    int QueryAdapter();
    // The station's network identity (the adapter and the refreshed DHCP and
    // DNS settings); see NetworkIdentity.
    uint32_t GetIpAddress(bool refresh) const { return identity_.GetIpAddress(refresh); }
    uint32_t GetSubnetMask(bool refresh) const { return identity_.GetSubnetMask(refresh); }
    uint32_t GetGateway(bool refresh) const { return identity_.GetGateway(refresh); }
    uint8_t GetDhcp(bool refresh) { return identity_.GetDhcp(refresh); }
    uint8_t ReadDnsSettings(bool refresh) { return identity_.ReadDnsSettings(refresh); }
    NetworkIdentity& Identity() { return identity_; }
    // The hook for the parser of the parameter text: call after each parse
    // has published its record, so that its DHCP and DNS values count.
    void OnParametersParsed() { identity_.RefreshAfterParse(); }
    // Called by the STOP handling at each restart; nothing to do.
    bool RestartHook() { return true; }

    // The exports' view: the state word, or 13 while nothing is mapped.
    int32_t GetSystemState() const;
    // Stores 4, 6 or 7 while the runtime runs (with the stop request in
    // every task); anything else is ignored with a log line. True when
    // stored.
    bool SetSystemState(int32_t state);
    bool Running() const { return running_.load(std::memory_order_acquire); }
    bool Faulted() const { return faulted_.load(std::memory_order_acquire); }

    // --- What the services read ------------------------------------------
    // 1 when the network started, -1 when not (every network service then
    // stays idle).
    int NetworkState() const { return networkState_.load(std::memory_order_acquire); }
    const PortSettings& Ports() const { return settings_.ports; }
    // VANRIX_ADAPTER; empty when not set.
    const std::string& AdapterName() const { return settings_.adapter; }
    const std::string& CifDriverSetting() const { return settings_.cifDriver; }
    const std::string& SerialPorts() const { return settings_.serialPorts; }
    // Absolute; valid after StartApplication's first two steps.
    const std::filesystem::path& DataDirectory() const { return dataDir_; }
    TickSource& Ticks() const { return *ticks_; }
    WallClock& Wall() const { return *wall_; }
    // The PLC time for every time stamp: the clock once it exists.
    PlcTimeRelay& PlcTime() { return plcTime_; }
    // What the OB tasks share: run flag, RUN event, execution token.
    CpuRuntime& Cpu() { return cpu_; }
    // OB1's cycle watchdog: the cycle arms it through its host, a station
    // restart reloads it, the system timer watches it.
    CycleWatchdog& Watchdog() { return watchdog_; }
    // ImageUser::LoadPlugins: the plug-ins of VANRIX_PLUGIN_DIR, opened once
    // per start and closed after every runtime thread has ended. 0.
    int LoadPlugins();
    const AdapterInfo& Adapter() const { return adapter_; }

    VcRegistry* Registry() const { return registry_.get(); }
    ConnectionStateTable& ConnectionStates() { return connectionStates_; }
    // What the OB tasks' handling and communication blocks reach of the
    // configured connections: the registry while it exists, the state table.
    const ConnectionJobs& Jobs() const { return jobs_; }
    // The fault source whose onboard fault the mailbox path clears: the OB
    // tasks' own, handed over by the composition root as it makes them,
    // withdrawn when they are gone.
    void SetOnboardFaults(IoFaultSource* faults) { jobs_.onboardFaults = faults; }
    SysParam* Parameters() const { return sysParam_.get(); }
    ProfileFile* Profile() const { return profileFile_.get(); }
    BlockStore* Blocks() const { return blockStore_.get(); }
    OnboardSystem* Onboard() const { return onboard_.get(); }
    CifBoard* Boards() const { return cifBoard_.get(); }
    ConnectionControl* Connections() const { return connectionControl_.get(); }
    TaskTable& Tasks() { return tasks_; }
    SystemTimer* Timer() const { return systemTimer_.get(); }
    Clock* PlcClock() const { return clock_.get(); }
    S7ServerListener* Listener() const { return listener_.get(); }
    S7ServerSession* Session(int slot) const;
    CouplingConnection* Coupling(int partnerIndex) const;
    MaintenanceServer* Maintenance() const { return maintenance_.get(); }
    GatewayServer* Gateway() const { return gateway_.get(); }

    // Writes one line to the runtime's log.
    void Log(const std::string& line) const;

private:
    // A "failed" line ends start-up: stop, destroy, unmap.
    int Fault(int code);
    // Destroys every object in the order of shut-down, then unmaps.
    void ReleaseAll();
    // Shut-down's outputs off (both images, module buffers, board areas and
    // watchdogs, partners), once no OB thread and no timer pass can write.
    void OutputsOffAfterTasks();
    void LogStep(const char* step, const std::string& result) const;
    // The temporary files of the image, system-data and station files that a
    // save killed before its rename leaves behind, each removed and logged.
    void RemoveStaleTemporaryFiles() const;
    int StartNetwork();

    RuntimeOptions options_;
    Settings settings_;
    TickSource* ticks_;
    WallClock* wall_;
    std::filesystem::path dataDir_;
    PlcTimeRelay plcTime_;
    CpuRuntime cpu_;
    CycleWatchdog watchdog_;
    // Destroyed after the destructor's body has joined every thread.
    std::unique_ptr<PluginSet> plugins_;

    std::atomic<int> networkState_{-1};
    AdapterInfo adapter_;
    NetworkIdentity identity_;
    ConnectionStateTable connectionStates_;
    ConnectionJobs jobs_{nullptr, &connectionStates_};

    // Readers of the state word hold it shared; unmapping holds it alone.
    mutable std::shared_mutex mappingGuard_;
    WorkingFile workingFile_;

    std::unique_ptr<VcRegistry> registry_;
    std::unique_ptr<SysParam> sysParam_;
    std::unique_ptr<BlockStore> blockStore_;
    std::unique_ptr<ProfileFile> profileFile_;
    std::unique_ptr<OnboardSystem> onboard_;
    std::unique_ptr<CifBoard> cifBoard_;
    std::unique_ptr<ConnectionControl> connectionControl_;
    TaskTable tasks_;
    std::unique_ptr<SystemTimer> systemTimer_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<S7ServerListener> listener_;
    std::array<std::unique_ptr<S7ServerSession>, kSessionCount> sessions_;
    std::array<std::unique_ptr<CouplingConnection>, kCouplingCount> couplings_;
    std::unique_ptr<MaintenanceServer> maintenance_;
    std::unique_ptr<GatewayServer> gateway_;

    std::atomic<bool> running_{false};
    std::atomic<bool> faulted_{false};
    std::atomic<bool> stopped_{false};
    bool applicationFatal_ = false;  // set by StartApplication
    std::mutex stopMutex_;
};

}  // namespace vanrix
