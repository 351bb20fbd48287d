// Callgrind driver of the shift, timer and counter workloads (see
// tools/callgrind_count.sh, which subtracts the run without copies).
//
//   count_callgrind <workload> <copies: 1024 or 0> <runs>
#include "testing/count_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    using namespace vanrix::testing;
    return CallgrindDriverMain(argc, argv, kCountWorkloads, [](CpuHarness& h, CountWorkload w, uint32_t copies) {
        InstallCountWorkload(h, w, copies == 0 ? 0 : kCountCopies);
    });
}
