#pragma once
// The programs the system-function benchmarks and their callgrind driver
// measure: OB 1 with `copies` calls of one block in the tools' call layout,
// its local data holding the POINTER and ANY records at every start; the
// same OB with 0 copies is the baseline. And OB 1 calling every registered
// SFC and SFB once, for the allocation count of a warm cycle.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class SysfuncWorkload {
    kBlockMove8,      // BLKMOVE of 8 bytes, M to M
    kTon,             // TON on a running instance (IN 1, PT 500 ms, the tick standing)
    kReadClock,       // READ_CLK into M through a POINTER
    kReadStatus0011,  // RDSYSST 16#0011 into an 84-byte DR
};

struct SysfuncWorkloadName {
    SysfuncWorkload workload;
    std::string_view name;
};
inline constexpr SysfuncWorkloadName kSysfuncWorkloads[] = {
    {SysfuncWorkload::kBlockMove8, "blkmov8"},
    {SysfuncWorkload::kTon, "ton"},
    {SysfuncWorkload::kReadClock, "read_clk"},
    {SysfuncWorkload::kReadStatus0011, "rdsysst_0011"},
};

inline constexpr uint32_t kSysfuncCopies = 256;

// Registers the runtime's system functions and installs the workload.
void InstallSysfuncWorkload(CpuHarness& harness, SysfuncWorkload workload, uint32_t copies);

// OB 1 calls every SFC and SFB the runtime registers once, but STP (which
// would stop the CPU): the worker SFCs with parameters built from
// testing/sfc_interfaces.h (elementary ones in M, cleared; ANY records of 8
// bytes), the other SFCs without parameters, the SFBs on a 64-byte instance
// in DB 40.
void InstallEveryBlockCall(CpuHarness& harness);

}  // namespace vanrix::testing
