// Callgrind driver of the bit-logic workloads: runs one workload's
// OB 1 a number of times inside RunWorkload, the only function callgrind
// collects (see tools/callgrind_bit_logic.sh, which subtracts the run
// without copies).
//
//   bit_logic_callgrind <workload> <copies> <runs>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "testing/bit_logic_workload.h"
#include "testing/cpu_harness.h"

using vanrix::testing::CpuHarness;

extern "C" __attribute__((noinline)) void RunWorkload(CpuHarness* h, int runs) {
    for (int i = 0; i < runs; ++i) h->RunOb(1);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <workload> <copies> <runs>\n", argv[0]);
        return 2;
    }
    for (const auto& w : vanrix::testing::kBitLogicWorkloads) {
        if (w.name != std::string_view(argv[1])) continue;
        CpuHarness h(vanrix::ProductionDispatchTable());
        vanrix::testing::InstallBitLogicWorkload(h, w.workload, static_cast<uint32_t>(std::atoi(argv[2])));
        h.RunOb(1);
        RunWorkload(&h, std::atoi(argv[3]));
        return h.image.Load(vanrix::layout::kSnapshotMarker) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
}
