// Downloaded blocks are outside input: instructions cut off by the end of
// their block, a local-data size beyond the stack, a DB whose header claims
// more data than it holds, a parameter index at the end of the range. Run
// under ASan: the handlers rely on the core's three rules and stay inside.
#include <gtest/gtest.h>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

TEST(LoadTransferHostile, ACutOffInstructionReadsTheBlockTailThenTheCodeEndStops) {
    struct Case {
        const char* name;
        Mc7Encoder body;
        Bytes tail;  // the trailer's first two bytes
        uint32_t codeEnd;
        uint32_t accu1;  // in the snapshot
        uint16_t mw300;
    };
    const Case cases[] = {
        // T MW with the address in the tail: 16#012C = 300.
        {"7E 36", Mc7Encoder().raw(0x7E36), {0x01, 0x2C}, 4, 0x00005A5A, 0x5A5A},
        // L 32-bit constant, its low word in the tail.
        {"38 03 00 00", Mc7Encoder().raw({0x3803, 0x0000}), {0xBE, 0xEF}, 6, 0x0000BEEF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        BlockBuilder ob(BLOCK_OB, 1);
        ob.Body(c.body.Code()).TrailerByte(0, c.tail[0]).TrailerByte(1, c.tail[1]);
        r.h.Install(BLOCK_OB, 1, ob.Build());
        ASSERT_EQ(r.Run({.accu1 = 0x5A5A}), 0);
        EXPECT_EQ(r.h.MW(300), c.mw300);
        EXPECT_EQ(r.Snapshot(), kFaultUndefined);
        EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), c.codeEnd);
        EXPECT_EQ(load_be32(r.h.image.Bytes(layout::kSnapshotRegisters).data()), c.accu1);
    }
}

TEST(LoadTransferHostile, AnObDeclaringMoreLocalDataThanTheStackNeverStarts) {
    LoadTransferRig r;
    const Mc7Encoder body = Mc7Encoder().L8(0x55).T(LB(59990)).BE();
    const Bytes declared = BlockBuilder(BLOCK_OB, 1).Body(body.Code()).LocalDataSize(60000).Build();
    EXPECT_EQ(r.h.store.InstallBlock(BLOCK_OB, 1, declared), nullptr);
    // The same header changed in the image after the install.
    r.Code(BLOCK_OB, 1, body, 20);
    const std::optional<BlockView> ob = r.h.image.WritableBlock(r.h.store.LookupBlock(BLOCK_OB, 1));
    ASSERT_TRUE(ob);
    store_be16(ob->header.data() + layout::kHdrLocalDataSize, 60000);
    r.WithOb121();
    ASSERT_EQ(r.Run(), 0);
    // Refused at the call: the STOP with its local-data event, never OB 121.
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.cpu.FaultFlags(), kFaultProgramming);
    EXPECT_EQ(r.Record(), (Recorded{0, 0, 0x4576}));
    EXPECT_FALSE(r.Ob121Ran());
    for (uint8_t b : r.cpu.LocalStack()) ASSERT_EQ(b, 0);
}

TEST(LoadTransferHostile, ADbWhoseHeaderClaimsMoreThanItHoldsIsNoOpenBlock) {
    LoadTransferRig r;
    DbBuilder lying(1);
    lying.Data(Bytes(10, 0x77)).BodyLength(60000);
    EXPECT_EQ(r.h.store.InstallBlock(BLOCK_DB, 1, lying.Build()), nullptr);

    r.Db(1, Bytes(10, 0x77));
    r.WithOb121();
    r.Enter(Mc7Encoder().OPN_DB(1).L(DBW(8)).T(DBW(8)).BE());
    r.Step();
    // Opened, then its header changes in the image.
    const std::optional<BlockView> db = r.h.image.WritableBlock(r.DbEntry(1));
    ASSERT_TRUE(db);
    store_be16(db->header.data() + layout::kHdrBodyLength, 60000);
    r.cpu.accu1 = 0x1234;
    r.Step();
    EXPECT_EQ(r.cpu.accu1, 0u);
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2522, 0x24, 8, 1, 2));
    r.Step();
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2523, 0x24, 8, 1, 6));
}

TEST(LoadTransferHostile, ParameterIndex65535IsAnAreaError) {
    LoadTransferRig r;
    r.WithOb121();
    r.Code(BLOCK_FC, 1, Mc7Encoder().L(W.at(Par(65535))).T(B.at(Par(65535))).L_PARW(65535).L_PARD(65534).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Pointer(Mc7Encoder::AreaPointer(0x83, 0, 0))).BE());
    ASSERT_EQ(r.Run({.accu1 = 9}), 0);
    ASSERT_EQ(r.h.DiagCount(), 4u);
    EXPECT_EQ(r.Entry(3, 8), (Bytes{0x25, 0x24, 0x01, 0x79, 0x8C, 0x50, 0xFF, 0xFF}));
    EXPECT_EQ(r.Entry(2, 8), (Bytes{0x25, 0x25, 0x01, 0x79, 0x8C, 0x50, 0xFF, 0xFF}));
    EXPECT_EQ(r.Entry(1, 8), (Bytes{0x25, 0x24, 0x01, 0x79, 0x8C, 0x50, 0xFF, 0xFF}));
    EXPECT_EQ(r.Entry(0, 8), (Bytes{0x25, 0x24, 0x01, 0x79, 0x8C, 0x50, 0xFF, 0xFE}));
    EXPECT_FALSE(r.Stopped());
}

}  // namespace
}  // namespace vanrix::testing
