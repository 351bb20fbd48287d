// The bit-write unit's opcode map: the census of its installer and of the
// MCR installer, the member table checked against the instruction set's
// own tables (entered as data, never from the formulas), the words the
// unit leaves to others, and encoder anchors that run.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "runtime/instructions/bit_assign/bit_write_ops.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"
#include "testing/dispatch_census.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::ContactRig;
using testing::FaultBytes;
using testing::Mc7Encoder;
using namespace testing::mc7;

// --- Census ------------------------------------------------------------------------

using testing::Alone;
using testing::Count;
using testing::Filled;

// Alone builds a table from one installer by itself. The bit-write pair equals the totals
// MembersPerAreaAndForm sums from the member table: 12549 instruction words spread over 333 member
// rows. The MCR installer enters four words with one handler each.
TEST(CoilCensus, BothInstallersAlone) {
    EXPECT_EQ(Count(*Alone(InstallBitWriteOps)), (Filled{12549, 333}));
    EXPECT_EQ(Count(*Alone(InstallMcrOps)), (Filled{4, 4}));
}

// Handlers per area and form as the instruction set counts them: 66 on
// each of I, Q and M, 42 on L, 42 on each of DBX and DIX, nine through
// pointers.
TEST(CoilCensus, MembersPerAreaAndForm) {
    // Area-crossing and parameter rows carry Area::kP as a placeholder, because their area comes
    // from the pointer's area byte at run time. They are therefore grouped under -1 rather than by
    // area.
    std::map<std::pair<int, int>, int> handlers;  // {area or -1, form} -> members
    uint32_t entries = 0;
    for (const CoilRow& row : CoilMemberTable()) {
        const bool pointer = row.member.form == CoilForm::kAreaCrossing || row.member.form == CoilForm::kParameter;
        ++handlers[{pointer ? -1 : static_cast<int>(row.member.area), static_cast<int>(row.member.form)}];
        entries += row.b1Last - row.b1First + 1u;
    }
    EXPECT_EQ(CoilMemberTable().size(), 333u);
    EXPECT_EQ(entries, 12549u);
    const auto I = static_cast<int>(Area::kI), Q = static_cast<int>(Area::kQ), M = static_cast<int>(Area::kM);
    const auto DB = static_cast<int>(Area::kDb), DI = static_cast<int>(Area::kDi), L = static_cast<int>(Area::kL);
    const auto Sh = static_cast<int>(CoilForm::kShort), Di = static_cast<int>(CoilForm::kDirect),
               Mi = static_cast<int>(CoilForm::kMemoryIndirect), Ri = static_cast<int>(CoilForm::kRegisterIndirect),
               Ac = static_cast<int>(CoilForm::kAreaCrossing), Pa = static_cast<int>(CoilForm::kParameter);
    const std::map<std::pair<int, int>, int> expected = {
        {{I, Sh}, 24}, {{I, Di}, 24}, {{I, Mi}, 12}, {{I, Ri}, 6},  {{Q, Sh}, 24}, {{Q, Di}, 24},
        {{Q, Mi}, 12}, {{Q, Ri}, 6},  {{M, Sh}, 24}, {{M, Di}, 24}, {{M, Mi}, 12}, {{M, Ri}, 6},
        {{L, Di}, 24}, {{L, Mi}, 12}, {{L, Ri}, 6},  {{DB, Di}, 24}, {{DB, Mi}, 12}, {{DB, Ri}, 6},
        {{DI, Di}, 24}, {{DI, Mi}, 12}, {{DI, Ri}, 6}, {{-1, Ac}, 6}, {{-1, Pa}, 3},
    };
    EXPECT_EQ(handlers, expected);
}

// With every other installer: nothing collides, and the second bytes the
// unit leaves free under 09, 41, 49, 58, 59, 79 and FB keep the handler the
// others put there (or stay undefined).
TEST(CoilCensus, TheWordsLeftFreeKeepTheirHandlers) {
    // Three tables are compared: production, built with every installer; without, built from all
    // installers except the bit-write one; and mine, built from the bit-write installer alone.
    const DispatchTable& production = ProductionDispatchTable();
    ASSERT_TRUE(production.Ok()) << production.Error();
    DispatchTableBuilder others;
    for (const InstallerEntry& e : kInstallers)
        if (e.install != InstallBitWriteOps) others.Run(e.name, e.install);
    const std::unique_ptr<const DispatchTable> without = others.Build();
    ASSERT_TRUE(without->Ok());
    const std::unique_ptr<const DispatchTable> mine = Alone(InstallBitWriteOps);
    uint32_t free = 0;
    // These seven first bytes hold the unit's 16-bit address, memory-indirect, register-indirect
    // and pointer words. The short forms sit under other first bytes and are not part of this
    // scan.
    for (uint8_t b0 : {0x09, 0x41, 0x49, 0x58, 0x59, 0x79, 0xFB}) {
        for (uint32_t b1 = 0; b1 < 256; ++b1) {
            const uint16_t index = DispatchIndex(b0, static_cast<uint8_t>(b1));
            // A word the unit fills must be undefined in every other installer and must reach
            // production with the unit's handler. Any other word must keep whatever the other
            // installers put there.
            if (mine->Get(index) != &CpuContext::UndefinedInstruction) {
                EXPECT_EQ(without->Get(index), &CpuContext::UndefinedInstruction) << std::hex << index;
                EXPECT_EQ(production.Get(index), mine->Get(index)) << std::hex << index;
            } else {
                ++free;
                EXPECT_EQ(production.Get(index), without->Get(index)) << std::hex << index;
            }
        }
    }
    // The scan covers 7 x 256 = 1792 words. The unit takes 18 x 8 = 144 direct, 72
    // memory-indirect, 36 register-indirect and 9 pointer words, 261 in all, which leaves 1531
    // free.
    EXPECT_EQ(free, 7u * 256 - 261) << "the 16-bit address, indirect and pointer members take 261 words";
}

// --- Member table against the instruction set's tables ------------------------------

constexpr WriteOp S = WriteOp::kSet, R = WriteOp::kReset, A = WriteOp::kAssign;
constexpr PointerSource InM = PointerSource::kM, InDb = PointerSource::kDb, InDi = PointerSource::kDi,
                        InL = PointerSource::kL;

// A listed span: b0 with b1 from..to, all one member but the bit (short:
// b0 & 7; 16-bit address: b1 & 7, as the tables state it).
struct Listed {
    uint8_t b0, b1First, b1Last;
    WriteOp op;
    Area area;
    CoilForm form;
    // source and reg default to the values the member table gives forms that never use them. Short
    // and direct spans built without them must still compare equal to the decoded member.
    PointerSource source = PointerSource::kM;
    AddressRegister reg = AddressRegister::kAr1;
};

// Short spans take the bit from the first byte and Long spans from the second byte. Ind and Reg
// each list a single word, and Reg is always under first byte 79.
Listed Short(uint8_t b0, uint8_t from, uint8_t to, WriteOp op, Area a) { return {b0, from, to, op, a, CoilForm::kShort}; }
Listed Long(uint8_t b0, uint8_t from, uint8_t to, WriteOp op, Area a) { return {b0, from, to, op, a, CoilForm::kDirect}; }
Listed Ind(uint8_t b0, uint8_t b1, WriteOp op, Area a, PointerSource s) {
    return {b0, b1, b1, op, a, CoilForm::kMemoryIndirect, s};
}
Listed Reg(uint8_t b1, WriteOp op, Area a, AddressRegister r) {
    return {0x79, b1, b1, op, a, CoilForm::kRegisterIndirect, PointerSource::kM, r};
}
constexpr AddressRegister AR_1 = AddressRegister::kAr1, AR_2 = AddressRegister::kAr2;

// The tables are entered as data. Nine short spans per k over bits 0-7 give 8 x (6 x 128 + 3 x
// 256) = 12288 words, which together with the 261 longer words makes 12549.
std::vector<Listed> ListedTables() {
    std::vector<Listed> t;
    const Area I = Area::kI, Q = Area::kQ, M = Area::kM, L = Area::kL, DB = Area::kDb, DI = Area::kDi;
    // I, Q, M.
    for (uint8_t k = 0; k < 8; ++k) {
        t.push_back(Short(static_cast<uint8_t>(0xD0 + k), 0x00, 0x7F, S, I));
        t.push_back(Short(static_cast<uint8_t>(0xF0 + k), 0x00, 0x7F, R, I));
        t.push_back(Short(static_cast<uint8_t>(0xD8 + k), 0x00, 0x7F, A, I));
        t.push_back(Short(static_cast<uint8_t>(0xD0 + k), 0x80, 0xFF, S, Q));
        t.push_back(Short(static_cast<uint8_t>(0xF0 + k), 0x80, 0xFF, R, Q));
        t.push_back(Short(static_cast<uint8_t>(0xD8 + k), 0x80, 0xFF, A, Q));
        // M uses the whole second byte as its byte address, so its spans run 0x00-0xFF.
        t.push_back(Short(static_cast<uint8_t>(0x90 + k), 0x00, 0xFF, S, M));
        t.push_back(Short(static_cast<uint8_t>(0xB0 + k), 0x00, 0xFF, R, M));
        t.push_back(Short(static_cast<uint8_t>(0x98 + k), 0x00, 0xFF, A, M));
    }
    const std::vector<std::tuple<WriteOp, Area, uint8_t, uint8_t>> longForms = {
        {S, I, 0x09, 0x10},  {R, I, 0x09, 0x90},  {A, I, 0x41, 0x10},  {S, Q, 0x09, 0x20},  {R, Q, 0x09, 0xA0},
        {A, Q, 0x41, 0x20},  {S, M, 0x09, 0x30},  {R, M, 0x09, 0xB0},  {A, M, 0x41, 0x30},  {S, L, 0x09, 0x60},
        {R, L, 0x09, 0xE0},  {A, L, 0x41, 0x60},  {S, DB, 0x09, 0x40}, {R, DB, 0x09, 0xC0}, {A, DB, 0x41, 0x40},
        {S, DI, 0x09, 0x50}, {R, DI, 0x09, 0xD0}, {A, DI, 0x41, 0x50},
    };
    for (const auto& [op, area, b0, from] : longForms) t.push_back(Long(b0, from, static_cast<uint8_t>(from + 7), op, area));
    // Memory-indirect, pointer in M, DB, DI, L (the I, Q, M table's column order).
    const std::vector<std::tuple<WriteOp, Area, std::vector<uint8_t>, uint8_t>> inMDbDiL = {
        {S, I, {0x39, 0x49, 0x59, 0x69}, 0x58}, {R, I, {0xB9, 0xC9, 0xD9, 0xE9}, 0x58},
        {A, I, {0x31, 0x41, 0x51, 0x61}, 0x59}, {S, Q, {0x3A, 0x4A, 0x5A, 0x6A}, 0x58},
        {R, Q, {0xBA, 0xCA, 0xDA, 0xEA}, 0x58}, {A, Q, {0x32, 0x42, 0x52, 0x62}, 0x59},
        {S, M, {0x3B, 0x4B, 0x5B, 0x6B}, 0x58}, {R, M, {0xBB, 0xCB, 0xDB, 0xEB}, 0x58},
        {A, M, {0x33, 0x43, 0x53, 0x63}, 0x59},
    };
    // The I, Q and M table lists its pointer columns in the order M, DB, DI, L, so b1s[k] maps to
    // the source in that position.
    for (const auto& [op, area, b1s, b0] : inMDbDiL) {
        t.push_back(Ind(b0, b1s[0], op, area, InM));
        t.push_back(Ind(b0, b1s[1], op, area, InDb));
        t.push_back(Ind(b0, b1s[2], op, area, InDi));
        t.push_back(Ind(b0, b1s[3], op, area, InL));
    }
    // The L, DBX and DIX tables list the pointer in M, L, DB, DI.
    const std::vector<std::tuple<WriteOp, Area, std::vector<uint8_t>, uint8_t>> inMLDbDi = {
        {S, L, {0x3E, 0x6E, 0x4E, 0x5E}, 0x58},  {R, L, {0xBE, 0xEE, 0xCE, 0xDE}, 0x58},
        {A, L, {0x36, 0x66, 0x46, 0x56}, 0x59},  {S, DB, {0x3C, 0x6C, 0x4C, 0x5C}, 0x58},
        {R, DB, {0xBC, 0xEC, 0xCC, 0xDC}, 0x58}, {A, DB, {0x34, 0x64, 0x44, 0x54}, 0x59},
        {S, DI, {0x3D, 0x6D, 0x4D, 0x5D}, 0x58}, {R, DI, {0xBD, 0xED, 0xCD, 0xDD}, 0x58},
        {A, DI, {0x35, 0x65, 0x45, 0x55}, 0x59},
    };
    // Here the column order is M, L, DB, DI. Reading these rows in the other order would swap the
    // L, DB and DI sources.
    for (const auto& [op, area, b1s, b0] : inMLDbDi) {
        t.push_back(Ind(b0, b1s[0], op, area, InM));
        t.push_back(Ind(b0, b1s[1], op, area, InL));
        t.push_back(Ind(b0, b1s[2], op, area, InDb));
        t.push_back(Ind(b0, b1s[3], op, area, InDi));
    }
    // Register-indirect: {AR1, AR2} second bytes.
    const std::vector<std::tuple<WriteOp, Area, uint8_t, uint8_t>> registers = {
        {S, I, 0x90, 0x98},  {R, I, 0x91, 0x99},  {A, I, 0x92, 0x9A},  {S, Q, 0xA0, 0xA8},  {R, Q, 0xA1, 0xA9},
        {A, Q, 0xA2, 0xAA},  {S, M, 0xB0, 0xB8},  {R, M, 0xB1, 0xB9},  {A, M, 0xB2, 0xBA},  {S, L, 0xE0, 0xE8},
        {R, L, 0xE1, 0xE9},  {A, L, 0xE2, 0xEA},  {S, DB, 0xC0, 0xC8}, {R, DB, 0xC1, 0xC9}, {A, DB, 0xC2, 0xCA},
        {S, DI, 0xD0, 0xD8}, {R, DI, 0xD1, 0xD9}, {A, DI, 0xD2, 0xDA},
    };
    // Each register row gives an AR1 word and an AR2 word whose second bytes differ by 8, for
    // example 0x90 and 0x98.
    for (const auto& [op, area, ar1, ar2] : registers) {
        t.push_back(Reg(ar1, op, area, AR_1));
        t.push_back(Reg(ar2, op, area, AR_2));
    }
    // Area-crossing and parameter.
    for (const auto& [b1, op, reg] : std::vector<std::tuple<uint8_t, WriteOp, AddressRegister>>{
             {0x20, S, AR_1}, {0x21, R, AR_1}, {0x22, A, AR_1}, {0x28, S, AR_2}, {0x29, R, AR_2}, {0x2A, A, AR_2}})
        t.push_back({0xFB, b1, b1, op, Area::kP, CoilForm::kAreaCrossing, PointerSource::kM, reg});
    // The parameter rows take their area from the pointer, so they share the kP placeholder with
    // the area-crossing rows.
    t.push_back({0xFB, 0x90, 0x90, S, Area::kP, CoilForm::kParameter});
    t.push_back({0xFB, 0x91, 0x91, R, Area::kP, CoilForm::kParameter});
    t.push_back({0xFB, 0x92, 0x92, A, Area::kP, CoilForm::kParameter});
    return t;
}

// words counts every listed word and seen counts the distinct ones. Both equal 12549, which shows
// that no word is listed twice and that the listing covers exactly the unit's word count.
TEST(CoilMembers, EveryListedWordHasItsRow) {
    uint32_t words = 0;
    std::set<uint16_t> seen;
    for (const Listed& l : ListedTables()) {
        for (uint32_t b1 = l.b1First; b1 <= l.b1Last; ++b1) {
            SCOPED_TRACE(::testing::Message() << std::hex << int{l.b0} << " " << b1);
            ++words;
            seen.insert(DispatchIndex(l.b0, static_cast<uint8_t>(b1)));
            // Only the short and 16-bit address forms carry a bit in the member. The other forms
            // leave it at 0 and take the bit from the pointer or register at run time.
            CoilMember want{l.op, l.area, l.form, l.source, l.reg, 0};
            if (l.form == CoilForm::kShort) want.bit = l.b0 & 7;
            if (l.form == CoilForm::kDirect) want.bit = b1 & 7;
            // CoilMemberOf decodes a single word. If any listed word has no value, the ASSERT ends
            // the whole test there.
            const std::optional<CoilMember> got = CoilMemberOf(l.b0, static_cast<uint8_t>(b1));
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(*got == want) << "op " << int(got->op) << " area " << int(got->area) << " form "
                                      << int(got->form) << " source " << int(got->source) << " reg "
                                      << int(got->reg) << " bit " << int{got->bit};
        }
    }
    EXPECT_EQ(words, 12549u);
    EXPECT_EQ(seen.size(), 12549u);
}

// --- Encoder anchors ---------------------------------------------------------------------

struct Anchor {
    const char* name;
    Mc7Encoder code;
    Bytes bytes;
    const char* before;  // status bits before
    const char* after;   // and after
    std::function<void(ContactRig&)> setup;
    std::function<void(ContactRig&)> check;
    uint32_t words;
};

TEST(CoilAnchors, EncodedAndRun) {
    // The pointer anchors trace as follows. MD 4 holding 0x53 = 83 gives byte 83 >> 3 = 10, bit 3,
    // hence 0x08. AR1 0x81000010 plus P#1.1 = 9 gives bit address 25, which is byte 3 bit 1; the
    // area byte plays no part. AR1 = 15 x 8 + 7 names L 15.7. AR1 0x82000020 plus 3 gives 35,
    // which is byte 4 bit 3, in the outputs that area byte 0x82 selects.
    const Anchor anchors[] = {
        {"= Q 0.0", Mc7Encoder().ASSIGN(Q(0, 0)), {0xD8, 0x80}, "RLO OR", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.Outputs()[0], 0x01); }, 1},
        {"S Q 0.0", Mc7Encoder().S(Q(0, 0)), {0xD0, 0x80}, "RLO FC", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.Outputs()[0], 0x01); }, 1},
        {"R Q 127.7", Mc7Encoder().R(Q(127, 7)), {0xF7, 0xFF}, "RLO", "RLO",
         [](ContactRig& r) { r.Outputs()[127] = 0xFF; }, [](ContactRig& r) { EXPECT_EQ(r.Outputs()[127], 0x7F); }, 1},
        {"S M 255.7", Mc7Encoder().S(M(255, 7)), {0x97, 0xFF}, "RLO", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.Bits()[255], 0x80); }, 1},
        {"S M 0.0", Mc7Encoder().S(M(0, 0)), {0x90, 0x00}, "RLO", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.Bits()[0], 0x01); }, 1},
        {"R M 0.0", Mc7Encoder().R(M(0, 0)), {0xB0, 0x00}, "RLO", "RLO", [](ContactRig& r) { r.Bits()[0] = 0x03; },
         [](ContactRig& r) { EXPECT_EQ(r.Bits()[0], 0x02); }, 1},
        {"S I 16384.0", Mc7Encoder().S(I(16384, 0)), {0x09, 0x10, 0x40, 0x00}, "RLO STA FC OR", "RLO", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.Fault(), (FaultBytes{0, 0x01, 16384, 0x4562, 6})); }, 2},
        {"= DBX 0.0", Mc7Encoder().ASSIGN(DBX(0, 0)), {0x41, 0x40, 0x00, 0x00}, "RLO", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.DbData(1)[0], 0x01); }, 2},
        {"= L 2.0", Mc7Encoder().ASSIGN(L(2, 0)), {0x41, 0x60, 0x00, 0x02}, "", "", [](ContactRig& r) { r.Local()[2] = 0xFF; },
         [](ContactRig& r) { EXPECT_EQ(r.Local()[2], 0xFE); }, 2},
        {"S M [MD 4]", Mc7Encoder().S(M.at(MD(4))), {0x58, 0x3B, 0x00, 0x04}, "RLO", "RLO STA",
         [](ContactRig& r) { r.Bits()[7] = 0x53; },  // P#10.3
         [](ContactRig& r) { EXPECT_EQ(r.Bits()[10], 0x08); }, 2},
        {"S I [AR1,P#1.1]", Mc7Encoder().S(I.at(AR1, P(1, 1))), {0x79, 0x90, 0x00, 0x09}, "RLO", "RLO STA",
         [](ContactRig& r) { r.cpu.ar1 = 0x81000010; },  // area byte ignored
         [](ContactRig& r) { EXPECT_EQ(r.Inputs()[3], 0x02); }, 2},
        {"S L [AR1,P#0.0]", Mc7Encoder().S(L.at(AR1, P(0, 0))), {0x79, 0xE0, 0x00, 0x00}, "RLO", "RLO STA",
         [](ContactRig& r) { r.cpu.ar1 = 15 * 8 + 7; }, [](ContactRig& r) { EXPECT_EQ(r.Local()[15], 0x80); }, 2},
        {"= [AR1,P#0.3]", Mc7Encoder().ASSIGN(X.at(AR1, P(0, 3))), {0xFB, 0x22, 0x00, 0x03}, "RLO", "RLO STA",
         [](ContactRig& r) { r.cpu.ar1 = 0x82000020; }, [](ContactRig& r) { EXPECT_EQ(r.Outputs()[4], 0x08); }, 2},
        {"MCRA", Mc7Encoder().MCRA(), {0x68, 0x3A}, "RLO", "RLO", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.cpu.Frame().mcrActive, 1); }, 1},
        {"MCRD", Mc7Encoder().MCRD(), {0x68, 0x3B}, "RLO", "RLO", [](ContactRig& r) { r.cpu.Frame().mcrActive = 1; },
         [](ContactRig& r) { EXPECT_EQ(r.cpu.Frame().mcrActive, 0); }, 1},
        {"MCR(", Mc7Encoder().MCR_OPEN(), {0x68, 0x3C}, "RLO", "RLO STA", nullptr,
         [](ContactRig& r) { EXPECT_EQ(r.cpu.mcrDepth, 1u); }, 1},
        {")MCR", Mc7Encoder().MCR_CLOSE(), {0x68, 0x3D}, "RLO", "RLO STA",
         [](ContactRig& r) { r.cpu.mcrDepth = 1, r.cpu.mcrStack[1] = 0; },
         [](ContactRig& r) {
             // From depth 1, )MCR pops the stack to depth 0 and resets the vacated entry to 1. It
             // writes mcrStack[depth] before it lowers the depth.
             EXPECT_EQ(r.cpu.mcrDepth, 0u);
             EXPECT_EQ(r.cpu.mcrStack[1], 1);
         }, 1},
    };
    // Each anchor first checks the encoder's bytes, then runs one instruction after the prologue
    // from the given status. ip must move by the anchor's word count: 1 for a two-byte instruction
    // and 2 for a four-byte one. This holds for the faulting S I 16384.0 too, whose status
    // afterwards keeps only RLO.
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.code.Code(), a.bytes);
        ContactRig r;
        r.Blocks(8, 8);
        r.EnterAfterPrologue(a.code);
        if (a.setup) a.setup(r);
        r.cpu.status = Bits(a.before);
        r.Step();
        EXPECT_EQ(r.cpu.status, Bits(a.after));
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + a.words);
        a.check(r);
    }
}

}  // namespace
}  // namespace vanrix
