// BLKMOV, UBLKMOV and FILL: the copy cut to the shorter side and to the
// area's end, overlapping ranges read as they were before the call, the
// fill pattern repeated and cut, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/sysfunc/tests/sfc_rig.h"
#include "testing/block_builder.h"

namespace vanrix::testing {
namespace {

using Params = Mc7Encoder::ParamList;
using ByteList = std::vector<uint8_t>;
// Area codes for SfcRig::P: kM addresses the bit memory M, kV the caller's local data where
// RunCase writes the two ANY records.
constexpr uint8_t kM = 0x83;
constexpr uint8_t kV = 0x87;
constexpr uint8_t kDbArea = 0x84;
constexpr uint8_t kByte = 0x02;

// Mirrors the ten bytes of an ANY record (syntax, type, count, DB, area pointer), so a case can
// give a bad syntax, type 0 or a DB number.
struct AnyRecord {
    uint8_t syntax;
    uint8_t type;
    uint16_t count;
    uint16_t db;
    uint32_t pointer;
};
// Byte records over M, for example MBytes(8, 4) covers M 8-11.
constexpr AnyRecord MBytes(uint16_t byte, uint16_t count) { return {0x10, kByte, count, 0, SfcRig::P(kM, byte)}; }

struct Case {
    const char* name;
    AnyRecord source;       // SRCBLK or BVAL
    AnyRecord destination;  // DSTBLK or BLK
    uint16_t retVal;
    bool br;
    // The expected lists take M 8-15 to be 0 before the call, as each case runs on a fresh SfcRig.
    ByteList m;  // M 0-15 afterwards; before: 1 2 3 4 5 6 7 8, then 0
};

// DB 5 holds 4 bytes of 16#EE.
ByteList RunCase(uint16_t sfc, const Case& c, SfcRig& r) {
    // Gives the source side M 0-7 the values 1 to 8 so each copied byte shows where it came from.
    for (uint32_t i = 0; i < 8; ++i) r.M()[i] = static_cast<uint8_t>(i + 1);
    r.h.Install(BLOCK_DB, 5, DbBuilder(5).Data({0xEE, 0xEE, 0xEE, 0xEE}).Build());
    r.Any(0, c.source.type, c.source.count, c.source.db, c.source.pointer);
    // Written after r.Any so that the case's own syntax byte, not what r.Any wrote there, is what
    // the SFC reads.
    r.local[0] = c.source.syntax;
    r.Any(10, c.destination.type, c.destination.count, c.destination.db, c.destination.pointer);
    r.local[10] = c.destination.syntax;
    // RET_VAL starts as 16#EEEE, so every expected value shows the SFC wrote it.
    store_be16(&r.M()[30], 0xEEEE);
    // Parameter order is source ANY at local 0, RET_VAL MW 30, destination ANY at local 10; r.Call
    // returns BR, compared with the case's br.
    EXPECT_EQ(r.Call(sfc, Params().Pointer(SfcRig::P(kV, 0)).Pointer(SfcRig::P(kM, 30)).Pointer(SfcRig::P(kV, 10))),
              c.br);
    EXPECT_EQ(r.MW(30), c.retVal);
    return ByteList(r.M().begin(), r.M().begin() + 16);
}

TEST(BlockMove, CopiesCutsAndOverlaps) {
    // Overlaps read the source as it was: copying M 0-3 to M 2-5 gives 1 2 1 2 3 4, not 1 2 1 2 1
    // 2; a source at M 16380 has only 4 bytes, all 0, before the end at 16384.
    const Case cases[] = {
        {"4 bytes", MBytes(0, 4), MBytes(8, 4), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 0}},
        {"cut to the destination", MBytes(0, 6), MBytes(8, 3), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 0, 0, 0, 0, 0}},
        {"cut to the source", MBytes(0, 2), MBytes(8, 5), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 0, 0, 0, 0, 0, 0}},
        {"destination behind the source", MBytes(0, 4), MBytes(2, 4), 0, true,
         {1, 2, 1, 2, 3, 4, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"destination before the source", MBytes(2, 4), MBytes(0, 4), 0, true,
         {3, 4, 5, 6, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cut at M's end", {0x10, kByte, 10, 0, SfcRig::P(kM, 16380)}, MBytes(8, 8), 0, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"source starting at M's end", {0x10, kByte, 1, 0, SfcRig::P(kM, 16384)}, MBytes(8, 4), 0x8092, false,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"source not an ANY record", {0x11, kByte, 4, 0, SfcRig::P(kM, 0)}, MBytes(8, 4), 0x8092, false,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"destination DB not loaded", MBytes(0, 4), {0x10, kByte, 4, 6, SfcRig::P(kDbArea, 0)}, 0x8092, false,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"source not in use", {0x10, 0x00, 4, 0, SfcRig::P(kM, 0)}, MBytes(8, 4), 0, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        EXPECT_EQ(RunCase(20, c, r), c.m);
    }
}

// Into a DB whose data end before the ANY record's: up to the DB's end.
TEST(BlockMove, IntoAShorterDbUpToItsEnd) {
    // DB 5 holds 4 bytes, so a 10-byte destination from its byte 2 takes only 2 bytes, M 0-1 (1
    // and 2), and RET_VAL stays 0.
    SfcRig r;
    const Case c{"DB 5 from byte 2", MBytes(0, 8), {0x10, kByte, 10, 5, SfcRig::P(kDbArea, 2)}, 0, true,
                 {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}};
    RunCase(20, c, r);
    EXPECT_EQ(ByteList(r.Db(5).begin(), r.Db(5).end()), (ByteList{0xEE, 0xEE, 1, 2}));
}

// UBLKMOV copies alike; a failure shows only in RET_VAL, BR stays 1.
TEST(UninterruptibleBlockMove, ReportsFailuresOnlyInRetVal) {
    // SFC 81 returns 16#8092 for a source past M while BR stays true, unlike BLKMOV's false.
    const Case cases[] = {
        {"4 bytes", MBytes(0, 4), MBytes(8, 4), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 0}},
        {"source past M", {0x10, kByte, 1, 0, SfcRig::P(kM, 16384)}, MBytes(8, 4), 0x8092, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        EXPECT_EQ(RunCase(81, c, r), c.m);
    }
}

TEST(Fill, RepeatsThePatternAndCutsTheLastCopy) {
    // The pattern repeats and the last copy is cut: 1 2 3 into 8 bytes gives 1 2 3 1 2 3 1 2. An
    // empty pattern is refused with 16#FFFF unless the block is empty too, and a pattern
    // overlapping the block is read as it was before the call.
    const Case cases[] = {
        {"3 bytes into 8", MBytes(0, 3), MBytes(8, 8), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 1, 2, 3, 1, 2}},
        {"1 byte", MBytes(4, 1), MBytes(8, 5), 0, true, {1, 2, 3, 4, 5, 6, 7, 8, 5, 5, 5, 5, 5, 0, 0, 0}},
        {"pattern longer than the block", MBytes(0, 6), MBytes(8, 4), 0, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 0, 0, 0, 0}},
        {"pattern inside the block", MBytes(1, 2), MBytes(0, 6), 0, true,
         {2, 3, 2, 3, 2, 3, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"block inside the pattern", MBytes(0, 8), MBytes(2, 3), 0, true,
         {1, 2, 1, 2, 3, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty pattern", MBytes(0, 0), MBytes(8, 4), 0xFFFF, false, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty pattern and block", MBytes(0, 0), MBytes(8, 0), 0, true,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"block starting at M's end", MBytes(0, 2), {0x10, kByte, 4, 0, SfcRig::P(kM, 16384)}, 0xFFFF, false,
         {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // A fresh SfcRig per case keeps one case's writes out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcRig r;
        EXPECT_EQ(RunCase(21, c, r), c.m);
    }
}

}  // namespace
}  // namespace vanrix::testing
