// Edges on the production table, as the cycle code runs OB 1. The counter
// ns_per_instruction (thread CPU time) subtracts the same block with the
// fillers alone; the contacts-and-coils OB 1 reports its scan time per
// 1,000 instructions, less an OB 1 of BE alone.
#include <benchmark/benchmark.h>

#include <ctime>

#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/edge_workload.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::EdgeWorkload;

// The thread's CPU time: on a loaded machine wall time measures the others.
double ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

double NsPerRun(CpuHarness& h, int runs) {
    h.RunOb(1);
    const double start = ThreadNs();
    for (int i = 0; i < runs; ++i) h.RunOb(1);
    return (ThreadNs() - start) / runs;
}

bool Faulted(const CpuHarness& h) { return h.image.Load(layout::kSnapshotMarker) != 0; }

void BM_Edge(benchmark::State& state, EdgeWorkload workload) {
    CpuHarness base(ProductionDispatchTable());
    testing::InstallEdgeWorkload(base, workload, testing::kEdgeCopies, true);
    const double baseline = NsPerRun(base, 5000);

    CpuHarness h(ProductionDispatchTable());
    testing::InstallEdgeWorkload(h, workload, testing::kEdgeCopies, false);
    h.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.status);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters["ns_per_instruction"] = (perRun - baseline) / testing::kEdgeCopies;
    state.SetItemsProcessed(int64_t(state.iterations()) * testing::kEdgeCopies);
    if (Faulted(h) || Faulted(base)) state.SkipWithError("the workload faulted");
}

void BM_ContactsAndCoilsScan(benchmark::State& state) {
    CpuHarness base(ProductionDispatchTable());
    base.Install(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(testing::Mc7Encoder().BE().Code()).Build());
    const double baseline = NsPerRun(base, 20000);

    CpuHarness h(ProductionDispatchTable());
    testing::InstallEdgeWorkload(h, EdgeWorkload::kContactsAndCoils, 0, false);
    h.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        h.RunOb(1);
        benchmark::DoNotOptimize(h.cpu.status);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters["ns_per_1000_instructions"] =
        (perRun - baseline) * 1000.0 / testing::kContactsAndCoilsInstructions;
    if (Faulted(h)) state.SkipWithError("the workload faulted");
}

BENCHMARK_CAPTURE(BM_Edge, FP_alternating_RLO, EdgeWorkload::kFpAlternating);
BENCHMARK_CAPTURE(BM_Edge, FN_M_through_MD, EdgeWorkload::kFnThroughMd);
BENCHMARK(BM_ContactsAndCoilsScan);

}  // namespace
}  // namespace vanrix
