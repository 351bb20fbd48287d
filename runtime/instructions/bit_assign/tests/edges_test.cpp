// FP and FN: the unit's census and member table, the encoder's anchors, the
// edge rule over every form, the FP and FN sequences, the failure table
// with and without OB 121, the whole-pointer and no-wrap cases, the area
// bytes that name no edge area (P among them), V at the caller's size, and
// the parameter list's bounds.
#include "runtime/instructions/bit_assign/edges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::ContactRig;
using testing::ExpectMasked;
using testing::ExpectNoError;
using testing::ExpectRecorded;
using testing::kLocalDataReadError;
using testing::Mc7Encoder;
using testing::ReadError;
using testing::Tgt;
using namespace testing::mc7;

// Short alias so rows can write Pointer(area byte, byte address, bit) for the 32-bit area pointers
// loaded into AR1, AR2 or the parameter list.
constexpr auto Pointer = Mc7Encoder::AreaPointer;

// --- Census and member table -------------------------------------------------------------

std::unique_ptr<const DispatchTable> EdgesAlone() {
    // The builder runs only InstallEdgeOps, so every entry of the result that is not
    // UndefinedInstruction was placed by this unit.
    DispatchTableBuilder b;
    b.Run("InstallEdgeOps", InstallEdgeOps);
    return b.Build();
}

// One row of the encoding table: a first byte and an inclusive range of second bytes, each pair
// being one instruction word.
struct Span {
    uint8_t b0, b1First, b1Last;
};

// The encoding table of the unit, row by row.
const std::vector<Span> kEdgeSpans = {
    {0x49, 0x10, 0x17}, {0x49, 0x20, 0x27}, {0x49, 0x30, 0x37}, {0x49, 0x40, 0x47}, {0x49, 0x50, 0x57},
    {0x49, 0x60, 0x67}, {0x49, 0x90, 0x97}, {0x49, 0xA0, 0xA7}, {0x49, 0xB0, 0xB7}, {0x49, 0xC0, 0xC7},
    {0x49, 0xD0, 0xD7}, {0x49, 0xE0, 0xE7}, {0x59, 0x39, 0x3E}, {0x59, 0x49, 0x4E}, {0x59, 0x59, 0x5E},
    {0x59, 0x69, 0x6E}, {0x59, 0xB9, 0xBE}, {0x59, 0xC9, 0xCE}, {0x59, 0xD9, 0xDE}, {0x59, 0xE9, 0xEE},
    {0x79, 0x94, 0x95}, {0x79, 0x9C, 0x9D}, {0x79, 0xA4, 0xA5}, {0x79, 0xAC, 0xAD}, {0x79, 0xB4, 0xB5},
    {0x79, 0xBC, 0xBD}, {0x79, 0xC4, 0xC5}, {0x79, 0xCC, 0xCD}, {0x79, 0xD4, 0xD5}, {0x79, 0xDC, 0xDD},
    {0x79, 0xE4, 0xE5}, {0x79, 0xEC, 0xED}, {0xFB, 0x24, 0x25}, {0xFB, 0x2C, 0x2D}, {0xFB, 0x94, 0x95},
};

// The spans add up to 174 words: 12 rows of 49 with 8 second bytes each (96), 8 rows of 59 with 6
// (48), 12 rows of 79 with 2 (24) and 3 rows of FB with 2 (6).
TEST(EdgeCensus, OneHandlerAtEachOf174Words) {
    const std::unique_ptr<const DispatchTable> t = EdgesAlone();
    ASSERT_TRUE(t->Ok()) << t->Error();
    std::set<Handler> handlers;
    std::set<uint16_t> listed;
    for (const Span& s : kEdgeSpans)
        for (uint32_t b1 = s.b1First; b1 <= s.b1Last; ++b1) listed.insert(DispatchIndex(s.b0, static_cast<uint8_t>(b1)));
    // If two spans overlapped, the set would drop the duplicate and this count would fall below
    // 174.
    EXPECT_EQ(listed.size(), 174u);
    uint32_t entries = 0;
    for (uint32_t i = 0; i < kDispatchEntries; ++i) {
        const Handler h = t->Get(static_cast<uint16_t>(i));
        // Unfilled entries all hold UndefinedInstruction, so skipping them leaves exactly the
        // unit's entries.
        if (h == &CpuContext::UndefinedInstruction) continue;
        ++entries;
        handlers.insert(h);
        // Any filled index outside the listed words means the installer wrote beyond the unit's
        // table.
        EXPECT_TRUE(listed.count(static_cast<uint16_t>(i))) << "entered beyond the table: " << std::hex << i;
    }
    EXPECT_EQ(entries, 174u);
    // Equal counts of entries and distinct handlers mean that no two words share a handler.
    EXPECT_EQ(handlers.size(), 174u);
}

TEST(EdgeCensus, UnlistedSecondBytesKeepTheirOwners) {
    // In the production table the unit's words hold its handlers, and no
    // other word of rows 49, 59, 79 and FB holds one of them.
    const DispatchTable& production = ProductionDispatchTable();
    // Checks the production table built and reported no error before any entry is compared against
    // it.
    ASSERT_TRUE(production.Ok()) << production.Error();
    // The unit's table built on its own is the reference for which words are the unit's and which
    // handlers are its own.
    const std::unique_ptr<const DispatchTable> alone = EdgesAlone();
    std::set<Handler> edgeHandlers;
    for (uint32_t i = 0; i < kDispatchEntries; ++i)
        if (alone->Get(static_cast<uint16_t>(i)) != &CpuContext::UndefinedInstruction)
            edgeHandlers.insert(alone->Get(static_cast<uint16_t>(i)));
    // Only the four first bytes the unit uses are scanned, each over all 256 second bytes.
    for (const uint8_t b0 : {0x49, 0x59, 0x79, 0xFB}) {
        for (uint32_t b1 = 0; b1 < 256; ++b1) {
            const uint16_t i = DispatchIndex(b0, static_cast<uint8_t>(b1));
            if (alone->Get(i) != &CpuContext::UndefinedInstruction) {
                // A word of the unit must hold the same handler in production as when the unit is
                // installed alone.
                EXPECT_EQ(production.Get(i), alone->Get(i)) << std::hex << i;
            }
            else { EXPECT_EQ(edgeHandlers.count(production.Get(i)), 0u) << std::hex << i; }
        }
    }
    // Guards against a vacuous pass: this row-49 word lies outside the unit and must still be
    // filled in production.
    EXPECT_NE(production.Get(DispatchIndex(0x49, 0x00)), &CpuContext::UndefinedInstruction) << "49 00 is OW";
}

// The member tables of the unit as data: first word, instruction, form,
// area (low digit or register), location or register.
struct MemberCase {
    // The instruction word, first byte then second byte.
    uint8_t b0, b1;
    EdgeSense sense;
    EdgeOperand operand;
};

constexpr EdgeSense FP_ = EdgeSense::kPositive;
constexpr EdgeSense FN_ = EdgeSense::kNegative;
constexpr AddressRegister kAr1 = AddressRegister::kAr1;
constexpr AddressRegister kAr2 = AddressRegister::kAr2;
// Long form: an area and a bit number, with no pointer source or register.
constexpr EdgeOperand Long(Area a, uint8_t bit) { return {EdgeForm::kDirect, a, bit}; }
// Memory-indirect: where the pointer is read from and which area it addresses, with bit 0 given.
constexpr EdgeOperand Indirect(PointerSource p, Area a) { return {EdgeForm::kMemoryIndirect, a, 0, p}; }
constexpr EdgeOperand Register(AddressRegister r, Area a) {
    // Register-indirect: the register chooses AR1 or AR2; the pointer-source field is set to kM in
    // every such row.
    return {EdgeForm::kRegisterIndirect, a, 0, PointerSource::kM, r};
}
constexpr EdgeOperand Crossing(AddressRegister r) {
    // Area-crossing: the area is kAreaFromPointer, so it is taken from the register's area byte at
    // run time.
    return {EdgeForm::kAreaCrossing, kAreaFromPointer, 0, PointerSource::kM, r};
}

// Expected decodings for a sample of words; the test looks each word up in kEdgeMembers and
// compares sense and operand.
const MemberCase kMemberCases[] = {
    // 5.107, long form: a sample of each row and its ends.
    {0x49, 0x10, FP_, Long(Area::kI, 0)}, {0x49, 0x17, FP_, Long(Area::kI, 7)},
    {0x49, 0x23, FP_, Long(Area::kQ, 3)}, {0x49, 0x30, FP_, Long(Area::kM, 0)},
    {0x49, 0x46, FP_, Long(Area::kDb, 6)}, {0x49, 0x55, FP_, Long(Area::kDi, 5)},
    {0x49, 0x67, FP_, Long(Area::kL, 7)}, {0x49, 0x90, FN_, Long(Area::kI, 0)},
    {0x49, 0xA1, FN_, Long(Area::kQ, 1)}, {0x49, 0xB0, FN_, Long(Area::kM, 0)},
    {0x49, 0xC7, FN_, Long(Area::kDb, 7)}, {0x49, 0xD2, FN_, Long(Area::kDi, 2)},
    {0x49, 0xE4, FN_, Long(Area::kL, 4)},
    // Memory-indirect: pointer in M, DB, DI, L; the low digit 9-E the area.
    {0x59, 0x39, FP_, Indirect(PointerSource::kM, Area::kI)}, {0x59, 0x3B, FP_, Indirect(PointerSource::kM, Area::kM)},
    {0x59, 0x3E, FP_, Indirect(PointerSource::kM, Area::kL)}, {0x59, 0x4C, FP_, Indirect(PointerSource::kDb, Area::kDb)},
    {0x59, 0x5D, FP_, Indirect(PointerSource::kDi, Area::kDi)}, {0x59, 0x6A, FP_, Indirect(PointerSource::kL, Area::kQ)},
    {0x59, 0xB9, FN_, Indirect(PointerSource::kM, Area::kI)}, {0x59, 0xBB, FN_, Indirect(PointerSource::kM, Area::kM)},
    {0x59, 0xBC, FN_, Indirect(PointerSource::kM, Area::kDb)}, {0x59, 0xCE, FN_, Indirect(PointerSource::kDb, Area::kL)},
    {0x59, 0xDA, FN_, Indirect(PointerSource::kDi, Area::kQ)}, {0x59, 0xE9, FN_, Indirect(PointerSource::kL, Area::kI)},
    // 5.108, register-indirect: every word.
    {0x79, 0x94, FP_, Register(kAr1, Area::kI)}, {0x79, 0x9C, FP_, Register(kAr2, Area::kI)},
    {0x79, 0xA4, FP_, Register(kAr1, Area::kQ)}, {0x79, 0xAC, FP_, Register(kAr2, Area::kQ)},
    {0x79, 0xB4, FP_, Register(kAr1, Area::kM)}, {0x79, 0xBC, FP_, Register(kAr2, Area::kM)},
    {0x79, 0xC4, FP_, Register(kAr1, Area::kDb)}, {0x79, 0xCC, FP_, Register(kAr2, Area::kDb)},
    {0x79, 0xD4, FP_, Register(kAr1, Area::kDi)}, {0x79, 0xDC, FP_, Register(kAr2, Area::kDi)},
    {0x79, 0xE4, FP_, Register(kAr1, Area::kL)}, {0x79, 0xEC, FP_, Register(kAr2, Area::kL)},
    {0x79, 0x95, FN_, Register(kAr1, Area::kI)}, {0x79, 0x9D, FN_, Register(kAr2, Area::kI)},
    {0x79, 0xA5, FN_, Register(kAr1, Area::kQ)}, {0x79, 0xAD, FN_, Register(kAr2, Area::kQ)},
    {0x79, 0xB5, FN_, Register(kAr1, Area::kM)}, {0x79, 0xBD, FN_, Register(kAr2, Area::kM)},
    {0x79, 0xC5, FN_, Register(kAr1, Area::kDb)}, {0x79, 0xCD, FN_, Register(kAr2, Area::kDb)},
    {0x79, 0xD5, FN_, Register(kAr1, Area::kDi)}, {0x79, 0xDD, FN_, Register(kAr2, Area::kDi)},
    {0x79, 0xE5, FN_, Register(kAr1, Area::kL)}, {0x79, 0xED, FN_, Register(kAr2, Area::kL)},
    // Area-crossing and parameter.
    {0xFB, 0x24, FP_, Crossing(kAr1)}, {0xFB, 0x2C, FP_, Crossing(kAr2)},
    {0xFB, 0x94, FP_, {EdgeForm::kParameter}}, {0xFB, 0x25, FN_, Crossing(kAr1)},
    {0xFB, 0x2D, FN_, Crossing(kAr2)}, {0xFB, 0x95, FN_, {EdgeForm::kParameter}},
};

TEST(EdgeMembers, EachWordsRowInTheInstallersTable) {
    std::set<uint16_t> words;
    // insert().second is false when the word is already present, so a duplicate row fails here.
    for (const EdgeMember& m : kEdgeMembers) EXPECT_TRUE(words.insert(DispatchIndex(m.b0, m.b1)).second);
    // Per form and sense as the encoding table counts them: 48 long, 24
    // memory-indirect, 12 register-indirect, 2 area-crossing, 1 parameter.
    std::map<std::pair<EdgeForm, EdgeSense>, int> perForm;
    // Counts each form and sense pair; 2 × (48 + 24 + 12 + 2 + 1) = 174, matching the census.
    for (const EdgeMember& m : kEdgeMembers) ++perForm[{m.operand.form, m.sense}];
    for (const EdgeSense sense : {FP_, FN_}) {
        EXPECT_EQ((perForm[{EdgeForm::kDirect, sense}]), 48);
        EXPECT_EQ((perForm[{EdgeForm::kMemoryIndirect, sense}]), 24);
        EXPECT_EQ((perForm[{EdgeForm::kRegisterIndirect, sense}]), 12);
        EXPECT_EQ((perForm[{EdgeForm::kAreaCrossing, sense}]), 2);
        EXPECT_EQ((perForm[{EdgeForm::kParameter, sense}]), 1);
    }
    for (const MemberCase& c : kMemberCases) {
        // The trace prints the word in hex, so a failed lookup names its bytes.
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.b0} << " " << int{c.b1});
        const EdgeMember* found = nullptr;
        for (const EdgeMember& m : kEdgeMembers)
            if (m.b0 == c.b0 && m.b1 == c.b1) found = &m;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->sense, c.sense);
        // Whole-operand equality, so form, area, bit, pointer source and register must all agree.
        EXPECT_TRUE(found->operand == c.operand);
    }
}

// --- The rig: FC 1 (local data 16) called by OB 1 (local data 12) -----------------------

// OPN DB 1 and OPN DI 2 (16 bytes each unless said otherwise), the lead,
// the instruction, BE, and the parameter list {0, 0, pointer}.
class EdgeRig : public testing::PointerFcRig {
public:
    // Bit flags that can be combined, such as kProtectDb | kProtectDi, and are passed to Enter as
    // protect.
    static constexpr int kProtectDb = 1, kProtectDi = 2;

    // Builds DB 1 and DI 2 of 16 bytes each, protected when the matching flag is set, then enters
    // the FC with the lead, the instruction and pointer as the parameter list's third entry.
    void Enter(const Mc7Encoder& instruction, uint32_t pointer = 0, int protect = 0,
               const Mc7Encoder& lead = Mc7Encoder()) {
        if (protect & kProtectDb) ProtectedDb(1, Bytes(16));
        else Db(1, Bytes(16));
        if (protect & kProtectDi) ProtectedDb(2, Bytes(16));
        else Db(2, Bytes(16));
        EnterFcWithPointer(lead, instruction, pointer);
        // Input byte 40 is set to 0xFF so that a STOP clearing the process images would show as a
        // changed byte.
        Inputs()[40] = 0xFF;  // shows that the STOP path cleared the images
    }
    // The area of a bit; V is the caller's local data.
    std::span<uint8_t> BitArea(Tgt t, bool v = false) { return v ? cpu.PreviousLocalData() : AreaOf(t); }
};

// --- The edge rule over the six forms ---------------------------------------------------

struct Form {
    // Each form is given with both senses and addresses bit 3 of byte 10 of its area.
    const char* name;
    Mc7Encoder fp, fn;
    // Register and parameter contents needed for the form to reach byte 10, bit 3; the rest stay
    // 0.
    uint32_t ar1, ar2, pointer;
    Tgt area;
    bool v;      // the caller's local data
    uint32_t byte;  // the edge bit is bit 3 of it
};

// Address arithmetic per row: the 59 row reads MD 20 = P#10.3; the 79 row takes byte 8 of AR2 plus
// offset 2.3; the FB 24 row adds 0.3 to AR1's byte 10; the FB 2C row adds 1.1 to 9.2; FB 94 reads
// the parameter pointer 10.3 directly.
std::vector<Form> SixForms() {
    return {
        {"49 on I 10.3", Mc7Encoder().FP(I(10, 3)), Mc7Encoder().FN(I(10, 3)), 0, 0, 0, Tgt::I, false, 10},
        {"59 on DBX through MD 20", Mc7Encoder().FP(DBX.at(MD(20))), Mc7Encoder().FN(DBX.at(MD(20))), 0, 0, 0, Tgt::DB,
         false, 10},
        {"79 on L through AR2", Mc7Encoder().FP(L.at(AR2, P(2, 3))), Mc7Encoder().FN(L.at(AR2, P(2, 3))), 0,
         Pointer(0x84, 8, 0), 0, Tgt::L, false, 10},
        {"FB 24 on Q", Mc7Encoder().FP(X.at(AR1, P(0, 3))), Mc7Encoder().FN(X.at(AR1, P(0, 3))), Pointer(0x82, 10, 0), 0,
         0, Tgt::Q, false, 10},
        {"FB 2C on DIX", Mc7Encoder().FP(X.at(AR2, P(1, 1))), Mc7Encoder().FN(X.at(AR2, P(1, 1))), 0,
         Pointer(0x85, 9, 2), 0, Tgt::DI, false, 10},
        {"FB 94 on V", Mc7Encoder().FP(X.at(Par(2))), Mc7Encoder().FN(X.at(Par(2))), 0, 0, Pointer(0x87, 10, 3), Tgt::L,
         true, 10},
    };
}

// One row of the rule, per the tests below: FP gives RLO AND NOT edge, FN gives NOT RLO AND edge,
// and both the edge bit and STA take the old RLO.
struct RuleRow {
    uint8_t rlo, edge;      // before
    uint8_t fpRlo, fnRlo;   // after
    uint8_t edgeAfter, sta;
};
// The four rows of the edge rule's table.
constexpr RuleRow kRule[] = {
    {0, 0, 0, 0, 0, 0},
    {0, 1, 0, 1, 0, 0},
    {1, 0, 1, 0, 1, 1},
    {1, 1, 0, 0, 1, 1},
};

TEST(EdgeRule, FourRowsOverAllSixFormsOnlyTheAddressedBitChanges) {
    for (const Form& f : SixForms()) {
        for (const bool negative : {false, true}) {
            for (const RuleRow& row : kRule) {
                SCOPED_TRACE(::testing::Message() << f.name << (negative ? " FN" : " FP") << " RLO " << int{row.rlo}
                                                  << " E " << int{row.edge});
                // A fresh rig for each form, sense and row, so no edge bit carries over between
                // cases.
                EdgeRig r;
                // The pointer argument matters only for the FB 94 row; the other forms ignore the
                // parameter list.
                r.Enter(negative ? f.fn : f.fp, f.pointer);
                // 10 × 8 + 3 = 83 in the low byte with the upper three bytes 0 gives MD 20 =
                // P#10.3, the location the 59 row reads.
                r.Bits()[20] = 0, r.Bits()[21] = 0, r.Bits()[22] = 0, r.Bits()[23] = 10 * 8 + 3;  // MD 20 = P#10.3
                r.cpu.ar1 = f.ar1;
                r.cpu.ar2 = f.ar2;
                std::span<uint8_t> area = r.BitArea(f.area, f.v);
                // 0xA5 has bit 3 clear, so the byte is 0xA5 with edge 0 and 0xAD with edge 1; the
                // other seven bits show any stray write.
                area[f.byte] = static_cast<uint8_t>(0xA5 & ~0x08) | static_cast<uint8_t>(row.edge << 3);
                // The neighbouring bytes catch a write that lands on the wrong byte.
                area[f.byte - 1] = 0x5A;
                area[f.byte + 1] = 0xC3;
                // OR 1, /FC 0, and the bits FP and FN never touch all 1.
                r.cpu.status = Bits("OR OS OV CC0 CC1 BR");
                r.cpu.status[kRlo] = row.rlo;
                r.Step();
                // Only bit 3 may change, and it must equal the row's edgeAfter.
                EXPECT_EQ(area[f.byte], static_cast<uint8_t>(0xA5 & ~0x08) | static_cast<uint8_t>(row.edgeAfter << 3));
                EXPECT_EQ(area[f.byte - 1], 0x5A);
                EXPECT_EQ(area[f.byte + 1], 0xC3);
                // The expected status: FC set, OR cleared, the untouched bits kept, then RLO and
                // STA from the row.
                StatusBits after = Bits("FC OS OV CC0 CC1 BR");
                after[kRlo] = negative ? row.fnRlo : row.fpRlo;
                after[kSta] = row.sta;
                EXPECT_EQ(r.cpu.status, after);
                // Each form is two 16-bit words long, which matches the four bytes of each anchor
                // encoding.
                EXPECT_EQ(r.Advance(), 2u);
                // The address registers are read and never written, even by forms that add an
                // offset to them.
                EXPECT_EQ(r.cpu.ar1, f.ar1);
                EXPECT_EQ(r.cpu.ar2, f.ar2);
                ExpectNoError(r);
            }
        }
    }
}

TEST(EdgeRule, FpAndFnSequences) {
    struct Sequence {
        const char* name;
        bool negative;
        uint8_t rloAfter[5];
    };
    // RLO 0, 1, 1, 0, 1 in successive runs; the edge bit follows the RLO.
    const Sequence sequences[] = {{"FP", false, {0, 1, 0, 0, 1}}, {"FN", true, {0, 0, 0, 1, 0}}};
    constexpr uint8_t kRloBefore[5] = {0, 1, 1, 0, 1};
    for (const Sequence& s : sequences) {
        SCOPED_TRACE(s.name);
        Mc7Encoder five;
        // Five copies of the same instruction on M 7.6, so each Step runs the next copy against
        // the edge bit the previous one left.
        for (int i = 0; i < 5; ++i) s.negative ? five.FN(M(7, 6)) : five.FP(M(7, 6));
        EdgeRig r;
        r.Enter(five);
        for (int i = 0; i < 5; ++i) {
            r.cpu.status[kRlo] = kRloBefore[i];
            r.Step();
            EXPECT_EQ(r.cpu.status[kRlo], s.rloAfter[i]) << "run " << i;
            EXPECT_EQ(r.cpu.status[kSta], kRloBefore[i]) << "run " << i;
            // M 7.6 is bit 6 of byte 7, so the byte reads the RLO before the run shifted left 6.
            EXPECT_EQ(r.Bits()[7], kRloBefore[i] << 6) << "run " << i;
        }
    }
}

TEST(EdgeRule, TheMcrPlaysNoPart) {
    // MCRA with the current entry 0 (and its enclosing one): every form still
    // writes the edge bit and the RLO.
    for (const Form& f : SixForms()) {
        SCOPED_TRACE(f.name);
        EdgeRig r;
        r.Enter(f.fp, f.pointer);
        // Only the low byte of MD 20 is set to 83 (P#10.3); the expected 0x08 below shows that the
        // other bytes and the target byte start at 0.
        r.Bits()[23] = 10 * 8 + 3;
        r.cpu.ar1 = f.ar1;
        r.cpu.ar2 = f.ar2;
        // The running frame has MCR active at depth 2 with stack entries 1 and 2 set to 0, a state
        // in which MCR-gated writes would be blocked.
        r.cpu.Frame().mcrActive = 1;
        r.cpu.mcrDepth = 2;
        r.cpu.mcrStack = {1, 0, 0, 1, 1, 1, 1, 1, 1};
        r.cpu.status[kRlo] = 1;
        r.Step();
        // A byte starting at 0 reads 0x08 after the edge bit (bit 3) is written, even under the
        // off zone.
        EXPECT_EQ(r.BitArea(f.area, f.v)[f.byte], 0x08);
        EXPECT_EQ(r.cpu.status[kRlo], 1);
    }
}

// --- Failures ----------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    Mc7Encoder instruction;
    // Contents of AR1, AR2 and the parameter pointer used by the case; the defaults of 0 apply to
    // forms that do not read them.
    uint32_t ar1 = 0, ar2 = 0, pointer = 0;
    ReadError error;          // stop event 0: no error (the edge rule ran)
    int protect = 0;
    Mc7Encoder lead = {};
    // The program-error mask to set; registerBit non-zero means the case expects the error to be
    // masked rather than recorded.
    uint32_t mask = 0;
    uint32_t registerBit = 0;  // a masked error
};

constexpr ReadError Length(uint8_t area, uint32_t address) { return {0x2523, area, address, 0x4562}; }
constexpr ReadError PointerAt(uint8_t areaWidth, uint32_t address) { return {0x2522, areaWidth, address, 0x4562}; }
constexpr ReadError AreaByte(uint32_t value) { return {0x2525, 0x50, value, 0x4562}; }
constexpr ReadError kProtected{0x2530, 0x7A, 1, 0x4562};
constexpr ReadError kProtectedDi{0x2530, 0x7A, 2, 0x4562};
// 16#84 x 2^21 + 2: a DB area pointer to byte 2, bit 0, read whole.
constexpr uint32_t kWholeDbPointerByte = 0x84u << 21 | 2;

// Boundary pairs sit side by side, one just inside the limit that works and one just outside that
// fails.
std::vector<FailureCase> FailureCases() {
    return {
        // Long form.
        {"I 16383 works", Mc7Encoder().FP(I(16383, 0)), 0, 0, 0, {}},
        {"I 16384", Mc7Encoder().FP(I(16384, 0)), 0, 0, 0, Length(0x01, 16384)},
        {"Q 16384", Mc7Encoder().FN(Q(16384, 7)), 0, 0, 0, Length(0x02, 16384)},
        {"M 16384", Mc7Encoder().FP(M(16384, 1)), 0, 0, 0, Length(0x03, 16384)},
        {"L at the size", Mc7Encoder().FP(L(16, 0)), 0, 0, 0, kLocalDataReadError},
        {"DBX with no DB open", Mc7Encoder().FP(DBX(0, 0)), 0, 0, 0, Length(0x04, 0), 0, Mc7Encoder().OPN_DB(0)},
        {"DBX at the length", Mc7Encoder().FN(DBX(16, 0)), 0, 0, 0, Length(0x04, 16)},
        {"DBX length - 1 works", Mc7Encoder().FP(DBX(15, 7)), 0, 0, 0, {}},
        {"DBX protected beyond its length", Mc7Encoder().FN(DBX(100, 0)), 0, 0, 0, kProtected, EdgeRig::kProtectDb},
        {"DIX protected", Mc7Encoder().FP(DIX(0, 0)), 0, 0, 0, kProtectedDi, EdgeRig::kProtectDi},
        {"DIX at the length", Mc7Encoder().FP(DIX(16, 0)), 0, 0, 0, Length(0x05, 16)},
        // Memory-indirect: the pointer's location, then the whole pointer.
        {"pointer at MD 16380 works", Mc7Encoder().FP(M.at(MD(16380))), 0, 0, 0, {}},
        {"pointer at MD 16381", Mc7Encoder().FP(M.at(MD(16381))), 0, 0, 0, PointerAt(0x33, 16381)},
        {"pointer at DBD 13", Mc7Encoder().FP(I.at(DBD(13))), 0, 0, 0, PointerAt(0x34, 13)},
        {"pointer in a protected DB is read", Mc7Encoder().FP(M.at(DBD(0))), 0, 0, 0, {}, EdgeRig::kProtectDb},
        {"pointer in no DI", Mc7Encoder().FN(I.at(DID(0))), 0, 0, 0, PointerAt(0x35, 0), 0, Mc7Encoder().OPN_DI(0)},
        {"pointer at LD 13", Mc7Encoder().FP(I.at(LD(13))), 0, 0, 0, kLocalDataReadError},
        {"whole pointer 84 on I", Mc7Encoder().FP(I.at(MD(40))), 0, 0, 0, Length(0x01, kWholeDbPointerByte)},
        {"whole pointer 84 on Q", Mc7Encoder().FN(Q.at(MD(40))), 0, 0, 0, Length(0x02, kWholeDbPointerByte)},
        {"whole pointer 84 on M", Mc7Encoder().FP(M.at(MD(40))), 0, 0, 0, Length(0x03, kWholeDbPointerByte)},
        {"whole pointer 84 on DBX", Mc7Encoder().FP(DBX.at(MD(40))), 0, 0, 0, Length(0x04, kWholeDbPointerByte)},
        {"whole pointer 84 on DIX", Mc7Encoder().FN(DIX.at(MD(40))), 0, 0, 0, Length(0x05, kWholeDbPointerByte)},
        {"whole pointer 84 on L", Mc7Encoder().FP(L.at(MD(40))), 0, 0, 0, kLocalDataReadError},
        // Register-indirect: no wrap at 65,536.
        {"79 B4 at M 16383", Mc7Encoder().FP(M.at(AR1, P(0, 0))), Pointer(0, 16383, 0), 0, 0, {}},
        {"79 B4 at M 16384", Mc7Encoder().FP(M.at(AR1, P(1, 0))), Pointer(0, 16383, 0), 0, 0, Length(0x03, 16384)},
        {"FP I [AR1] 65535 + 1 byte", Mc7Encoder().FP(I.at(AR1, P(1, 0))), 0x7FFF8, 0, 0, Length(0x01, 65536)},
        {"FN I [AR2] 65535 + 1 byte", Mc7Encoder().FN(I.at(AR2, P(1, 0))), 0, 0x7FFF8, 0, Length(0x01, 65536)},
        {"FP L [AR1] 65535 + 1 byte", Mc7Encoder().FP(L.at(AR1, P(1, 0))), 0x7FFF8, 0, 0, kLocalDataReadError},
        {"FN L [AR1] 65535 + 1 byte", Mc7Encoder().FN(L.at(AR1, P(1, 0))), 0x7FFF8, 0, 0, kLocalDataReadError},
        {"the register's area byte is ignored", Mc7Encoder().FP(I.at(AR1, P(0, 0))), Pointer(0x83, 5, 1), 0, 0, {}},
        // Area-crossing.
        {"FB 24 M 65535 + 1 byte", Mc7Encoder().FP(X.at(AR1, P(1, 0))), 0x8307FFF8, 0, 0, Length(0x03, 65536)},
        {"FB 2D M 65535 + 1 byte", Mc7Encoder().FN(X.at(AR2, P(1, 0))), 0, 0x8307FFF8, 0, Length(0x03, 65536)},
        {"FB 2D protected DB with RLO 0 beyond its length", Mc7Encoder().FN(X.at(AR2, P(0, 0))), 0, Pointer(0x84, 999, 0),
         0, kProtected, EdgeRig::kProtectDb},
        {"FB 24 DBX with no DB open", Mc7Encoder().FP(X.at(AR1, P(3, 0))), 0x84000000, 0, 0, Length(0x04, 3), 0,
         Mc7Encoder().OPN_DB(0)},
        {"FB 24 V at the caller's size - 1", Mc7Encoder().FP(X.at(AR1, P(11, 7))), 0x87000000, 0, 0, {}},
        {"FB 24 V at the caller's size", Mc7Encoder().FP(X.at(AR1, P(12, 0))), 0x87000000, 0, 0, kLocalDataReadError},
        {"FB 25 area byte 00", Mc7Encoder().FN(X.at(AR1, P(0, 0))), 0x00000010, 0, 0, AreaByte(0x00)},
        {"FB 2C area byte 88", Mc7Encoder().FP(X.at(AR2, P(0, 0))), 0, 0x88000000, 0, AreaByte(0x88)},
        {"FB 24 P", Mc7Encoder().FP(X.at(AR1, P(0, 0))), 0x80000000, 0, 0, AreaByte(0x80)},
        {"FB 2D P", Mc7Encoder().FN(X.at(AR2, P(0, 0))), 0, 0x80000008, 0, AreaByte(0x80)},
        {"FB 24 P masked", Mc7Encoder().FP(X.at(AR1, P(0, 0))), 0x80000000, 0, 0, {}, 0, {}, 0x20, 0x20},
        {"FB 2C 88 masked", Mc7Encoder().FP(X.at(AR2, P(0, 0))), 0, 0x88000000, 0, {}, 0, {}, 0x20, 0x20},
        {"a mask of 0x10 hides no write", Mc7Encoder().FP(X.at(AR1, P(0, 0))), 0x80000000, 0, 0, AreaByte(0x80), 0, {},
         0x10},
        // Parameter form.
        {"FB 94 V byte 1", Mc7Encoder().FP(X.at(Par(2))), 0, 0, Pointer(0x87, 1, 0), {}},
        {"FB 95 P", Mc7Encoder().FN(X.at(Par(2))), 0, 0, Pointer(0x80, 0, 0), AreaByte(0x80)},
        {"FB 95 P masked", Mc7Encoder().FN(X.at(Par(2))), 0, 0, Pointer(0x80, 0, 0), {}, 0, {}, 0x20, 0x20},
        {"FB 94 M 65535: nothing added", Mc7Encoder().FP(X.at(Par(2))), 0, 0, Pointer(0x83, 65535, 0),
         Length(0x03, 65535)},
        {"FB 94 word 3 beyond the list", Mc7Encoder().FP(X.at(Par(3))), 0, 0, 0, AreaByte(3)},
        {"FB 95 word 3 beyond the list, masked", Mc7Encoder().FN(X.at(Par(3))), 0, 0, 0, {}, 0, {}, 0x20, 0x20},
    };
}

// Each case runs twice, with and without OB 121 loaded, and the instruction advances two words in
// both.
TEST(EdgeFailures, TheTableWithAndWithoutOb121) {
    for (const FailureCase& c : FailureCases()) {
        for (const bool withOb121 : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (withOb121 ? " with OB 121" : " without OB 121"));
            EdgeRig r;
            if (withOb121) r.WithOb121();
            r.Enter(c.instruction, c.pointer, c.protect, c.lead);
            // P#DBX 2.0 at MD 40 is the pointer that the whole-pointer rows read.
            store_be32(r.Bits().data() + 40, 0x84000010);  // P#DBX 2.0
            r.cpu.ar1 = c.ar1;
            r.cpu.ar2 = c.ar2;
            r.cpu.progErrorMask = c.mask;
            // Snapshot of M bytes 0 to 63, covering MD 40 and the edge bits that some failing
            // cases address.
            const std::vector<uint8_t> mBefore(r.Bits().begin(), r.Bits().begin() + 64);
            // With RLO and STA set and the edge bit at 0, a case that runs the rule sees a rising
            // edge.
            r.cpu.status = Bits("RLO STA OS CC1");
            r.Step();
            EXPECT_EQ(r.Advance(), 2u);
            EXPECT_EQ(r.cpu.ar1, c.ar1);
            EXPECT_EQ(r.cpu.ar2, c.ar2);
            if (c.registerBit != 0) {
                // A masked error leaves every status bit as it was.
                EXPECT_EQ(r.cpu.status, Bits("RLO STA OS CC1"));
                ExpectMasked(r, c.registerBit);
            } else if (c.error.stopEventId != 0) {
                StatusBits after = Bits("RLO STA OS CC1");
                // The error rows with event 0x2530 expect STA cleared; the other error rows leave
                // status unchanged.
                if (c.error.eventId == 0x2530) after[kSta] = 0;
                EXPECT_EQ(r.cpu.status, after);
                // The error is recorded at the instruction's own address, rig.at, and the expected
                // record depends on whether OB 121 is loaded.
                ExpectRecorded(r, c.error, r.at, withOb121, testing::kFcEntryByte);
                std::vector<uint8_t> mAfter(r.Bits().begin(), r.Bits().begin() + 64);
                // A failed edge instruction writes no bit, so M 0 to 63 must match the snapshot.
                EXPECT_EQ(mAfter, mBefore) << "the edge bit stays";
            } else {
                // Every no-error case in the table is FP, so RLO 1 over edge 0 sets RLO and FC.
                EXPECT_EQ(r.cpu.status, Bits("RLO STA FC OS CC1")) << "a rising edge";
                ExpectNoError(r);
            }
        }
    }
}

TEST(EdgeFailures, APointerOverlappingItsOwnEdgeByte) {
    // MD 0 = P#3.0: the edge bit is M 3.0, the pointer's last byte. The
    // pointer is taken as it was, then bit 0 of byte 3 is set.
    EdgeRig r;
    // The same instruction is encoded twice so that the second Step reads the pointer the first
    // one changed.
    r.Enter(Mc7Encoder().FP(M.at(MD(0))).FP(M.at(MD(0))));
    // 3 × 8 = 24 stores P#3.0 as the big-endian value 0x00000018.
    store_be32(r.Bits().data(), 3 * 8);
    r.cpu.status[kRlo] = 1;
    r.Step();
    // Setting bit 0 of byte 3 turns 0x18 into 0x19 = 25 = 3 × 8 + 1, which is P#3.1.
    EXPECT_EQ(testing::At(r.Bits(), 0, 4), (Bytes{0x00, 0x00, 0x00, 0x19}));
    // Now the pointer reads P#3.1: the next run edges M 3.1.
    r.cpu.status[kRlo] = 1;
    r.Step();
    // Bit 1 of byte 3 is now set: 0x19 becomes 0x1B.
    EXPECT_EQ(testing::At(r.Bits(), 0, 4), (Bytes{0x00, 0x00, 0x00, 0x1B}));
    // RLO stays 1 because M 3.1 was 0 before this run.
    EXPECT_EQ(r.cpu.status[kRlo], 1);
}

// --- V at depth 3, V and parameters in an OB -------------------------------------------

TEST(EdgeDecided, VIsBoundedByTheCallersOwnLocalData) {
    // OB 1 (L 10,000) calls FC 1 (L 100), which calls FC 2: V byte 99 works,
    // byte 100 is the local-data error.
    for (const uint16_t byte : {99, 100}) {
        SCOPED_TRACE(byte);
        EdgeRig r;
        r.WithOb121();
        // OB 1 has 10,000 bytes of local data and FC 1 has 100, so V for a block called from FC 1
        // is limited to 100 bytes.
        testing::EnterFc(r, 10000, Mc7Encoder().BE(), 100);
        const EntryRef fc2 = r.Code(BLOCK_FC, 2, Mc7Encoder().FP(X.at(AR1, P(byte, 0))).BE(), 4);
        const std::optional<ConstBlockView> block = r.h.image.Block(fc2);
        // Pushing FC 2 above FC 1 makes FC 1 the caller whose local data V names.
        ASSERT_TRUE(block && r.cpu.PushFrame({block->Type(), block->Number(), 4, fc2, block->body}));
        r.cpu.ar1 = 0x87000000;
        r.cpu.status[kRlo] = 1;
        r.Step();
        // The instruction advances its two words whether or not the access fails.
        EXPECT_EQ(r.cpu.ip, 2u);
        if (byte == 99) {
            // V 99.0 is bit 0 of the caller's byte 99, set by the rising edge.
            EXPECT_EQ(r.cpu.PreviousLocalData()[99], 1);
            EXPECT_FALSE(r.Ob121Ran());
        } else {
            EXPECT_TRUE(r.Ob121Ran());
            EXPECT_EQ(r.Fault(), (testing::FaultBytes{0, 0, 0, 0x4576, 0}));
        }
    }
}

TEST(EdgeDecided, VAndParametersInAnObAreErrors) {
    struct Case {
        const char* name;
        Mc7Encoder instruction;
        ReadError error;
    };
    const Case cases[] = {
        {"FB 24 V in an OB", Mc7Encoder().FP(X.at(AR1, P(0, 0))), kLocalDataReadError},
        {"FB 94 in an OB", Mc7Encoder().FP(X.at(Par(0))), AreaByte(0)},
        {"FB 95 in an OB", Mc7Encoder().FN(X.at(Par(6))), AreaByte(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactRig r;
        r.Blocks(8, 8);
        r.EnterAfterPrologue(c.instruction, 12);
        // With an area byte for V and no caller frame in an OB, the FB 24 case is expected to fail
        // with the local-data error.
        r.cpu.ar1 = 0x87000000;
        r.Step();
        // The instruction still advances two words past the prologue when it fails.
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + 2);
        // For the parameter forms, the expected AreaByte value equals the parameter word number
        // given in the instruction.
        ExpectRecorded(r, c.error, ContactRig::kPrologueWords, false);
    }
}

// --- Encoder anchors ----------------------------------------------------------------------

TEST(EdgeEncoder, AnchorsEncodeAndRun) {
    struct Anchor {
        Mc7Encoder code;
        Bytes bytes;
        bool negative;
        uint32_t ar1, ar2;
        Tgt area;
        uint32_t byte;
        uint8_t bit;
    };
    // Targets per anchor: MD 0 = P#1.2 gives DBX 1.2; AR1 at 2.5 plus 1.0 gives M 3.5; AR2 at 4.6
    // plus 0.1 gives L 4.7; the parameter pointer P#6.1 gives Q 6.1.
    const Anchor anchors[] = {
        {Mc7Encoder().FP(M(1, 0)), {0x49, 0x30, 0x00, 0x01}, false, 0, 0, Tgt::M, 1, 0},
        {Mc7Encoder().FN(M(1, 0)), {0x49, 0xB0, 0x00, 0x01}, true, 0, 0, Tgt::M, 1, 0},
        {Mc7Encoder().FN(DBX.at(MD(0))), {0x59, 0xBC, 0x00, 0x00}, true, 0, 0, Tgt::DB, 1, 2},
        {Mc7Encoder().FP(M.at(AR1, P(1, 0))), {0x79, 0xB4, 0x00, 0x08}, false, Pointer(0, 2, 5), 0, Tgt::M, 3, 5},
        {Mc7Encoder().FN(X.at(AR2, P(0, 1))), {0xFB, 0x2D, 0x00, 0x01}, true, 0, Pointer(0x86, 4, 6), Tgt::L, 4, 7},
        {Mc7Encoder().FP(X.at(Par(2))), {0xFB, 0x94, 0x00, 0x02}, false, 0, 0, Tgt::Q, 6, 1},
    };
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(::testing::PrintToString(a.bytes));
        const std::vector<uint8_t> code = a.code.Code();
        // The encoded bytes must match exactly; offsets are stored as byte × 8 + bit, so P(1, 0)
        // encodes as 00 08.
        EXPECT_EQ(code, a.bytes);
        EdgeRig r;
        // The parameter pointer is used only by the FB 94 anchor; the other forms ignore it.
        r.Enter(a.code, Pointer(0x82, 6, 1));
        // MD 0 is used only by the 59 anchor's memory-indirect pointer.
        store_be32(r.Bits().data(), Pointer(0, 1, 2));  // MD 0 = P#1.2
        r.cpu.ar1 = a.ar1;
        r.cpu.ar2 = a.ar2;
        // FN sees a falling edge: its bit starts at 1 with RLO 0.
        const bool negative = a.negative;
        const uint8_t mask = static_cast<uint8_t>(1u << a.bit);
        std::span<uint8_t> area = r.AreaOf(a.area);
        const uint8_t before = area[a.byte];
        // For FN the edge bit is preset to 1 and RLO is set to 0, so the falling edge is seen.
        if (negative) area[a.byte] = static_cast<uint8_t>(before | mask);
        r.cpu.status[kRlo] = negative ? 0 : 1;
        r.Step();
        // FN clears the bit to follow RLO 0 and FP sets it; the rest of the byte stays as it was.
        EXPECT_EQ(area[a.byte], negative ? static_cast<uint8_t>(before & ~mask) : static_cast<uint8_t>(before | mask));
        EXPECT_EQ(r.cpu.status[kRlo], 1) << "the edge was seen";
        EXPECT_EQ(r.Advance(), 2u);
        ExpectNoError(r);
    }
}

}  // namespace
}  // namespace vanrix
