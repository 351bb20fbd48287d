// Callgrind driver of the coil workloads (see tools/callgrind_coils.sh, which
// subtracts the run without copies).
//
//   coil_callgrind <workload> <copies> <runs>
#include "testing/coil_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    return vanrix::testing::CallgrindDriverMain(argc, argv, vanrix::testing::kCoilWorkloads,
                                                vanrix::testing::InstallCoilWorkload);
}
