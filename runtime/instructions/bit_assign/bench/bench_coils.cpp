// Coils on the production table, as the cycle code runs OB 1: 1,024 copies
// of one instruction and BE. The counter ns_per_instruction (thread CPU
// time) subtracts the same block without the copies.
// tools/callgrind_coils.sh counts instructions the same way.
#include <benchmark/benchmark.h>

#include <ctime>

#include "testing/coil_workload.h"
#include "testing/cpu_harness.h"

namespace vanrix {
namespace {

using testing::CoilWorkload;
using testing::CpuHarness;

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

void BM_Coil(benchmark::State& state, CoilWorkload workload) {
    CpuHarness base(ProductionDispatchTable());
    testing::InstallCoilWorkload(base, workload, 0);
    NsPerRun(base, 1000);
    const double baseline = NsPerRun(base, 20000);

    CpuHarness h(ProductionDispatchTable());
    testing::InstallCoilWorkload(h, workload, testing::kCoilCopies);
    h.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.status);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters["ns_per_instruction"] = (perRun - baseline) / testing::kCoilCopies;
    state.SetItemsProcessed(int64_t(state.iterations()) * testing::kCoilCopies);
    if (h.image.Load(layout::kSnapshotMarker) != 0 || base.image.Load(layout::kSnapshotMarker) != 0)
        state.SkipWithError("the workload faulted");
}

BENCHMARK_CAPTURE(BM_Coil, assign_Q, CoilWorkload::kAssignQ);
BENCHMARK_CAPTURE(BM_Coil, S_M, CoilWorkload::kSetM);
BENCHMARK_CAPTURE(BM_Coil, assign_DBX, CoilWorkload::kAssignDbx);
BENCHMARK_CAPTURE(BM_Coil, assign_M_AR1, CoilWorkload::kAssignMAr1);
BENCHMARK_CAPTURE(BM_Coil, assign_MCR_depth_1, CoilWorkload::kAssignMcrDepth1);
BENCHMARK_CAPTURE(BM_Coil, assign_MCR_depth_8, CoilWorkload::kAssignMcrDepth8);
BENCHMARK_CAPTURE(BM_Coil, S_AR1_to_M, CoilWorkload::kCrossingToM);
BENCHMARK_CAPTURE(BM_Coil, S_AR1_to_DB, CoilWorkload::kCrossingToDb);
BENCHMARK_CAPTURE(BM_Coil, filtered_P_area_error, CoilWorkload::kFilteredP);

}  // namespace
}  // namespace vanrix
