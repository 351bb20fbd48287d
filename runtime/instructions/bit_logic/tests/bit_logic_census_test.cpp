// The bit-logic unit's opcode map: the census of the fifth installer, the
// entries that stay undefined, and encoder anchors for the contacts and
// conditions (the encoder's bytes, then the area, byte and bit they read
// and how far they advance).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "runtime/image/timer_interface.h"
#include "runtime/instructions/bit_logic/bit_logic_units.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"
#include "testing/dispatch_census.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// --- Census ------------------------------------------------------------------------

struct Span {
    // One first opcode byte b0 with an inclusive range of second bytes, b1First to b1Last.
    uint8_t b0, b1First, b1Last;
};

using testing::Alone;
using testing::Count;
using testing::Filled;

// Counts the entries in the spans that still hold UndefinedInstruction; b1 is a uint32_t, so a
// span ending at 0xFF ends its loop instead of wrapping an 8-bit counter.
uint32_t Undefined(const DispatchTable& t, const std::vector<Span>& spans) {
    uint32_t n = 0;
    for (const Span& s : spans)
        for (uint32_t b1 = s.b1First; b1 <= s.b1Last; ++b1)
            n += t.Get(DispatchIndex(s.b0, static_cast<uint8_t>(b1))) == &CpuContext::UndefinedInstruction;
    return n;
}

// Runs each family's installer alone and checks its entry and handler counts against the spans
// listed for it.
TEST(BitLogicCensus, EachFamilyFillsItsEntriesWithItsHandlers) {
    struct Row {
        const char* name;
        DispatchTableBuilder::Installer installer;
        // The expected entries and handlers from Count, e.g. ten condition spans of six entries
        // each give 60.
        Filled filled;
        std::vector<Span> spans;  // every entry of the family
    };
    // The contact spans add up as 64 full rows × 256 = 16384, 36 spans of 8 = 288, 24 of 6 = 144
    // and 12 of 6 = 72, for 16888 entries.
    const std::vector<Row> rows = {
        {"conditions", InstallConditionOps, {60, 60},
         {{0xFF, 0x00, 0x05}, {0xFF, 0x10, 0x15}, {0xFF, 0x20, 0x25}, {0xFF, 0x40, 0x45}, {0xFF, 0x50, 0x55},
          {0xFF, 0x60, 0x65}, {0xFF, 0x80, 0x85}, {0xFF, 0xA0, 0xA5}, {0xFF, 0xC0, 0xC5}, {0xFF, 0xE0, 0xE5}}},
        {"contacts", InstallContactOps, {16888, 600},
         {{0xC0, 0x00, 0xFF}, {0xC1, 0x00, 0xFF}, {0xC2, 0x00, 0xFF}, {0xC3, 0x00, 0xFF}, {0xC4, 0x00, 0xFF},
          {0xC5, 0x00, 0xFF}, {0xC6, 0x00, 0xFF}, {0xC7, 0x00, 0xFF}, {0xC8, 0x00, 0xFF}, {0xC9, 0x00, 0xFF},
          {0xCA, 0x00, 0xFF}, {0xCB, 0x00, 0xFF}, {0xCC, 0x00, 0xFF}, {0xCD, 0x00, 0xFF}, {0xCE, 0x00, 0xFF},
          {0xCF, 0x00, 0xFF}, {0xE0, 0x00, 0xFF}, {0xE1, 0x00, 0xFF}, {0xE2, 0x00, 0xFF}, {0xE3, 0x00, 0xFF},
          {0xE4, 0x00, 0xFF}, {0xE5, 0x00, 0xFF}, {0xE6, 0x00, 0xFF}, {0xE7, 0x00, 0xFF}, {0xE8, 0x00, 0xFF},
          {0xE9, 0x00, 0xFF}, {0xEA, 0x00, 0xFF}, {0xEB, 0x00, 0xFF}, {0xEC, 0x00, 0xFF}, {0xED, 0x00, 0xFF},
          {0xEE, 0x00, 0xFF}, {0xEF, 0x00, 0xFF}, {0x80, 0x00, 0xFF}, {0x81, 0x00, 0xFF}, {0x82, 0x00, 0xFF},
          {0x83, 0x00, 0xFF}, {0x84, 0x00, 0xFF}, {0x85, 0x00, 0xFF}, {0x86, 0x00, 0xFF}, {0x87, 0x00, 0xFF},
          {0x88, 0x00, 0xFF}, {0x89, 0x00, 0xFF}, {0x8A, 0x00, 0xFF}, {0x8B, 0x00, 0xFF}, {0x8C, 0x00, 0xFF},
          {0x8D, 0x00, 0xFF}, {0x8E, 0x00, 0xFF}, {0x8F, 0x00, 0xFF}, {0xA0, 0x00, 0xFF}, {0xA1, 0x00, 0xFF},
          {0xA2, 0x00, 0xFF}, {0xA3, 0x00, 0xFF}, {0xA4, 0x00, 0xFF}, {0xA5, 0x00, 0xFF}, {0xA6, 0x00, 0xFF},
          {0xA7, 0x00, 0xFF}, {0xA8, 0x00, 0xFF}, {0xA9, 0x00, 0xFF}, {0xAA, 0x00, 0xFF}, {0xAB, 0x00, 0xFF},
          {0xAC, 0x00, 0xFF}, {0xAD, 0x00, 0xFF}, {0xAE, 0x00, 0xFF}, {0xAF, 0x00, 0xFF},
          // 16-bit address: 00, 01, 05 with areas 1-6, plain and negated.
          {0x00, 0x10, 0x17}, {0x00, 0x20, 0x27}, {0x00, 0x30, 0x37}, {0x00, 0x40, 0x47}, {0x00, 0x50, 0x57},
          {0x00, 0x60, 0x67}, {0x00, 0x90, 0x97}, {0x00, 0xA0, 0xA7}, {0x00, 0xB0, 0xB7}, {0x00, 0xC0, 0xC7},
          {0x00, 0xD0, 0xD7}, {0x00, 0xE0, 0xE7}, {0x01, 0x10, 0x17}, {0x01, 0x20, 0x27}, {0x01, 0x30, 0x37},
          {0x01, 0x40, 0x47}, {0x01, 0x50, 0x57}, {0x01, 0x60, 0x67}, {0x01, 0x90, 0x97}, {0x01, 0xA0, 0xA7},
          {0x01, 0xB0, 0xB7}, {0x01, 0xC0, 0xC7}, {0x01, 0xD0, 0xD7}, {0x01, 0xE0, 0xE7}, {0x05, 0x10, 0x17},
          {0x05, 0x20, 0x27}, {0x05, 0x30, 0x37}, {0x05, 0x40, 0x47}, {0x05, 0x50, 0x57}, {0x05, 0x60, 0x67},
          {0x05, 0x90, 0x97}, {0x05, 0xA0, 0xA7}, {0x05, 0xB0, 0xB7}, {0x05, 0xC0, 0xC7}, {0x05, 0xD0, 0xD7},
          {0x05, 0xE0, 0xE7},
          // Memory-indirect: locations 3-6, areas 1-6; O and ON with 8.
          {0x51, 0x31, 0x36}, {0x51, 0x39, 0x3E}, {0x51, 0x41, 0x46}, {0x51, 0x49, 0x4E}, {0x51, 0x51, 0x56},
          {0x51, 0x59, 0x5E}, {0x51, 0x61, 0x66}, {0x51, 0x69, 0x6E}, {0x51, 0xB1, 0xB6}, {0x51, 0xB9, 0xBE},
          {0x51, 0xC1, 0xC6}, {0x51, 0xC9, 0xCE}, {0x51, 0xD1, 0xD6}, {0x51, 0xD9, 0xDE}, {0x51, 0xE1, 0xE6},
          {0x51, 0xE9, 0xEE}, {0x58, 0x31, 0x36}, {0x58, 0x41, 0x46}, {0x58, 0x51, 0x56}, {0x58, 0x61, 0x66},
          {0x58, 0xB1, 0xB6}, {0x58, 0xC1, 0xC6}, {0x58, 0xD1, 0xD6}, {0x58, 0xE1, 0xE6},
          // Register-indirect: areas 1-6, AR1 and AR2, six operations.
          {0x79, 0x10, 0x15}, {0x79, 0x18, 0x1D}, {0x79, 0x20, 0x25}, {0x79, 0x28, 0x2D}, {0x79, 0x30, 0x35},
          {0x79, 0x38, 0x3D}, {0x79, 0x40, 0x45}, {0x79, 0x48, 0x4D}, {0x79, 0x50, 0x55}, {0x79, 0x58, 0x5D},
          {0x79, 0x60, 0x65}, {0x79, 0x68, 0x6D}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A table built from this one installer, so every filled entry belongs to the family.
        const std::unique_ptr<const DispatchTable> t = Alone(row.installer);
        ASSERT_TRUE(t->Ok()) << t->Error();
        EXPECT_EQ(Count(*t), row.filled);
        uint32_t listed = 0;
        // Summing the span widths checks the table itself against the installer's count; the next
        // check then shows that each listed entry is filled.
        for (const Span& s : row.spans) listed += s.b1Last - s.b1First + 1u;
        EXPECT_EQ(listed, row.filled.entries) << "the rows list every entry once";
        EXPECT_EQ(Undefined(*t, row.spans), 0u);
    }
}

// The whole unit, with all its families installed together.
TEST(BitLogicCensus, TheUnitAloneFills19106EntriesWith778Handlers) {
    const std::unique_ptr<const DispatchTable> t = Alone(InstallBitLogicOps);
    ASSERT_TRUE(t->Ok()) << t->Error();
    EXPECT_EQ(Count(*t), (Filled{19106, 778}));
}

// For every entry the unit fills, the production table must hold the same handler; the first
// mismatch stops the test and prints its index in hex.
TEST(BitLogicCensus, TheProductionTableBuildsWithTheUnit) {
    const DispatchTable& table = ProductionDispatchTable();
    ASSERT_TRUE(table.Ok()) << table.Error();
    const std::unique_ptr<const DispatchTable> unit = Alone(InstallBitLogicOps);
    for (uint32_t i = 0; i < kDispatchEntries; ++i) {
        const Handler h = unit->Get(static_cast<uint16_t>(i));
        if (h != &CpuContext::UndefinedInstruction) {
            ASSERT_EQ(table.Get(static_cast<uint16_t>(i)), h) << std::hex << i;
        }
    }
}

// Entries that lie between the families' spans: Undefined must equal the gaps' total width, so
// every listed entry stays UndefinedInstruction.
TEST(BitLogicCensus, TheGapsBetweenConditionsStayUndefined) {
    const std::unique_ptr<const DispatchTable> t = Alone(InstallBitLogicOps);
    const std::vector<Span> gaps = {{0xFF, 0x30, 0x30}, {0xFF, 0x70, 0x70}, {0xFF, 0x90, 0x90},
                                    {0xFF, 0xB0, 0xB0}, {0xFF, 0xD0, 0xD0}, {0xFF, 0x06, 0x0F},
                                    {0x00, 0x70, 0x8F}, {0x05, 0x00, 0x0F}, {0x51, 0x30, 0x30},
                                    {0x58, 0x39, 0x3E}, {0x79, 0x70, 0x7F}};
    uint32_t listed = 0;
    for (const Span& s : gaps) listed += s.b1Last - s.b1First + 1u;
    EXPECT_EQ(Undefined(*t, gaps), listed);
}

// --- Anchors --------------------------------------------------------------------------

// The fixture every anchor runs on: AR1 = P#DBX 100.0 (the area byte is
// ignored), AR2 = P#2.0, MD 200 = P#5.3, DBD 0 = P#7.6 (DB 1), LD 0 = P#3.1.
constexpr uint32_t kAr1 = 0x84000320, kAr2 = 0x00000010;

// One anchor: the encoder call, the bytes it must emit, the area, byte and bit the instruction
// reads, its length in words, and whether it negates.
struct Anchor {
    const char* name;
    std::function<void(Mc7Encoder&)> emit;
    std::vector<uint8_t> bytes;
    Tgt area;
    uint32_t byte;
    uint8_t bit;
    uint32_t length;
    bool negates;
};

// A function-local static, built on the first call. Worked addresses: A I [AR1, P#0.5] takes byte
// 100 from AR1 and bit 0 + 5, so it reads I 100.5; ON I [AR2, P#1.1] adds P#1.1 to AR2's P#2.0, so
// it reads I 3.1.
const std::vector<Anchor>& Anchors() {
    static const std::vector<Anchor> kAnchors = {
        {"A I 5.0", [](Mc7Encoder& e) { e.A(I(5, 0)); }, {0xC0, 0x05}, Tgt::I, 5, 0, 1, false},
        {"A Q 5.0", [](Mc7Encoder& e) { e.A(Q(5, 0)); }, {0xC0, 0x85}, Tgt::Q, 5, 0, 1, false},
        {"A I 127.7", [](Mc7Encoder& e) { e.A(I(127, 7)); }, {0xC7, 0x7F}, Tgt::I, 127, 7, 1, false},
        {"A Q 127.7", [](Mc7Encoder& e) { e.A(Q(127, 7)); }, {0xC7, 0xFF}, Tgt::Q, 127, 7, 1, false},
        {"A M 255.7", [](Mc7Encoder& e) { e.A(M(255, 7)); }, {0x87, 0xFF}, Tgt::M, 255, 7, 1, false},
        {"A I 10.3", [](Mc7Encoder& e) { e.A(I(10, 3)); }, {0xC3, 0x0A}, Tgt::I, 10, 3, 1, false},
        {"ON Q 10.0", [](Mc7Encoder& e) { e.ON(Q(10, 0)); }, {0xE8, 0x8A}, Tgt::Q, 10, 0, 1, true},
        {"AN M 255.7", [](Mc7Encoder& e) { e.AN(M(255, 7)); }, {0xA7, 0xFF}, Tgt::M, 255, 7, 1, true},
        {"O M 3.2", [](Mc7Encoder& e) { e.O(M(3, 2)); }, {0x8A, 0x03}, Tgt::M, 3, 2, 1, false},
        {"A I 5.0 long", [](Mc7Encoder& e) { e.A(I(5, 0).lng()); }, {0x00, 0x10, 0x00, 0x05}, Tgt::I, 5, 0, 2, false},
        {"AN I 5.7 long", [](Mc7Encoder& e) { e.AN(I(5, 7).lng()); }, {0x00, 0x97, 0x00, 0x05}, Tgt::I, 5, 7, 2, true},
        {"XN Q 9.3", [](Mc7Encoder& e) { e.XN(Q(9, 3).lng()); }, {0x05, 0xA3, 0x00, 0x09}, Tgt::Q, 9, 3, 2, true},
        {"A M 16383.7", [](Mc7Encoder& e) { e.A(M(16383, 7)); }, {0x00, 0x37, 0x3F, 0xFF}, Tgt::M, 16383, 7, 2,
         false},
        {"A DBX 3.7", [](Mc7Encoder& e) { e.A(DBX(3, 7)); }, {0x00, 0x47, 0x00, 0x03}, Tgt::DB, 3, 7, 2, false},
        {"ON DIX 9.1", [](Mc7Encoder& e) { e.ON(DIX(9, 1)); }, {0x01, 0xD1, 0x00, 0x09}, Tgt::DI, 9, 1, 2, true},
        {"X L 2.4", [](Mc7Encoder& e) { e.X(L(2, 4)); }, {0x05, 0x64, 0x00, 0x02}, Tgt::L, 2, 4, 2, false},
        {"A I [MD 200]", [](Mc7Encoder& e) { e.A(I.at(MD(200))); }, {0x51, 0x31, 0x00, 0xC8}, Tgt::I, 5, 3, 2, false},
        {"ON I [MD 200]", [](Mc7Encoder& e) { e.ON(I.at(MD(200))); }, {0x51, 0xB9, 0x00, 0xC8}, Tgt::I, 5, 3, 2,
         true},
        {"XN M [LD 0]", [](Mc7Encoder& e) { e.XN(M.at(LD(0))); }, {0x58, 0xE3, 0x00, 0x00}, Tgt::M, 3, 1, 2, true},
        {"XN M [MD 200]", [](Mc7Encoder& e) { e.XN(M.at(MD(200))); }, {0x58, 0xB3, 0x00, 0xC8}, Tgt::M, 5, 3, 2,
         true},
        {"A DIX [DBD 0]", [](Mc7Encoder& e) { e.A(DIX.at(DBD(0))); }, {0x51, 0x45, 0x00, 0x00}, Tgt::DI, 7, 6, 2,
         false},
        {"O L [DBD 0]", [](Mc7Encoder& e) { e.O(L.at(DBD(0))); }, {0x51, 0x4E, 0x00, 0x00}, Tgt::L, 7, 6, 2, false},
        {"A I [AR1, P#0.5]", [](Mc7Encoder& e) { e.A(I.at(AR1, P(0, 5))); }, {0x79, 0x10, 0x00, 0x05}, Tgt::I, 100,
         5, 2, false},
        {"ON I [AR2, P#1.1]", [](Mc7Encoder& e) { e.ON(I.at(AR2, P(1, 1))); }, {0x79, 0x1B, 0x00, 0x09}, Tgt::I, 3,
         1, 2, true},
        {"XN M [AR1, P#0.0]", [](Mc7Encoder& e) { e.XN(M.at(AR1, P(0, 0))); }, {0x79, 0x35, 0x00, 0x00}, Tgt::M,
         100, 0, 2, true},
        {"X DBX [AR2, P#0.7]", [](Mc7Encoder& e) { e.X(DBX.at(AR2, P(0, 7))); }, {0x79, 0x4C, 0x00, 0x07}, Tgt::DB,
         2, 7, 2, false},
    };
    return kAnchors;
}

// Fills the areas: the anchor's area all `fill` with its target bit
// `value`, every other area the opposite of `fill`; then the pointers.
void Prepare(ContactRig& r, const Anchor& a, uint8_t fill, bool value) {
    // The target area gets fill and every other area gets ~fill, so a read from the wrong area
    // returns the opposite of the expected bit.
    for (Tgt t : {Tgt::I, Tgt::Q, Tgt::M, Tgt::DB, Tgt::DI, Tgt::L})
        for (uint8_t& b : r.AreaOf(t)) b = t == a.area ? fill : static_cast<uint8_t>(~fill);
    // MD 200 = 0x2B = 43 = 5 × 8 + 3, the P#5.3 that the [MD 200] anchors read through.
    store_be32(&r.Bits()[200], 0x2B);
    // DBD 0 of DB 1 = 0x3E = 62 = 7 × 8 + 6, so P#7.6.
    store_be32(&r.DbData(1)[0], 0x3E);
    // LD 0 = 0x19 = 25 = 3 × 8 + 1, so P#3.1.
    store_be32(&r.cpu.LocalData()[0], 0x19);
    uint8_t& byte = r.AreaOf(a.area)[a.byte];
    // Set after the pointer words, so a target bit that shared a byte with them would still hold
    // value.
    byte = static_cast<uint8_t>(value ? byte | 1u << a.bit : byte & ~(1u << a.bit));
    r.cpu.ar1 = kAr1;
    r.cpu.ar2 = kAr2;
    // A zeroed status means FC 0, so each step starts a new logic string and the RLO is just the
    // bit, negated or not.
    r.cpu.status = {};
}

TEST(BitLogicAnchors, TheEncoderEmitsTheWordsAndTheyReadTheirBit) {
    for (const Anchor& a : Anchors()) {
        SCOPED_TRACE(a.name);
        Mc7Encoder code;
        a.emit(code);
        EXPECT_EQ(code.Code(), a.bytes);
        // The instruction twice: first with its bit alone set, then with its
        // bit alone clear. STA follows the bit, from a fresh string each time.
        a.emit(code);
        ContactRig r;
        r.Blocks(16, 16);
        r.EnterAfterPrologue(code);
        // First step: the target area is all 0 except the target bit, which is 1, and every other
        // area is 0xFF.
        Prepare(r, a, 0x00, true);
        r.Step();
        // ip counts words past the prologue, one or two per anchor.
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + a.length);
        EXPECT_EQ(r.cpu.status[kSta], 1);
        EXPECT_EQ(r.cpu.status[kRlo], a.negates ? 0 : 1);
        // Second step: the target area is all 0xFF except the target bit, which is 0, and the
        // others are 0; status is zeroed again, so the first RLO does not carry in.
        Prepare(r, a, 0xFF, false);
        r.Step();
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + 2 * a.length);
        EXPECT_EQ(r.cpu.status[kSta], 0);
        EXPECT_EQ(r.cpu.status[kRlo], a.negates ? 1 : 0);
        // Neither step may raise a diagnostic.
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

// The other families' anchors: the bytes, then one step from a fresh string
// (AR1 = P#M 5.2, T 7 = 16#4000, C 3 = 16#8005, M 5.2 set, ACCU1 =
// 16#1234FF0F, ACCU2 = 16#FFFF00FF): the advance and what the step read or
// computed. FB 80 reads through a parameter list; AreaCrossingBits runs it.
TEST(BitLogicAnchors, BracketsTimersPointersAndWordLogic) {
    // One row per instruction of another family; depth, rlo and accu1 are checked after all of the
    // row's words have run.
    struct Row {
        const char* name;
        std::function<void(Mc7Encoder&)> emit;
        std::vector<uint8_t> bytes;
        uint32_t length;
        uint8_t depth;   // the frame's nesting depth afterwards
        uint8_t rlo;     // RLO afterwards (0 before)
        uint32_t accu1;  // ACCU1 afterwards
    };
    constexpr uint32_t kAccu1 = 0x1234FF0F, kAccu2 = 0xFFFF00FF;
    // AW keeps ACCU1's high word and ANDs the low words with ACCU2, FF0F & 00FF = 000F; XOW gives
    // FF0F ^ 00FF = FFF0; AD with F0F0F0F0 gives 0x1030F000. A( ) from a fresh string saves RLO 1
    // and closes on RLO 0, so 1 AND 0 = 0 with the depth back at 0.
    const std::vector<Row> rows = {
        {"A(", [](Mc7Encoder& e) { e.A_(); }, {0xBA, 0x00}, 1, 1, 0, kAccu1},
        {"AN(", [](Mc7Encoder& e) { e.AN_(); }, {0xFF, 0xF1}, 1, 1, 0, kAccu1},
        {"A( )", [](Mc7Encoder& e) { e.A_().Close(); }, {0xBA, 0x00, 0xBF, 0x00}, 2, 0, 0, kAccu1},
        {"O", [](Mc7Encoder& e) { e.O(); }, {0xFB, 0x00}, 1, 0, 0, kAccu1},
        {"A T 7", [](Mc7Encoder& e) { e.A(T(7)); }, {0xF8, 0x07}, 1, 0, 1, kAccu1},
        {"A C 3", [](Mc7Encoder& e) { e.A(C(3)); }, {0xB8, 0x03}, 1, 0, 1, kAccu1},
        {"A [AR1,P#0.0]", [](Mc7Encoder& e) { e.A(X.at(AR1, P(0, 0))); }, {0xFB, 0x10, 0x00, 0x00}, 2, 0, 1, kAccu1},
        {"AW", [](Mc7Encoder& e) { e.AW(); }, {0x41, 0x00}, 1, 0, 0, 0x1234000F},
        {"XOW", [](Mc7Encoder& e) { e.XOW(); }, {0x51, 0x00}, 1, 0, 0, 0x1234FFF0},
        {"AW W#16#0FF0", [](Mc7Encoder& e) { e.AW(0x0FF0); }, {0x68, 0x34, 0x0F, 0xF0}, 2, 0, 0, 0x12340F00},
        {"AD DW#16#F0F0F0F0", [](Mc7Encoder& e) { e.AD(0xF0F0F0F0); }, {0x68, 0x36, 0xF0, 0xF0, 0xF0, 0xF0}, 3, 0, 0,
         0x1030F000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Mc7Encoder code;
        row.emit(code);
        EXPECT_EQ(code.Code(), row.bytes);
        ContactRig r;
        r.Blocks(16, 16);
        r.EnterAfterPrologue(code);
        TimerInterface(r.h.image).Store(7, 0x4000, 0);
        // C 3 is the counter word at byte offset 6, at two bytes per counter.
        store_be16(r.h.image.Area(ImageArea::CounterWords, 6, 2).data(), 0x8005);
        r.Bits()[5] = 0x04;
        // P#M 5.2: 5 × 8 + 2 = 42 below the area byte 0x83.
        r.cpu.ar1 = 0x83000000 | 5 << 3 | 2;
        r.cpu.accu1 = kAccu1;
        r.cpu.accu2 = kAccu2;
        r.cpu.status = {};
        while (r.cpu.ip < ContactRig::kPrologueWords + row.length && !r.Stopped()) r.Step();
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + row.length);
        // The running block's nesting depth: 1 after an opening bracket, back to 0 once it has
        // been closed.
        EXPECT_EQ(r.cpu.Frame().nestingDepth, row.depth);
        EXPECT_EQ(r.cpu.status[kRlo], row.rlo);
        EXPECT_EQ(r.cpu.accu1, row.accu1);
        EXPECT_FALSE(r.Stopped());
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

// Only the emitted bytes of the condition contacts are checked here; no step runs.
TEST(BitLogicAnchors, ConditionWords) {
    using Cond = Mc7Encoder::Condition;
    struct Row {
        std::function<void(Mc7Encoder&)> emit;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Row> rows = {
        {[](Mc7Encoder& e) { e.A(Cond::EQ0); }, {0xFF, 0x80}},
        {[](Mc7Encoder& e) { e.XN(Cond::EQ0); }, {0xFF, 0x85}},
        {[](Mc7Encoder& e) { e.O(Cond::BR); }, {0xFF, 0xE2}},
        {[](Mc7Encoder& e) { e.AN(Cond::OV); }, {0xFF, 0x11}},
        {[](Mc7Encoder& e) { e.ON(Cond::LE0); }, {0xFF, 0xC3}},
    };
    for (const Row& row : rows) {
        Mc7Encoder code;
        row.emit(code);
        EXPECT_EQ(code.Code(), row.bytes);
    }
}

}  // namespace
}  // namespace vanrix::testing
