// The OB1 free cycle with an empty OB1 on the real tick source: cycle time
// (min, mean, max between OB1 starts) and the share of one CPU that the
// cycle's thread takes, at MZ 0 and MZ 10. MZ bounds OB1's CPU use: the
// cycle sleeps out the rest of each minimum cycle time.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "runtime/image/image_holder.h"
#include "runtime/tasks/ob1_cycle.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/image_buffer.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// OB1's starts, written by the cycle's thread.
std::atomic<int64_t> gStarts{0};
std::atomic<int64_t> gLastStartNs{0};

void MarkStart(CpuContext& cpu) {
    cpu.ip += 1;
    gLastStartNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    gStarts.fetch_add(1, std::memory_order_release);
}

class BenchHost : public CycleHost {
public:
    explicit BenchHost(int32_t mz) {
        config_ = StationConfig::Defaults(2);
        config_.sdp.MZ = mz;
        config_.sdp.WD = 1000;
    }
    std::shared_ptr<const StationConfig> Parameters() override {
        return std::make_shared<const StationConfig>(config_);
    }
    ImageUserOptions IoOptions() override {
        ImageUserOptions o;
        o.readPointEvent = &readPoint_;
        o.writePointEvent = &writePoint_;
        return o;
    }

private:
    StationConfig config_;
    Event readPoint_, writePoint_;
};

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_EmptyOb1Cycle(benchmark::State& state) {
    static const std::unique_ptr<const DispatchTable> table =
        testing::standin::StandInTable({{DispatchIndex(0xFE, 0x01), MarkStart}});
    testing::ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store(buffer.image(), BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &RealTicks(), nullptr, {}});
    CpuRuntime runtime(RealTicks());
    SystemFunctions functions;
    testing::TestCpuOwner owner(1);
    CpuContext cpu(owner, CpuSetup{runtime, store, *table, functions, nullptr});
    if (cpu.Initialize() != 0) {
        state.SkipWithError("context not initialised");
        return;
    }
    BenchHost host(static_cast<int32_t>(state.range(0)));
    Ob1Cycle ob1(cpu, &host);
    testing::Mc7Encoder code;
    code.raw(0xFE01).BE();
    store.InstallBlock(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(code.Code()).Build());
    buffer.image().StoreStateWord(STATE_RUN);

    gStarts = 0;
    std::thread cycle([&] { ob1.FreeCycle(); });
    // Past the start-up and the first cycle.
    while (gStarts.load() < 2) std::this_thread::yield();

    std::vector<double> intervals;
    const auto wall0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds(cycle.native_handle());
    for (auto _ : state) {
        const int64_t seen = gStarts.load(std::memory_order_acquire);
        const int64_t before = gLastStartNs.load(std::memory_order_relaxed);
        while (gStarts.load(std::memory_order_acquire) == seen) std::this_thread::yield();
        intervals.push_back(double(gLastStartNs.load(std::memory_order_relaxed) - before) / 1000.0);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double busy = ThreadCpuSeconds(cycle.native_handle()) - cpu0;
    cpu.StopLoops();
    cycle.join();

    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        double sum = 0;
        for (double v : intervals) sum += v;
        state.counters["cycle_min_us"] = intervals.front();
        state.counters["cycle_avg_us"] = sum / static_cast<double>(intervals.size());
        state.counters["cycle_max_us"] = intervals.back();
    }
    state.counters["cpu_share_pct"] = wall > 0 ? 100.0 * busy / wall : 0;
}
BENCHMARK(BM_EmptyOb1Cycle)->Arg(0)->Arg(10)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vanrix
