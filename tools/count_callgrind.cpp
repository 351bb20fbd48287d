// Callgrind driver of the shift, timer and counter workloads: runs one
// workload's OB 1 a number of times inside RunWorkload, the only function
// callgrind collects (see tools/callgrind_count.sh, which subtracts the
// set-up block).
//
//   count_callgrind <workload> <instruction|baseline> <runs>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "testing/count_workload.h"
#include "testing/cpu_harness.h"

using vanrix::testing::CpuHarness;

extern "C" __attribute__((noinline)) void RunWorkload(CpuHarness* h, int runs) {
    for (int i = 0; i < runs; ++i) h->RunOb(1);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <workload> <instruction|baseline> <runs>\n", argv[0]);
        return 2;
    }
    for (const auto& w : vanrix::testing::kCountWorkloads) {
        if (w.name != std::string_view(argv[1])) continue;
        CpuHarness h(vanrix::ProductionDispatchTable());
        const bool baseline = std::string_view(argv[2]) == "baseline";
        vanrix::testing::InstallCountWorkload(h, w.workload, baseline ? 0 : vanrix::testing::kCountCopies);
        h.RunOb(1);
        RunWorkload(&h, std::atoi(argv[3]));
        return h.image.Load(vanrix::layout::kSnapshotMarker) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
}
