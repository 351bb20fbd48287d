/*
 * Owns every service of one runtime and drives its start and its stop. Start reads the settings.
 * StartApplication then maps the working file and builds the registry, parameters and device
 * objects through the option factories; StartNetwork probes the network; and StartThreads creates
 * and starts the OB tasks and server threads. Each step logs one fixed-width line, and a fatal
 * result or an exception goes to Fault. StopAll stops the threads once, in a fixed order, under a
 * watch that reports a stuck step; ReleaseAll then destroys the objects before unmapping the
 * working file. gCurrent points at the live instance, so state-change logging and Current reach
 * it.
 */
#include "runtime/system/runtime_system.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/thread.h"
#include "runtime/base/globals.h"
#include "runtime/base/version.h"
#include "runtime/blocks/image_files.h"
#include "runtime/config/profile_file.h"
#include "runtime/config/sysparam.h"
#include "runtime/tasks/image_user.h"

namespace vanrix {
namespace {

// Step texts of the start-up log, fixed width with their trailing blanks.
constexpr char kStepOperatingSystem[] = "Startup Operating System...  ";
constexpr char kStepGetDirectory[] = "Get Current Directory...     ";
constexpr char kStepSetDirectory[] = "Set Current Directory...     ";
constexpr char kStepOnboard[] = "Initialize Onboard System... ";
constexpr char kStepWorkingArea[] = "Initialize Working Area...   ";
constexpr char kStepBoards[] = "Driver Hilscher CIFPCI...    ";
constexpr char kStepApplication[] = "Startup Application...       ";
constexpr char kStepNetwork[] = "Startup TCP/IP Interface...  ";
constexpr char kStepThreads[] = "Initialize Threads...        ";
constexpr char kStepTcp[] = "Initialize TCP/IP VCs...     ";
constexpr char kStepSerial[] = "Initialize Serial VCs...     ";
constexpr char kStepMail[] = "Initialize E-Mail VCs...     ";

// Set by every constructor, and cleared only by the destructor of the instance it still points at.
std::atomic<RuntimeSystem*> gCurrent{nullptr};

// The operating states by the names the control centre shows.
std::string StateName(int32_t state) {
    // Every state from 1 up to STATE_STOP shows as STOP, so LogStateChange drops changes among
    // them.
    if (state >= 1 && state <= STATE_STOP) return "STOP";
    if (state == STATE_STARTUP_COLD || state == STATE_STARTUP_WARM) return "START";
    if (state == STATE_RUN) return "RUN";
    if (state == STATE_HOLD) return "HALT";
    if (state == STATE_FAULT) return "FAULT";
    return std::to_string(state);
}

// Every change of the operating state, in any host: "state STOP -> START".
void LogStateChange(int32_t from, int32_t to) {
    const std::string before = StateName(from), after = StateName(to);
    if (before == after) return;
    // Nothing is logged while no runtime is registered: before the first construction, or after
    // the registered one is destroyed.
    if (RuntimeSystem* rt = gCurrent.load(std::memory_order_acquire)) rt->Log("state " + before + " -> " + after);
}

std::string WithErrno(const char* word, int r) { return std::string(word) + ", errno: " + std::to_string(r); }

// 0 done, above 0 no data, below 0 failed: the readers of steps 7 to 9.
const char* ReaderResult(int32_t r) {
    return r == 0 ? "ok" : r > 0 ? "no data" : "failed";
}

// The stand-in for starting the host's sockets: one IPv4 TCP socket opened
// and closed shows that the network stack answers.
int DefaultNetworkStart() {
    // SOCK_CLOEXEC keeps the probe socket from leaking into a child process started meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Failure gives -1 and success gives 1, the signs that StartNetwork tests.
    if (fd < 0) return -1;
    ::close(fd);
    return 1;
}

// Names in the log the step of a shut-down that is still running after one
// second: a stop operation that does not wake its thread is found at once.
class ShutdownWatch {
public:
    // thread_ is declared last, so the mutex, the condition and the flags it uses are built before
    // Watch starts.
    explicit ShutdownWatch(const RuntimeSystem& rt) : rt_(rt), thread_([this] { Watch(); }) {}
    ~ShutdownWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex, so Watch cannot miss it between testing done_ and waiting.
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void Step(std::string name) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            step_ = std::move(name);
            // The generation, not the name, tells Watch that a new step began, so two steps with
            // the same name still count as two.
            ++generation_;
        }
        cv_.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            const uint64_t seen = generation_;
            // A new step within one second restarts the timing. Otherwise the step is logged once
            // and Watch waits without limit for the next step, so a stop that hangs for 5 s gives
            // one line, not five.
            if (cv_.wait_for(lock, std::chrono::seconds(1), [&] { return done_ || generation_ != seen; })) continue;
            rt_.Log("Shutdown: " + step_ + " still running after 1 s");
            cv_.wait(lock, [&] { return done_ || generation_ != seen; });
        }
    }

    const RuntimeSystem& rt_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string step_;
    uint64_t generation_ = 0;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

void LogLoadLines(const LogSink& sink, WallClock& wall) {
    // With no sink, the lines go to the process log.
    const auto write = [&](const std::string& line) { sink ? sink(line) : LogLine(line); };
    write(std::string(">> ") + kVersionText);
    const CivilTime t = wall.LocalNow();
    char text[64];
    // Month comes before day; %.2d pads to two digits, so hour 9 prints 09, and the year takes
    // four digits.
    std::snprintf(text, sizeof text, ">> Startup Time...              %.2d:%.2d:%.2d %.2d-%.2d-%.4d", t.hour, t.minute,
                  t.second, t.month, t.day, t.year);
    write(text);
}

RuntimeSystem* RuntimeSystem::Current() { return gCurrent.load(std::memory_order_acquire); }

// Tick and wall clocks missing from the options fall back to the real ones, which plcTime_, cpu_
// and watchdog_ are built on.
RuntimeSystem::RuntimeSystem(RuntimeOptions options)
    : options_(std::move(options)),
      ticks_(options_.ticks ? options_.ticks : &RealTicks()),
      wall_(options_.wall ? options_.wall : &RealWall()),
      plcTime_(*wall_),
      cpu_(*ticks_, plcTime_, &GetGlobals().CycleEndEvent),
      watchdog_(*ticks_) {
    connectionStates_.Fill(ConnectionStateTable::kIdle);
    // The newest instance replaces any earlier one as the runtime that Current and the
    // state-change log reach.
    gCurrent.store(this, std::memory_order_release);
    SetCurrentTaskTable(&tasks_);
    SetStateChangeListener(&LogStateChange);
}

RuntimeSystem::~RuntimeSystem() {
    // StopAll returns at once when it has already run, as after Fault or Shutdown.
    StopAll();
    ReleaseAll();
    RuntimeSystem* self = this;
    // Only the registered instance clears the hooks and globals, so a runtime destroyed after a
    // newer one was built leaves the newer one's alone.
    if (gCurrent.compare_exchange_strong(self, nullptr)) {
        SetStateChangeListener(nullptr);
        SetCurrentTaskTable(nullptr);
        // Every runtime thread has ended: the next runtime starts with fresh
        // locks and events.
        ResetGlobals();
    }
}

void RuntimeSystem::Log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        LogLine(line);
    }
}

void RuntimeSystem::LogStep(const char* step, const std::string& result) const {
    Log(std::string(">> ") + step + result);
}

int RuntimeSystem::LoadPlugins() {
    // No plug-ins are loaded before Start has built the set.
    return plugins_ ? plugins_->Load(WorkingAreaBase(), this) : 0;
}

S7ServerSession* RuntimeSystem::Session(int slot) const {
    return slot >= 0 && slot < kSessionCount ? sessions_[static_cast<size_t>(slot)].get() : nullptr;
}

CouplingConnection* RuntimeSystem::Coupling(int partnerIndex) const {
    return partnerIndex >= 0 && partnerIndex < kCouplingCount ? couplings_[static_cast<size_t>(partnerIndex)].get()
                                                              : nullptr;
}

int RuntimeSystem::Start() {
    // An empty lookup in the options means the process environment.
    const EnvLookup env = options_.environment ? options_.environment : ProcessEnvironment();
    settings_ = ReadSettings(env, [this](const std::string& line) { Log(line); });
    // Set before StartThreads creates any thread.
    Thread::EnableRealtime(settings_.realtime);
    // A new set is built on each Start; an empty plug-in directory in the settings means none.
    plugins_ = std::make_unique<PluginSet>(settings_.pluginDir, [this](const std::string& line) { Log(line); });

    LogStep(kStepOperatingSystem, "ok");
    // Names the step that was running when an exception arrives, for the failure line after the
    // catch.
    const char* step = kStepApplication;
    try {
        int r = StartApplication();
        // Only a result that StartApplication marks fatal ends the start. Any other nonzero
        // result, such as a failed board start, is logged as failed and the start goes on.
        if (applicationFatal_) {
            LogStep(kStepApplication, "failed");
            return Fault(r);
        }
        LogStep(kStepApplication, r == 0 ? "ok" : "failed");

        step = kStepNetwork;
        LogStep(kStepNetwork, StartNetwork() > 0 ? "ok" : "failed");

        step = kStepThreads;
        r = StartThreads();
        // Below 0 is a failed thread step; above 0 counts slots without a factory, so two absent
        // services log "warning, errno: 2". Neither ends the start.
        LogStep(kStepThreads, r == 0 ? "ok" : r < 0 ? WithErrno("failed", r) : WithErrno("warning", r));

        ConnectionControl* cc = connectionControl_.get();
        step = kStepTcp;
        // Without connection control, each of the three steps logs warning.
        LogStep(kStepTcp, cc ? ReaderResult(cc->ReadTcpConnections()) : "warning");
        step = kStepSerial;
        LogStep(kStepSerial, cc ? ReaderResult(cc->ReadSerialConnections()) : "warning");
        step = kStepMail;
        LogStep(kStepMail, cc ? ReaderResult(cc->ConfigureMail()) : "warning");

        GetGlobals().StartEvent.Set();
        // Reached only when no exception and no fatal result occurred; a failed thread step still
        // gets here.
        running_.store(true, std::memory_order_release);
        return 0;
    } catch (const std::exception& e) {
        Log(std::string("Start-up: exception: ") + e.what());
    } catch (...) {
        Log("Start-up: unknown exception");
    }
    LogStep(step, "failed");
    return Fault(kStartException);
}

int RuntimeSystem::Fault(int code) {
    // faulted_ is set before the stop, so it already shows while the threads wind down.
    faulted_.store(true, std::memory_order_release);
    StopAll();
    ReleaseAll();
    return code;
}

int RuntimeSystem::StartApplication() {
    applicationFatal_ = false;
    // Marks a result as fatal, which makes Start fault with it.
    const auto fatal = [this](int code) {
        applicationFatal_ = true;
        return code;
    };

    // The data directory as given, then as an absolute path, created when
    // missing. The process's current directory is never changed.
    std::filesystem::path given;
    std::error_code ec;
    // The option comes first, then the settings, then the current directory.
    if (options_.dataDir) {
        given = *options_.dataDir;
    } else if (!settings_.dataDir.empty()) {
        given = settings_.dataDir;
    } else {
        given = std::filesystem::current_path(ec);
    }
    // ec can only be set here by current_path.
    LogStep(kStepGetDirectory, ec || given.empty() ? std::string("failed") : given.string());

    bool dirOk = false;
    if (!given.empty()) {
        std::filesystem::path absolute = std::filesystem::absolute(given, ec);
        if (!ec) {
            // For example, data/../run under /opt becomes /opt/run.
            dataDir_ = absolute.lexically_normal();
            std::filesystem::create_directories(dataDir_, ec);
            // A failed create_directories is not checked itself; whether a directory exists
            // afterwards decides.
            dirOk = std::filesystem::is_directory(dataDir_, ec);
        }
    }
    LogStep(kStepSetDirectory, dirOk ? dataDir_.string() : std::string("failed"));

    {
        // Exclusive against GetSystemState and SetSystemState, which hold the guard shared while
        // they read the image.
        std::unique_lock<std::shared_mutex> lock(mappingGuard_);
        const std::filesystem::path file = dataDir_ / kWorkingFileName;
        const int r = workingFile_.Open(file, kWorkingFileSize, kWorkingAreaOffset, kWorkingAreaSize);
        if (r != 0) Log("Working file " + file.string() + ": " + workingFile_.Failure());
        // An open failure and a mapping failure give different fatal codes.
        if (r == WorkingFile::kOpenFailed) return fatal(kStartOpenFailed);
        if (r != 0) return fatal(kStartMapFailed);
        SetProcessWorkingAreaBase(workingFile_.Base());
        Rebind();
    }
    // Only now: the locked working file shows that no other runtime writes
    // into this directory, so a temporary file here is a killed save's.
    RemoveStaleTemporaryFiles();

    registry_ = options_.factories.registry ? options_.factories.registry(*this) : std::make_unique<VcRegistry>();
    if (!registry_) return fatal(kStartNoRegistry);
    jobs_.registry = registry_.get();
    // The default SysParam reads the image, so it is built only after the mapping above.
    sysParam_ = options_.factories.sysParam
                    ? options_.factories.sysParam(*this)
                    : std::make_unique<SysParam>(Image().Load(layout::kRetentivityWord));
    if (!sysParam_) return fatal(kStartNoSysParam);

    const ServiceFactories& f = options_.factories;
    int r = 0;
    if (f.blockStore) blockStore_ = f.blockStore(*this);
    // r carries the block store's result forward: the onboard bind below runs only while it is 0.
    if (blockStore_) r = blockStore_->Rebind();

    if (f.profileFile) {
        profileFile_ = f.profileFile(*this);
        if (!profileFile_) return fatal(kStartNoProfileFile);
    }
    // Bound even when no profile file exists; the pointer is then null.
    identity_.Bind(profileFile_.get(), sysParam_.get());
    // Before the threads: the maintenance service receives it.
    if (f.connectionControl) connectionControl_ = f.connectionControl(*this);

    if (f.onboardSystem) onboard_ = f.onboardSystem(*this);
    if (onboard_ && onboard_->ModuleCount() >= 1) {
        // After an earlier failure the bind is skipped, and the step logs failed.
        if (r == 0) r = onboard_->Bind();
        LogStep(kStepOnboard, r == 0 ? "ok" : "failed");
    }

    // A block store without its initialisation yet counts as absent.
    const int32_t init = blockStore_ ? blockStore_->InitWorkingArea() : BlockStore::kWorkingAreaAbsent;
    if (init == BlockStore::kWorkingAreaAbsent) {
        LogStep(kStepWorkingArea, "warning");
    } else {
        // The initialisation's result replaces r, so it alone decides whether the boards start,
        // whatever the earlier steps gave.
        r = init;
        LogStep(kStepWorkingArea, r == 0 ? "ok" : "failed");
    }

    // The driver is opened here, never when the library is loaded.
    if (f.cifBoard) cifBoard_ = f.cifBoard(*this);
    const int32_t boards = cifBoard_ ? cifBoard_->BoardCount() : 0;
    if (boards >= 1) {
        // No I/O is started on an image that failed its initialisation.
        if (r == 0) r = cifBoard_->Start();
        // For example, two boards started log "ok, available 2".
        LogStep(kStepBoards, r == 0 ? "ok, available " + std::to_string(boards) : std::string("failed"));
    } else {
        LogStep(kStepBoards, "ok, available 0");
    }
    return r;
}

void RuntimeSystem::RemoveStaleTemporaryFiles() const {
    for (const char* name : {kImageFileName, kStationFileName}) {
        const std::filesystem::path temp = TemporaryPathOf(dataDir_ / name);
        // A missing temporary file (ENOENT) is the usual case and logs nothing.
        if (::unlink(temp.c_str()) == 0) {
            Log("Start-up: removed " + temp.string() + ", left by a save that did not finish");
        } else if (errno != ENOENT) {
            Log("Start-up: cannot remove " + temp.string() + ": " + std::strerror(errno));
        }
    }
}

int RuntimeSystem::StartNetwork() {
    const int started = options_.networkStart ? options_.networkStart() : DefaultNetworkStart();
    // Any result above 0 is stored as 1, and any other as -1.
    networkState_.store(started > 0 ? 1 : -1, std::memory_order_release);
    if (started > 0) {
        // The adapter and the DHCP and DNS values are read only when the network started.
        QueryAdapter();
        // The parameter text's and the station file's DHCP and DNS values.
        identity_.GetDhcp(true);
        identity_.ReadDnsSettings(true);
    }
    return NetworkState();
}

int RuntimeSystem::QueryAdapter() {
    // Reset first, so a factory that fills nothing leaves the defaults rather than the values of
    // an earlier start.
    adapter_ = AdapterInfo{};
    if (options_.factories.queryAdapter) options_.factories.queryAdapter(*this, adapter_);
    identity_.SetAdapter(adapter_);
    return 0;
}

int RuntimeSystem::StartThreads() {
    const ServiceFactories& f = options_.factories;
    int absent = 0;
    // Creates one object into its slot, where destruction finds it, then
    // starts it: 0, its failure code, or 1 when the slot has no factory.
    const auto createAndStart = [](const auto& factory, auto& slot, const auto& make, int createFailed,
                                   int startFailed, const auto& start) {
        // No factory gives 1, which the caller counts as absent.
        if (!factory) return 1;
        slot = make();
        if (!slot) return createFailed;
        // The object stays in its slot even when its start fails, so StopAll and ReleaseAll still
        // reach it.
        return start(*slot) != 0 ? startFailed : 0;
    };
    // Counts an absent slot; a failure ends the step.
    const auto failed = [&absent](int r) {
        // For example, results 1, 0, 1 leave absent at 2, while any negative result is returned at
        // once.
        absent += r > 0;
        return r < 0;
    };

    for (int ob = 0; ob < kObTableSize; ++ob) {
        // Only OBs that the table marks as having their own thread get a task.
        if (!ObThreadTable[static_cast<size_t>(ob)].ownThread) continue;
        if (!f.obTask) {
            ++absent;
            continue;
        }
        std::unique_ptr<ObTask> task = f.obTask(*this, ob);
        // A missing task gives a code per OB: OB 35 gives kObTaskCreateBase - 35.
        if (!task) return kObTaskCreateBase - ob;
        ObTask* started = task.get();
        // Stored before Start, so StopAll and ReleaseAll find it whatever Start does.
        tasks_.Set(ob, std::move(task));
        started->Start();  // a failed initialisation leaves the task suspended
    }

    int r = createAndStart(
        f.systemTimer, systemTimer_, [&] { return f.systemTimer(*this); }, kTimerCreateFailed, kTimerStartFailed,
        [](SystemTimer& t) { return t.Start(); });
    if (failed(r)) return r;
    r = createAndStart(
        f.clock, clock_, [&] { return f.clock(*this); }, kClockCreateFailed, kClockStartFailed,
        [](Clock& c) { return c.Start(); });
    if (failed(r)) return r;
    r = createAndStart(
        f.s7Listener, listener_, [&] { return f.s7Listener(*this); }, kListenerCreateFailed, kListenerStartFailed,
        [&](S7ServerListener& l) { return l.Start(settings_.ports.s7); });
    if (failed(r)) return r;
    for (int k = 0; k < kSessionCount; ++k) {
        // Sessions take every second id: k = 0, 1, 2 start with kFirstSessionId, kFirstSessionId +
        // 2 and kFirstSessionId + 4.
        r = createAndStart(
            f.s7Session, sessions_[static_cast<size_t>(k)], [&] { return f.s7Session(*this, k); },
            kSessionCreateBase - k, kSessionStartBase - k,
            [k](S7ServerSession& s) { return s.Start(kFirstSessionId + 2 * k); });
        if (failed(r)) return r;
    }
    for (int k = 0; k < kCouplingCount; ++k) {
        // Couplings number their ids the same way, and each also gets its index.
        r = createAndStart(
            f.coupling, couplings_[static_cast<size_t>(k)], [&] { return f.coupling(*this, k); },
            kCouplingCreateBase - k, kCouplingStartBase - k,
            [k](CouplingConnection& c) { return c.Start(kFirstCouplingId + 2 * k, k); });
        if (failed(r)) return r;
    }
    r = createAndStart(
        f.maintenance, maintenance_, [&] { return f.maintenance(*this); }, kMaintenanceCreateFailed,
        kMaintenanceStartFailed, [&](MaintenanceServer& m) { return m.Start(settings_.ports.maintenance); });
    if (failed(r)) return r;
    r = createAndStart(
        f.gateway, gateway_, [&] { return f.gateway(*this); }, kGatewayCreateFailed, kGatewayStartFailed,
        [&](GatewayServer& g) { return g.Start(settings_.ports.gateway); });
    if (failed(r)) return r;
    // 0 when every service had a factory, otherwise the count of those without one.
    return absent;
}

void RuntimeSystem::StopConnections() {
    if (connectionControl_) {
        // Connection control, when built, stops the connections; otherwise the registry is stopped
        // under the global registry lock.
        connectionControl_->StopConnections();
    } else if (registry_) {
        vanrix::StopConnections(*registry_, GetGlobals().RegistryLock);
    }
}

int RuntimeSystem::StopAll() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Cleared before the once-only check, so every call clears running_, also one that finds the
    // stop already done.
    running_.store(false, std::memory_order_release);
    if (stopped_) return 0;
    stopped_ = true;

    // One watch thread per StopAll; it ends when the method returns.
    ShutdownWatch watch(*this);
    // One step at a time; an exception ends only its own step.
    const auto step = [&](const std::string& name, const auto& stop) {
        watch.Step(name);
        try {
            stop();
        } catch (const std::exception& e) {
            Log("Shutdown: " + name + ": exception: " + e.what());
        } catch (...) {
            Log("Shutdown: " + name + ": unknown exception");
        }
    };
    if (blockStore_) step("BlockStore::UnlockAll", [&] { blockStore_->UnlockAll(); });
    // The gateway and the maintenance service end before the connections,
    // so that no request of theirs runs while connections are deleted.
    if (gateway_) step("GatewayServer::Stop", [&] { gateway_->Stop(); });
    if (maintenance_) step("MaintenanceServer::Stop", [&] { maintenance_->Stop(); });
    step("RuntimeSystem::StopConnections", [&] { StopConnections(); });
    for (int k = 0; k < kSessionCount; ++k) {
        if (S7ServerSession* s = Session(k)) step("S7ServerSession::Stop " + std::to_string(k), [&] { s->Stop(); });
    }
    if (listener_) step("S7ServerListener::Stop", [&] { listener_->Stop(); });
    for (int ob = 0; ob < kObTableSize; ++ob) {
        // The OB tasks stop after the sessions and the listener, and before the system timer.
        if (ObTask* task = tasks_.Get(ob)) step("ObTask::Stop OB" + std::to_string(ob), [&] { task->Stop(); });
    }
    if (systemTimer_) step("SystemTimer::Stop", [&] { systemTimer_->Stop(); });
    // Runs after the tasks and the timer have stopped, and before the clock and the boards.
    step("ImageUser::OutputsOff", [&] { OutputsOffAfterTasks(); });
    if (clock_) step("Clock::Stop", [&] { clock_->Stop(); });
    if (cifBoard_) step("CifBoard::Stop", [&] { cifBoard_->Stop(); });
    return 0;
}

void RuntimeSystem::OutputsOffAfterTasks() {
    // Every OB thread has ended and the timer no longer copies the boards'
    // watchdogs, so nothing writes after this clear (a task's stop cannot
    // clear: another task's OB may still write). The token is closed by now
    // and not taken: no holder to wait for.
    if (!workingFile_.IsOpen()) return;
    // The tasks' cycle host reaches the module, the boards and the partners;
    // without one only the images are there.
    ImageUserOptions io;
    // The task with the lowest OB number that has a cycle host supplies the options.
    for (int ob = 0; ob < kObTableSize; ++ob) {
        if (const ObTask* task = tasks_.Get(ob); task != nullptr && task->Host() != nullptr) {
            io = task->Host()->IoOptions();
            break;
        }
    }
    ImageUser(Image(), io).OutputsOff();
}

void RuntimeSystem::ReleaseAll() {
    // Servers and sessions go first, then the tasks and the timer, then the devices and data
    // objects. jobs_.onboardFaults and jobs_.registry are cleared before what they point at is
    // destroyed.
    gateway_.reset();
    maintenance_.reset();
    for (auto& s : sessions_) s.reset();
    listener_.reset();
    tasks_.Clear();
    jobs_.onboardFaults = nullptr;
    systemTimer_.reset();
    for (auto& c : couplings_) c.reset();
    clock_.reset();
    cifBoard_.reset();
    onboard_.reset();
    connectionControl_.reset();
    blockStore_.reset();
    // Unbound before the parameters and the profile file are destroyed.
    identity_.Bind(nullptr, nullptr);
    sysParam_.reset();
    profileFile_.reset();
    jobs_.registry = nullptr;
    registry_.reset();

    std::unique_lock<std::shared_mutex> lock(mappingGuard_);
    // The process-wide base is cleared only when it is still this file's mapping.
    if (workingFile_.IsOpen() && ProcessWorkingAreaBase() == workingFile_.Base()) SetProcessWorkingAreaBase(nullptr);
    workingFile_.Close();
    Rebind();
}

int32_t RuntimeSystem::GetSystemState() const {
    std::shared_lock<std::shared_mutex> lock(mappingGuard_);
    // STATE_FAULT while nothing is mapped, as before Start or after ReleaseAll.
    if (!workingFile_.IsOpen()) return STATE_FAULT;
    return static_cast<int32_t>(Image().LoadStateWord());
}

bool RuntimeSystem::SetSystemState(int32_t state) {
    if (!Running()) {
        Log("fncSetSystemState(" + std::to_string(state) + ") ignored: the runtime does not run");
        return false;
    }
    // Only STATE_STOP and the cold and warm start-up states are accepted.
    if (state != STATE_STOP && state != STATE_STARTUP_COLD && state != STATE_STARTUP_WARM) {
        Log("fncSetSystemState(" + std::to_string(state) + ") ignored: only 4, 6 and 7 are accepted");
        return false;
    }
    // Shared, so the mapping cannot be closed while the state is set.
    std::shared_lock<std::shared_mutex> lock(mappingGuard_);
    if (!workingFile_.IsOpen()) return false;
    SetOperatingState(state, &tasks_);
    return true;
}

}  // namespace vanrix
