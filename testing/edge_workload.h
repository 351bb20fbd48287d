#pragma once
// The programs the edge benchmark measures, on the production dispatch
// table: OB 1 is a short set-up, then `copies` copies of a filler and one
// instruction, then BE. The block with the fillers alone is the baseline,
// so the difference divided by the copies is the cost of the instruction.
#include <cstdint>

#include "testing/cpu_harness.h"

namespace vanrix::testing {

enum class EdgeWorkload {
    kFpAlternating,    // NOT, FP M 1.0 (49 30 00 01): the RLO into FP is 1, 0, 1, ... and the bit toggles
    kFnThroughMd,      // FN M [MD 4] (59 BB 00 04), MD 4 = P#1.0
    kContactsAndCoils,  // 10,000 instructions of contacts, coils and edges on I, Q and M
};

inline constexpr uint32_t kEdgeCopies = 1024;
inline constexpr uint32_t kContactsAndCoilsInstructions = 10000;

// Installs OB 1: the set-up, `copies` copies of filler + instruction
// (`baseline`: of the filler alone), BE. kContactsAndCoils ignores both.
void InstallEdgeWorkload(CpuHarness& harness, EdgeWorkload workload, uint32_t copies, bool baseline);

}  // namespace vanrix::testing
