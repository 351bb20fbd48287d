#pragma once
// The programs the shift, timer and counter benchmark measures, on the
// production dispatch table: OB 1 sets up, then `copies` copies of one
// instruction (or of a short group, counted as one copy), then BE. The
// baseline is the same block with the set-up alone.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class CountWorkload {
    // Shifts and rotations.
    kSlw3, kSldByAccu2, kRld5, kRlda,
    // Timers: SP with RLO 1 on a running timer (no change), SET; SP; CLR; SP
    // (a start and a clear), R T, and SP through FB EE and BF 3E.
    kSpRunning, kSpStartClear, kResetTimer, kSpNumberWord, kSpMw,
    // Counters: SET; CU; CLR; CU, S C with RLO 1 (no change after the
    // first), and CU through FB FD with RLO 1.
    kCuAlternating, kSetCounter, kCuNumberWord,
};

struct CountWorkloadName {
    CountWorkload workload;
    std::string_view name;
};
inline constexpr CountWorkloadName kCountWorkloads[] = {
    {CountWorkload::kSlw3, "slw_3"},
    {CountWorkload::kSldByAccu2, "sld_by_accu2"},
    {CountWorkload::kRld5, "rld_5"},
    {CountWorkload::kRlda, "rlda"},
    {CountWorkload::kSpRunning, "sp_running"},
    {CountWorkload::kSpStartClear, "sp_start_clear"},
    {CountWorkload::kResetTimer, "r_t"},
    {CountWorkload::kSpNumberWord, "sp_fb_ee"},
    {CountWorkload::kSpMw, "sp_bf_3e"},
    {CountWorkload::kCuAlternating, "cu_alternating"},
    {CountWorkload::kSetCounter, "s_c"},
    {CountWorkload::kCuNumberWord, "cu_fb_fd"},
};

inline constexpr uint32_t kCountCopies = 1024;

// Installs OB 1: the set-up, then `copies` copies of the workload's
// instruction group, then BE.
void InstallCountWorkload(CpuHarness& harness, CountWorkload workload, uint32_t copies);

}  // namespace vanrix::testing
