// Dispatch speed: blocks run through the table builder, ExecuteOb, the loop
// and its checks, as the cycle code runs them. Each workload dispatches
// 1,024 instructions; the counter ns_per_instruction subtracts the time of
// a BE-only block measured the same way, so it holds the cost of one
// dispatched instruction (for kCalls: one call, the callee's BE and the
// return).
#include <benchmark/benchmark.h>

#include <chrono>

#include "testing/cpu_harness.h"
#include "testing/dispatch_workload.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;
using testing::CpuHarness;
using testing::Workload;

// Nanoseconds per run of a harness's OB 1, over `runs` runs.
double NsPerRun(CpuHarness& h, int runs) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) h.RunOb(1);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / runs;
}

double BlockEndOnlyNs(const DispatchTable& table) {
    static const double ns = [&] {
        CpuHarness h(table);
        testing::InstallWorkload(h, Workload::kBlockEndOnly);
        NsPerRun(h, 10000);
        return NsPerRun(h, 200000);
    }();
    return ns;
}

void BM_Dispatch(benchmark::State& state, Workload workload) {
    const auto table = testing::WorkloadTable();
    const double baseline = BlockEndOnlyNs(*table);
    CpuHarness h(*table);
    testing::InstallWorkload(h, workload);
    h.RunOb(1);
    const auto start = Clock::now();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.accu1);
    }
    const double perRun =
        std::chrono::duration<double, std::nano>(Clock::now() - start).count() / double(state.iterations());
    if (workload != Workload::kBlockEndOnly) {
        state.counters["ns_per_instruction"] = (perRun - baseline) / testing::kWorkloadInstructions;
        state.SetItemsProcessed(int64_t(state.iterations()) * testing::kWorkloadInstructions);
    }
    if (h.image.Load(layout::kSnapshotMarker) != 0) state.SkipWithError("the workload faulted");
}

BENCHMARK_CAPTURE(BM_Dispatch, BlockEndOnly, Workload::kBlockEndOnly);
BENCHMARK_CAPTURE(BM_Dispatch, Nops, Workload::kNops);
BENCHMARK_CAPTURE(BM_Dispatch, Mixed, Workload::kMixed);
BENCHMARK_CAPTURE(BM_Dispatch, CallAndReturn, Workload::kCalls);

}  // namespace
}  // namespace vanrix
