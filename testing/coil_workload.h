#pragma once
// The programs the coil benchmark and its callgrind driver measure, on the
// production dispatch table: OB 1 is a short set-up (OPN DB 1, SET, the
// address register), then `copies` copies of one instruction, then BE. The
// same block with no copies is the baseline.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class CoilWorkload {
    kAssignQ,          // = Q 0.0 (D8 80)
    kSetM,             // S M 0.0 (90 00)
    kAssignDbx,        // = DBX 0.0 (41 40 00 00) of DB 1
    kAssignMLong,      // = M 0.0 in the same 16-bit address form (41 30 00 00)
    kAssignMAr1,       // = M [AR1,P#0.0] (79 B2), AR1 = P#2.0
    kAssignMcrDepth1,  // = Q 0.0 under MCRA at depth 1, the entry 1
    kAssignMcrDepth8,  // the same at depth 8
    kCrossingToM,      // S [AR1,P#0.0] (FB 20), AR1 = P#M 2.0
    kCrossingToDb,     // the same with AR1 = P#DBX 2.0
    kFilteredP,        // the same with AR1 = P#P 2.0 and filter bit 0x20
};

struct CoilWorkloadName {
    CoilWorkload workload;
    std::string_view name;
};
inline constexpr CoilWorkloadName kCoilWorkloads[] = {
    {CoilWorkload::kAssignQ, "assign_q"},
    {CoilWorkload::kSetM, "s_m"},
    {CoilWorkload::kAssignDbx, "assign_dbx"},
    {CoilWorkload::kAssignMLong, "assign_m_long"},
    {CoilWorkload::kAssignMAr1, "assign_m_ar1"},
    {CoilWorkload::kAssignMcrDepth1, "assign_mcr_1"},
    {CoilWorkload::kAssignMcrDepth8, "assign_mcr_8"},
    {CoilWorkload::kCrossingToM, "s_ar1_m"},
    {CoilWorkload::kCrossingToDb, "s_ar1_db"},
    {CoilWorkload::kFilteredP, "filtered_p"},
};

inline constexpr uint32_t kCoilCopies = 1024;

// Installs OB 1 and what it needs (DB 1, the MCR state or the filter
// through the block-entry hook).
void InstallCoilWorkload(CpuHarness& harness, CoilWorkload workload, uint32_t copies);

}  // namespace vanrix::testing
