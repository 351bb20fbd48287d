// The parameter resolver: every area with its size, every parameter form,
// the last byte that fits and the first that does not; the ANY length rule
// and its three adapters; nested ANY records one level deep; instances
// bounded by their DI block. A refused parameter binds nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/image/memory_layout.h"
#include "runtime/sysfunc/parameters.h"
#include "runtime/sysfunc/tests/sysfunc_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::Mc7Encoder;
using testing::ParamList;
using testing::SysfuncRig;
using Memory = PlcSpan::Memory;

// Builds a 32-bit parameter word naming `byte`.`bit` of `area` through the encoder's own
// AreaPointer, so the rows below hand the resolver exactly what a compiled call would carry; bit
// defaults to 0 for the byte, word and record forms.
constexpr uint32_t Ptr(uint8_t area, uint16_t byte, uint8_t bit = 0) {
    return Mc7Encoder::AreaPointer(area, byte, bit);
}

// A 6-byte POINTER record.
Bytes PointerRecord(uint16_t db, uint32_t pointer) {
    // Lays out the 6-byte record as the DB number big-endian in bytes 0-1 followed by the pointer
    // big-endian in bytes 2-5; for example, db 7 with pointer 0x12345678 gives 00 07 12 34 56 78.
    return {static_cast<uint8_t>(db >> 8), static_cast<uint8_t>(db),          static_cast<uint8_t>(pointer >> 24),
            static_cast<uint8_t>(pointer >> 16), static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
}
// A 10-byte ANY record.
Bytes AnyRecord(uint8_t type, uint16_t count, uint16_t db, uint32_t pointer, uint8_t syntax = 0x10) {
    // Bytes 0-3 hold the syntax byte, the type byte and the big-endian count, so a count of 40000
    // (0x9C40) becomes 9C 40. The 6-byte pointer record is appended after them, which makes every
    // ANY record exactly 10 bytes.
    Bytes b{syntax, type, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)};
    const Bytes p = PointerRecord(db, pointer);
    b.insert(b.end(), p.begin(), p.end());
    return b;
}
// `record` at byte `at` of a V image of kObLocal bytes.
Bytes VWith(std::vector<std::pair<uint32_t, Bytes>> records) {
    // Starts from a zero-filled caller local area. The `at + i < v.size()` check truncates any
    // record that would run past the end instead of growing the vector, so the V image always
    // stays kObLocal bytes long.
    Bytes v(testing::kObLocal, 0);
    for (const auto& [at, record] : records)
        for (size_t i = 0; i < record.size() && at + i < v.size(); ++i) v[at + i] = record[i];
    return v;
}

// Where a parameter is expected: which area and the byte in it; kNone: the
// resolver fails and binds nothing.
enum class At : uint8_t { kNone, kP, kI, kQ, kM, kDb4, kDb5, kDb7, kV, kNothingBound };
// One expected outcome. The defaults mean that `{-1, At::kNone}` expects an empty span and length
// 0. RunRows ignores `length` for kNone, and kNothingBound rows rely on its default of 0.
struct Expect {
    int32_t status;
    At at;
    uint32_t byte = 0;
    uint8_t bit = 0;
    uint32_t length = 0;
};

// DB 4: 4 data bytes, DB 5: 8, DB 7: 30; DB 9 is not loaded.
void InstallDbs(SysfuncRig& rig) {
    // The sizes are picked so each DB has a last byte that fits and a first byte that does not.
    // With DB 5 at 8 bytes, a word at byte 6 fits and a word at byte 7 does not. DB 9 is left out
    // so rows can name a DB that is not loaded.
    rig.r.Db(4, Bytes(4, 0));
    rig.r.Db(5, Bytes(8, 0));
    rig.r.Db(7, Bytes(30, 0));
}

// Rebuilds the span the resolver should return. It starts at the region's offset plus `e.byte` and
// runs to the area's end, not just for the parameter's length, and it carries `e.bit`. For
// example, M byte 16376 in an M area that the rows size at 16384 bytes gives a span of 8 bytes.
// kNone and kNothingBound both expect a default, empty PlcSpan.
PlcSpan Expected(const SysfuncRig& rig, const Expect& e) {
    auto image = [&](layout::Region region) {
        return PlcSpan{Memory::kImage, region.offset + e.byte, region.size - e.byte, e.bit};
    };
    auto db = [&](uint16_t n, uint32_t size) {
        // DbData gives the image offset of a byte inside DB `n`. The `size` argument must match
        // what InstallDbs loaded, or the expected remainder would be wrong.
        return PlcSpan{Memory::kImage, rig.DbData(n, e.byte), size - e.byte, e.bit};
    };
    switch (e.at) {
    case At::kP: return image(layout::kPeripheral);
    case At::kI: return image(layout::kInputs);
    case At::kQ: return image(layout::kOutputs);
    case At::kM: return image(layout::kBitMemory);
    case At::kDb4: return db(4, 4);
    case At::kDb5: return db(5, 8);
    case At::kDb7: return db(7, 30);
    // V spans are offsets into the caller's local data rather than the image. The V rows place its
    // end at byte 40: a double word at 36 fits, a 6-byte record at 34 fits and a 10-byte record at
    // 30 fits.
    case At::kV: return PlcSpan{Memory::kPreviousLocal, e.byte, testing::kObLocal - e.byte, e.bit};
    case At::kNone:
    case At::kNothingBound: break;
    }
    return {};
}

// One resolver case. `prefix` runs before the call, for example to open a DB or DI so the register
// rows have something to use. `spec` declares parameter 0, and `setup` seeds memory after
// InstallDbs has loaded the DBs.
struct Row {
    std::string name;
    Mc7Encoder prefix;       // before the call: OPN DB / DI
    std::vector<uint32_t> params;
    Bytes v;                 // the caller's local data
    ParamSpec spec;
    Expect expect;
    // By default no extra memory is seeded.
    std::function<void(SysfuncRig&)> setup = [](SysfuncRig&) {};
};

// Each row gets a fresh rig, so an opened DB or a written record cannot leak into the next row.
// Only parameter 0 is resolved.
void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SysfuncRig rig;
        InstallDbs(rig);
        row.setup(rig);
        ParamList list;
        for (uint32_t p : row.params) list.Pointer(p);
        Resolved got;
        bool called = false;
        // The SfcCall exists only inside this callback, so the resolution happens there and its
        // result is copied out to `got`.
        rig.CallSfc(row.prefix, list, row.v, [&](SfcCall& call) {
            called = true;
            got = ResolveParameter(call, 0, row.spec);
        });
        // If the SFC body never ran, the comparisons below would only check a default Resolved, so
        // the row stops here instead.
        ASSERT_TRUE(called);
        EXPECT_EQ(got.status, row.expect.status);
        EXPECT_EQ(got.span, Expected(rig, row.expect));
        // For a failing row the length must be 0 whatever `expect.length` holds, because a refused
        // parameter binds nothing.
        EXPECT_EQ(got.length, row.expect.at == At::kNone ? 0 : row.expect.length);
    }
}

// Builds the spec shapes that the rows pass in. ANY carries width 0 because its length comes from
// the record's count and type, not from the spec.
constexpr ParamSpec Elem(uint8_t width) { return {ParamKind::kElementary, width}; }
constexpr ParamSpec Pointer(uint8_t width) { return {ParamKind::kPointer, width}; }
constexpr ParamSpec Struct(uint8_t width) { return {ParamKind::kStruct, width}; }
constexpr ParamSpec Any() { return {ParamKind::kAny, 0}; }

// Each area is tried at the last offset where the width still fits and at the first offset where
// it does not. For example, I 16380 with 4 bytes ends at 16384 and passes, while I 16381 would
// need byte 16384 and fails. The DB and DI rows are bounded by the open DB's size, not by a fixed
// area size.
TEST(Resolver, ElementaryParametersLieWhollyInsideTheirArea) {
    const Mc7Encoder none;
    const std::vector<Row> rows = {
        {"P, last word", none, {Ptr(kAreaP, 32766)}, {}, Elem(2), {0, At::kP, 32766, 0, 2}},
        {"P, one byte over", none, {Ptr(kAreaP, 32767)}, {}, Elem(2), {-1, At::kNone}},
        {"I, last double word", none, {Ptr(kAreaI, 16380)}, {}, Elem(4), {0, At::kI, 16380, 0, 4}},
        {"I, one byte over", none, {Ptr(kAreaI, 16381)}, {}, Elem(4), {-1, At::kNone}},
        {"Q, last bit", none, {Ptr(kAreaQ, 16383, 7)}, {}, Elem(1), {0, At::kQ, 16383, 7, 1}},
        {"Q, past the end", none, {Ptr(kAreaQ, 16384)}, {}, Elem(1), {-1, At::kNone}},
        {"M, last eight bytes", none, {Ptr(kAreaM, 16376)}, {}, Elem(8), {0, At::kM, 16376, 0, 8}},
        {"M, one byte over", none, {Ptr(kAreaM, 16377)}, {}, Elem(8), {-1, At::kNone}},
        {"DB register, last word", Mc7Encoder().OPN_DB(5), {Ptr(kAreaDb, 6)}, {}, Elem(2), {0, At::kDb5, 6, 0, 2}},
        {"DB register, one byte over", Mc7Encoder().OPN_DB(5), {Ptr(kAreaDb, 7)}, {}, Elem(2), {-1, At::kNone}},
        {"DB register, none open", none, {Ptr(kAreaDb, 0)}, {}, Elem(1), {-1, At::kNone}},
        {"DI register, whole DB", Mc7Encoder().OPN_DI(4), {Ptr(kAreaDi, 0)}, {}, Elem(4), {0, At::kDb4, 0, 0, 4}},
        {"DI register, one byte over", Mc7Encoder().OPN_DI(4), {Ptr(kAreaDi, 1)}, {}, Elem(4), {-1, At::kNone}},
        {"L: the function has none", none, {Ptr(kAreaL, 0)}, {}, Elem(1), {-1, At::kNone}},
        {"V, last double word", none, {Ptr(kAreaV, 36)}, {}, Elem(4), {0, At::kV, 36, 0, 4}},
        {"V, one byte over", none, {Ptr(kAreaV, 37)}, {}, Elem(4), {-1, At::kNone}},
        {"unknown area byte", none, {0x88000000}, {}, Elem(1), {-1, At::kNone}},
        {"area byte 0", none, {Ptr(0, 0)}, {}, Elem(1), {-1, At::kNone}},
        {"parameter past the list", none, {}, {}, Elem(1), {-1, At::kNone}},
    };
    // Every row is expected to end in either a full binding or status -1 with nothing bound.
    RunRows(rows);
}

// The parameter must point into V at a 6-byte record, and the spec's width is checked at the
// record's target, not at the record. An inner area of 0 binds the record itself. A nonzero DB
// number selects that DB, 0 falls back to the DB register, and numbers such as 8192 or unloaded
// DBs are refused.
TEST(Resolver, PointerParametersNameARecordInVWhoseTargetHoldsTheWidth) {
    const Mc7Encoder none;
    const std::vector<Row> rows = {
        {"DT in M, last 8 bytes", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(0, Ptr(kAreaM, 16376))}}),
         Pointer(8), {0, At::kM, 16376, 0, 8}},
        {"DT in M, one byte over", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(0, Ptr(kAreaM, 16377))}}),
         Pointer(8), {-1, At::kNone}},
        {"record at the end of V", none, {Ptr(kAreaV, 34)}, VWith({{34, PointerRecord(0, Ptr(kAreaM, 2, 3))}}),
         Pointer(1), {0, At::kM, 2, 3, 1}},
        {"record one byte past V", none, {Ptr(kAreaV, 35)}, VWith({}), Pointer(1), {-1, At::kNone}},
        {"parameter not in V", none, {Ptr(kAreaM, 0)}, {}, Pointer(1), {-1, At::kNone}},
        {"inner area 0: the record itself", none, {Ptr(kAreaV, 8)}, VWith({{8, PointerRecord(0, 0)}}), Pointer(6),
         {0, At::kV, 8, 0, 6}},
        {"inner area 0 near V's end, width past it", none, {Ptr(kAreaV, 34)}, VWith({{34, PointerRecord(0, 0)}}),
         Pointer(8), {-1, At::kNone}},
        {"inner DB by the record's number", none, {Ptr(kAreaV, 0)},
         VWith({{0, PointerRecord(7, Ptr(kAreaDb, 22))}}), Pointer(8), {0, At::kDb7, 22, 0, 8}},
        {"inner DB number 0: the register", Mc7Encoder().OPN_DB(5), {Ptr(kAreaV, 0)},
         VWith({{0, PointerRecord(0, Ptr(kAreaDb, 0))}}), Pointer(8), {0, At::kDb5, 0, 0, 8}},
        {"inner DB not loaded", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(9, Ptr(kAreaDb, 0))}}),
         Pointer(1), {-1, At::kNone}},
        {"inner DB 8192", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(8192, Ptr(kAreaDb, 0))}}), Pointer(1),
         {-1, At::kNone}},
        {"inner L", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(0, Ptr(kAreaL, 0))}}), Pointer(1),
         {-1, At::kNone}},
        {"inner unknown area", none, {Ptr(kAreaV, 0)}, VWith({{0, PointerRecord(0, 0x90000000)}}), Pointer(1),
         {-1, At::kNone}},
    };
    // The same fail-or-bind rule is applied to every pointer row.
    RunRows(rows);
}

// Unlike POINTER, a STRUCT parameter's record may stand in M, V or the open DB. Even so, the whole
// 6-byte record must lie inside its area, so M 16379 fails because 16379 + 6 exceeds the M area's
// 16384 bytes.
TEST(Resolver, StructParametersNameARecordInAnyArea) {
    const Mc7Encoder none;
    // Returns a setup step that copies a record to M bytes 100-105. The DB number and pointer are
    // captured by value, so each row's closure stays valid after the lambda returns.
    auto recordInM = [](uint16_t db, uint32_t pointer) {
        return [=](SysfuncRig& rig) {
            const Bytes r = PointerRecord(db, pointer);
            std::copy(r.begin(), r.end(), rig.r.h.image.Bytes(layout::kBitMemory.offset + 100, 6).begin());
        };
    };
    // In the first row the target starts at DB 7 byte 18 with width 12, ending at byte 30, which
    // is exactly DB 7's size. In the second row byte 19 would need byte 31.
    const std::vector<Row> rows = {
        {"record in M, target in DB 7 up to its end", none, {Ptr(kAreaM, 100)}, {}, Struct(12),
         {0, At::kDb7, 18, 0, 12}, recordInM(7, Ptr(kAreaDb, 18))},
        {"record in M, target one byte over", none, {Ptr(kAreaM, 100)}, {}, Struct(12), {-1, At::kNone},
         recordInM(7, Ptr(kAreaDb, 19))},
        {"record's DB number 0: the register", Mc7Encoder().OPN_DB(5), {Ptr(kAreaM, 100)}, {}, Struct(4),
         {0, At::kDb5, 4, 0, 4}, recordInM(0, Ptr(kAreaDb, 4))},
        {"record in V", none, {Ptr(kAreaV, 4)}, VWith({{4, PointerRecord(0, Ptr(kAreaQ, 1, 2))}}), Struct(4),
         {0, At::kQ, 1, 2, 4}},
        {"record in the DB register's DB, at its end", Mc7Encoder().OPN_DB(5), {Ptr(kAreaDb, 2)}, {}, Struct(4),
         {0, At::kM, 0, 0, 4}},
        {"record past the DB's end", Mc7Encoder().OPN_DB(5), {Ptr(kAreaDb, 3)}, {}, Struct(4), {-1, At::kNone}},
        {"record in M at the area's end", none, {Ptr(kAreaM, 16379)}, {}, Struct(1), {-1, At::kNone}},
    };
    // DB 5 bytes 2-7: a record naming M 0.0.
    std::vector<Row> withDbRecord = rows;
    // Wraps each row's setup so it first runs its own step and then writes the DB 5 record. This
    // works because RunRows calls setup after InstallDbs has loaded DB 5.
    for (Row& row : withDbRecord) {
        auto before = row.setup;
        row.setup = [before](SysfuncRig& rig) {
            before(rig);
            const Bytes r = PointerRecord(0, Ptr(kAreaM, 0));
            // Bytes 2-7 end exactly at DB 5's eighth byte. That is why the row pointing at DB byte
            // 2 resolves to M 0 while byte 3 runs past the DB.
            std::copy(r.begin(), r.end(), rig.r.h.image.Bytes(rig.DbData(5, 2), 6).begin());
        };
    }
    // The rows run with the added DB 5 record in place.
    RunRows(withDbRecord);
}

// The ANY length is count times the element size, cut to what is left of the area. For example, M
// 16380 BYTE 10 asks for 10 bytes, finds 4 remaining, and binds 4. A start exactly at the end
// fails with count 1 but binds 0 bytes with count 0. DT 8192 asks for 65536 bytes, which would be
// 0 in 16 bits, and is still cut to P's 32768. A syntax byte other than 0x10 gives -10, and
// nesting is followed only one level.
TEST(Resolver, AnyRangesAreCutAtTheAreasEnd) {
    const Mc7Encoder none;
    // Places the record at V 0, where each row's parameter points.
    auto anyAt0 = [](Bytes record) { return VWith({{0, std::move(record)}}); };
    const std::vector<Row> rows = {
        {"P#M 16380.0 BYTE 10 is cut to 4", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 10, 0, Ptr(kAreaM, 16380))), Any(), {0, At::kM, 16380, 0, 4}},
        {"P#M 16384.0 BYTE 1 starts at the end", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 1, 0, Ptr(kAreaM, 16384))), Any(), {-1, At::kNone}},
        {"P#M 16384.0 BYTE 0 is empty", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 0, 0, Ptr(kAreaM, 16384))), Any(), {0, At::kM, 16384, 0, 0}},
        {"P#P 0.0 BYTE 40000 gives 32768", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 40000, 0, Ptr(kAreaP, 0))), Any(), {0, At::kP, 0, 0, 32768}},
        {"P#DB4.DBX 0.0 WORD 3 on 4 bytes gives 4", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeWord, 3, 4, Ptr(kAreaDb, 0))), Any(), {0, At::kDb4, 0, 0, 4}},
        {"P#M 10.0 WORD 3 gives 6", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeWord, 3, 0, Ptr(kAreaM, 10))), Any(),
         {0, At::kM, 10, 0, 6}},
        {"BOOL 16 gives 2", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeBool, 16, 0, Ptr(kAreaI, 4, 0))), Any(),
         {0, At::kI, 4, 0, 2}},
        {"BOOL 17 from bit 3 gives 3", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeBool, 17, 0, Ptr(kAreaQ, 4, 3))),
         Any(), {0, At::kQ, 4, 3, 3}},
        {"DT 8192 does not wrap", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeDateAndTime, 8192, 0, Ptr(kAreaP, 0))), Any(), {0, At::kP, 0, 0, 32768}},
        {"DB 0: the DB register", Mc7Encoder().OPN_DB(5), {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeDword, 1, 0, Ptr(kAreaDb, 4))), Any(), {0, At::kDb5, 4, 0, 4}},
        {"DB 0 with no DB open", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 1, 0, Ptr(kAreaDb, 0))), Any(),
         {-1, At::kNone}},
        {"DI 0: the DI register", Mc7Encoder().OPN_DI(7), {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 40, 0, Ptr(kAreaDi, 20))), Any(), {0, At::kDb7, 20, 0, 10}},
        {"DI by number", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 2, 4, Ptr(kAreaDi, 2))), Any(),
         {0, At::kDb4, 2, 0, 2}},
        {"DB not loaded", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 8, 9, Ptr(kAreaDb, 0))), Any(),
         {-1, At::kNone}},
        {"DB 8192", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 1, 8192, Ptr(kAreaDb, 0))), Any(),
         {-1, At::kNone}},
        {"V is cut at the caller's local data", none, {Ptr(kAreaV, 0)},
         anyAt0(AnyRecord(kTypeByte, 10, 0, Ptr(kAreaV, 36))), Any(), {0, At::kV, 36, 0, 4}},
        {"L holds nothing", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 1, 0, Ptr(kAreaL, 0))), Any(),
         {-1, At::kNone}},
        {"unknown area", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 1, 0, 0x88000000)), Any(),
         {-1, At::kNone}},
        {"type 0: not in use", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeNil, 5, 0, Ptr(kAreaM, 0))), Any(),
         {0, At::kNothingBound}},
        {"a type without size", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(0x0F, 5, 0, Ptr(kAreaM, 0))), Any(),
         {-1, At::kNone}},
        {"syntax id 16#11", none, {Ptr(kAreaV, 0)}, anyAt0(AnyRecord(kTypeByte, 1, 0, Ptr(kAreaM, 0), 0x11)), Any(),
         {-10, At::kNone}},
        {"parameter not in V", none, {Ptr(kAreaM, 0)}, {}, Any(), {-1, At::kNone}},
        {"record at the end of V", none, {Ptr(kAreaV, 30)}, VWith({{30, AnyRecord(kTypeByte, 1, 0, Ptr(kAreaM, 7))}}),
         Any(), {0, At::kM, 7, 0, 1}},
        {"record one byte past V", none, {Ptr(kAreaV, 31)}, VWith({}), Any(), {-1, At::kNone}},
        {"nested once", none, {Ptr(kAreaV, 0)},
         VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 20))}, {20, AnyRecord(kTypeInt, 2, 0, Ptr(kAreaM, 8))}}),
         Any(), {0, At::kM, 8, 0, 4}},
        {"nested, naming itself", none, {Ptr(kAreaV, 0)}, VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 0))}}),
         Any(), {-1, At::kNone}},
        {"nested twice", none, {Ptr(kAreaV, 0)},
         VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 10))},
                {10, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 20))},
                {20, AnyRecord(kTypeByte, 1, 0, Ptr(kAreaM, 0))}}),
         Any(), {-1, At::kNone}},
        {"nested, record outside V", none, {Ptr(kAreaV, 0)}, VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaM, 0))}}),
         Any(), {-1, At::kNone}},
        {"nested, record past V's end", none, {Ptr(kAreaV, 0)},
         VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 31))}}), Any(), {-1, At::kNone}},
        {"nested, inner syntax", none, {Ptr(kAreaV, 0)},
         VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 20))}, {20, AnyRecord(kTypeByte, 1, 0, 0, 0x00)}}), Any(),
         {-10, At::kNone}},
    };
    // Every ANY row expects a status of 0, -1 or -10, with the span and length given in the row.
    RunRows(rows);
}

// ReadAnyFields returns the record's raw type, count, DB and pointer without checking their
// target, following one nested level. A parameter outside V gives -11 here, where the resolver
// gives -1.
TEST(Resolver, ReadAnyFieldsGivesTheRecordsFields) {
    struct Case {
        const char* name;
        uint32_t param;
        Bytes v;
        AnyFields expect;
    };
    const Case cases[] = {
        {"fields", Ptr(kAreaV, 0), VWith({{0, AnyRecord(kTypeReal, 3, 12, Ptr(kAreaDb, 5))}}),
         {0, kTypeReal, 3, 12, Ptr(kAreaDb, 5)}},
        {"nested", Ptr(kAreaV, 0),
         VWith({{0, AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 20))}, {20, AnyRecord(kTypeWord, 7, 2, Ptr(kAreaM, 1))}}),
         {0, kTypeWord, 7, 2, Ptr(kAreaM, 1)}},
        {"not in V", Ptr(kAreaM, 0), {}, {-11}},
        {"syntax", Ptr(kAreaV, 0), VWith({{0, AnyRecord(kTypeByte, 1, 0, 0, 0x11)}}), {-10}},
        {"record past V", Ptr(kAreaV, 31), VWith({}), {-1}},
    };
    // Each case gets its own rig, and only parameter 0 is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfuncRig rig;
        AnyFields got;
        rig.CallSfc({}, ParamList().Pointer(c.param), c.v, [&](SfcCall& call) { got = ReadAnyFields(call, 0); });
        EXPECT_EQ(got.status, c.expect.status);
        // The fields are compared only on success, since a failing case leaves them unspecified in
        // these rows.
        if (c.expect.status != 0) continue;
        EXPECT_EQ(got.type, c.expect.type);
        EXPECT_EQ(got.count, c.expect.count);
        EXPECT_EQ(got.db, c.expect.db);
        EXPECT_EQ(got.pointer, c.expect.pointer);
    }
}

// DecodeAny works only on the 10 bytes, with no memory involved. The length is computed in 32
// bits, so REAL 65535 gives 262140 rather than wrapping. BOOL counts round up to bytes: 16 bits
// give 2 bytes, 17 give 3 and 65535 give 8192. CHAR and STRING count 1 byte each. Type 0 decodes
// to length 0, while types with no size decode as kUnsized.
TEST(Resolver, DecodeAnyCountsBytesInThirtyTwoBits) {
    struct Case {
        const char* name;
        Bytes record;
        AnyReason reason;
        uint32_t length;
    };
    const Case cases[] = {
        {"BOOL 16", AnyRecord(kTypeBool, 16, 0, 0), AnyReason::kDecoded, 2},
        {"BOOL 17", AnyRecord(kTypeBool, 17, 0, 0), AnyReason::kDecoded, 3},
        {"BOOL 65535", AnyRecord(kTypeBool, 65535, 0, 0), AnyReason::kDecoded, 8192},
        {"CHAR 5", AnyRecord(kTypeChar, 5, 0, 0), AnyReason::kDecoded, 5},
        {"STRING 5", AnyRecord(kTypeString, 5, 0, 0), AnyReason::kDecoded, 5},
        {"WORD 3", AnyRecord(kTypeWord, 3, 0, 0), AnyReason::kDecoded, 6},
        {"TIMER 3", AnyRecord(kTypeTimer, 3, 0, 0), AnyReason::kDecoded, 6},
        {"REAL 65535", AnyRecord(kTypeReal, 65535, 0, 0), AnyReason::kDecoded, 262140},
        {"TIME 2", AnyRecord(kTypeTime, 2, 0, 0), AnyReason::kDecoded, 8},
        {"DT 8192", AnyRecord(kTypeDateAndTime, 8192, 0, 0), AnyReason::kDecoded, 65536},
        {"type 0", AnyRecord(kTypeNil, 9, 0, 0), AnyReason::kDecoded, 0},
        {"type 16#0F", AnyRecord(0x0F, 9, 0, 0), AnyReason::kUnsized, 0},
        {"type 16#FF", AnyRecord(0xFF, 9, 0, 0), AnyReason::kUnsized, 0},
        {"syntax 16#11", AnyRecord(kTypeByte, 1, 0, 0, 0x11), AnyReason::kSyntax, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AnyRecord always yields 10 bytes, so the fixed-extent span matches kAnyRecordSize.
        const DecodedAny d = DecodeAny(std::span<const uint8_t, kAnyRecordSize>(c.record.data(), kAnyRecordSize));
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.length, c.length);
    }
    // ORing 0x00F80000 sets extra bits in the pointer word. The expectation that byte stays 0xFFFF
    // shows the decoder masks them out of the byte address. INT gives an element size of 2.
    const Bytes fields = AnyRecord(kTypeInt, 0x1234, 0x0567, Ptr(kAreaDi, 0xFFFF, 5) | 0x00F80000);
    const DecodedAny d = DecodeAny(std::span<const uint8_t, kAnyRecordSize>(fields.data(), kAnyRecordSize));
    EXPECT_EQ(d.count, 0x1234);
    EXPECT_EQ(d.db, 0x0567);
    EXPECT_EQ(d.area, kAreaDi);
    EXPECT_EQ(d.byte, 0xFFFFu) << "bits 23-19 are ignored";
    EXPECT_EQ(d.bit, 5);
    EXPECT_EQ(d.elementSize, 2u);
}

// DecodeAnyPointer turns a record into a JobAddress rather than a span. DI is reported as a DB,
// and a length is accepted up to 65535 bytes, while REAL 65535 (262140 bytes) gives -30. L and V
// are refused with -40, a bad syntax byte gives -10, and type 0 succeeds while setting everything
// after the first field to 0.
TEST(Resolver, DecodeAnyPointerBindsNoMemory) {
    struct Case {
        const char* name;
        Bytes record;
        int32_t status;
        JobAddress out;
    };
    const Case cases[] = {
        {"P#DB10.DBX 4.0 BOOL 12", AnyRecord(kTypeBool, 12, 10, Ptr(kAreaDb, 4)), 0, {7, kJobAreaDb, 10, 4, 2}},
        {"P#M 10.0 WORD 3", AnyRecord(kTypeWord, 3, 0, Ptr(kAreaM, 10)), 0, {7, kJobAreaM, 0, 10, 6}},
        {"P#I 2.0 BYTE 4", AnyRecord(kTypeByte, 4, 0, Ptr(kAreaI, 2)), 0, {7, kJobAreaI, 0, 2, 4}},
        {"P#Q 3.0 DWORD 1", AnyRecord(kTypeDword, 1, 0, Ptr(kAreaQ, 3)), 0, {7, kJobAreaQ, 0, 3, 4}},
        {"P#P 256.0 INT 2", AnyRecord(kTypeInt, 2, 0, Ptr(kAreaP, 256)), 0, {7, kJobAreaP, 0, 256, 4}},
        {"P#DI taken as a DB", AnyRecord(kTypeByte, 8, 3, Ptr(kAreaDi, 1)), 0, {7, kJobAreaDb, 3, 1, 8}},
        {"BYTE 65535 fits", AnyRecord(kTypeByte, 65535, 1, Ptr(kAreaDb, 0)), 0, {7, kJobAreaDb, 1, 0, 65535}},
        {"REAL 65535 is too long", AnyRecord(kTypeReal, 65535, 1, Ptr(kAreaDb, 0)), -30, {7, kJobAreaDb, 0, 0, 0}},
        {"a type without size", AnyRecord(0x0F, 1, 1, Ptr(kAreaM, 0)), -30, {7, kJobAreaM, 0, 0, 0}},
        {"P#L 0.0 BYTE 4", AnyRecord(kTypeByte, 4, 0, Ptr(kAreaL, 0)), -40, {7, 0, 0, 0, 0}},
        {"P#V", AnyRecord(kTypeByte, 4, 0, Ptr(kAreaV, 0)), -40, {7, 0, 0, 0, 0}},
        {"type 0", AnyRecord(kTypeNil, 4, 5, Ptr(kAreaM, 3)), 0, {7, 0, 0, 0, 0}},
        {"syntax", AnyRecord(kTypeByte, 4, 5, Ptr(kAreaM, 3), 0x12), -10, {7, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding with 9s makes any field the call leaves alone visible. The first field stays 7
        // in every row, so the call never writes it.
        JobAddress out{7, 9, 9, 9, 9};
        EXPECT_EQ(DecodeAnyPointer(std::span<const uint8_t, kAnyRecordSize>(c.record.data(), kAnyRecordSize), out),
                  c.status);
        EXPECT_EQ(out, c.out);
    }
}

// SFB side: the instance ends inside its DI block or the SFB has none.
TEST(Resolver, InstancesLieInsideTheirDiBlock) {
    // `byte` is where AR2 points inside DB 7 and is used only when the case succeeds.
    struct Case {
        const char* name;
        Mc7Encoder prefix;
        uint32_t length;
        int32_t status;
        uint32_t byte;  // in DB 7
    };
    // DB 7 is 30 bytes, so AR2 at byte 20 with length 10 ends exactly at its end. The last row
    // shows that only AR2's byte offset counts: 8 + 22 also reaches 30.
    const Case cases[] = {
        {"no DI", Mc7Encoder(), 10, -10, 0},
        {"AR2 = P#DBX 20.0, ending at the DB's end", Mc7Encoder().OPN_DI(7).LAR2_P(Ptr(kAreaDb, 20)), 10, 0, 20},
        {"one byte past the end", Mc7Encoder().OPN_DI(7).LAR2_P(Ptr(kAreaDb, 21)), 10, -10, 0},
        {"AR2's area byte is not looked at", Mc7Encoder().OPN_DI(7).LAR2_P(Ptr(kAreaM, 8)), 22, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfuncRig rig;
        InstallDbs(rig);
        Resolved got;
        // No V data is passed, since an instance is bounded only by the DI block and AR2.
        rig.CallSfb(c.prefix, {}, [&](SfbCall& call) { got = ResolveInstance(call, c.length); });
        EXPECT_EQ(got.status, c.status);
        // The span starts at AR2's byte and runs to DB 7's end, and any failure must leave it
        // empty.
        if (c.status == 0) EXPECT_EQ(got.span, (PlcSpan{Memory::kImage, rig.DbData(7, c.byte), 30 - c.byte, 0}));
        else EXPECT_FALSE(got.span);
    }
}

// Here the ANY record comes from bytes handed in, rather than from a parameter in V. The caller's
// V still holds a WORD 1 record at byte 0, so the nested row resolves through it to 2 bytes. The
// DB register row gets 10 bytes cut to DB 5's 8.
TEST(Resolver, ResolveAnyAreaTakesARecordStandingInInstanceData) {
    struct Case {
        const char* name;
        Mc7Encoder prefix;
        Bytes record;
        int32_t status;
        uint32_t length;
    };
    const Case cases[] = {
        {"P#M 16380.0 BYTE 10", Mc7Encoder(), AnyRecord(kTypeByte, 10, 0, Ptr(kAreaM, 16380)), 0, 4},
        {"DB not loaded", Mc7Encoder(), AnyRecord(kTypeByte, 8, 9, Ptr(kAreaDb, 0)), -1, 0},
        {"DB 0: the DB register", Mc7Encoder().OPN_DB(5), AnyRecord(kTypeByte, 10, 0, Ptr(kAreaDb, 0)), 0, 8},
        {"type 0", Mc7Encoder(), AnyRecord(kTypeNil, 10, 0, Ptr(kAreaM, 0)), 0, 0},
        {"syntax", Mc7Encoder(), AnyRecord(kTypeByte, 10, 0, Ptr(kAreaM, 0), 0), -10, 0},
        {"nested into V", Mc7Encoder(), AnyRecord(kTypeAny, 1, 0, Ptr(kAreaV, 0)), 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfuncRig rig;
        InstallDbs(rig);
        Resolved got;
        // The record placed at V 0 exists only to be the target of the nested case.
        rig.CallSfb(c.prefix, VWith({{0, AnyRecord(kTypeWord, 1, 0, Ptr(kAreaM, 0))}}), [&](SfbCall& call) {
            got = ResolveAnyArea(call, std::span<const uint8_t, kAnyRecordSize>(c.record.data(), kAnyRecordSize));
        });
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.length, c.length);
    }
}

// The common shape: RET_VAL gets 16#FFFF (or the worker's code) when another
// parameter fails and nothing else is written; a failing RET_VAL alone does
// not stop the worker.
TEST(Resolver, ResolveParametersWritesRetValOnly) {
    // The parameters are RET_VAL at MW 10, a word at MW 20 and an ANY in V, matching kSpecs by
    // index.
    struct Case {
        const char* name;
        std::vector<uint32_t> params;  // p0 RET_VAL (MW 10), p1 a word, p2 an ANY
        uint16_t failCode;
        int32_t status;
        uint16_t mw10;
    };
    // Both RET_VAL and the word are declared as 2-byte elementary parameters, so MW 16383 has only
    // 1 byte left and fails for either of them.
    constexpr ParamSpec kSpecs[] = {Elem(2), Elem(2), Any()};
    // When p1 fails or p2 lies past the list, MW 10 receives failCode. When RET_VAL itself fails,
    // the status stays 0 and MW 10 keeps its seed. The 'all resolve' row expects MW 10 to read 0.
    const Case cases[] = {
        {"all resolve", {Ptr(kAreaM, 10), Ptr(kAreaM, 20), Ptr(kAreaV, 0)}, 0xFFFF, 0, 0},
        {"p1 fails", {Ptr(kAreaM, 10), Ptr(kAreaM, 16383), Ptr(kAreaV, 0)}, 0xFFFF, -1, 0xFFFF},
        {"p1 fails, code 16#8092", {Ptr(kAreaM, 10), Ptr(kAreaM, 16383), Ptr(kAreaV, 0)}, 0x8092, -1, 0x8092},
        {"p2 past the list", {Ptr(kAreaM, 10), Ptr(kAreaM, 20)}, 0xFFFF, -1, 0xFFFF},
        {"RET_VAL alone fails", {Ptr(kAreaM, 16383), Ptr(kAreaM, 20), Ptr(kAreaV, 0)}, 0xFFFF, 0, 0x5A5A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SysfuncRig rig;
        // Distinct seeds in MW 10 and MW 20 make any write to either word visible.
        rig.r.h.SetMW(10, 0x5A5A);
        rig.r.h.SetMW(20, 0x1234);
        ParamList list;
        for (uint32_t p : c.params) list.Pointer(p);
        // 99 is not a status any case expects, so a body that never ran cannot pass.
        int32_t status = 99;
        // The ANY record at V 0 names M 30 with two bytes and resolves in every case that reaches
        // p2.
        rig.CallSfc({}, list, VWith({{0, AnyRecord(kTypeByte, 2, 0, Ptr(kAreaM, 30))}}), [&](SfcCall& call) {
            // There is one Resolved for each entry of kSpecs.
            Resolved out[3];
            status = ResolveParameters(call, kSpecs, out, 0, c.failCode);
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rig.r.h.MW(10), c.mw10);
        // The word parameter is resolved but never written, so MW 20 keeps 0x1234 in every case.
        EXPECT_EQ(rig.r.h.MW(20), 0x1234);
    }
}

}  // namespace
}  // namespace vanrix
