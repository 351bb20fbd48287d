#pragma once
// The programs the load and transfer benchmark and its callgrind driver
// measure, on the production dispatch table: OB 1 is a short set-up, then
// `copies` copies of one instruction, then BE. The same block with no
// copies is the baseline, so the difference divided by the copies is the
// cost of one instruction.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class LoadTransferWorkload {
    kLoadMw,            // L MW 2 (12 02)
    kLoadDbw,           // L DBW 2 (7E 42) of DB 1
    kLoadIwAr1,         // L IW [AR1,P#0.0] (BE 12), AR1 = P#2.0
    kLoadMwThroughMd,   // L MW [MD 4] (BB 33)
    kCrossingToM,       // L B [AR1,P#0.0] (FB 01), AR1 = P#M 2.0
    kCrossingToDb,      // the same with AR1 = P#DBX 2.0
    kTransferMw,        // T MW 2 (13 02)
    kTransferDbw,       // T DBW 2 (7E 52)
    kTransferDbd,       // T DBD 4 (7E 47)
    kTransferDbdGated,  // the same under MCRA with the MCR entry 0
    kTar1Dbd,           // TAR1 DBD 4 (FE 47)
    kTransferCrossingToM,   // T B [AR1,P#0.0] (FB 05), AR1 = P#M 2.0
    kTransferCrossingToDb,  // the same with AR1 = P#DBX 2.0
    kLoadTimer,         // L T 5 (02 05)
    kMaskedError,       // L MW 16383 (7E 32 3F FF) with mask bit 0x04
    // On the onboard module's default windows (P bytes 0-511):
    kLoadPiwOnboard,    // L PIW 2 (7A 02)
    kTransferPqwOnboard,  // T PQW 2 (7B 02)
    kLoadPidOnboard,    // L PID 4 (7E 03)
};

struct LoadTransferWorkloadName {
    LoadTransferWorkload workload;
    std::string_view name;
};
inline constexpr LoadTransferWorkloadName kLoadTransferWorkloads[] = {
    {LoadTransferWorkload::kLoadMw, "l_mw"},
    {LoadTransferWorkload::kLoadDbw, "l_dbw"},
    {LoadTransferWorkload::kLoadIwAr1, "l_iw_ar1"},
    {LoadTransferWorkload::kLoadMwThroughMd, "l_mw_md"},
    {LoadTransferWorkload::kCrossingToM, "l_b_ar1_m"},
    {LoadTransferWorkload::kCrossingToDb, "l_b_ar1_db"},
    {LoadTransferWorkload::kTransferMw, "t_mw"},
    {LoadTransferWorkload::kTransferDbw, "t_dbw"},
    {LoadTransferWorkload::kTransferDbd, "t_dbd"},
    {LoadTransferWorkload::kTransferDbdGated, "t_dbd_mcr"},
    {LoadTransferWorkload::kTar1Dbd, "tar1_dbd"},
    {LoadTransferWorkload::kTransferCrossingToM, "t_b_ar1_m"},
    {LoadTransferWorkload::kTransferCrossingToDb, "t_b_ar1_db"},
    {LoadTransferWorkload::kLoadTimer, "l_t"},
    {LoadTransferWorkload::kMaskedError, "masked_error"},
    {LoadTransferWorkload::kLoadPiwOnboard, "l_piw_onboard"},
    {LoadTransferWorkload::kTransferPqwOnboard, "t_pqw_onboard"},
    {LoadTransferWorkload::kLoadPidOnboard, "l_pid_onboard"},
};

inline constexpr uint32_t kLoadTransferCopies = 1024;

// Installs OB 1 and what it needs (DB 1, the pointer in MD 4, the
// preset of the MCR state or the mask through the block-entry hook, the
// onboard module behind the peripheral area).
void InstallLoadTransferWorkload(CpuHarness& harness, LoadTransferWorkload workload, uint32_t copies);

}  // namespace vanrix::testing
