// UPDAT_PI and UPDAT_PO: the refresh, then the I/O fault handling of the
// cycle's own refresh with the access-error bits 0x10 (inputs) and 0x20
// (outputs): masked, OB 85 present, OB 85 missing.
#include <gtest/gtest.h>

#include "runtime/sysfunc/tests/sfc_rig.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
constexpr uint8_t kM = 0x83;

TEST(UpdateImage, FaultsMaskedOb85OrStop) {
    // kOnboard and kFieldbus pick which pending fault atEntry raises before the SFC runs.
    enum Fault { kNoFault, kOnboard, kFieldbus };
    struct Case {
        const char* name;
        uint16_t sfc;
        Fault fault;
        uint32_t mask;
        bool ob85;
        uint32_t errorRegister;
        bool ob85Ran;
        bool stopped;
    };
    // Worked masks: during UPDAT_PI, an onboard fault with mask 16#20 is not covered by the
    // outputs' bit, so OB 85 runs and the register stays 0; a fieldbus fault with mask 16#10 lands
    // in the access-error register instead, and neither OB 85 nor a stop follows.
    const Case cases[] = {
        {"UPDAT_PI no fault", 26, kNoFault, 0, true, 0, false, false},
        {"UPDAT_PI masked", 26, kFieldbus, 0x10, true, 0x10, false, false},
        {"UPDAT_PI masked for the outputs only", 26, kOnboard, 0x20, true, 0, true, false},
        {"UPDAT_PI OB 85", 26, kOnboard, 0, true, 0, true, false},
        {"UPDAT_PI no OB 85", 26, kFieldbus, 0, false, 0, false, true},
        {"UPDAT_PO no fault", 27, kNoFault, 0, false, 0, false, false},
        {"UPDAT_PO masked", 27, kOnboard, 0x20, false, 0x20, false, false},
        {"UPDAT_PO OB 85", 27, kFieldbus, 0x10, true, 0, true, false},
        {"UPDAT_PO no OB 85", 27, kOnboard, 0, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        if (c.ob85)
            r.h.InstallCode(BLOCK_OB, 85,
                            Mc7Encoder().O(Mc7Encoder::Condition::BR).ON(Mc7Encoder::Condition::BR).S(mc7::M(50, 0)).BE(), 20);
        // Runs as OB 1 starts, before the SFC call, so the mask and the pending fault are in place
        // when the refresh runs.
        r.atEntry = [&](CpuContext& cpu) {
            cpu.accessErrorMask = c.mask;
            if (c.fault == kOnboard) r.h.ioFaults.RaiseOnboard();
            if (c.fault == kFieldbus) r.h.ioFaults.RaiseFieldbus();
        };
        store_be16(&r.M()[30], 0xEEEE);
        // PART MB 20, RET_VAL MW 30, FLADDR MW 32.
        const bool br = r.Call(c.sfc, Params().Pointer(SfcRig::P(kM, 20)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 32)));
        EXPECT_EQ(r.h.cpu.accessErrorRegister, c.errorRegister);
        EXPECT_EQ((r.M()[50] & 1) != 0, c.ob85Ran);
        EXPECT_EQ((r.h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.stopped);
        // Under a stop request, BR and RET_VAL are not checked.
        if (!c.stopped) {
            EXPECT_TRUE(br);
            EXPECT_EQ(r.MW(30), 0);
        }
        EXPECT_FALSE(r.h.ioFaults.OnboardPending() || r.h.ioFaults.FieldbusPending()) << "the fault was taken";
    }
}

}  // namespace
}  // namespace vanrix::testing
