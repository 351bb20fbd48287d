#pragma once
// The programs the bit-logic benchmark and its callgrind driver measure, on
// the production dispatch table: OB 1 is a short set-up (OPN DB 1, the
// address register), then `copies` copies of one instruction, then BE. The
// same block with no copies is the baseline.
#include <cstdint>
#include <string_view>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class BitLogicWorkload {
    kAIShort,         // A I 0.0 (C0 00)
    kAMLong,          // A M 10.0 (00 30 00 0A)
    kADbxLong,        // A DBX 2.0 (00 40 00 02) of DB 1
    kAIThroughMd,     // A I [MD 4] (51 31), MD 4 = P#8.0
    kAIAr1,           // A I [AR1,P#0.0] (79 10), AR1 = P#2.0
    kCrossingToM,     // A [AR1,P#0.0] (FB 10), AR1 = P#M 2.0
    kCrossingToDb,    // the same with AR1 = P#DBX 2.0
    kATimer,          // A T 5 (F8 05)
    kBracketPair,     // A( ) (BA 00 BF 00): one copy is the pair
    kAw,              // AW (41 00)
    kMaskedAreaError, // A [AR1,P#0.0] (FB 10), AR1 area byte 0, mask bit 0x10
};

struct BitLogicWorkloadName {
    BitLogicWorkload workload;
    std::string_view name;
};
inline constexpr BitLogicWorkloadName kBitLogicWorkloads[] = {
    {BitLogicWorkload::kAIShort, "a_i_short"},
    {BitLogicWorkload::kAMLong, "a_m_long"},
    {BitLogicWorkload::kADbxLong, "a_dbx_long"},
    {BitLogicWorkload::kAIThroughMd, "a_i_md"},
    {BitLogicWorkload::kAIAr1, "a_i_ar1"},
    {BitLogicWorkload::kCrossingToM, "a_ar1_m"},
    {BitLogicWorkload::kCrossingToDb, "a_ar1_db"},
    {BitLogicWorkload::kATimer, "a_t"},
    {BitLogicWorkload::kBracketPair, "a_bracket_pair"},
    {BitLogicWorkload::kAw, "aw"},
    {BitLogicWorkload::kMaskedAreaError, "masked_area_error"},
};

inline constexpr uint32_t kBitLogicCopies = 1024;

// Installs OB 1 and what it needs (DB 1, the pointer in MD 4, the mask
// through the block-entry hook).
void InstallBitLogicWorkload(CpuHarness& harness, BitLogicWorkload workload, uint32_t copies);

}  // namespace vanrix::testing
