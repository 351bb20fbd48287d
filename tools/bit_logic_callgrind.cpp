// Callgrind driver of the bit-logic workloads (see
// tools/callgrind_bit_logic.sh, which subtracts the run without copies).
//
//   bit_logic_callgrind <workload> <copies> <runs>
#include "testing/bit_logic_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    return vanrix::testing::CallgrindDriverMain(argc, argv, vanrix::testing::kBitLogicWorkloads,
                                                vanrix::testing::InstallBitLogicWorkload);
}
