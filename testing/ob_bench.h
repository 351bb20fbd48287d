#pragma once
// The measuring step of the instruction benchmarks: OB 1 of a program with
// the measured copies, minus OB 1 of the same program without them, per
// copy. Header only: only benchmark programs include it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

#include "runtime/cpu/dispatch_table.h"
#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu_harness.h"

namespace vanrix::testing {

// The thread's CPU time: on a loaded machine wall time measures the others.
inline double ThreadNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

inline double NsPerRun(CpuHarness& h, int runs) {
    const double start = ThreadNs();
    for (int i = 0; i < runs; ++i) h.RunOb(1);
    return (ThreadNs() - start) / runs;
}

// Runs `measured` once per iteration and reports under `counter` the
// nanoseconds per copy above `base`; a workload that faulted is an error.
inline void MeasurePerCopy(benchmark::State& state, CpuHarness& base, CpuHarness& measured, int copies,
                           const char* counter, int baseRuns = 20000) {
    NsPerRun(base, baseRuns / 20);
    const double baseline = NsPerRun(base, baseRuns);
    measured.RunOb(1);
    const double start = ThreadNs();
    for (auto _ : state) {
        measured.RunOb(1);
        benchmark::DoNotOptimize(measured.cpu.accu1);
    }
    const double perRun = (ThreadNs() - start) / double(state.iterations());
    state.counters[counter] = (perRun - baseline) / copies;
    state.SetItemsProcessed(int64_t(state.iterations()) * copies);
    if (measured.image.Load(layout::kSnapshotMarker) != 0 || base.image.Load(layout::kSnapshotMarker) != 0)
        state.SkipWithError("the workload faulted");
}

// A family's workload on the production table: OB 1 built by
// `install(harness, workload, copies)` (the callgrind drivers' routine) with
// `copies` and with 0 as the base, measured per copy.
template <typename Workload, typename Install>
void MeasureWorkload(benchmark::State& state, Workload workload, Install install, uint32_t copies,
                     const char* counter, int baseRuns = 20000) {
    CpuHarness base(ProductionDispatchTable());
    install(base, workload, 0u);
    CpuHarness measured(ProductionDispatchTable());
    install(measured, workload, copies);
    MeasurePerCopy(state, base, measured, static_cast<int>(copies), counter, baseRuns);
}

}  // namespace vanrix::testing
