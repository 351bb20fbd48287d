// Edges on the production table, as the cycle code runs OB 1. The counter
// ns_per_instruction (thread CPU time) subtracts the same block with the
// fillers alone; the contacts-and-coils OB 1 reports its scan time per
// 1,000 instructions, less an OB 1 of BE alone.
#include <benchmark/benchmark.h>

#include "runtime/instructions/installers.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/edge_workload.h"
#include "testing/mc7_encoder.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::EdgeWorkload;

void BM_Edge(benchmark::State& state, EdgeWorkload workload) {
    // The base keeps the fillers and drops the edges.
    const auto install = [](CpuHarness& h, EdgeWorkload w, uint32_t copies) {
        testing::InstallEdgeWorkload(h, w, testing::kEdgeCopies, copies == 0);
    };
    testing::MeasureWorkload(state, workload, install, testing::kEdgeCopies, "ns_per_instruction", 5000);
}

void BM_ContactsAndCoilsScan(benchmark::State& state) {
    CpuHarness base(ProductionDispatchTable());
    base.Install(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(testing::Mc7Encoder().BE().Code()).Build());
    CpuHarness h(ProductionDispatchTable());
    testing::InstallEdgeWorkload(h, EdgeWorkload::kContactsAndCoils, 0, false);
    // Per copy of 1,000 instructions.
    testing::MeasurePerCopy(state, base, h, testing::kContactsAndCoilsInstructions / 1000, "ns_per_1000_instructions");
}

BENCHMARK_CAPTURE(BM_Edge, FP_alternating_RLO, EdgeWorkload::kFpAlternating);
BENCHMARK_CAPTURE(BM_Edge, FN_M_through_MD, EdgeWorkload::kFnThroughMd);
BENCHMARK(BM_ContactsAndCoilsScan);

}  // namespace
}  // namespace vanrix
