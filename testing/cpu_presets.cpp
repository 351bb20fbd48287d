/*
 * Copies the fields a preset sets onto a CPU context, and installs that copy as the owner's
 * block-entry hook for the OB a test runs.
 */
#include "testing/cpu_presets.h"

namespace vanrix::testing {

void ApplyPreset(CpuContext& cpu, const CpuPreset& p) {
    if (p.accu1) cpu.accu1 = *p.accu1;
    if (p.accu2) cpu.accu2 = *p.accu2;
    if (p.accu3) cpu.accu3 = *p.accu3;
    if (p.accu4) cpu.accu4 = *p.accu4;
    if (p.ar1) cpu.ar1 = *p.ar1;
    if (p.ar2) cpu.ar2 = *p.ar2;
    if (p.progErrorMask) cpu.progErrorMask = *p.progErrorMask;
    if (p.accessErrorMask) cpu.accessErrorMask = *p.accessErrorMask;
    if (p.mcr) {
        cpu.Frame().mcrActive = p.mcr->active ? 1 : 0;
        cpu.mcrDepth = p.mcr->depth;
        cpu.mcrStack = p.mcr->stack;
    }
}

void PresetAtObEntry(TestCpuOwner& owner, const CpuPreset& preset) {
    // The preset is captured by value and replaces any earlier block-entry hook.
    owner.onBlockEntry = [preset](CpuContext& cpu) {
        if (cpu.Depth() == 1) ApplyPreset(cpu, preset);
    };
}

}  // namespace vanrix::testing
