/*
 * Lets tests run the runtime system against recording doubles. DoubleFactories fills every
 * ServiceFactories slot with a lambda that first checks Plan::cannotCreate and then builds a
 * double. Most doubles delegate to a DoubleCore, which sends create, start and stop through
 * Plan::Note, so a planned throw can fire at any of those events. Every double and factory holds
 * the Plan by reference, so the Plan must outlive the runtime that uses them. LogCapture and
 * Environment supply the runtime's log sink and environment lookup.
 */
#pragma once
// Doubles of every seam of the runtime system. Each records what happens to
// it ("create X", "start X ...", "stop X", "destroy X" and the operations)
// into one Recorder, follows a Plan (objects that cannot be created, starts
// that fail, one place that throws, the results of the readers) and, when
// asked to, owns a thread that blocks the way the real object's thread does:
// on the start event, on an unlimited mailbox receive or in accept().
#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/thread.h"
#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/system/runtime_system.h"
#include "runtime/system/seams.h"

namespace vanrix::testing {

// Every access takes the mutex, and readers get copies, so a test can inspect events while the
// doubles' threads are still adding them.
class Recorder {
public:
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Needs an exact match of the whole event text; a linear scan over all events.
    bool Has(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : events_)
            if (e == event) return true;
        return false;
    }
    // The events that start with `prefix`, in order.
    std::vector<std::string> With(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // rfind with position 0 only checks whether the event starts with prefix.
        for (const auto& e : events_)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Empties the list; only events added after this call are kept.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// How the doubles' threads wait.
enum class Blocking { kNoThreads, kRealistic };

// Tests fill in the fields before the factories run, because the doubles read them when they are
// called.
struct Plan {
    Recorder recorder;
    // With kNoThreads no double starts a thread, so start and stop only record.
    Blocking blocking = Blocking::kNoThreads;
    // Object names ("ObTask 30", "S7ServerListener", "S7ServerSession 2",
    // ...) whose factory returns null.
    std::set<std::string> cannotCreate;
    // Object names whose Start returns a failure.
    std::set<std::string> startFails;
    // An event name ("start ObTask 35", "OnboardSystem::Bind", ...) at
    // which the double throws instead.
    std::string throwAt;
    // Values handed back by the reader doubles: ModuleCount, Bind, InitWorkingArea, BoardCount,
    // CifBoard start and the three ConnectionControl operations.
    int32_t onboardModules = 1;
    int32_t onboardBind = 0;
    int32_t initWorkingArea = 0;
    int32_t boards = 2;
    int32_t cifStart = 0;
    int32_t tcpResult = 0;
    int32_t serialResult = 0;
    int32_t mailResult = 0;

    // Records the event, and throws when it is the planned one.
    void Note(const std::string& event) {
        recorder.Add(event);
        // The event is recorded before the throw, so the failing step is the recorder's last
        // entry. An empty throwAt never throws.
        if (!throwAt.empty() && event == throwAt) throw std::runtime_error("planned failure at " + event);
    }
};

// A thread that blocks until its owner stops it.
class BlockingThread final : public Thread {
public:
    enum class Wait { kStartEvent, kMailbox, kAccept };

    BlockingThread(const std::string& name, Wait wait) : Thread(name, 0, 0), wait_(wait) {
        // The zeroed address leaves port 0, so the kernel picks a free loopback port; the socket
        // only gives accept() something to block on.
        if (wait_ == Wait::kAccept) {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // If bind or listen fails, fd_ becomes -1; accept then fails at once and Run's fd_ < 0
            // check ends the loop.
            if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0)) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    // Stop does nothing after its first call, so stopping the thread explicitly and then
    // destroying it is fine.
    ~BlockingThread() override { Stop(); }

    int32_t Run() override {
        switch (wait_) {
            case Wait::kStartEvent:
                // Waits for the start, then for its stop.
                if (WaitForStart(stop_)) stopEvent_.Wait(kInfinite, stop_);
                return 1;
            case Wait::kMailbox:
                for (;;) {
                    MailItem item;
                    // Ignores other items and failed receives; only MSG_STOP ends the thread, and
                    // Stop sends it urgently.
                    if (mailbox_.Receive(item, kInfinite) == kMailOk && item.value == MSG_STOP) return 1;
                }
            case Wait::kAccept:
                // Closes each accepted connection at once. The loop retries only on EINTR; the
                // shutdown in Stop makes accept fail, which ends it.
                while (!stop_.load()) {
                    const int c = ::accept(fd_, nullptr, nullptr);
                    if (c >= 0) ::close(c);
                    if (c < 0 && fd_ < 0) break;
                    if (c < 0 && errno != EINTR) break;
                }
                return 1;
        }
        return 1;
    }

    void Stop() {
        // exchange lets only the first caller run the stop sequence, whether it comes from the
        // owner or from the destructor.
        if (stopped_.exchange(true)) return;
        // Set before waking the thread, so Run sees it as soon as it returns from its wait.
        stop_.store(true);
        switch (wait_) {
            case Wait::kStartEvent:
                WakeStartWaiters();
                stopEvent_.Interrupt();
                break;
            case Wait::kMailbox:
                mailbox_.SendUrgent(MSG_STOP);
                break;
            case Wait::kAccept:
                if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
                break;
        }
        // Joins before closing the socket, so the descriptor is never closed while accept may
        // still be using it.
        Join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    const Wait wait_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
    Event stopEvent_{true, false};
    Mailbox mailbox_;
    int fd_ = -1;
};

// What every double shares: its name, the plan, and an optional thread.
class DoubleCore {
public:
    // "create" is noted before the thread exists, so a planned throw there leaves no thread and no
    // "destroy" event.
    DoubleCore(Plan& plan, std::string name, BlockingThread::Wait wait) : plan_(plan), name_(std::move(name)) {
        plan_.Note("create " + name_);
        if (plan_.blocking == Blocking::kRealistic) thread_ = std::make_unique<BlockingThread>(name_, wait);
    }
    // Stops the thread before recording "destroy"; uses Add, not Note, so a destructor never
    // throws a planned failure.
    ~DoubleCore() {
        if (thread_) thread_->Stop();
        plan_.recorder.Add("destroy " + name_);
    }
    // Records "start" with the caller's details, for example "start S7ServerListener port 102 net
    // 1". It resumes the thread even when the name is in startFails, then returns -5 for such
    // names and 0 otherwise.
    int StartCore(const std::string& details = "") {
        plan_.Note("start " + name_ + details);
        if (thread_) thread_->Resume();
        return plan_.startFails.count(name_) ? -5 : 0;
    }
    // Always reports success; a planned throw at "stop X" leaves the thread running until the
    // destructor.
    int StopCore() {
        plan_.Note("stop " + name_);
        if (thread_) thread_->Stop();
        return 0;
    }
    // Public so each double's overrides can reach the plan and the name.
    Plan& plan_;
    const std::string name_;

private:
    std::unique_ptr<BlockingThread> thread_;
};

class ObTaskDouble final : public ObTask {
public:
    // The name matches the one the obTask factory checks in cannotCreate, for example "ObTask 30".
    ObTaskDouble(Plan& p, int ob) : core_(p, "ObTask " + std::to_string(ob), BlockingThread::Wait::kStartEvent) {}
    int Start() override { return core_.StartCore(); }
    // Only records the request: it never throws and leaves the thread running.
    void RequestStop() override { core_.plan_.recorder.Add("RequestStop " + core_.name_); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

class SystemTimerDouble final : public SystemTimer {
public:
    explicit SystemTimerDouble(Plan& p) : core_(p, "SystemTimer", BlockingThread::Wait::kStartEvent) {}
    int Start() override { return core_.StartCore(); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

class ClockDouble final : public Clock {
public:
    explicit ClockDouble(Plan& p) : core_(p, "Clock", BlockingThread::Wait::kMailbox) {}
    int Start() override { return core_.StartCore(); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

class ListenerDouble final : public S7ServerListener {
public:
    ListenerDouble(Plan& p, RuntimeSystem& rt)
        : core_(p, "S7ServerListener", BlockingThread::Wait::kStartEvent), rt_(rt) {}
    int Start(uint16_t port) override {
        // Records the runtime's NetworkState at the moment the listener starts.
        return core_.StartCore(" port " + std::to_string(port) + " net " + std::to_string(rt_.NetworkState()));
    }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
    RuntimeSystem& rt_;
};

class SessionDouble final : public S7ServerSession {
public:
    SessionDouble(Plan& p, int slot)
        : core_(p, "S7ServerSession " + std::to_string(slot), BlockingThread::Wait::kMailbox) {}
    int Start(int32_t id) override { return core_.StartCore(" id " + std::to_string(id)); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

// Has no Stop override; its thread ends only when the DoubleCore is destroyed.
class CouplingDouble final : public CouplingConnection {
public:
    CouplingDouble(Plan& p, int k)
        : core_(p, "CouplingConnection " + std::to_string(k), BlockingThread::Wait::kMailbox) {}
    int Start(int32_t id, int partner) override {
        return core_.StartCore(" id " + std::to_string(id) + " partner " + std::to_string(partner));
    }

private:
    DoubleCore core_;
};

class MaintenanceDouble final : public MaintenanceServer {
public:
    explicit MaintenanceDouble(Plan& p) : core_(p, "MaintenanceServer", BlockingThread::Wait::kAccept) {}
    int Start(uint16_t port) override { return core_.StartCore(" port " + std::to_string(port)); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

class GatewayDouble final : public GatewayServer {
public:
    explicit GatewayDouble(Plan& p) : core_(p, "GatewayServer", BlockingThread::Wait::kAccept) {}
    int Start(uint16_t port) override { return core_.StartCore(" port " + std::to_string(port)); }
    int Stop() override { return core_.StopCore(); }

private:
    DoubleCore core_;
};

// Has no thread. Each operation is noted, so it can hit throwAt, and returns its planned result.
class ConnectionControlDouble final : public ConnectionControl {
public:
    explicit ConnectionControlDouble(Plan& p) : plan_(p) { plan_.Note("create ConnectionControl"); }
    ~ConnectionControlDouble() override { plan_.recorder.Add("destroy ConnectionControl"); }
    int32_t ReadTcpConnections() override { return Op("ReadTcpConnections", plan_.tcpResult); }
    int32_t ReadSerialConnections() override { return Op("ReadSerialConnections", plan_.serialResult); }
    int32_t ConfigureMail() override { return Op("ConfigureMail", plan_.mailResult); }
    void StopConnections() override { plan_.Note("StopConnections"); }

private:
    int32_t Op(const char* name, int32_t result) {
        plan_.Note(name);
        return result;
    }
    Plan& plan_;
};

class OnboardDouble final : public OnboardSystem {
public:
    explicit OnboardDouble(Plan& p) : plan_(p) { plan_.Note("create OnboardSystem"); }
    ~OnboardDouble() override { plan_.recorder.Add("destroy OnboardSystem"); }
    // Not recorded and never throws; it only reads the plan.
    int32_t ModuleCount() const override { return plan_.onboardModules; }
    int32_t Bind() override {
        plan_.Note("OnboardSystem::Bind");
        return plan_.onboardBind;
    }

private:
    Plan& plan_;
};

class CifDouble final : public CifBoard {
public:
    explicit CifDouble(Plan& p) : core_(p, "CifBoard", BlockingThread::Wait::kMailbox) {}
    int32_t BoardCount() const override { return core_.plan_.boards; }
    // Ignores StartCore's result, so startFails has no effect here; only cifStart decides the
    // return value.
    int32_t Start() override {
        core_.StartCore();
        return core_.plan_.cifStart;
    }
    void Stop() override { core_.StopCore(); }

private:
    DoubleCore core_;
};

class BlockStoreDouble final : public BlockStore {
public:
    explicit BlockStoreDouble(Plan& p) : plan_(p) { plan_.Note("create BlockStore"); }
    ~BlockStoreDouble() override { plan_.recorder.Add("destroy BlockStore"); }
    // Always succeeds; only a planned throw at "BlockStore::Rebind" can make it fail.
    int32_t Rebind() override {
        plan_.Note("BlockStore::Rebind");
        return 0;
    }
    int32_t InitWorkingArea() override {
        plan_.Note("BlockStore::InitWorkingArea");
        return plan_.initWorkingArea;
    }
    void UnlockAll() override { plan_.Note("BlockStore::UnlockAll"); }

private:
    Plan& plan_;
};

class ProfileDouble final : public ProfileFile {
public:
    // Builds a real ProfileFile on the runtime's data directory and only adds recording around it.
    ProfileDouble(Plan& p, const std::filesystem::path& dir) : ProfileFile(dir), plan_(p) {
        plan_.Note("create ProfileFile");
    }
    ~ProfileDouble() override { plan_.recorder.Add("destroy ProfileFile"); }

private:
    Plan& plan_;
};

// Every slot filled with a double that follows `plan`.
inline ServiceFactories DoubleFactories(Plan& plan) {
    ServiceFactories f;
    // Returns null before constructing anything when the name is listed in cannotCreate, so no
    // "create" event is recorded for it. It is called through .template operator()<T> because T is
    // given explicitly.
    auto make = [&plan]<typename T, typename... A>(const std::string& name, A&&... args) -> std::unique_ptr<T> {
        if (plan.cannotCreate.count(name)) return nullptr;
        return std::make_unique<T>(plan, std::forward<A>(args)...);
    };
    // Each lambda copies make, which holds plan by reference; the factories are only valid while
    // plan lives.
    f.blockStore = [=](RuntimeSystem&) -> std::unique_ptr<BlockStore> {
        return make.template operator()<BlockStoreDouble>("BlockStore");
    };
    f.profileFile = [=](RuntimeSystem& rt) -> std::unique_ptr<ProfileFile> {
        return make.template operator()<ProfileDouble>("ProfileFile", rt.DataDirectory());
    };
    f.onboardSystem = [=](RuntimeSystem&) -> std::unique_ptr<OnboardSystem> {
        return make.template operator()<OnboardDouble>("OnboardSystem");
    };
    f.cifBoard = [=](RuntimeSystem&) -> std::unique_ptr<CifBoard> {
        return make.template operator()<CifDouble>("CifBoard");
    };
    f.connectionControl = [=](RuntimeSystem&) -> std::unique_ptr<ConnectionControl> {
        return make.template operator()<ConnectionControlDouble>("ConnectionControl");
    };
    // Always reports success with a fixed address stored in network byte order; only a throwAt of
    // "QueryAdapter" makes it fail.
    f.queryAdapter = [&plan](RuntimeSystem&, AdapterInfo& a) {
        plan.Note("QueryAdapter");
        a.address = htonl(0xC0A8000A);
        return 0;
    };
    f.obTask = [=](RuntimeSystem&, int ob) -> std::unique_ptr<ObTask> {
        return make.template operator()<ObTaskDouble>("ObTask " + std::to_string(ob), ob);
    };
    f.systemTimer = [=](RuntimeSystem&) -> std::unique_ptr<SystemTimer> {
        return make.template operator()<SystemTimerDouble>("SystemTimer");
    };
    f.clock = [=](RuntimeSystem&) -> std::unique_ptr<Clock> { return make.template operator()<ClockDouble>("Clock"); };
    f.s7Listener = [=](RuntimeSystem& rt) -> std::unique_ptr<S7ServerListener> {
        return make.template operator()<ListenerDouble>("S7ServerListener", rt);
    };
    f.s7Session = [=](RuntimeSystem&, int slot) -> std::unique_ptr<S7ServerSession> {
        return make.template operator()<SessionDouble>("S7ServerSession " + std::to_string(slot), slot);
    };
    f.coupling = [=](RuntimeSystem&, int k) -> std::unique_ptr<CouplingConnection> {
        return make.template operator()<CouplingDouble>("CouplingConnection " + std::to_string(k), k);
    };
    f.maintenance = [=](RuntimeSystem&) -> std::unique_ptr<MaintenanceServer> {
        return make.template operator()<MaintenanceDouble>("MaintenanceServer");
    };
    f.gateway = [=](RuntimeSystem&) -> std::unique_ptr<GatewayServer> {
        return make.template operator()<GatewayDouble>("GatewayServer");
    };
    return f;
}

// Collects the runtime's log lines.
class LogCapture {
public:
    LogSink Sink() {
        // The sink captures this, so the LogCapture must outlive every runtime that logs through
        // it.
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // The start-up step lines (">> ...") only.
    std::vector<std::string> Steps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.rfind(">> ", 0) == 0) out.push_back(l);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An environment of literal values.
inline EnvLookup Environment(std::map<std::string, std::string> values) {
    // The lookup owns its map of values; a name missing from it yields nullopt, not an empty
    // string.
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace vanrix::testing
