// Callgrind driver of the edge workloads (see tools/callgrind_edges.sh, which
// subtracts the run of the fillers alone: copies 0).
//
//   edge_callgrind <workload> <copies: 1024 or 0> <runs>
#include <string_view>

#include "testing/edge_workload.h"
#include "testing/instruction_workload.h"

int main(int argc, char** argv) {
    using namespace vanrix::testing;
    struct Named {
        std::string_view name;
        EdgeWorkload workload;
    };
    static constexpr Named kWorkloads[] = {{"fp_alternating", EdgeWorkload::kFpAlternating},
                                           {"fn_m_md", EdgeWorkload::kFnThroughMd}};
    return CallgrindDriverMain(argc, argv, kWorkloads, [](CpuHarness& h, EdgeWorkload w, uint32_t copies) {
        InstallEdgeWorkload(h, w, kEdgeCopies, copies == 0);
    });
}
