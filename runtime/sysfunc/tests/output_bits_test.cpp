// SET and RSET: the run of N output bits from SA's own POINTER record, kept
// inside the output image; a start outside Q and P is refused.
#include <gtest/gtest.h>

#include "runtime/sysfunc/tests/sfc_rig.h"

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
    }
}

}  // namespace
}  // namespace vanrix::testing
