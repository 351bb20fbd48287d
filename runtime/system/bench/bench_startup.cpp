// In-process start-up and shut-down of the system object with a double in
// every slot, each double owning a thread that blocks the way the real
// object's thread does. Reports the milliseconds of start-up and of
// shut-down, on a fresh working file and on an existing one.
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>

#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void RunRounds(benchmark::State& state, bool freshFile) {
    std::optional<TempDir> dir;
    dir.emplace();
    double startMs = 0, stopMs = 0;
    for (auto _ : state) {
        if (freshFile) {
            state.PauseTiming();
            dir.emplace();
            state.ResumeTiming();
        }
        Plan plan;
        plan.blocking = Blocking::kRealistic;
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir->path();
        o.environment = Environment({});
        o.networkStart = [] { return 1; };
        o.factories = DoubleFactories(plan);

        const auto t0 = std::chrono::steady_clock::now();
        auto rt = std::make_unique<RuntimeSystem>(std::move(o));
        if (rt->Start() != 0) state.SkipWithError("start-up failed");
        const auto t1 = std::chrono::steady_clock::now();
        rt->StopAll();
        rt.reset();
        const auto t2 = std::chrono::steady_clock::now();
        startMs += Ms(t1 - t0);
        stopMs += Ms(t2 - t1);
    }
    state.counters["startup_ms"] = benchmark::Counter(startMs, benchmark::Counter::kAvgIterations);
    state.counters["shutdown_ms"] = benchmark::Counter(stopMs, benchmark::Counter::kAvgIterations);
}

void BM_StartupShutdownFreshFile(benchmark::State& state) { RunRounds(state, true); }
void BM_StartupShutdownExistingFile(benchmark::State& state) { RunRounds(state, false); }

BENCHMARK(BM_StartupShutdownFreshFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupShutdownExistingFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanrix::testing
