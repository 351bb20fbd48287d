// Callgrind driver of the load and transfer workloads (see tools/callgrind_load_transfer.sh, which
// subtracts the run without copies).
//
//   load_transfer_callgrind <workload> <copies> <runs>
#include "testing/load_transfer_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    return vanrix::testing::CallgrindDriverMain(argc, argv, vanrix::testing::kLoadTransferWorkloads,
                                                vanrix::testing::InstallLoadTransferWorkload);
}
