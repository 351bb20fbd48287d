// Callgrind driver of the arithmetic workloads (see tools/callgrind_arith.sh,
// which subtracts the baseline block: copies 0).
//
//   arith_callgrind <workload> <copies: 1024 or 0> <runs>
#include "testing/arith_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    using namespace vanrix::testing;
    return CallgrindDriverMain(argc, argv, kArithWorkloads, [](CpuHarness& h, ArithWorkload w, uint32_t copies) {
        InstallArithWorkload(h, w, kArithCopies, copies == 0);
    });
}
