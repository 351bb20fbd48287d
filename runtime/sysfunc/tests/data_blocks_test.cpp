// CREAT_DB, DEL_DB, TEST_DB and COMPRESS called from OB 1: the codes of
// each case, the DB life cycle of a program that makes its own DB, and
// compression requests served by OB 1's flags from any task.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/sysfunc/tests/sfc_rig.h"
#include "runtime/tasks/cycle_host.h"
#include "runtime/tasks/task_table.h"
#include "testing/block_builder.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kDbArea = 0x84;

// CREAT_DB(MW 0, MW 2, MW 4) -> RET_VAL MW 10, DB_NUMBER MW 12.
Params CreateParams() {
    return Params()
        .Pointer(SfcRig::P(kM, 0))
        .Pointer(SfcRig::P(kM, 2))
        .Pointer(SfcRig::P(kM, 4))
        .Pointer(SfcRig::P(kM, 10))
        .Pointer(SfcRig::P(kM, 12));
}
// DEL_DB(MW 0) -> RET_VAL MW 10.
Params DeleteParams() { return Params().Pointer(SfcRig::P(kM, 0)).Pointer(SfcRig::P(kM, 10)); }
// TEST_DB(MW 0) -> RET_VAL MW 10, DB_LENGTH MW 12, WRITE_PROT M 14.0.
Params TestParams() {
    return Params()
        .Pointer(SfcRig::P(kM, 0))
        .Pointer(SfcRig::P(kM, 10))
        .Pointer(SfcRig::P(kM, 12))
        .Pointer(SfcRig::P(kM, 14, 0));
}

void SetMW(SfcRig& r, uint32_t at, uint16_t v) { store_be16(&r.M()[at], v); }

TEST(CreateDb, Codes) {
    struct Case {
        const char* name;
        uint16_t low, high, count;
        uint16_t retVal, number;
        uint16_t created;  // the DB that exists afterwards with `count` bytes; 0 none
    };
    // DB 10 and DB 11 are loaded in every row.
    const Case cases[] = {
        {"first free above loaded ones", 10, 12, 100, 0x0000, 12, 12},
        {"the range's own first number", 1, 20, 2, 0x0000, 1, 1},
        {"the highest number", 8191, 8191, 2, 0x0000, 8191, 8191},
        {"COUNT odd", 10, 12, 101, 0x80A2, 0, 0},
        {"COUNT 0", 10, 12, 0, 0x80A2, 0, 0},
        {"LOW_LIMIT 0", 0, 12, 100, 0x80A1, 0, 0},
        {"UP_LIMIT 8192", 12, 8192, 100, 0x80A1, 0, 0},
        {"LOW_LIMIT above UP_LIMIT", 12, 11, 100, 0x80A1, 0, 0},
        {"every number loaded", 10, 11, 100, 0x80B1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        ASSERT_EQ(r.h.store.CreateDb(10, 8), 0);
        ASSERT_EQ(r.h.store.CreateDb(11, 8), 0);
        SetMW(r, 0, c.low);
        SetMW(r, 2, c.high);
        SetMW(r, 4, c.count);
        SetMW(r, 12, 0xEEEE);
        EXPECT_TRUE(r.Call(22, CreateParams()));
        EXPECT_EQ(r.MW(10), c.retVal);
        EXPECT_EQ(r.MW(12), c.number);
        if (c.created != 0) {
            EXPECT_EQ(r.Db(c.created).size(), c.count);
        }
        else EXPECT_TRUE(r.Db(12).empty());
    }
}

TEST(DeleteAndTestDb, Codes) {
    struct Case {
        const char* name;
        uint16_t sfc, number;
        uint16_t retVal, length;
        bool protectedDb;
    };
    // DB 10 of 100 bytes and the write-protected DB 20 of 6 bytes are loaded.
    const Case cases[] = {
        {"TEST_DB 10", 24, 10, 0x0000, 100, false},
        {"TEST_DB 20 protected", 24, 20, 0x0000, 6, true},
        {"TEST_DB not loaded", 24, 11, 0x80B1, 0, false},
        {"TEST_DB 0", 24, 0, 0x80A1, 0, false},
        {"TEST_DB 8192", 24, 8192, 0x80A1, 0, false},
        {"DEL_DB 10", 23, 10, 0x0000, 0, false},
        {"DEL_DB not loaded", 23, 11, 0x80B1, 0, false},
        {"DEL_DB 0", 23, 0, 0x80A1, 0, false},
        {"DEL_DB 8192", 23, 8192, 0x80A1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        ASSERT_EQ(r.h.store.CreateDb(10, 100), 0);
        r.h.Install(BLOCK_DB, 20, DbBuilder(20).Data({1, 2, 3, 4, 5, 6}).WriteProtected(true).Build());
        SetMW(r, 0, c.number);
        SetMW(r, 12, 0xEEEE);
        r.M()[14] = 0xFF;
        // Both answer with BR 1 also on error.
        EXPECT_TRUE(r.Call(c.sfc, c.sfc == 24 ? TestParams() : DeleteParams()));
        EXPECT_EQ(r.MW(10), c.retVal);
        if (c.sfc == 24) {
            EXPECT_EQ(r.MW(12), c.length);
            EXPECT_EQ(r.M()[14], c.protectedDb ? 0xFF : 0xFE);
        } else if (c.retVal == 0) {
            EXPECT_TRUE(r.Db(c.number).empty());
        }
    }
}

// A parameter that does not resolve: RET_VAL 16#FFFF, BR 0, nothing created.
TEST(CreateDb, AnUnresolvedParameterCreatesNothing) {
    SfcRig r;
    SetMW(r, 0, 1);
    SetMW(r, 2, 5);
    SetMW(r, 4, 10);
    const Params params = Params()
                              .Pointer(SfcRig::P(kM, 0))
                              .Pointer(SfcRig::P(kM, 2))
                              .Pointer(SfcRig::P(kM, 4))
                              .Pointer(SfcRig::P(kM, 10))
                              .Pointer(SfcRig::P(kM, 16383));  // DB_NUMBER one byte short
    EXPECT_FALSE(r.Call(22, params));
    EXPECT_EQ(r.MW(10), 0xFFFF);
    EXPECT_TRUE(r.Db(1).empty());
}

// A program that makes its own DB: DB 10 and 11 exist, CREAT_DB(10, 12,
// 100) gives DB 12, BLKMOV fills 20 bytes from M, FILL repeats a 3-byte
// pattern over 8, DEL_DB removes it and TEST_DB no longer finds it.
TEST(DataBlockScenario, LifeCycle) {
    SfcRig r;
    ASSERT_EQ(r.h.store.CreateDb(10, 8), 0);
    ASSERT_EQ(r.h.store.CreateDb(11, 8), 0);

    SetMW(r, 0, 10);
    SetMW(r, 2, 12);
    SetMW(r, 4, 100);
    ASSERT_TRUE(r.Call(22, CreateParams()));
    ASSERT_EQ(r.MW(10), 0);
    ASSERT_EQ(r.MW(12), 12);

    SetMW(r, 0, 12);
    ASSERT_TRUE(r.Call(24, TestParams()));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(r.MW(12), 100);
    EXPECT_EQ(r.M()[14] & 1, 0);

    // BLKMOV(P#M 100.0 BYTE 20, RET_VAL MW 10, P#DB12.DBX 0.0 BYTE 20).
    for (uint32_t i = 0; i < 20; ++i) r.M()[100 + i] = static_cast<uint8_t>(0xA0 + i);
    r.Any(0, 0x02, 20, 0, SfcRig::P(kM, 100));
    r.Any(10, 0x02, 20, 12, SfcRig::P(kDbArea, 0));
    ASSERT_TRUE(r.Call(20, Params().Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 10)).Pointer(SfcRig::P(kV, 10))));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(std::vector<uint8_t>(r.Db(12).begin(), r.Db(12).begin() + 21),
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA,
                                    0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3, 0x00}));

    // FILL(P#M 120.0 BYTE 3, RET_VAL MW 10, P#DB12.DBX 30.0 BYTE 8).
    r.M()[120] = 1;
    r.M()[121] = 2;
    r.M()[122] = 3;
    r.Any(0, 0x02, 3, 0, SfcRig::P(kM, 120));
    r.Any(10, 0x02, 8, 12, SfcRig::P(kDbArea, 30));
    ASSERT_TRUE(r.Call(21, Params().Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 10)).Pointer(SfcRig::P(kV, 10))));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(std::vector<uint8_t>(r.Db(12).begin() + 30, r.Db(12).begin() + 39),
              (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 0}));

    SetMW(r, 0, 12);
    ASSERT_TRUE(r.Call(23, DeleteParams()));
    EXPECT_EQ(r.MW(10), 0);
    ASSERT_TRUE(r.Call(24, TestParams()));
    EXPECT_EQ(r.MW(10), 0x80B1);
    EXPECT_EQ(r.MW(12), 0);
}

// COMPRESS(RET_VAL MW 10, BUSY M 12.0, DONE M 12.1) over the flags of the
// context OB 1 serves: the request, busy while it waits, done after the
// control point.
TEST(Compress, RequestBusyDone) {
    const Params params = Params().Pointer(SfcRig::P(kM, 10)).Pointer(SfcRig::P(kM, 12, 0)).Pointer(SfcRig::P(kM, 12, 1));
    SfcRig r;
    r.M()[12] = 0xFC;  // BUSY and DONE 0, the other bits set
    SetMW(r, 10, 0xEEEE);
    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(r.M()[12], 0xFC) << "the first call writes neither BUSY nor DONE";
    EXPECT_EQ(r.h.cpu.GetEventFlags(), kEventCompressReport);

    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.M()[12], 0xFD) << "busy";

    // The control point compresses: flag 4 becomes 8.
    r.h.cpu.ClearEventFlags(kEventCompressReport);
    r.h.cpu.SetEventFlags(kEventCompressDone);
    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.M()[12], 0xFE) << "done";
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(r.h.cpu.GetEventFlags(), 0u);

    // A compression asked for elsewhere first.
    r.h.cpu.SetEventFlags(kEventCompress);
    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.MW(10), 0x8091);
    EXPECT_EQ(r.M()[12], 0xFD);
}

// A program that compresses its memory: called once per cycle, the first
// call asks, the second in the same cycle finds it busy, and after OB 1's
// control point served it the next call reports it done; the DB that
// moved down keeps its data.
TEST(CompressScenario, DoneAfterTheCycleEnd) {
    SfcRig r;
    CycleHost host;
    ASSERT_EQ(r.h.store.CreateDb(10, 100), 0);
    ASSERT_EQ(r.h.store.CreateDb(11, 4), 0);
    std::fill(r.Db(11).begin(), r.Db(11).end(), 0x5A);
    ASSERT_EQ(r.h.store.DeleteDb(10), 0);
    const Params params = Params().Pointer(SfcRig::P(kM, 10)).Pointer(SfcRig::P(kM, 12, 0)).Pointer(SfcRig::P(kM, 12, 1));
    r.M()[12] = 0;

    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(r.M()[12], 0x00);
    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.M()[12], 0x01) << "busy within the cycle";
    host.Control().Step(r.h.cpu, 0);
    ASSERT_TRUE(r.Call(25, params));
    EXPECT_EQ(r.MW(10), 0);
    EXPECT_EQ(r.M()[12], 0x02) << "done after the cycle end";
    EXPECT_EQ(std::vector<uint8_t>(r.Db(11).begin(), r.Db(11).end()), std::vector<uint8_t>(4, 0x5A));
    EXPECT_EQ(r.h.store.CheckInvariants(), "");
}

// From a cyclic-interrupt task the request goes to OB 1's context, whose
// control point alone serves it.
TEST(Compress, FromAnotherTaskUsesOb1sFlags) {
    SfcRig r;
    ObTaskSetup setup{1, r.h.Setup(), {}, nullptr, nullptr};
    TaskTable tasks;
    tasks.Set(1, std::make_unique<ObTask>(setup));
    SetCurrentTaskTable(&tasks);
    r.h.owner.obNumber = 35;
    const Params params = Params().Pointer(SfcRig::P(kM, 10)).Pointer(SfcRig::P(kM, 12, 0)).Pointer(SfcRig::P(kM, 12, 1));
    const bool br = r.Call(25, params);
    const uint32_t ob1Flags = tasks.Get(1)->Context()->GetEventFlags();
    SetCurrentTaskTable(nullptr);
    EXPECT_TRUE(br);
    EXPECT_EQ(ob1Flags, kEventCompressReport);
    EXPECT_EQ(r.h.cpu.GetEventFlags(), 0u);
}

}  // namespace
}  // namespace vanrix::testing
