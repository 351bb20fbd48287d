// Bit logic on the production table, as the cycle code runs OB 1: 1,024
// copies of one instruction (an A( ) pair counts as one) and BE. The
// counter ns_per_instruction (thread CPU time) subtracts the same block
// without the copies. tools/callgrind_bit_logic.sh counts instructions the
// same way.
#include <benchmark/benchmark.h>

#include "testing/bit_logic_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::BitLogicWorkload;

void BM_BitLogic(benchmark::State& state, BitLogicWorkload workload) {
    testing::MeasureWorkload(state, workload, testing::InstallBitLogicWorkload, testing::kBitLogicCopies,
                             "ns_per_instruction");
}

BENCHMARK_CAPTURE(BM_BitLogic, A_I_short, BitLogicWorkload::kAIShort);
BENCHMARK_CAPTURE(BM_BitLogic, A_M_long, BitLogicWorkload::kAMLong);
BENCHMARK_CAPTURE(BM_BitLogic, A_DBX_long, BitLogicWorkload::kADbxLong);
BENCHMARK_CAPTURE(BM_BitLogic, A_I_through_MD, BitLogicWorkload::kAIThroughMd);
BENCHMARK_CAPTURE(BM_BitLogic, A_I_AR1, BitLogicWorkload::kAIAr1);
BENCHMARK_CAPTURE(BM_BitLogic, A_AR1_to_M, BitLogicWorkload::kCrossingToM);
BENCHMARK_CAPTURE(BM_BitLogic, A_AR1_to_DB, BitLogicWorkload::kCrossingToDb);
BENCHMARK_CAPTURE(BM_BitLogic, A_T_short, BitLogicWorkload::kATimer);
BENCHMARK_CAPTURE(BM_BitLogic, A_bracket_pair, BitLogicWorkload::kBracketPair);
BENCHMARK_CAPTURE(BM_BitLogic, AW, BitLogicWorkload::kAw);
BENCHMARK_CAPTURE(BM_BitLogic, masked_area_error, BitLogicWorkload::kMaskedAreaError);

}  // namespace
}  // namespace vanrix
