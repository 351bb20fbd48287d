// Callgrind driver of the dispatch loop: runs one workload's OB 1 a number
// of times inside RunWorkload, the only function callgrind collects (see
// tools/callgrind_dispatch.sh, which subtracts the BE-only workload).
//
//   dispatch_callgrind <be|nops|mixed|calls> <runs>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testing/cpu_harness.h"
#include "testing/dispatch_workload.h"
#include "testing/instruction_workload.h"

using vanrix::testing::CpuHarness;
using vanrix::testing::Workload;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <be|nops|mixed|calls> <runs>\n", argv[0]);
        return 2;
    }
    Workload workload;
    if (std::strcmp(argv[1], "be") == 0) {
        workload = Workload::kBlockEndOnly;
    } else if (std::strcmp(argv[1], "nops") == 0) {
        workload = Workload::kNops;
    } else if (std::strcmp(argv[1], "mixed") == 0) {
        workload = Workload::kMixed;
    } else if (std::strcmp(argv[1], "calls") == 0) {
        workload = Workload::kCalls;
    } else {
        std::fprintf(stderr, "unknown workload %s\n", argv[1]);
        return 2;
    }
    const auto table = vanrix::testing::WorkloadTable();
    CpuHarness h(*table);
    vanrix::testing::InstallWorkload(h, workload);
    h.RunOb(1);
    RunWorkload(&h, std::atoi(argv[2]));
    return h.image.Load(vanrix::layout::kSnapshotMarker) == 0 ? 0 : 1;
}
