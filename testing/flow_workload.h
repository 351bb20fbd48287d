#pragma once
// The programs the call and jump benchmark and its callgrind driver
// measure, on the production dispatch table. Each workload performs
// `operations` operations in OB 1; the same workload with 0 operations is
// its baseline, so the difference divided by the count is the cost of one.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class FlowWorkload {
    kFcCall,         // UC FC 1 (FC 1: BE) from OB 1: call, block end, return at depth 1
    kFcCallDepth32,  // the same from an FC at depth 32
    kSfcCall,        // UC SFC 1 to a handler that returns 0
    kOpenDb,         // OPN DB 1
    kSwapDbDi,       // CDB
    kJumps,          // a LOOP body of 7 short JU to the next word and the LOOP: 8 jumps a pass
};

struct FlowWorkloadName {
    FlowWorkload workload;
    std::string_view name;
};
inline constexpr FlowWorkloadName kFlowWorkloads[] = {
    {FlowWorkload::kFcCall, "fc_call"},   {FlowWorkload::kFcCallDepth32, "fc_call_depth32"},
    {FlowWorkload::kSfcCall, "sfc_call"}, {FlowWorkload::kOpenDb, "opn_db"},
    {FlowWorkload::kSwapDbDi, "cdb"},     {FlowWorkload::kJumps, "jumps"},
};

// The operations of a measured run; a multiple of 8.
inline constexpr uint32_t kFlowOperations = 1024;

// Installs the workload's blocks and SFCs into a harness built on the
// production table.
void InstallFlowWorkload(CpuHarness& harness, FlowWorkload workload, uint32_t operations);

}  // namespace vanrix::testing
