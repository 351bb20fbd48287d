#pragma once
// What the instruction benchmarks and the callgrind driver share: OB 1 as a
// set-up, `copies` copies of one instruction and BE.
#include <cstdint>

#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix::testing {

// Installs OB 1 = `setUp`, `copies` copies of `one`, BE.
void InstallObWithCopies(CpuHarness& harness, const Mc7Encoder& setUp, const Mc7Encoder& one, uint32_t copies);

}  // namespace vanrix::testing
