#pragma once
// The programs the dispatch benchmark and its callgrind driver measure.
// Every workload dispatches 1,024 instructions before its BE; the BE-only
// block is the baseline the others subtract.
#include <cstdint>
#include <memory>

#include "runtime/cpu/dispatch_table.h"
#include "testing/cpu_harness.h"

namespace vanrix::testing {

inline constexpr uint32_t kWorkloadInstructions = 1024;

enum class Workload {
    kBlockEndOnly,  // BE
    kNops,          // 1,024 x 00 00, BE
    kMixed,         // 1,024 one-, two- and three-word instructions over 96 indices, BE
    kCalls,         // 1,024 x UC FC 1 (FC 1: BE), BE
};

// The stand-ins plus the handlers of the mixed workload, built by the
// production builder.
std::unique_ptr<const DispatchTable> WorkloadTable();
// Installs the workload as OB 1 (and FC 1) of the harness.
void InstallWorkload(CpuHarness& harness, Workload workload);

}  // namespace vanrix::testing
