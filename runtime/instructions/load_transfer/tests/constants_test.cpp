// Constants, parameter words (through real FC calls), and DBNO, DINO,
// DBLG and DILG: every opcode row, the list's length, and a constant cut
// off by the end of its block.
#include <gtest/gtest.h>

#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::BlockBuilder;
using testing::Bytes;
using testing::ErrorEntry;
using testing::LoadTransferRig;
using testing::MarkingOb;
using testing::Mc7Encoder;
using testing::ParamList;
using namespace testing::mc7;

struct Row {
    std::vector<uint16_t> code;
    uint32_t accu1;
};

// OB 1 opens DB 7 (100 bytes) and DB 9 (33 bytes) as DI and calls FC 1 with
// the parameter words 0x1111, 0x2222, 0x3333 (list words 2-4).
const Row kRows[] = {
    {{0x2800}, 0},
    {{0x28FF}, 255},
    {{0x2880}, 128},
    {{0x3000, 0xFFFF}, 0xFFFF},
    {{0x3002, 0xFFFF}, 0xFFFF},
    {{0x3003, 0xFFFF}, 0xFFFF},
    {{0x3004, 0x8000}, 0x8000},
    {{0x3005, 0x8000}, 0x8000},
    {{0x3006, 0x0001}, 0x0001},
    {{0x3007, 0x1234}, 0x1234},
    {{0x3008, 0x1234}, 0x1234},
    {{0x3009, 0x1234}, 0x1234},
    {{0x300A, 0x1234}, 0x1234},
    {{0x300C, 0x1234}, 0x1234},
    {{0x3801, 0x3F80, 0x0000}, 0x3F800000},
    {{0x3802, 0xFFFF, 0xFFFE}, 0xFFFFFFFE},
    {{0x3803, 0x0001, 0x0002}, 0x00010002},
    {{0x3804, 0x8000, 0x0000}, 0x80000000},
    {{0x3805, 0x1234, 0x5678}, 0x12345678},
    {{0x3806, 0x1234, 0x5678}, 0x12345678},
    {{0x3807, 0x1234, 0x5678}, 0x12345678},
    {{0x3809, 0x1234, 0x5678}, 0x12345678},
    {{0x380B, 0x1234, 0x5678}, 0x12345678},
    {{0xFBCA, 2}, 0x1111},
    {{0xFBCA, 4}, 0x3333},
    {{0xFBCB, 2}, 0x11112222},
    {{0xFBCB, 3}, 0x22223333},
    {{0xFB4C}, 7},
    {{0xFB4D}, 9},
    {{0xFB3C}, 100},
    {{0xFB3D}, 33},
};

TEST(Constants, EveryRowLoadsItsValueAndMovesAccu1IntoAccu2) {
    LoadTransferRig r;
    r.Db(7, Bytes(100));
    r.Db(9, Bytes(33));
    r.Code(BLOCK_OB, 1,
           Mc7Encoder().OPN_DB(7).OPN_DI(9).CALL_FC(1, ParamList().Word(0x1111).Word(0x2222).Word(0x3333)).BE());
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.code[0]);
        // T MD 100 after the load shows a wrong length.
        Mc7Encoder fc;
        fc.words(row.code).T(MD(100)).BE();
        r.Code(BLOCK_FC, 1, fc);
        ASSERT_EQ(r.Run({.accu1 = 0xA1A1A1A1}), 0);
        EXPECT_EQ(r.cpu.accu1, row.accu1);
        EXPECT_EQ(r.cpu.accu2, 0xA1A1A1A1u);
        EXPECT_EQ(load_be32(r.Bits().data() + 100), row.accu1);
    }
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(Constants, DataBlockRegistersWithoutABlock) {
    for (const uint16_t opcode : {0xFB4C, 0xFB4D, 0xFB3C, 0xFB3D}) {
        LoadTransferRig r;
        r.Db(7, Bytes(100));
        // OPN DB 7 then OPN DB 0 closes the register again; DI was never open.
        r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(7).OPN_DB(0).raw(opcode).BE());
        ASSERT_EQ(r.Run({.accu1 = 0xA1A1A1A1}), 0);
        EXPECT_EQ(r.cpu.accu1, 0u) << std::hex << opcode;
        EXPECT_EQ(r.cpu.accu2, 0xA1A1A1A1u);
    }
}

TEST(Constants, ParameterWordsOutsideTheListAreAreaErrors) {
    // OB 1: UC FC 1, JU, one parameter word, BE: the list is words 0-3.
    struct Case {
        const char* name;
        std::vector<uint16_t> fc;
        bool inOb;
        uint16_t info;
    };
    const Case cases[] = {
        {"FB CA 3: BE's word, still in the list", {0xFBCA, 3}, false, 0},
        {"FB CA 4", {0xFBCA, 4}, false, 4},
        {"FB CB 3", {0xFBCB, 3}, false, 3},
        {"FB CA 65535", {0xFBCA, 0xFFFF}, false, 0xFFFF},
        {"FB CB 65535", {0xFBCB, 0xFFFF}, false, 0xFFFF},
        {"FB CA 0 in an OB", {0xFBCA, 0}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        MarkingOb(r, 121, 100);
        Mc7Encoder code;
        code.words(c.fc).BE();
        if (c.inOb) {
            r.Code(BLOCK_OB, 1, code);
        } else {
            r.Code(BLOCK_FC, 1, code);
            r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Word(0x4444)).BE());
        }
        r.Run({.accu1 = 0xA1A1A1A1, .accu2 = 0xA2A2A2A2});
        if (c.info == 0 && !c.inOb) {
            EXPECT_EQ(r.cpu.accu1, 0x6500u);
            EXPECT_EQ(r.h.DiagCount(), 0u);
            continue;
        }
        EXPECT_EQ(r.cpu.accu1, 0xA1A1A1A1u);
        EXPECT_EQ(r.cpu.accu2, 0xA2A2A2A2u);
        EXPECT_EQ(r.Bits()[100], 1);
        Bytes entry = ErrorEntry(0x2524, 0x50, c.info, 1, 0);
        if (!c.inOb) entry[4] = 0x8C;
        EXPECT_EQ(r.Entry(0), entry);
    }
}

TEST(Constants, AConstantCutOffByTheBlockEndRunsOnTheTailThenStops) {
    // 38 03 00 00 with the block's last word: the low word comes from the
    // bytes after the code (the trailer starts with "AB"), then the next
    // fetch is past the code.
    LoadTransferRig r;
    r.h.Install(BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body({0x38, 0x03, 0x00, 0x00}).Author("AB").Build());
    r.Run();
    EXPECT_EQ(r.cpu.accu1, 0x00004142u);
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.Snapshot(), kFaultUndefined);
    EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), 6u);
}

TEST(Constants, EncoderAnchors) {
    struct Anchor {
        Mc7Encoder code;
        Bytes bytes;
        uint32_t accu1;
    };
    const Anchor anchors[] = {
        {Mc7Encoder().L8(0xFF), {0x28, 0xFF}, 255},
        {Mc7Encoder().L16(0x03, 0xFFFF), {0x30, 0x03, 0xFF, 0xFF}, 0xFFFF},
        {Mc7Encoder().L32(0x01, 0x3F800000), {0x38, 0x01, 0x3F, 0x80, 0x00, 0x00}, 0x3F800000},
        {Mc7Encoder().L_PARW(2), {0xFB, 0xCA, 0x00, 0x02}, 0x0102},
        {Mc7Encoder().L_PARD(2), {0xFB, 0xCB, 0x00, 0x02}, 0x01020304},
        {Mc7Encoder().L_DBLG(), {0xFB, 0x3C}, 0},
    };
    for (const Anchor& a : anchors) {
        EXPECT_EQ(a.code.Code(), a.bytes);
        LoadTransferRig r;
        r.Code(BLOCK_FC, 1, Mc7Encoder(a.code).BE());
        r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Word(0x0102).Word(0x0304)).BE());
        ASSERT_EQ(r.Run({.accu1 = 0xA1A1A1A1}), 0);
        EXPECT_EQ(r.cpu.accu1, a.accu1);
        EXPECT_EQ(r.cpu.accu2, 0xA1A1A1A1u);
    }
    EXPECT_EQ(Mc7Encoder().L_DBNO().L_DINO().L_DILG().Code(), (Bytes{0xFB, 0x4C, 0xFB, 0x4D, 0xFB, 0x3D}));
}

}  // namespace
}  // namespace vanrix
