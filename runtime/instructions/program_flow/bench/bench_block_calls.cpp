// Calls, data block registers and jumps on the production table, as the
// cycle code runs OB 1. Each workload performs 1,024 operations; the
// counter ns_per_operation (thread CPU time) subtracts the same workload
// with none, so it holds one operation (for calls: the call, the callee's BE and the return).
// tools/callgrind_flow.sh counts instructions per operation the same way.
#include "testing/flow_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::FlowWorkload;

void BM_Flow(benchmark::State& state, FlowWorkload workload) {
    testing::MeasureWorkload(state, workload, testing::InstallFlowWorkload, testing::kFlowOperations,
                             "ns_per_operation");
}

BENCHMARK_CAPTURE(BM_Flow, FcCallDepth1, FlowWorkload::kFcCall);
BENCHMARK_CAPTURE(BM_Flow, FcCallDepth32, FlowWorkload::kFcCallDepth32);
BENCHMARK_CAPTURE(BM_Flow, SfcCall, FlowWorkload::kSfcCall);
BENCHMARK_CAPTURE(BM_Flow, OpenDb, FlowWorkload::kOpenDb);
BENCHMARK_CAPTURE(BM_Flow, SwapDbDi, FlowWorkload::kSwapDbDi);
BENCHMARK_CAPTURE(BM_Flow, Jumps, FlowWorkload::kJumps);

}  // namespace
}  // namespace vanrix
