#pragma once
// What the instruction benchmarks and their callgrind drivers share: OB 1 as
// a set-up, `copies` copies of one instruction and BE, and the drivers'
// main, which runs one named workload's OB 1 inside RunWorkload, the only
// function callgrind collects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

// Installs OB 1 = `setUp`, `copies` copies of `one`, BE.
void InstallObWithCopies(CpuHarness& harness, const Mc7Encoder& setUp, const Mc7Encoder& one, uint32_t copies);

}  // namespace vanrix::testing

// Runs OB 1 `runs` times; a driver's callgrind script collects only this.
extern "C" __attribute__((noinline)) inline void RunWorkload(vanrix::testing::CpuHarness* h, int runs) {
    for (int i = 0; i < runs; ++i) h->RunOb(1);
}

namespace vanrix::testing {

// `<driver> <workload> <copies> <runs>`: `workloads` is a family's table of
// {workload, name}; `install(harness, workload, copies)` builds OB 1. 0 when
// the runs ended without a fault, 1 after one, 2 on a usage error.
template <typename Named, size_t N, typename Install>
int CallgrindDriverMain(int argc, char** argv, const Named (&workloads)[N], Install install) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <workload> <copies> <runs>\n", argv[0]);
        return 2;
    }
    for (const Named& w : workloads) {
        if (w.name != std::string_view(argv[1])) continue;
        CpuHarness h(ProductionDispatchTable());
        install(h, w.workload, static_cast<uint32_t>(std::atoi(argv[2])));
        h.RunOb(1);
        RunWorkload(&h, std::atoi(argv[3]));
        return h.image.Load(layout::kSnapshotMarker) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "unknown workload %s\n", argv[1]);
    return 2;
}

}  // namespace vanrix::testing
