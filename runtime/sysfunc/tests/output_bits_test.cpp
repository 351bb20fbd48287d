// SET and RSET: the run of N output bits from SA's own POINTER record, kept
// inside the output image; a start outside Q and P is refused.
#include <gtest/gtest.h>

#include "runtime/sysfunc/tests/sfc_rig.h"
#include "testing/cpu_presets.h"
#include "testing/fake_peripherals.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
constexpr uint8_t kP = 0x80;
constexpr uint8_t kQ = 0x82;
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;

TEST(OutputRun, SetsAndResetsRunsOfOutputBits) {
    struct Case {
        const char* name;
        uint16_t sfc;
        int16_t n;
        uint32_t sa;  // the area pointer of SA's record
        uint8_t before;  // every output byte
        uint16_t retVal;
        bool br;
        uint8_t q4, q5, q6, qLast;  // Q 4, 5, 6 and 16383 afterwards
    };
    const Case cases[] = {
        {"SET 10 from Q 4.6", 79, 10, SfcRig::P(kQ, 4, 6), 0x00, 0, true, 0xC0, 0xFF, 0x00, 0x00},
        {"RSET 10 from Q 4.6", 80, 10, SfcRig::P(kQ, 4, 6), 0xFF, 0, true, 0x3F, 0x00, 0xFF, 0xFF},
        {"SET from P 4.6", 79, 3, SfcRig::P(kP, 4, 6), 0x00, 0, true, 0xC0, 0x01, 0x00, 0x00},
        {"SET from an address without area", 79, 3, SfcRig::P(0x00, 4, 6), 0x00, 0, true, 0xC0, 0x01, 0x00, 0x00},
        {"N 0", 79, 0, SfcRig::P(kQ, 4, 0), 0x00, 0, true, 0x00, 0x00, 0x00, 0x00},
        {"N negative", 79, -5, SfcRig::P(kQ, 4, 0), 0x00, 0, true, 0x00, 0x00, 0x00, 0x00},
        {"ending at bit 16,383", 79, 8, SfcRig::P(kQ, 16383, 0), 0x00, 0, true, 0x00, 0x00, 0x00, 0xFF},
        {"one bit past the image", 79, 9, SfcRig::P(kQ, 16383, 0), 0x00, 0xFFFF, false, 0x00, 0x00, 0x00, 0x00},
        {"a start beyond the image", 79, 1, SfcRig::P(kQ, 20000, 0), 0x00, 0xFFFF, false, 0x00, 0x00, 0x00, 0x00},
        {"SA in M", 79, 10, SfcRig::P(kM, 4, 6), 0x00, 0xFFFF, false, 0x00, 0x00, 0x00, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        // A device behind the whole output image takes each finished byte.
        FakePeripherals io;
        io.Add(0, std::vector<uint8_t>(16384, c.before));
        r.h.cpu.SetPeripherals(&io);
        std::fill(r.Q().begin(), r.Q().end(), c.before);
        r.Pointer(0, 0, c.sa);
        store_be16(&r.M()[32], static_cast<uint16_t>(c.n));
        store_be16(&r.M()[30], 0xEEEE);
        EXPECT_EQ(r.Call(c.sfc, Params().Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 32)).Pointer(SfcRig::P(kV, 0))),
                  c.br);
        EXPECT_EQ(r.MW(30), c.retVal);
        EXPECT_EQ(r.Q()[4], c.q4);
        EXPECT_EQ(r.Q()[5], c.q5);
        EXPECT_EQ(r.Q()[6], c.q6);
        EXPECT_EQ(r.Q()[16383], c.qLast);
        EXPECT_EQ(r.Q()[3], c.before);
        EXPECT_EQ(io.devices[0].bytes[5], c.q5);
    }
}


// SET 10 from Q 4.6 sends bytes 4 and 5 through the byte service: to a
// device that holds them; without one, the access-error path of each write
// (the register bit under mask 0x08, OB 122, or STOP); inside a switched-off
// MCR zone of the caller, 0 to the device and to the image.
TEST(OutputRun, FinishedBytesGoThroughThePeripheralByteService) {
    enum class Setting { kDevice, kMasked, kOb122, kNothing, kMcrOff };
    struct Case {
        const char* name;
        Setting setting;
        std::vector<uint8_t> device;  // bytes 4 and 5 afterwards; empty: none
        uint8_t q4, q5;
        uint32_t accessErrors;
        bool stopped;
    };
    const Case cases[] = {
        {"a device holding bytes 4-5", Setting::kDevice, {0xC0, 0xFF}, 0xC0, 0xFF, 0, false},
        {"no device, mask 0x08", Setting::kMasked, {}, 0xC0, 0xFF, 0x08, false},
        {"no device, OB 122", Setting::kOb122, {}, 0xC0, 0xFF, 0, false},
        {"no device at all", Setting::kNothing, {}, 0x00, 0x00, 0, true},
        {"the caller's MCR zone off", Setting::kMcrOff, {0x00, 0x00}, 0x00, 0x00, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        FakePeripherals io;
        if (c.setting == Setting::kDevice || c.setting == Setting::kMcrOff) io.Add(4, {0xEE, 0xEE});
        r.h.cpu.SetPeripherals(&io);
        if (c.setting == Setting::kOb122)
            r.h.InstallCode(BLOCK_OB, 122, Mc7Encoder().L8(1).T(mc7::MB(122)).BE(), 20);
        r.atEntry = [&c](CpuContext& cpu) {
            if (c.setting == Setting::kMasked) cpu.accessErrorMask = 0x08;
            if (c.setting == Setting::kMcrOff) {
                CpuPreset gating;
                gating.mcr = kMcrGating;
                ApplyPreset(cpu, gating);
            }
        };
        r.Pointer(0, 0, SfcRig::P(kQ, 4, 6));
        store_be16(&r.M()[32], 10);
        r.Call(79, Params().Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kM, 32)).Pointer(SfcRig::P(kV, 0)));
        if (!c.device.empty()) { EXPECT_EQ(io.devices[0].bytes, c.device); }
        EXPECT_EQ(r.Q()[4], c.q4);
        EXPECT_EQ(r.Q()[5], c.q5);
        EXPECT_EQ(r.h.cpu.accessErrorRegister, c.accessErrors);
        EXPECT_EQ((r.h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.stopped);
        if (c.setting == Setting::kOb122) { EXPECT_EQ(r.M()[122], 1); }
    }
}

}  // namespace
}  // namespace vanrix::testing
