// Callgrind driver of the edge workloads: runs one workload's OB 1 a
// number of times inside RunWorkload, the only function callgrind collects
// (see tools/callgrind_edges.sh, which subtracts the run of the fillers
// alone).
//
//   edge_callgrind <workload> <measured|baseline> <runs>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "testing/cpu_harness.h"
#include "testing/edge_workload.h"

using vanrix::testing::CpuHarness;
using vanrix::testing::EdgeWorkload;

extern "C" __attribute__((noinline)) void RunWorkload(CpuHarness* h, int runs) {
    for (int i = 0; i < runs; ++i) h->RunOb(1);
}

int main(int argc, char** argv) {
    struct Named {
        std::string_view name;
        EdgeWorkload workload;
    };
    constexpr Named kWorkloads[] = {{"fp_alternating", EdgeWorkload::kFpAlternating},
                                    {"fn_m_md", EdgeWorkload::kFnThroughMd}};
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <workload> <measured|baseline> <runs>\n", argv[0]);
        return 2;
    }
    for (const Named& w : kWorkloads) {
        if (w.name != std::string_view(argv[1])) continue;
        CpuHarness h(vanrix::ProductionDispatchTable());
        vanrix::testing::InstallEdgeWorkload(h, w.workload, vanrix::testing::kEdgeCopies,
                                             std::string_view(argv[2]) == "baseline");
        h.RunOb(1);
        RunWorkload(&h, std::atoi(argv[3]));
        return h.image.Load(vanrix::layout::kSnapshotMarker) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
}
