#pragma once
// OB1's context and cycle with a recording host, run on the test's own
// thread: the cycle, STOP and restart advance a manual tick source (every
// sleep moves it), so cycle times are exact. Test blocks call back into the
// test through one test instruction; a test ends the run from an OB's hook
// or from a control point.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/config/sysparam.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob1_cycle.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix::testing {

// The test instruction: calls the rig's hook of the OB that runs.
inline constexpr uint16_t kHookWord = 0xFE01;

// Calls in their order, from any thread.
class CallLog {
public:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The calls that start with `prefix`, in order.
    std::vector<std::string> CallsOf(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& c : Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingSessions : public OnlineSessions, public CallLog {
public:
    void RunCycleJobs(int trigger) override { Add("RunCycleJobs " + std::to_string(trigger)); }
    void NotifyStateChange(int32_t state) override { Add("NotifyStateChange " + std::to_string(state)); }
};

class RecordingHost : public CycleHost, public CallLog {
public:
    std::shared_ptr<const StationConfig> Parameters() override {
        std::lock_guard<std::mutex> lock(configMutex_);
        return std::make_shared<const StationConfig>(config);
    }
    void SetConfig(const StationConfig& c) {
        std::lock_guard<std::mutex> lock(configMutex_);
        config = c;
    }
    void ParseParameters() override { Add("ParseParameters"); }
    void ArmWatchdog(int32_t ms) override { Add("ArmWatchdog " + std::to_string(ms)); }
    void RearmWatchdog() override { ++rearms; }
    void DisarmWatchdog() override { Add("DisarmWatchdog"); }
    void ResetWatchdog() override { Add("ResetWatchdog"); }
    void PostClock(int32_t message) override { Add("PostClock " + std::to_string(message)); }
    void PulseOb80() override { Add("PulseOb80"); }
    void StopAllTasks(CpuContext& ob1, uint32_t faultFlag) override {
        Add("StopAllTasks " + std::to_string(faultFlag));
        CycleHost::StopAllTasks(ob1, faultFlag);
    }
    void SetCyclicPeriod(int ob, uint32_t ms) override {
        Add("SetCyclicPeriod " + std::to_string(ob) + " " + std::to_string(ms));
    }
    void ClearTimers(const MemoryImage& image) override {
        Add("ClearTimers");
        CycleHost::ClearTimers(image);
    }
    ImageUserOptions IoOptions() override {
        ImageUserOptions o;
        o.readPointEvent = &readPoint;
        o.writePointEvent = &writePoint;
        o.parameters = ioParameters;
        o.fieldbus = fieldbus;
        return o;
    }
    OnlineSessions& Sessions() override { return sessions; }

    StationConfig config = StationConfig::Defaults(2);
    std::atomic<int> rearms{0};
    RecordingSessions sessions;
    Event readPoint, writePoint;
    // PII and PIO of the refreshes; null: the defaults.
    const SysParam* ioParameters = nullptr;
    // The fieldbus boards of the refreshes and the restart; null: none.
    FieldbusIo* fieldbus = nullptr;

private:
    std::mutex configMutex_;
};

class CycleRig {
public:
    using Hook = std::function<void(CpuContext&)>;

    CycleRig() : harness(Table()) { Current() = this; }
    ~CycleRig() { Current() = nullptr; }
    CycleRig(const CycleRig&) = delete;
    CycleRig& operator=(const CycleRig&) = delete;

    // An OB that calls its hook once and ends; local data of `localSize`.
    void InstallHookOb(uint16_t number, Hook hook, uint16_t localSize = 20) {
        hooks[number] = std::move(hook);
        harness.InstallCode(BLOCK_OB, number, Mc7Encoder().raw(kHookWord).BE(), localSize);
    }
    // FreeCycle on this thread, until a hook or a control-point check
    // stops the loops.
    void Run() { ob1.FreeCycle(); }
    // At every control point from now on: StopLoops once `done` holds.
    void StopWhen(std::function<bool()> done) {
        stopWhen_ = std::move(done);
        host.Control().Defer([this] { CheckStop(); });
    }
    // At the next control point: `action` (for example a state request).
    void AtControlPoint(std::function<void()> action) { host.Control().Defer(std::move(action)); }
    // The way fncSetSystemState asks, without tasks to reach.
    void RequestState(int32_t state) {
        harness.cpu.SetStopRequest();
        StoreOperatingState(harness.image, state);
    }
    int32_t State() const { return static_cast<int32_t>(harness.image.LoadStateWord()); }
    // The event ids of the diagnostic buffer, oldest first.
    std::vector<uint16_t> EventIds() const {
        std::vector<uint16_t> ids;
        for (uint32_t i = harness.DiagCount(); i-- > 0;) ids.push_back(load_be16(harness.DiagEntry(i).data()));
        return ids;
    }
    // Entry `n` counted from the oldest.
    std::vector<uint8_t> Entry(uint32_t n) const { return harness.DiagEntry(harness.DiagCount() - 1 - n); }

    CpuHarness harness;
    RecordingHost host;
    Ob1Cycle ob1{harness.cpu, &host};
    std::map<int, Hook> hooks;

private:
    std::function<bool()> stopWhen_;

    void CheckStop() {
        if (stopWhen_()) {
            harness.cpu.StopLoops();
        } else {
            host.Control().Defer([this] { CheckStop(); });
        }
    }
    static CycleRig*& Current() {
        static CycleRig* rig = nullptr;
        return rig;
    }
    static void HookInstruction(CpuContext& cpu) {
        cpu.ip += 1;
        CycleRig* rig = Current();
        const auto it = rig->hooks.find(static_cast<int>(cpu.FrameAt(cpu.Depth()).blockNumber));
        if (it != rig->hooks.end() && it->second) it->second(cpu);
    }
    static const DispatchTable& Table() {
        static const std::unique_ptr<const DispatchTable> table =
            standin::StandInTable({{DispatchIndex(0xFE, 0x01), HookInstruction}});
        return *table;
    }
};

// Start information bytes [0, n) of the running OB.
inline std::vector<uint8_t> StartInfo(CpuContext& cpu, size_t n = 20) {
    const std::span<uint8_t> local = cpu.LocalData();
    return std::vector<uint8_t>(local.begin(), local.begin() + static_cast<long>(std::min(n, local.size())));
}

}  // namespace vanrix::testing
