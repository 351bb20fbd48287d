#pragma once
// Test hooks of the instruction families (test builds only): the registers,
// masks and MCR state a test wants a block to start with. The DB and DI
// registers are never preset: tests open blocks with OPN code.
#include <array>
#include <cstdint>
#include <optional>

#include "runtime/cpu/cpu_context.h"
#include "testing/cpu_harness.h"

namespace vanrix::testing {

// The master control relay as the running block sees it: MCRA executed in
// it (`active`), the depth and the stack entries (index 0 is depth 0).
struct McrPreset {
    bool active = true;
    uint32_t depth = 0;
    std::array<uint8_t, kMcrStackSize> stack = {1, 1, 1, 1, 1, 1, 1, 1, 1};
};

// A transfer under this state stores zeros: MCRA in the block, one MCR(
// opened with RLO 0.
inline constexpr McrPreset kMcrGating{true, 1, {1, 0, 1, 1, 1, 1, 1, 1, 1}};

struct CpuPreset {
    std::optional<uint32_t> accu1, accu2, accu3, accu4;
    std::optional<uint32_t> ar1, ar2;
    std::optional<uint32_t> progErrorMask, accessErrorMask;
    std::optional<McrPreset> mcr;
};

// Sets what the preset names; the MCR-active flag on the running frame.
void ApplyPreset(CpuContext& cpu, const CpuPreset& preset);

// Applies `preset` each time a block starts at depth 1 (the OB a test
// runs), through the owner's block-entry hook; error OBs and called blocks
// start as the runtime starts them.
void PresetAtObEntry(TestCpuOwner& owner, const CpuPreset& preset);

}  // namespace vanrix::testing
