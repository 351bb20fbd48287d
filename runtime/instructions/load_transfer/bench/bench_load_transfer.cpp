// Loads and transfers on the production table, as the cycle code runs
// OB 1: 1,024 copies of one instruction and BE. The counter
// ns_per_instruction (thread CPU time) subtracts the same block without
// the copies. tools/callgrind_load_transfer.sh counts instructions the
// same way.
#include "testing/load_transfer_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::LoadTransferWorkload;

void BM_LoadTransfer(benchmark::State& state, LoadTransferWorkload workload) {
    testing::MeasureWorkload(state, workload, testing::InstallLoadTransferWorkload, testing::kLoadTransferCopies,
                             "ns_per_instruction");
}

BENCHMARK_CAPTURE(BM_LoadTransfer, L_MW, LoadTransferWorkload::kLoadMw);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_DBW, LoadTransferWorkload::kLoadDbw);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_IW_AR1, LoadTransferWorkload::kLoadIwAr1);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_MW_through_MD, LoadTransferWorkload::kLoadMwThroughMd);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_B_AR1_to_M, LoadTransferWorkload::kCrossingToM);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_B_AR1_to_DB, LoadTransferWorkload::kCrossingToDb);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_MW, LoadTransferWorkload::kTransferMw);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_DBW, LoadTransferWorkload::kTransferDbw);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_DBD, LoadTransferWorkload::kTransferDbd);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_DBD_MCR_gating, LoadTransferWorkload::kTransferDbdGated);
BENCHMARK_CAPTURE(BM_LoadTransfer, TAR1_DBD, LoadTransferWorkload::kTar1Dbd);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_B_AR1_to_M, LoadTransferWorkload::kTransferCrossingToM);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_B_AR1_to_DB, LoadTransferWorkload::kTransferCrossingToDb);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_T, LoadTransferWorkload::kLoadTimer);
BENCHMARK_CAPTURE(BM_LoadTransfer, masked_area_length_error, LoadTransferWorkload::kMaskedError);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_PIW_onboard, LoadTransferWorkload::kLoadPiwOnboard);
BENCHMARK_CAPTURE(BM_LoadTransfer, T_PQW_onboard, LoadTransferWorkload::kTransferPqwOnboard);
BENCHMARK_CAPTURE(BM_LoadTransfer, L_PID_onboard, LoadTransferWorkload::kLoadPidOnboard);

}  // namespace
}  // namespace vanrix
