// Callgrind driver of the block-call and jump workloads (see tools/callgrind_flow.sh, which
// subtracts the run without copies).
//
//   flow_callgrind <workload> <copies> <runs>
#include "testing/flow_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    return vanrix::testing::CallgrindDriverMain(argc, argv, vanrix::testing::kFlowWorkloads,
                                                vanrix::testing::InstallFlowWorkload);
}
