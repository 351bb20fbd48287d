// Loads and transfers on the production table, as the cycle code runs
// OB 1: 1,024 copies of one instruction and BE. The counter
// ns_per_instruction (thread CPU time) subtracts the same block without
// the copies. tools/callgrind_load_transfer.sh counts instructions the
// same way.
#include <benchmark/benchmark.h>

#include <ctime>

#include "testing/cpu_harness.h"
#include "testing/load_transfer_workload.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::LoadTransferWorkload;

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

void BM_LoadTransfer(benchmark::State& state, LoadTransferWorkload workload) {
    CpuHarness base(ProductionDispatchTable());
    testing::InstallLoadTransferWorkload(base, workload, 0);
    NsPerRun(base, 1000);
    const double baseline = NsPerRun(base, 20000);

    CpuHarness h(ProductionDispatchTable());
    testing::InstallLoadTransferWorkload(h, workload, testing::kLoadTransferCopies);
    h.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.accu1);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters["ns_per_instruction"] = (perRun - baseline) / testing::kLoadTransferCopies;
    state.SetItemsProcessed(int64_t(state.iterations()) * testing::kLoadTransferCopies);
    if (h.image.Load(layout::kSnapshotMarker) != 0 || base.image.Load(layout::kSnapshotMarker) != 0)
        state.SkipWithError("the workload faulted");
}

BENCHMARK_CAPTURE(BM_LoadTransfer, L_MW, LoadTransferWorkload::kLoadMw);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_DBW, LoadTransferWorkload::kLoadDbw);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_IW_AR1, LoadTransferWorkload::kLoadIwAr1);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_MW_through_MD, LoadTransferWorkload::kLoadMwThroughMd);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_B_AR1_to_M, LoadTransferWorkload::kCrossingToM);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_B_AR1_to_DB, LoadTransferWorkload::kCrossingToDb);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_MW, LoadTransferWorkload::kTransferMw);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_DBD, LoadTransferWorkload::kTransferDbd);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_DBD_MCR_gating, LoadTransferWorkload::kTransferDbdGated);
BENCHMARK_CAPTURE(BM_LoadTransfer, TAR1_DBD, LoadTransferWorkload::kTar1Dbd);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_T, LoadTransferWorkload::kLoadTimer);
BENCHMARK_CAPTURE(BM_LoadTransfer, masked_area_length_error, LoadTransferWorkload::kMaskedError);

}  // namespace
}  // namespace vanrix
