// An open DB that the block store changes between two accesses of the same
// block, with no call or return in between (the change comes at a hand-over,
// as another OB's would): a new download elsewhere, a shorter one in place,
// a deletion, a deletion and compression that moves the block, a protected
// download. Every later access reaches the block as it now is, never the
// place it left.
#include <gtest/gtest.h>

#include <functional>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

constexpr uint32_t kMaskLength = 0x0C;  // area length errors, read and write

// OB 1: OPN DB 5; L DBW 0; T MW 10; UC SFC 1 (asks for the hand-over, where
// the change runs); L DBW 0; T MW 12; L W#16#ABCD; T DBW 2; L DBW 2; T MW 14;
// A DBX 0.0 (the DB bit's read); = M 16.0; S DBX 1.0 (its write); BE.
void InstallProgram(LoadTransferRig& r) {
    r.Code(BLOCK_OB, 1,
           Mc7Encoder()
               .OPN_DB(5)
               .L(DBW(0))
               .T(MW(10))
               .UC_SFC(1)
               .L(DBW(0))
               .T(MW(12))
               .L16(0x07, 0xABCD)
               .T(DBW(2))
               .L(DBW(2))
               .T(MW(14))
               .A(DBX(0, 0))
               .ASSIGN(M(16, 0))
               .S(DBX(1, 0))
               .BE());
}

TEST(DataBlockChanges, EveryAccessAfterAChangeReachesTheBlockAsItNowIs) {
    struct Case {
        const char* name;
        std::function<void(LoadTransferRig&)> change;
        uint16_t mw12, mw14;
        uint8_t m16;
        uint32_t maskedErrors;  // programming-error register
        Bytes db5;              // its data after the run; empty: not loaded
        bool ob121;             // an unmaskable error: protection, a bit of a closed DB
    };
    const Bytes db6(200, 0x99);
    const Case cases[] = {
        {"a longer download, placed elsewhere",
         [](LoadTransferRig& r) { r.Db(5, {0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0}); }, 0x5566, 0xABCD, 1, 0,
         {0x55, 0x67, 0xAB, 0xCD, 0, 0, 0, 0}, false},
        {"a shorter download, in place", [](LoadTransferRig& r) { r.Db(5, {0x81, 0x10}); }, 0x8110, 0x0000, 1,
         kMaskLength, {0x81, 0x11}, false},
        {"a deletion", [](LoadTransferRig& r) { ASSERT_EQ(r.h.store.DeleteDb(5), 0); }, 0x0000, 0x0000, 1,
         kMaskLength, {}, true},
        {"a deletion and compression that move the block down",
         [](LoadTransferRig& r) {
             ASSERT_EQ(r.h.store.RemoveBlock(BLOCK_DB, 4), 0);
             ASSERT_EQ(r.h.store.CompressMemory(true), 0);
         },
         0x1122, 0xABCD, 1, 0, {0x11, 0x23, 0xAB, 0xCD}, false},
        {"a write-protected download, in place",
         [](LoadTransferRig& r) { r.ProtectedDb(5, {0x31, 0x22, 0x33, 0x44}); }, 0x3122, 0x3344, 1, 0,
         {0x31, 0x22, 0x33, 0x44}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        r.WithOb121();
        r.Db(4, Bytes(300, 0x44));
        r.Db(5, {0x11, 0x22, 0x33, 0x44});
        r.Db(6, db6);
        Probe handOver;
        handOver.action = [](CpuContext& cpu) { cpu.RequestHandOver(); };
        r.Sfc(1, handOver);
        r.h.owner.onHandOver = [&](CpuContext&) { c.change(r); };
        InstallProgram(r);
        ASSERT_EQ(r.Run({.progErrorMask = kMaskLength}), 0);
        EXPECT_EQ(r.h.owner.handOvers.load(), 1);
        EXPECT_EQ(r.h.MW(10), 0x1122);
        EXPECT_EQ(r.h.MW(12), c.mw12);
        EXPECT_EQ(r.h.MW(14), c.mw14);
        EXPECT_EQ(r.Bits()[16], c.m16);
        EXPECT_EQ(r.cpu.progErrorRegister, c.maskedErrors);
        EXPECT_EQ(r.Ob121Ran(), c.ob121);
        const std::span<uint8_t> db5 = r.DbData(5);
        EXPECT_EQ(Bytes(db5.begin(), db5.end()), c.db5);
        // The block behind DB 5 is never written through its old place.
        const std::span<uint8_t> after = r.DbData(6);
        EXPECT_EQ(Bytes(after.begin(), after.end()), db6);
        EXPECT_EQ(r.h.store.CheckInvariants(), "");
        EXPECT_FALSE(r.Stopped());
    }
}

// The registers change at the same hand-over without the store changing:
// written through the context as the cycle and the tests write them, or
// traded by CDB. The next access reaches the block the register now holds.
// OB 1: OPN DB 5; OPN DI 6; L DBW 0; T MW 10; UC SFC 1 (the hand-over);
// L DBW 0; T MW 12; L DIW 0; T MW 14; L W#16#ABCD; T DBW 2; BE.
TEST(DataBlockChanges, EveryAccessAfterARegisterChangeReachesTheBlockItNowHolds) {
    struct Case {
        const char* name;
        std::function<void(LoadTransferRig&)> change;
        uint16_t mw12, mw14;
        uint32_t maskedErrors;
        Bytes db5, db6;  // their data after the run
    };
    const Case cases[] = {
        {"the DB register holds another DB", [](LoadTransferRig& r) { r.cpu.SetDbRegister(r.DbEntry(6)); }, 0x6666,
         0x6666, 0, {0x11, 0x22, 0x33, 0x44}, {0x66, 0x66, 0xAB, 0xCD}},
        {"the DB register is emptied", [](LoadTransferRig& r) { r.cpu.SetDbRegister(EntryRef{}); }, 0x0000, 0x6666,
         kMaskLength, {0x11, 0x22, 0x33, 0x44}, {0x66, 0x66, 0x66, 0x66}},
        {"the DI register holds the DB register's DB",
         [](LoadTransferRig& r) { r.cpu.SetDiRegister(r.DbEntry(5)); }, 0x1122, 0x1122, 0,
         {0x11, 0x22, 0xAB, 0xCD}, {0x66, 0x66, 0x66, 0x66}},
        {"the registers trade places", [](LoadTransferRig& r) { r.cpu.SwapDataBlockRegisters(); }, 0x6666, 0x1122,
         0, {0x11, 0x22, 0x33, 0x44}, {0x66, 0x66, 0xAB, 0xCD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        r.Db(5, {0x11, 0x22, 0x33, 0x44});
        r.Db(6, {0x66, 0x66, 0x66, 0x66});
        Probe handOver;
        handOver.action = [](CpuContext& cpu) { cpu.RequestHandOver(); };
        r.Sfc(1, handOver);
        r.h.owner.onHandOver = [&](CpuContext&) { c.change(r); };
        r.Code(BLOCK_OB, 1,
               Mc7Encoder()
                   .OPN_DB(5)
                   .OPN_DI(6)
                   .L(DBW(0))
                   .T(MW(10))
                   .UC_SFC(1)
                   .L(DBW(0))
                   .T(MW(12))
                   .L(DIW(0))
                   .T(MW(14))
                   .L16(0x07, 0xABCD)
                   .T(DBW(2))
                   .BE());
        ASSERT_EQ(r.Run({.progErrorMask = kMaskLength}), 0);
        EXPECT_EQ(r.h.owner.handOvers.load(), 1);
        EXPECT_EQ(r.h.MW(10), 0x1122);
        EXPECT_EQ(r.h.MW(12), c.mw12);
        EXPECT_EQ(r.h.MW(14), c.mw14);
        EXPECT_EQ(r.cpu.progErrorRegister, c.maskedErrors);
        const std::span<uint8_t> db5 = r.DbData(5);
        EXPECT_EQ(Bytes(db5.begin(), db5.end()), c.db5);
        const std::span<uint8_t> db6 = r.DbData(6);
        EXPECT_EQ(Bytes(db6.begin(), db6.end()), c.db6);
        EXPECT_FALSE(r.Stopped());
    }
}

}  // namespace
}  // namespace vanrix::testing
