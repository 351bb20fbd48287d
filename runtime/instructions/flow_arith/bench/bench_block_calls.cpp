// Calls, data block registers and jumps on the production table, as the
// cycle code runs OB 1. Each workload performs 1,024 operations; the
// counter ns_per_operation (thread CPU time) subtracts the same workload
// with none, so it holds one operation (for calls: the call, the callee's BE and the return).
// tools/callgrind_flow.sh counts instructions per operation the same way.
#include <benchmark/benchmark.h>

#include <ctime>

#include "testing/cpu_harness.h"
#include "testing/flow_workload.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::FlowWorkload;

// The thread's CPU time: on a loaded machine wall time measures the others.
double ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

double NsPerRun(CpuHarness& h, int runs) {
    const double start = ThreadNs();
    for (int i = 0; i < runs; ++i) h.RunOb(1);
    return (ThreadNs() - start) / runs;
}

void BM_Flow(benchmark::State& state, FlowWorkload workload) {
    CpuHarness base(ProductionDispatchTable());
    testing::InstallFlowWorkload(base, workload, 0);
    NsPerRun(base, 1000);
    const double baseline = NsPerRun(base, 20000);

    CpuHarness h(ProductionDispatchTable());
    testing::InstallFlowWorkload(h, workload, testing::kFlowOperations);
    h.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.accu1);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters["ns_per_operation"] = (perRun - baseline) / testing::kFlowOperations;
    state.SetItemsProcessed(int64_t(state.iterations()) * testing::kFlowOperations);
    if (h.image.Load(layout::kSnapshotMarker) != 0 || base.image.Load(layout::kSnapshotMarker) != 0)
        state.SkipWithError("the workload faulted");
}

BENCHMARK_CAPTURE(BM_Flow, FcCallDepth1, FlowWorkload::kFcCall);
BENCHMARK_CAPTURE(BM_Flow, FcCallDepth32, FlowWorkload::kFcCallDepth32);
BENCHMARK_CAPTURE(BM_Flow, SfcCall, FlowWorkload::kSfcCall);
BENCHMARK_CAPTURE(BM_Flow, OpenDb, FlowWorkload::kOpenDb);
BENCHMARK_CAPTURE(BM_Flow, SwapDbDi, FlowWorkload::kSwapDbDi);
BENCHMARK_CAPTURE(BM_Flow, Jumps, FlowWorkload::kJumps);

}  // namespace
}  // namespace vanrix
