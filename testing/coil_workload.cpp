/*
 * Builds OB 1 for one coil workload. DB 1 (16 zero bytes) is installed first, then the switch
 * fills a set-up encoder (OPN DB 1, SET, and for the AR1 cases an LAR1) and a one-copy encoder,
 * and may change a CpuPreset's MCR state or error mask. The preset is registered with
 * PresetAtObEntry before InstallObWithCopies assembles set-up, copies and BE.
 */
#include "testing/coil_workload.h"

#include "testing/block_builder.h"
#include "testing/cpu_presets.h"
#include "testing/mc7_encoder.h"
#include "testing/instruction_workload.h"

namespace vanrix::testing {

void InstallCoilWorkload(CpuHarness& h, CoilWorkload workload, uint32_t copies) {
    using namespace mc7;
    using W = CoilWorkload;
    // DB 1 is needed by OPN DB 1 in every set-up, and its 16 bytes cover DBX 0.0 and the
    // DB-relative address 2.0.
    h.Install(BLOCK_DB, 1, DbBuilder(1).Data(std::vector<uint8_t>(16, 0)).Build());

    Mc7Encoder setUp;
    setUp.OPN_DB(1).SET();
    CpuPreset preset;
    Mc7Encoder one;
    switch (workload) {
    case W::kAssignQ:
        one.ASSIGN(Q(0, 0));
        break;
    case W::kSetM:
        one.S(M(0, 0));
        break;
    case W::kAssignDbx:
        one.ASSIGN(DBX(0, 0));
        break;
    case W::kAssignMLong:
        one.ASSIGN(M(0, 0).lng());
        break;
    case W::kAssignMAr1:
        // The AR1 cases differ only in the area byte of this pointer; the offset 2.0 is the same
        // in each.
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x83, 2, 0));
        one.ASSIGN(M.at(AR1, P(0, 0)));
        break;
    case W::kAssignMcrDepth1:
        // Depth 1 and depth 8 share the same entries and differ only in how deep the MCR stack is.
        preset.mcr = McrPreset{true, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
        one.ASSIGN(Q(0, 0));
        break;
    case W::kAssignMcrDepth8:
        preset.mcr = McrPreset{true, 8, {1, 1, 1, 1, 1, 1, 1, 1, 1}};
        one.ASSIGN(Q(0, 0));
        break;
    case W::kCrossingToM:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x83, 2, 0));
        one.S(X.at(AR1, P(0, 0)));
        break;
    case W::kCrossingToDb:
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x84, 2, 0));
        one.S(X.at(AR1, P(0, 0)));
        break;
    case W::kFilteredP:
        preset.progErrorMask = 0x20;
        setUp.LAR1_P(Mc7Encoder::AreaPointer(0x80, 2, 0));
        one.S(X.at(AR1, P(0, 0)));
        break;
    }
    // The preset takes effect on entry to the block, so default values stay for the cases that
    // leave it untouched.
    PresetAtObEntry(h.owner, preset);
    InstallObWithCopies(h, setUp, one, copies);
}

}  // namespace vanrix::testing
