// KG2REAL, REAL2KG and BLKSWAP: whole values only, the bytes behind them
// left as they were, conversions in place, swaps by the source's type, and
// the refusals with 16#8092.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/sysfunc/tests/sfc_rig.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
using ByteList = std::vector<uint8_t>;
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kByte = 0x02, kWord = 0x04, kInt = 0x05, kDword = 0x06, kReal = 0x08;

TEST(S5Conversion, ValuesAndSwaps) {
    struct Case {
        const char* name;
        uint16_t sfc;
        uint8_t sourceType;
        uint16_t sourceCount;
        uint16_t destinationByte;  // in M; P#M x.0 BYTE destinationLength
        uint16_t destinationLength;
        uint16_t retVal;
        bool br;
        ByteList m0;        // M 0 up, before
        ByteList expected;  // M destinationByte up, after (the 2 bytes behind it included)
    };
    // The trailing comments give the values the bytes stand for; both lists hold the same two
    // values in the two formats.
    const ByteList kS5{0x01, 0x40, 0x00, 0x00, 0x07, 0x64, 0x00, 0x00};   // 1.0, 100.0
    const ByteList kReals{0x3F, 0x80, 0x00, 0x00, 0x42, 0xC8, 0x00, 0x00};  // 1.0, 100.0
    const ByteList kRun{1, 2, 3, 4, 5, 6, 7, 8};
    // Whole values only: KG2REAL into 6 bytes writes one 4-byte REAL and leaves bytes 24 and 25 at
    // 16#EE, REAL2KG into 3 bytes writes nothing, and BLKSWAP WORD 3 into 5 bytes swaps two words
    // and leaves the fifth byte; BLKSWAP INT copies without swapping, and the shifted row, source
    // M 0 to 7 onto M 1 to 8, still yields the original bytes' swapped words.
    const Case cases[] = {
        {"KG2REAL two values", 200, kDword, 2, 20, 8, 0, true, kS5, {0x3F, 0x80, 0, 0, 0x42, 0xC8, 0, 0, 0xEE, 0xEE}},
        {"KG2REAL 6 bytes: one value", 200, kByte, 6, 20, 6, 0, true, kS5, {0x3F, 0x80, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"KG2REAL in place", 200, kDword, 2, 0, 8, 0, true, kS5, {0x3F, 0x80, 0, 0, 0x42, 0xC8, 0, 0, 0xEE, 0xEE}},
        {"REAL2KG two values", 201, kReal, 2, 20, 8, 0, true, kReals, {0x01, 0x40, 0, 0, 0x07, 0x64, 0, 0, 0xEE, 0xEE}},
        {"REAL2KG into 3 bytes: none", 201, kReal, 2, 20, 3, 0, true, kReals, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        {"BLKSWAP WORD 3", 202, kWord, 3, 20, 6, 0, true, kRun, {2, 1, 4, 3, 6, 5, 0xEE, 0xEE}},
        {"BLKSWAP WORD 3 into 5 bytes", 202, kWord, 3, 20, 5, 0, true, kRun, {2, 1, 4, 3, 0xEE, 0xEE, 0xEE}},
        {"BLKSWAP DWORD 2", 202, kDword, 2, 20, 8, 0, true, kRun, {4, 3, 2, 1, 8, 7, 6, 5, 0xEE, 0xEE}},
        {"BLKSWAP INT 3 copies", 202, kInt, 3, 20, 6, 0, true, kRun, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE}},
        {"BLKSWAP WORD 4 in place, shifted", 202, kWord, 4, 1, 8, 0, true, kRun, {2, 1, 4, 3, 6, 5, 8, 7, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        // M 0 to 39 start at 16#EE, so any byte the call leaves alone shows in expected.
        std::fill_n(r.M().begin(), 40, 0xEE);
        std::copy(c.m0.begin(), c.m0.end(), r.M().begin());
        // Source ANY at V 0 over M 0 with the row's type and count; the destination is a BYTE ANY
        // at V 10 in every row.
        r.Any(0, c.sourceType, c.sourceCount, 0, SfcRig::P(kM, 0));
        r.Any(10, kByte, c.destinationLength, 0, SfcRig::P(kM, c.destinationByte));
        // Source ANY, destination ANY, then RET_VAL at MW 30.
        EXPECT_EQ(r.Call(c.sfc, Params().Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kV, 10)).Pointer(SfcRig::P(kM, 30))),
                  c.br);
        EXPECT_EQ(r.MW(30), c.retVal);
        // Compares expected.size() bytes from the destination onward, which covers the two bytes
        // behind it.
        EXPECT_EQ(ByteList(r.M().begin() + c.destinationByte, r.M().begin() + c.destinationByte + c.expected.size()),
                  c.expected);
    }
}

// A source that is no ANY record in V, or one with another syntax id:
// RET_VAL 16#8092, BR 0, the destination unchanged.
TEST(S5Conversion, RefusedParametersWriteOnlyRetVal) {
    struct Case {
        const char* name;
        uint32_t sourceParam;
        uint8_t syntax;
    };
    const Case cases[] = {
        {"source in M", SfcRig::P(kM, 0), 0x10},
        {"syntax 16#11", SfcRig::P(kV, 0), 0x11},
    };
    for (const uint16_t sfc : {200, 201, 202}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(sfc);
            SfcRig r;
            r.Any(0, kDword, 2, 0, SfcRig::P(kM, 0));
            // Overwrites the syntax byte 16#10 that Any wrote; the first row writes 16#10 back, so
            // only its pointer is wrong.
            r.local[0] = c.syntax;
            r.Any(10, kByte, 8, 0, SfcRig::P(kM, 20));
            // The destination M 20 to 27 starts at 16#EE and must read the same after the refusal.
            std::fill_n(r.M().begin() + 20, 8, 0xEE);
            EXPECT_FALSE(r.Call(sfc, Params().Pointer(c.sourceParam).Pointer(SfcRig::P(kV, 10)).Pointer(SfcRig::P(kM, 30))));
            EXPECT_EQ(r.MW(30), 0x8092);
            EXPECT_EQ(ByteList(r.M().begin() + 20, r.M().begin() + 28), ByteList(8, 0xEE));
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
