// OB35 at 10 ms on real task threads and the real tick source, beside an
// OB1 that is empty or busy for 30 ms at a time: how late each OB35 starts
// against its planned deadline (p50, p99, max in microseconds) and how many
// periods were dropped. With OB1 busy, the lateness is the time from the
// deadline to OB35's first instruction through the hand-over at OB1's next
// instruction boundary. Run with VANRIX_REALTIME off, and on where the
// process may use SCHED_FIFO. Counters only, never a gate.
//
// VANRIX_CYCLIC_PERIODS sets the periods per run (default 10,000, that is
// 100 s); the test script's brief pass sets a few hundred.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "runtime/base/globals.h"
#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob_task.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

constexpr uint32_t kPeriodMs = 10;
constexpr uint32_t kBusyInstructions = 3000;  // 10 us each: 30 ms of OB1

struct Samples {
    std::mutex mutex;
    std::vector<uint64_t> latenessUs;
    std::atomic<ObTask*> ob35{nullptr};
    std::atomic<bool> busy{false};
};
Samples& TheSamples() {
    static Samples s;
    return s;
}

void BenchInstruction(CpuContext& cpu) {
    cpu.ip += 1;
    Samples& s = TheSamples();
    if (cpu.Owner().GetObNumber() == 1) {
        if (!s.busy.load(std::memory_order_relaxed)) return;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
        while (std::chrono::steady_clock::now() < until) {
        }
        return;
    }
    // OB35's first instruction: now against the planned start.
    const uint64_t nowUs = RealTicks().NowUs();
    const ObTask* task = s.ob35.load(std::memory_order_acquire);
    const uint32_t planned = task->Interrupts()->PlannedStart();
    const auto lateMs = static_cast<uint32_t>(static_cast<uint32_t>(nowUs / 1000) - planned);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.latenessUs.push_back(uint64_t{lateMs} * 1000 + nowUs % 1000);
}

class BenchHost : public CycleHost {
public:
    std::shared_ptr<const StationConfig> Parameters() override {
        StationConfig c = StationConfig::Defaults(2);
        c.cyclic[5].ZYK = kPeriodMs;
        c.sdp.WD = 6000;
        return std::make_shared<const StationConfig>(c);
    }
    void SetCyclicPeriod(int ob, uint32_t ms) override {
        if (ObTask* t = ob == 35 ? TheSamples().ob35.load() : nullptr) {
            t->SetPeriod(ms);
            t->Context()->TaskEvent().Set();
        }
    }
};

bool RealtimePermitted() {
    bool ok = false;
    std::thread probe([&] {
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    probe.join();
    return ok;
}

uint32_t PeriodsPerRun() {
    const char* v = std::getenv("VANRIX_CYCLIC_PERIODS");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 10000;
    return static_cast<uint32_t>(std::clamp<long>(n, 10, 1000000));
}

uint64_t Percentile(std::vector<uint64_t> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

// range(0): OB1 busy; range(1): real-time scheduling.
void BM_Ob35Lateness(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const bool realtime = state.range(1) != 0;
    if (realtime && !RealtimePermitted()) {
        state.SkipWithError("SCHED_FIFO not permitted here");
        return;
    }
    Thread::EnableRealtime(realtime);
    static const std::unique_ptr<const DispatchTable> table =
        testing::standin::StandInTable({{DispatchIndex(0xFE, 0x01), BenchInstruction}});
    Samples& s = TheSamples();
    s.busy = busy;
    const uint32_t periods = PeriodsPerRun();
    for (auto _ : state) {
        testing::CpuHarness h(*table, 121);
        CpuRuntime runtime(RealTicks(), h.relay);
        testing::Mc7Encoder ob1;
        for (uint32_t i = 0; i < kBusyInstructions; ++i) ob1.raw(0xFE01);
        h.InstallCode(BLOCK_OB, 1, ob1.BE());
        h.InstallCode(BLOCK_OB, 35, testing::Mc7Encoder().raw(0xFE01).BE(), 20);
        // An overrun enters 16#3502 and asks for OB 80 instead of stopping.
        h.InstallCode(BLOCK_OB, 80, testing::Mc7Encoder().BE());
        StoreOperatingState(h.image, STATE_RUN);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.latenessUs.clear();
            s.latenessUs.reserve(periods);
        }
        auto host = std::make_shared<BenchHost>();
        auto make = [&](int ob) {
            return std::make_unique<ObTask>(
                ObTaskSetup{ob, CpuSetup{runtime, h.store, h.table, h.functions}, {}, host, nullptr});
        };
        std::unique_ptr<ObTask> task35 = make(35);
        std::unique_ptr<ObTask> task1 = make(1);
        s.ob35 = task35.get();
        task35->Start();
        task1->Start();
        GetGlobals().StartEvent.Set();
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (s.latenessUs.size() >= periods) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        task1->Stop();
        task35->Stop();
        GetGlobals().StartEvent.Reset();
        std::vector<uint64_t> lateness;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            lateness = s.latenessUs;
        }
        state.counters["p50_us"] = static_cast<double>(Percentile(lateness, 0.50));
        state.counters["p99_us"] = static_cast<double>(Percentile(lateness, 0.99));
        state.counters["max_us"] = static_cast<double>(Percentile(lateness, 1.0));
        state.counters["dropped"] = static_cast<double>(task35->Interrupts()->DroppedPeriods());
        state.counters["runs"] = static_cast<double>(lateness.size());
        s.ob35 = nullptr;
    }
    Thread::EnableRealtime(false);
}
BENCHMARK(BM_Ob35Lateness)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ob1_busy", "realtime"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace vanrix
