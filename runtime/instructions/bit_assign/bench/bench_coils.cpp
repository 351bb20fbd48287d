// Coils on the production table, as the cycle code runs OB 1: 1,024 copies
// of one instruction and BE. The counter ns_per_instruction (thread CPU
// time) subtracts the same block without the copies.
// tools/callgrind_coils.sh counts instructions the same way.
#include <benchmark/benchmark.h>

#include "testing/coil_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::CoilWorkload;

void BM_Coil(benchmark::State& state, CoilWorkload workload) {
    testing::MeasureWorkload(state, workload, testing::InstallCoilWorkload, testing::kCoilCopies, "ns_per_instruction");
}

BENCHMARK_CAPTURE(BM_Coil, assign_Q, CoilWorkload::kAssignQ);
BENCHMARK_CAPTURE(BM_Coil, S_M, CoilWorkload::kSetM);
BENCHMARK_CAPTURE(BM_Coil, assign_DBX, CoilWorkload::kAssignDbx);
BENCHMARK_CAPTURE(BM_Coil, assign_M_long, CoilWorkload::kAssignMLong);
BENCHMARK_CAPTURE(BM_Coil, assign_M_AR1, CoilWorkload::kAssignMAr1);
BENCHMARK_CAPTURE(BM_Coil, assign_MCR_depth_1, CoilWorkload::kAssignMcrDepth1);
BENCHMARK_CAPTURE(BM_Coil, assign_MCR_depth_8, CoilWorkload::kAssignMcrDepth8);
BENCHMARK_CAPTURE(BM_Coil, S_AR1_to_M, CoilWorkload::kCrossingToM);
BENCHMARK_CAPTURE(BM_Coil, S_AR1_to_DB, CoilWorkload::kCrossingToDb);
BENCHMARK_CAPTURE(BM_Coil, filtered_P_area_error, CoilWorkload::kFilteredP);

}  // namespace
}  // namespace vanrix
