// Whole OB 1 runs through the cycle's entry: constants to memory, an image
// copy, and DB bounds to STOP and through OB 121.
#include <gtest/gtest.h>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// The bytes pin the encoder before the run: L16 with 0x07 emits 30 07 12 34, T MW 10 is 13 0A, L32
// with 0x03 emits 38 03 and four value bytes, T MD 20 is 1B 14, and BE is 65 00.
TEST(LoadTransferScenario, ConstantsToMemory) {
    Mc7Encoder ob1;
    ob1.L16(0x07, 0x1234).T(MW(10)).L32(0x03, 0xFFFFFFFE).T(MD(20)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x30, 0x07, 0x12, 0x34, 0x13, 0x0A, 0x38, 0x03, 0xFF, 0xFF, 0xFF, 0xFE, 0x1B, 0x14,
                                 0x65, 0x00}));
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    // Bit memory is big-endian: MW 10 = 0x1234 puts 0x12 at byte 10 and 0x34 at byte 11. The
    // double word keeps 0xFFFFFFFE unchanged at bytes 20 to 23.
    EXPECT_EQ(At(r.Bits(), 10, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(At(r.Bits(), 20, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// Inputs and outputs are preset before the run. The output byte QB 5 is read back from the output
// image, so a load from Q returns what the image holds.
TEST(LoadTransferScenario, ImageCopy) {
    Mc7Encoder ob1;
    ob1.L(IW(0)).T(QW(0)).L(QB(5)).T(MB(32)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x52, 0x00, 0x53, 0x80, 0x4A, 0x85, 0x0B, 0x20, 0x65, 0x00}));
    LoadTransferRig r;
    r.Inputs()[0] = 0xA5;
    r.Inputs()[1] = 0x5A;
    r.Outputs()[5] = 0x3C;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(At(r.Outputs(), 0, 2), (Bytes{0xA5, 0x5A}));
    EXPECT_EQ(r.Bits()[32], 0x3C);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// OPN DB 5, L DBW 8, T MW 0, L DBD 8, BE with DB 5 of 10 bytes.
Mc7Encoder DbBoundsProgram() {
    Mc7Encoder ob1;
    ob1.OPN_DB(5).L(DBW(8)).T(MW(0)).L(DBD(8)).BE();
    return ob1;
}

// DBW 8 reads bytes 8 and 9 of this 10-byte DB (0x1234). DBD 8 would need bytes 8 to 11, so it
// crosses the end.
Bytes DbFive() {
    Bytes data(10, 0);
    data[8] = 0x12;
    data[9] = 0x34;
    return data;
}

// The first L DBW and T MW succeed before L DBD 8 fails, so MW 0 already holds 12 34 at the STOP.
// Entry(0) is the newer STOP event and Entry(1) the area error. The error's last field is the byte
// offset of the failing instruction: OPN 2 bytes plus L DBW 4 plus T MW 2 gives 8.
TEST(LoadTransferScenario, DbBoundsWithoutOb121Stop) {
    ASSERT_EQ(DbBoundsProgram().Code(),
              (Bytes{0x20, 0x05, 0x7E, 0x42, 0x00, 0x08, 0x13, 0x00, 0x7E, 0x43, 0x00, 0x08, 0x65, 0x00}));
    LoadTransferRig r;
    r.Db(5, DbFive());
    r.Outputs()[0] = 0xFF;
    r.Code(BLOCK_OB, 1, DbBoundsProgram());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(At(r.Bits(), 0, 2), (Bytes{0x12, 0x34}));
    EXPECT_EQ(r.Outputs()[0], 0) << "outputs off";
    ASSERT_EQ(r.h.DiagCount(), 2u);
    EXPECT_EQ(r.Entry(1), ErrorEntry(0x2522, 0x34, 8, 1, 8));
    EXPECT_EQ(r.Entry(0, 4), (Bytes{0x45, 0x62, 0xFE, 0x84}));
}

// OB 121 sets byte 100, and byte 100 is cleared before each run so a stale 1 cannot pass. The
// count grows by exactly one entry per cycle and the CPU stays in RUN.
TEST(LoadTransferScenario, DbBoundsWithOb121RunOnEveryCycle) {
    LoadTransferRig r;
    r.Db(5, DbFive());
    r.WithOb121();
    r.Code(BLOCK_OB, 1, DbBoundsProgram());
    for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
        r.Bits()[100] = 0;
        ASSERT_EQ(r.Run(), 0);
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.Bits()[100], 1) << "OB 121 ran in cycle " << cycle;
        EXPECT_EQ(r.h.DiagCount(), cycle);
    }
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2522, 0x34, 8, 1, 8));
}

}  // namespace
}  // namespace vanrix::testing
