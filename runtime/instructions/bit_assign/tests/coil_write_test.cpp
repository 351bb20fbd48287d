// S, R and = as tables: the write itself (operation x RLO x MCR gate x old
// bit) in every kind of form, then the bounds and errors of each area with
// and without OB 121, then the settled cases: no wrap past byte 65,535, V
// bounded by the caller's own local data, P refused, parameter words read
// only from the list the block was called with.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::ContactRig;
using testing::ExpectMasked;
using testing::ExpectNoError;
using testing::ExpectRecorded;
using testing::FaultBytes;
using testing::Mc7Encoder;
using testing::ReadError;
using namespace testing::mc7;

// Builds a 32-bit area pointer from an area byte, a byte and a bit: the area byte goes in the top
// byte and byte times 8 plus the bit goes in the low bits. So Pointer(0x87, 0, 8)-style values
// such as 16#87000008 name byte 1, bit 0.
constexpr auto Pointer = Mc7Encoder::AreaPointer;

// op: 0 S, 1 R, 2 =.
Mc7Encoder Coil(int op, const Operand& bit) {
    Mc7Encoder e;
    // Any op other than 0 or 1 encodes =, so the tables only ever pass 0, 1 or 2.
    if (op == 0) e.S(bit);
    else if (op == 1) e.R(bit);
    else e.ASSIGN(bit);
    return e;
}

// FC 1 (local data 16) called by OB 1 (local data 12), DB 1 and DB 2 of 8
// bytes open in the DB and DI registers; the instruction follows the
// prologue, then BE and the parameter list {0, 0, pointer}.
class CoilRig : public testing::PointerFcRig {
public:
    // The pointer becomes the last entry of the FC's parameter list {0, 0, pointer}. Only forms
    // that read Par(2) use it; the other forms ignore it.
    void EnterFc(const Mc7Encoder& lead, const Mc7Encoder& instruction, uint32_t pointer = 0) {
        // DB 1 and DB 2 are created before entry so that the prologue has both blocks to open in
        // the DB and DI registers.
        Blocks(8, 8);
        EnterFcWithPointer(lead, instruction, pointer);
    }
};

// --- The write ----------------------------------------------------------------------------

struct WriteRow {
    // 0 is S, 1 is R and 2 is =, as in Coil.
    int op;
    // `gate` is the value placed on top of the MCR stack, and `old` is bit 3 of byte 5 before the
    // step.
    uint8_t rlo, gate, old;
    // The expected bit afterwards. For example, {2, 1, 0, 1, 0}: = with RLO 1 but the gate closed
    // writes 0 over a 1.
    uint8_t now;
};
// From the operation's definition: S and R act with RLO 1 and the gate
// open, = writes 1 then and 0 otherwise.
const WriteRow kWriteRows[] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 1, 0, 0}, {0, 0, 1, 1, 1},
    {0, 1, 0, 0, 0}, {0, 1, 0, 1, 1}, {0, 1, 1, 0, 1}, {0, 1, 1, 1, 1},
    {1, 0, 0, 0, 0}, {1, 0, 0, 1, 1}, {1, 0, 1, 0, 0}, {1, 0, 1, 1, 1},
    {1, 1, 0, 0, 0}, {1, 1, 0, 1, 1}, {1, 1, 1, 0, 0}, {1, 1, 1, 1, 0},
    {2, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {2, 0, 1, 0, 0}, {2, 0, 1, 1, 0},
    {2, 1, 0, 0, 0}, {2, 1, 0, 1, 0}, {2, 1, 1, 0, 1}, {2, 1, 1, 1, 1},
};

// A form with its operand for bit 3 of byte 5 of the area `target` names.
struct FormCase {
    const char* name;
    Operand operand;
    // Optional. It runs after EnterFc, so the registers or memory it sets are what the instruction
    // sees.
    std::function<void(CoilRig&)> setup;
    // Returns the area whose byte 5 the row checks. Every form must resolve to bit 5.3 of it.
    std::function<std::span<uint8_t>(CoilRig&)> target;
};

// Worked offsets: AR2 4.2 plus P#1.1 is 5.3, AR2 3.2 plus P#2.1 is 5.3, and AR1 5.0 plus P#0.3 is
// 5.3. The MD 20 form keeps only the bit address of the pointer there, so it lands in DB 1 even
// though the area byte says 16#86.
const FormCase kForms[] = {
    {"short I", I(5, 3), nullptr, [](CoilRig& r) { return r.Inputs(); }},
    {"short Q", Q(5, 3), nullptr, [](CoilRig& r) { return r.Outputs(); }},
    {"short M", M(5, 3), nullptr, [](CoilRig& r) { return r.Bits(); }},
    {"16-bit address L", L(5, 3), nullptr, [](CoilRig& r) { return r.cpu.LocalData(); }},
    {"DBX through MD 20", DBX.at(MD(20)), [](CoilRig& r) { store_be32(&r.Bits()[20], Pointer(0x86, 5, 3)); },
     [](CoilRig& r) { return r.DbData(1); }},
    {"DIX through AR2", DIX.at(AR2, P(1, 1)), [](CoilRig& r) { r.cpu.ar2 = Pointer(0x84, 4, 2); },
     [](CoilRig& r) { return r.DbData(2); }},
    {"M through AR1's area", X.at(AR1, P(0, 3)), [](CoilRig& r) { r.cpu.ar1 = Pointer(0x83, 5, 0); },
     [](CoilRig& r) { return r.Bits(); }},
    {"L through AR1's area", X.at(AR1, P(0, 3)), [](CoilRig& r) { r.cpu.ar1 = Pointer(0x86, 5, 0); },
     [](CoilRig& r) { return r.cpu.LocalData(); }},
    {"V through AR2's area", X.at(AR2, P(2, 1)), [](CoilRig& r) { r.cpu.ar2 = Pointer(0x87, 3, 2); },
     [](CoilRig& r) { return r.cpu.PreviousLocalData(); }},
    {"DBX through a parameter", X.at(Par(2)), nullptr, [](CoilRig& r) { return r.DbData(1); }},
};

TEST(CoilWrite, OperationRloGateAndOldBitInEveryForm) {
    for (const FormCase& form : kForms) {
        for (int op = 0; op < 3; ++op) {
            CoilRig r;
            // The parameter pointer is 16#84 at 5.3, so the parameter form writes DBX 5.3 of DB 1.
            r.EnterFc({}, Coil(op, form.operand), Pointer(0x84, 5, 3));
            if (form.setup) form.setup(r);
            // Taken after setup, so the check proves the coil leaves both address registers as it
            // found them.
            const uint32_t ar1 = r.cpu.ar1, ar2 = r.cpu.ar2;
            // A marker value in ACCU 1; the coil must not touch it.
            r.cpu.accu1 = 0x11223344;
            for (const WriteRow& row : kWriteRows) {
                if (row.op != op) continue;
                SCOPED_TRACE(::testing::Message() << form.name << ", op " << op << " RLO " << int{row.rlo} << " gate "
                                                  << int{row.gate} << " old " << int{row.old});
                uint8_t& byte = form.target(r)[5];
                // 0xA5 has bit 3 clear, so the byte is 0xA5 or 0xAD. The other seven bits must
                // come through the write unchanged.
                byte = static_cast<uint8_t>((0xA5 & ~0x08) | row.old << 3);
                // The MCR gate is forced directly: MCR active in the frame, depth 1, and the row's
                // gate as the only stack entry.
                r.cpu.Frame().mcrActive = 1;
                r.cpu.mcrDepth = 1;
                r.cpu.mcrStack[1] = row.gate;
                // The third field starts as the opposite of the expected bit, so the check below
                // can see that the coil wrote it.
                r.cpu.status = {1, row.rlo, static_cast<uint8_t>(1 - row.now), 1, 1, 1, 1, 0, 1};
                // The ip is rewound to the instruction for each row, so every row runs the same
                // instruction on the same rig.
                r.cpu.ip = r.at;
                r.Step();
                EXPECT_EQ(byte, static_cast<uint8_t>((0xA5 & ~0x08) | row.now << 3));
                EXPECT_EQ(r.cpu.status, (StatusBits{0, row.rlo, row.now, 0, 1, 1, 1, 0, 1}));
                // The short automatic forms take one word. The L form, with its 16-bit address,
                // and all pointer forms take two words.
                EXPECT_EQ(r.cpu.ip - r.at, form.operand.form == OpForm::Auto && form.operand.area != OpArea::L ? 1u : 2u);
                EXPECT_EQ(r.cpu.ar1, ar1);
                EXPECT_EQ(r.cpu.ar2, ar2);
                EXPECT_EQ(r.cpu.accu1, 0x11223344u);
                ExpectNoError(r);
            }
        }
    }
}

// --- Bounds and errors ----------------------------------------------------------------

constexpr ReadError kNone{};
// Only a STOP event: the local-data error has no event id, area or address of its own.
constexpr ReadError kLocalData{0, 0, 0, 0x4576};
// The area width and address go into the record. For example, M 16384 gives area 0x03 and address
// 16384.
constexpr ReadError Length(uint8_t area, uint32_t byte) { return {0x2523, area, byte, 0x4562}; }
// The width is that of the memory the pointer was read from, and the address is the pointer's
// byte. MD 16381 needs bytes 16381 to 16384, and 16384 is past the end of M.
constexpr ReadError PointerAt(uint8_t areaWidth, uint32_t w) { return {0x2522, areaWidth, w, 0x4562}; }
// The address is the DB number (here 1), not the byte being written.
constexpr ReadError kProtected{0x2530, 0x7A, 1, 0x4562};

// Before every row: FC, RLO, STA, OR, OS and BR set.
constexpr const char* kBefore = "FC RLO STA OR OS BR";
// What a refused write leaves of kBefore. A failed pointer read instead leaves kBefore as it was.
constexpr const char* kTargetError = "RLO OS BR";  // STA, /FC, OR := 0

struct BoundsRow {
    const char* name;
    Mc7Encoder lead;
    Mc7Encoder instruction;
    // A zero STOP event marks a row that must write without error.
    ReadError error;       // stop event 0: none
    const char* after;     // status bits afterwards
    // A row with RLO 0 shows that the protected DB is refused even when nothing would be written.
    uint8_t rlo = 1;
    // The "L 0" row sets this to 0, so that even byte 0 fails the local-data bound.
    uint16_t localSize = ContactRig::kLocalSize;
    // True makes DB 1 write-protected instead of a plain 8-byte DB.
    bool protectedDb = false;
};

// Encoders are built at run time, so the rows live in a function-local static that is built on the
// first call.
const std::vector<BoundsRow>& BoundsRows() {
    static const std::vector<BoundsRow> rows = {
        {"I 16383.7 is written", {}, Mc7Encoder().S(I(16383, 7)), kNone, "RLO STA OS BR"},
        {"I 16384", {}, Mc7Encoder().S(I(16384, 0)), Length(0x01, 16384), kTargetError},
        {"Q 16384", {}, Mc7Encoder().R(Q(16384, 1)), Length(0x02, 16384), kTargetError},
        {"M 16384", {}, Mc7Encoder().ASSIGN(M(16384, 2)), Length(0x03, 16384), kTargetError},
        {"M 65535", {}, Mc7Encoder().ASSIGN(M(65535, 7)), Length(0x03, 65535), kTargetError},
        {"DBX 7.7 is written", {}, Mc7Encoder().S(DBX(7, 7)), kNone, "RLO STA OS BR"},
        {"DBX 8", {}, Mc7Encoder().S(DBX(8, 0)), Length(0x04, 8), kTargetError},
        {"DIX 8", {}, Mc7Encoder().R(DIX(8, 0)), Length(0x05, 8), kTargetError},
        {"DBX 0 with no DB open", Mc7Encoder().OPN_DB(0), Mc7Encoder().ASSIGN(DBX(0, 0)), Length(0x04, 0),
         kTargetError},
        {"protected DB with RLO 0", {}, Mc7Encoder().S(DBX(0, 0)), kProtected, "OS BR", 0, ContactRig::kLocalSize,
         true},
        {"protected DB while the MCR blocks", Mc7Encoder().MCRA().CLR().MCR_OPEN().SET(), Mc7Encoder().ASSIGN(DBX(1, 0)),
         kProtected, kTargetError, 1, ContactRig::kLocalSize, true},
        {"protected DB beyond its length", {}, Mc7Encoder().R(DBX(100, 0)), kProtected, kTargetError, 1,
         ContactRig::kLocalSize, true},
        {"L 15.7 is written", {}, Mc7Encoder().S(L(15, 7)), kNone, "RLO STA OS BR"},
        {"L 16", {}, Mc7Encoder().S(L(16, 0)), kLocalData, kTargetError},
        {"L 0 with local-data size 0", {}, Mc7Encoder().R(L(0, 0)), kLocalData, kTargetError, 1, 0},
        {"pointer in M at 16381", {}, Mc7Encoder().S(I.at(MD(16381))), PointerAt(0x33, 16381), kBefore},
        {"pointer in DB at 5", {}, Mc7Encoder().S(I.at(DBD(5))), PointerAt(0x34, 5), kBefore},
        {"pointer in DI at 5", {}, Mc7Encoder().ASSIGN(Q.at(DID(5))), PointerAt(0x35, 5), kBefore},
        {"pointer in L at 13", {}, Mc7Encoder().R(M.at(LD(13))), kLocalData, kBefore},
        {"pointer in a closed DB", Mc7Encoder().OPN_DB(0), Mc7Encoder().S(DBX.at(DBD(0))),
         PointerAt(0x34, 0), kBefore},
        {"pointer read from a protected DB, then the write refused", {}, Mc7Encoder().S(DBX.at(DBD(0))),
         kProtected, kTargetError, 1, ContactRig::kLocalSize, true},
    };
    return rows;
}

TEST(CoilBounds, EveryAreaWithAndWithoutOb121) {
    for (const BoundsRow& row : BoundsRows()) {
        for (const bool withOb121 : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.name << (withOb121 ? ", OB 121" : ", no OB 121"));
            ContactRig r;
            if (row.protectedDb) r.ProtectedDb(1, Bytes(8));
            else r.Db(1, Bytes(8));
            r.Db(2, Bytes(8));
            if (withOb121) r.WithOb121();
            Mc7Encoder code;
            // The lead and the instruction are laid out back to back after the prologue.
            code.words(ContactRig::Words(row.lead)).words(ContactRig::Words(row.instruction));
            r.EnterAfterPrologue(code, row.localSize);
            // The word index where the instruction under test starts.
            const uint32_t at = ContactRig::kPrologueWords + static_cast<uint32_t>(ContactRig::Words(row.lead).size());
            while (r.cpu.ip < at) r.Step();
            r.Inputs()[40] = 0xFF;
            r.cpu.status = Bits(kBefore);
            // Rows with rlo 0 clear RLO after kBefore has set it.
            r.cpu.status[kRlo] = row.rlo;
            r.Step();
            // Each instruction in the table is two words long, and the ip moves past it whether or
            // not it failed.
            EXPECT_EQ(r.cpu.ip - at, 2u);
            EXPECT_EQ(r.cpu.status, Bits(row.after));
            // If no error is expected, nothing must be recorded; otherwise the record must point
            // at the instruction's word.
            if (row.error.stopEventId == 0) ExpectNoError(r);
            else ExpectRecorded(r, row.error, at, withOb121);
        }
    }
}

// A masked 0x08 (the transfers' area length bit) hides no coil error.
TEST(CoilBounds, TheTransfersMaskHidesNothing) {
    ContactRig r;
    r.Blocks(8, 8);
    r.EnterAfterPrologue(Mc7Encoder().S(M(16384, 0)));
    // Every filter bit except 0x20 is set, 0x08 among them.
    r.cpu.progErrorMask = 0xFFFFFFFF & ~0x20u;
    r.cpu.status = Bits("RLO");
    r.Step();
    // The length error is still recorded exactly as if unfiltered.
    ExpectRecorded(r, Length(0x03, 16384), ContactRig::kPrologueWords, false);
}

// --- Settled cases -----------------------------------------------------------------------

// AR = 16#7FFF8 (byte 65,535) plus one byte: byte 65,536, never 0. The
// record keeps the whole address; the entry its low 16 bits.
TEST(CoilNoWrap, RegisterAndAreaCrossingFormsFailTheBound) {
    struct Row {
        const char* name;
        Mc7Encoder code;
        uint32_t ar1;
        ReadError error;
    };
    // AR1 16#7FFF8 is byte 65,535 bit 0, and P#1.0 adds 8 bit addresses, giving 16#80000, byte
    // 65,536. The 16#83 and 16#86 rows take their area from AR1's top byte instead of the
    // instruction.
    const Row rows[] = {
        {"S I [AR1,P#1.0]", Mc7Encoder().S(I.at(AR1, P(1, 0))), 0x7FFF8, Length(0x01, 65536)},
        {"R I [AR1,P#1.0]", Mc7Encoder().R(I.at(AR1, P(1, 0))), 0x7FFF8, Length(0x01, 65536)},
        {"= I [AR1,P#1.0]", Mc7Encoder().ASSIGN(I.at(AR1, P(1, 0))), 0x7FFF8, Length(0x01, 65536)},
        {"S L [AR1,P#1.0]", Mc7Encoder().S(L.at(AR1, P(1, 0))), 0x7FFF8, kLocalData},
        {"R L [AR1,P#1.0]", Mc7Encoder().R(L.at(AR1, P(1, 0))), 0x7FFF8, kLocalData},
        {"= L [AR1,P#1.0]", Mc7Encoder().ASSIGN(L.at(AR1, P(1, 0))), 0x7FFF8, kLocalData},
        {"S DBX [AR1,P#1.0]", Mc7Encoder().S(DBX.at(AR1, P(1, 0))), 0x7FFF8, Length(0x04, 65536)},
        {"FB 20 00 08 on M", Mc7Encoder().S(X.at(AR1, P(1, 0))), 0x8307FFF8, Length(0x03, 65536)},
        {"FB 21 00 08 on M", Mc7Encoder().R(X.at(AR1, P(1, 0))), 0x8307FFF8, Length(0x03, 65536)},
        {"FB 22 00 08 on M", Mc7Encoder().ASSIGN(X.at(AR1, P(1, 0))), 0x8307FFF8, Length(0x03, 65536)},
        {"FB 22 00 08 on L", Mc7Encoder().ASSIGN(X.at(AR1, P(1, 0))), 0x8607FFF8, kLocalData},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ContactRig r;
        r.Blocks(8, 8);
        r.EnterAfterPrologue(row.code);
        r.cpu.ar1 = row.ar1;
        r.cpu.status = Bits("RLO");
        // M 0.0 is cleared so that a write wrapped around to byte 0 of M would show.
        r.Bits()[0] = 0x00;
        r.Step();
        EXPECT_EQ(r.Bits()[0], 0x00) << "M 0.0 untouched";
        // Two words, as for every form in the table, even on error.
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + 2);
        ExpectRecorded(r, row.error, ContactRig::kPrologueWords, false);
    }
    // Confirms the encoding the row names quote for the area-crossing S.
    EXPECT_EQ(Mc7Encoder().S(X.at(AR1, P(1, 0))).Code(), (Bytes{0xFB, 0x20, 0x00, 0x08}));
}

// OB 1 (local data 10,000) calls FC 1 (100), which calls FC 2: in FC 2, V
// is FC 1's 100 bytes, byte 99 is written and byte 100 is the local-data
// error.
TEST(CoilPreviousLocal, BoundedByTheCallersOwnLocalData) {
    for (const uint16_t byte : {uint16_t{99}, uint16_t{100}}) {
        SCOPED_TRACE(byte);
        ContactRig r;
        // The load and transfer of 7 to MB 50 run only if FC 2 carries on after the coil, so MB 50
        // shows that no STOP came first.
        r.Code(BLOCK_FC, 2, Mc7Encoder().SET().S(X.at(AR1, P(0, 0))).L8(7).T(MB(50)).BE());
        r.Code(BLOCK_FC, 1, Mc7Encoder().UC_FC(2).BE(), 100);
        r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 10000);
        testing::CpuPreset preset;
        // Bit 1 of the chosen byte of V, so a successful S leaves 0x02 there.
        preset.ar1 = Pointer(0x87, byte, 1);
        ASSERT_EQ(r.Run(preset), 0);
        if (byte == 99) {
            EXPECT_FALSE(r.Stopped());
            // The local stack holds OB 1's 10,000 bytes first, then FC 1's 100, so V byte 99 is
            // stack index 10,099.
            EXPECT_EQ(r.cpu.LocalStack()[10000 + 99], 0x02);
            EXPECT_EQ(r.Bits()[50], 7);
        } else {
            EXPECT_TRUE(r.Stopped());
            EXPECT_EQ(r.Snapshot(), kFaultProgramming);
            EXPECT_EQ(r.h.DiagCount(), 1u);
            EXPECT_EQ(r.Entry(0, 2), (Bytes{0x45, 0x76})) << "the local-data error's only entry is its STOP event";
            // Index 10,100 is the first byte of FC 2's own local data, which a wrapping or
            // unbounded V would reach.
            EXPECT_EQ(r.cpu.LocalStack()[10000 + 100], 0x00) << "FC 2's own local data untouched";
        }
    }
}

TEST(CoilPreviousLocal, AnObHasNone) {
    ContactRig r;
    r.Blocks(8, 8);
    r.EnterAfterPrologue(Mc7Encoder().S(X.at(AR1, P(0, 0))));
    r.cpu.ar1 = Pointer(0x87, 0, 0);
    r.cpu.status = Bits("RLO");
    r.Step();
    // OB 1 has no caller, so V offers no bytes and even byte 0 is the local-data error.
    ExpectRecorded(r, kLocalData, ContactRig::kPrologueWords, false);
    // Only RLO was set before the step, and it is still the only bit set.
    EXPECT_EQ(r.cpu.status, Bits("RLO"));
}

// Area bytes that name no area, and P: the area error when writing with the
// area byte, status bits as they were; with bit 0x20 of the filter set,
// only the register bit.
TEST(CoilAreaError, RefusedAreaBytesFilteredAndNot) {
    struct Row {
        const char* name;
        Mc7Encoder code;
        uint32_t ar1, ar2;
        uint32_t pointer;
        uint8_t areaByte;
    };
    // areaByte is the value the record must carry as its address: the refused pointer's top byte.
    const Row rows[] = {
        {"S on P through AR1", Mc7Encoder().S(X.at(AR1, P(0, 0))), Pointer(0x80, 0, 0), 0, 0, 0x80},
        {"R on P through AR2", Mc7Encoder().R(X.at(AR2, P(0, 0))), 0, Pointer(0x80, 32767, 7), 0, 0x80},
        {"= on P through a parameter", Mc7Encoder().ASSIGN(X.at(Par(2))), 0, 0, Pointer(0x80, 0, 0), 0x80},
        {"S with area byte 0", Mc7Encoder().S(X.at(AR1, P(0, 0))), 0, 0, 0, 0x00},
        {"= with area byte 16#88", Mc7Encoder().ASSIGN(X.at(AR2, P(0, 0))), 0, 0x88000000, 0, 0x88},
        {"R with area byte 16#7F from a parameter", Mc7Encoder().R(X.at(Par(2))), 0, 0, 0x7F000000, 0x7F},
    };
    for (const Row& row : rows) {
        for (const bool filtered : {false, true}) {
            for (const bool withOb121 : {false, true}) {
                // With the error filtered, OB 121 never becomes relevant, so that combination is
                // not run.
                if (filtered && withOb121) continue;
                SCOPED_TRACE(::testing::Message() << row.name << (filtered ? ", filtered" : "")
                                                  << (withOb121 ? ", OB 121" : ""));
                CoilRig r;
                if (withOb121) r.WithOb121();
                r.EnterFc({}, row.code, row.pointer);
                r.cpu.ar1 = row.ar1;
                r.cpu.ar2 = row.ar2;
                // Only bit 0x20 is set: the area error is filtered while the others stay live.
                if (filtered) r.cpu.progErrorMask = 0x20;
                r.cpu.status = Bits("RLO STA OR");
                r.Step();
                EXPECT_EQ(r.cpu.ip - r.at, 2u);
                // Unlike a refused write, the area error leaves STA and OR as they were.
                EXPECT_EQ(r.cpu.status, Bits("RLO STA OR"));
                if (filtered) {
                    ExpectMasked(r, 0x20);
                } else {
                    // The record uses area width 0x50 with the area byte as its address, then STOP
                    // event 16#4562.
                    EXPECT_EQ(r.Record(), (testing::Recorded{row.areaByte, 0x50, 0x4562}));
                    EXPECT_EQ(r.Entry(0, 2), (Bytes{0x25, 0x25}));
                    EXPECT_EQ(r.Ob121Ran(), withOb121);
                    EXPECT_EQ(r.Stopped(), !withOb121);
                }
            }
        }
    }
}

// The parameter form reads its pointer only from the list of the running
// call: an OB has none, and words past the end of the calling code are no
// list. Either is the area error when writing with the word index.
TEST(CoilParameter, NoListInAnObAndNoneBeyondTheCode) {
    {
        SCOPED_TRACE("in OB 1");
        ContactRig r;
        r.Blocks(8, 8);
        r.EnterAfterPrologue(Mc7Encoder().S(X.at(Par(0))));
        r.cpu.status = Bits("RLO");
        r.Step();
        EXPECT_EQ(r.Record(), (testing::Recorded{0, 0x50, 0x4562}));
        // In an OB the word index (0) is the address, and the last value is the byte offset of the
        // instruction: two bytes per prologue word.
        EXPECT_EQ(r.Entry(0), testing::ErrorEntry(0x2525, 0x50, 0, 1, 2 * ContactRig::kPrologueWords));
        EXPECT_EQ(r.cpu.status, Bits("RLO"));
        EXPECT_EQ(r.cpu.ip, ContactRig::kPrologueWords + 2);
    }
    // The list has 4 words. Word 3 is refused as well as word 4, so the whole pointer must lie
    // inside the list.
    for (const uint16_t k : {uint16_t{3}, uint16_t{4}}) {
        SCOPED_TRACE(::testing::Message() << "word " << k << " of a list of 4");
        CoilRig r;
        r.EnterFc({}, Mc7Encoder().S(X.at(Par(k))), Pointer(0x83, 1, 1));
        ASSERT_EQ(r.cpu.paramListWords, 4u);
        r.cpu.status = Bits("RLO");
        r.Step();
        EXPECT_EQ(r.Record(), (testing::Recorded{k, 0x50, 0x4562}));
        // The list's pointer names M 1.1, but it is not the word asked for, so M 1 stays 0.
        EXPECT_EQ(r.Bits()[1], 0);
    }
    {
        SCOPED_TRACE("masked");
        CoilRig r;
        // Word 200 lies far beyond the list. No pointer is passed, and the filter still catches
        // the error.
        r.EnterFc({}, Mc7Encoder().R(X.at(Par(200))));
        r.cpu.progErrorMask = 0x20;
        r.Step();
        ExpectMasked(r, 0x20);
        EXPECT_EQ(r.cpu.ip - r.at, 2u);
    }
}

// A parameter pointer with area byte 16#87 and bit address 8 names bit 0 of
// byte 1 of the caller's local data; one with 16#84 and 16 DBX 2.0.
TEST(CoilParameter, PointersIntoTheCallersLocalDataAndTheDb) {
    // 16#87000008 is bit address 8, which is byte 1 bit 0 of V. 16#84000010 is bit address 16,
    // which is DBX 2.0 of DB 1.
    const std::pair<uint32_t, std::function<uint8_t(CoilRig&)>> rows[] = {
        {0x87000008, [](CoilRig& r) { return r.cpu.PreviousLocalData()[1]; }},
        {0x84000010, [](CoilRig& r) { return r.DbData(1)[2]; }},
    };
    for (const auto& [pointer, byte] : rows) {
        CoilRig r;
        r.EnterFc({}, Mc7Encoder().S(X.at(Par(2))), pointer);
        r.cpu.status = Bits("RLO");
        r.Step();
        // S sets bit 0, so the named byte, which starts at 0, reads 0x01.
        EXPECT_EQ(byte(r), 0x01) << std::hex << pointer;
        ExpectNoError(r);
    }
}

}  // namespace
}  // namespace vanrix
