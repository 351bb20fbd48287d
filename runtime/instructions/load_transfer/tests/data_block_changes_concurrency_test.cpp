// Downloads, removals and compressions from another thread while OB 1 runs
// cycle after cycle under its task lock, as the cycle runs it, reading and
// writing its open DB all through each cycle. Every version of the DB holds
// one value in every byte, so a read through a record of a block that has
// moved or changed shows up as two bytes that differ; ThreadSanitizer sees
// any access the store's locks and change count do not order.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/cpu/block_change_checks.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

TEST(DataBlockChangesConcurrency, ReadsInACycleNeverReachAMovedOrReplacedBlock) {
    LoadTransferRig r;
    const PairCheck check;
    r.Sfc(1, check);
    r.Db(4, Bytes(100, 0x44));
    r.Db(5, Bytes(4, 1));
    r.Db(6, Bytes(200, 0x66));
    // OPN DB 5, then 32 times: L DBB 0; T DBB 2; L DBB 0; L DBB 3; UC SFC 1.
    Mc7Encoder ob;
    ob.OPN_DB(5);
    for (int i = 0; i < 32; ++i) ob.L(DBB(0)).T(DBB(2)).L(DBB(0)).L(DBB(3)).UC_SFC(1);
    r.Code(BLOCK_OB, 1, ob.BE());

    CyclingOb1 ob1(r);

    // Versions 1 to 255 of DB 5, 4 to 124 bytes long: a longer one moves it,
    // a shorter one stays in place; DB 4 comes and goes, and compressions
    // move DB 5 and DB 6 down between cycles.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint32_t changes = 0;
    for (uint8_t version = 2; changes < 400 && std::chrono::steady_clock::now() < deadline; ++changes) {
        switch (changes % 4) {
        case 0: r.Db(5, Bytes(4 + 40 * (changes % 3 == 0 ? 3 : changes % 3), version)); break;
        case 1: ASSERT_EQ(r.h.store.RemoveBlock(BLOCK_DB, 4), 0); break;
        case 2: ASSERT_EQ(r.h.store.CompressMemory(true), 0); break;
        case 3: r.Db(4, Bytes(100, 0x44)); break;
        }
        version = version == 255 ? 2 : static_cast<uint8_t>(version + 1);
    }
    while (ob1.Cycles() < 20 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ob1.Stop();

    EXPECT_EQ(changes, 400u);
    EXPECT_GE(ob1.Cycles(), 20u);
    EXPECT_EQ(check.checks.load(), 32u * ob1.Cycles());
    EXPECT_EQ(check.differing.load(), 0u);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
    EXPECT_EQ(r.h.store.CheckInvariants(), "");
    const std::span<uint8_t> db6 = r.DbData(6);
    EXPECT_EQ(Bytes(db6.begin(), db6.end()), Bytes(200, 0x66));
}

}  // namespace
}  // namespace vanrix::testing
