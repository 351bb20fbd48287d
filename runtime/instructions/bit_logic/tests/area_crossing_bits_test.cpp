// A ... XN through an area pointer: [AR1,P#x.y] and [AR2,P#x.y] in the area
// the register names, and a BOOL parameter's pointer. Each row runs in FC 1
// called by OB 1 (so V is OB 1's local data) and checks the bit read or
// the error: the bound of each area, the offset that never wraps, the bits
// the register's pointer ignores, the refused area bytes (P among them),
// the V bound at the caller's size, and the parameter list's length.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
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
using testing::kLocalDataReadError;
using testing::Mc7Encoder;
using testing::ReadError;
using testing::Tgt;
using namespace testing::mc7;

// Rows mix this with raw words laid out as the area byte on top and byte × 8 + bit below, e.g.
// 0x83F80010 reads M 2.0 with bits 19-23 set, and 0x87000000 is V 0.0.
constexpr auto Pointer = Mc7Encoder::AreaPointer;

// FC 1 (local data 16) called by OB 1 (local data 12): OPN DB 1, OPN DI 2
// (8 bytes each), the lead, the instruction, BE, and the parameter list
// {0, 0, pointer}: parameter words 2 and 3 hold the pointer.
class PointerRig : public testing::PointerFcRig {
public:
    // The row's bit, and every other area's byte at that address, 0.
    struct Bit {
        // For L, a byte with kV added selects OB 1's local data, the V area, instead of the FC's
        // own; Set strips that flag to index the area.
        Tgt area;
        uint32_t byte;
        uint8_t bit;
    };

    // DB 1 and DB 2 are both 8 bytes, so byte 8 of either is the first one out of range;
    // protectedDb makes DB 1 write-protected for the row that shows a read still succeeds.
    void Enter(const Mc7Encoder& lead, const Mc7Encoder& instruction, uint32_t pointer = 0,
               bool protectedDb = false) {
        if (protectedDb) ProtectedDb(1, Bytes(8));
        else Db(1, Bytes(8));
        Db(2, Bytes(8));
        EnterFcWithPointer(lead, instruction, pointer);
        Inputs()[40] = 0xFF;  // shows that the STOP path cleared the images
    }
    // Only ORs in one bit and never clears one, so the row's bit is the only 1 at that address,
    // and a read that lands on the wrong area or byte yields 0.
    void Set(const Bit& b) {
        // The V bound is the caller's local-data size: kV | 11 writes byte 11, the last of OB 1's
        // 12 bytes.
        const std::span<uint8_t> area = b.area == Tgt::L && b.byte >= 0x8000 ? cpu.PreviousLocalData() : AreaOf(b.area);
        area[b.byte & 0x7FFF] |= static_cast<uint8_t>(1u << b.bit);
    }
};

// V bits in the Bit rows: the caller's local data, written as L | 0x8000.
constexpr uint32_t kV = 0x8000;

// One register-form row: lead is placed ahead of the instruction (OPN DB 0 leaves no DB open), and
// before and after are status bit names passed to Bits.
struct CrossingCase {
    const char* name;
    Mc7Encoder lead;
    Mc7Encoder instruction;
    // Loaded after Enter and expected unchanged after the step, so each row also shows that the
    // read never writes the address registers.
    uint32_t ar1, ar2;
    std::optional<PointerRig::Bit> set;  // the bit at the address, made 1
    const char* before;
    const char* after;
    ReadError error;                     // stop event 0: no error
    // Copied into progErrorMask; a mask without the error's bit, as 0x04 for a range error, leaves
    // the error recorded.
    uint32_t mask = 0;
    bool withOb121 = false;
    bool protectedDb = false;
    // Non-zero means the error is masked, and ExpectMasked checks this bit instead of a recorded
    // error.
    uint32_t registerBit = 0;
};

// Register forms: A [AR1,P#x.y] is X.at(AR1, P(x, y)).
const CrossingCase kCrossing[] = {
    {"I 0.3 through P#I 0.0 and P#0.3", {}, Mc7Encoder().A(X.at(AR1, P(0, 3))), 0x81000000, 0,
     PointerRig::Bit{Tgt::I, 0, 3}, "OR", "FC RLO STA", {}},
    {"Q 3.1 through AR2", {}, Mc7Encoder().A(X.at(AR2, P(1, 1))), 0, Pointer(0x82, 2, 0),
     PointerRig::Bit{Tgt::Q, 3, 1}, "", "FC RLO STA", {}},
    {"M 16383.7", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), Pointer(0x83, 16383, 7), 0, PointerRig::Bit{Tgt::M, 16383, 7},
     "", "FC RLO STA", {}},
    {"M 16384 by the carry", {}, Mc7Encoder().A(X.at(AR1, P(0, 1))), Pointer(0x83, 16383, 7), 0, std::nullopt, "STA",
     "FC RLO STA", {0x2522, 0x03, 16384, 0x4562}},
    {"M 16384 with OB 121, old STA 0", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), Pointer(0x83, 16384, 0), 0, std::nullopt, "",
     "FC", {0x2522, 0x03, 16384, 0x4562}, 0, true},
    {"I 16384", {}, Mc7Encoder().O(X.at(AR2, P(1, 0))), 0, Pointer(0x81, 16383, 0), std::nullopt, "STA", "FC RLO STA",
     {0x2522, 0x01, 16384, 0x4562}},
    {"Q 16384, a set 0x04 masks nothing", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), Pointer(0x82, 16384, 0), 0,
     std::nullopt, "STA", "FC RLO STA", {0x2522, 0x02, 16384, 0x4562}, 0x04},
    {"carry from P#0.7 + P#0.1", {}, Mc7Encoder().A(X.at(AR1, P(0, 1))), Pointer(0x83, 0, 7), 0,
     PointerRig::Bit{Tgt::M, 1, 0}, "", "FC RLO STA", {}},
    {"bits 19-23 of the register are ignored", {}, Mc7Encoder().A(X.at(AR2, P(0, 0))), 0, 0x83F80010,
     PointerRig::Bit{Tgt::M, 2, 0}, "", "FC RLO STA", {}},
    {"M 65535 + 1 byte: no wrap to M 0.0", {}, Mc7Encoder().A(X.at(AR1, P(1, 0))), Pointer(0x83, 65535, 0), 0,
     PointerRig::Bit{Tgt::M, 0, 0}, "", "FC", {0x2522, 0x03, 65536, 0x4562}},
    {"DBX d - 1", {}, Mc7Encoder().A(X.at(AR1, P(7, 7))), 0x84000000, 0, PointerRig::Bit{Tgt::DB, 7, 7}, "",
     "FC RLO STA", {}},
    {"DBX d", {}, Mc7Encoder().A(X.at(AR1, P(8, 0))), 0x84000000, 0, std::nullopt, "STA", "FC RLO STA",
     {0x2522, 0x04, 8, 0x4562}},
    {"DBX 0 with no DB open", Mc7Encoder().OPN_DB(0), Mc7Encoder().A(X.at(AR1, P(0, 0))), 0x84000000, 0,
     std::nullopt, "STA", "FC RLO STA", {0x2522, 0x04, 0, 0x4562}},
    {"a write-protected DB is read", {}, Mc7Encoder().AN(X.at(AR1, P(3, 3))), 0x84000000, 0,
     PointerRig::Bit{Tgt::DB, 3, 3}, "", "FC STA", {}, 0, false, true},
    {"DIX d - 1", {}, Mc7Encoder().A(X.at(AR2, P(7, 0))), 0, 0x85000000, PointerRig::Bit{Tgt::DI, 7, 0}, "",
     "FC RLO STA", {}},
    {"DIX d", {}, Mc7Encoder().X(X.at(AR2, P(0, 0))), 0, Pointer(0x85, 8, 0), std::nullopt, "STA", "FC RLO STA",
     {0x2522, 0x05, 8, 0x4562}, 0, true},
    {"L size - 1", {}, Mc7Encoder().A(X.at(AR1, P(15, 6))), 0x86000000, 0, PointerRig::Bit{Tgt::L, 15, 6}, "",
     "FC RLO STA", {}},
    {"L size", {}, Mc7Encoder().A(X.at(AR1, P(16, 0))), 0x86000000, 0, std::nullopt, "STA", "FC RLO STA",
     kLocalDataReadError},
    {"L 65535 + 1 byte: no wrap to L 0.0", {}, Mc7Encoder().A(X.at(AR2, P(1, 0))), 0, Pointer(0x86, 65535, 0),
     PointerRig::Bit{Tgt::L, 0, 0}, "", "FC", kLocalDataReadError, 0, true},
    {"V at the caller's size - 1", {}, Mc7Encoder().A(X.at(AR1, P(11, 7))), 0x87000000, 0,
     PointerRig::Bit{Tgt::L, kV | 11, 7}, "", "FC RLO STA", {}},
    {"V at the caller's size", {}, Mc7Encoder().A(X.at(AR1, P(12, 0))), 0x87000000, 0, std::nullopt, "STA",
     "FC RLO STA", kLocalDataReadError},
    // Area bytes that name no area, and P: the area error, no status bit.
    {"area byte 0x00", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), 0x00000008, 0, PointerRig::Bit{Tgt::I, 1, 0}, "STA OR",
     "STA OR", {0x2524, 0x50, 0x00, 0x4562}},
    {"area byte 0x88 with OB 121", {}, Mc7Encoder().ON(X.at(AR2, P(0, 0))), 0, 0x88000000, std::nullopt, "FC RLO",
     "FC RLO", {0x2524, 0x50, 0x88, 0x4562}, 0, true},
    {"P 32767", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), Pointer(0x80, 32767, 0), 0, std::nullopt, "", "",
     {0x2524, 0x50, 0x80, 0x4562}},
    {"P 32768", {}, Mc7Encoder().A(X.at(AR1, P(1, 0))), Pointer(0x80, 32767, 0), 0, std::nullopt, "", "",
     {0x2524, 0x50, 0x80, 0x4562}},
    {"area byte 0x00 masked", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), 0, 0, std::nullopt, "STA", "STA", {}, 0x10,
     false, false, 0x10},
    {"area byte 0x88 masked", {}, Mc7Encoder().XN(X.at(AR2, P(0, 0))), 0, 0x88000000, std::nullopt, "FC", "FC", {},
     0x10, false, false, 0x10},
    {"P masked", {}, Mc7Encoder().A(X.at(AR1, P(0, 0))), 0x80000000, 0, std::nullopt, "OR", "OR", {}, 0x10, false,
     false, 0x10},
};

// Shared by both tables: sets the row's bit, mask and status, runs one step, then checks the
// status, the advance and exactly one of three outcomes.
void RunRow(const CrossingCase& c, PointerRig& r) {
    if (c.set) r.Set(*c.set);
    r.cpu.progErrorMask = c.mask;
    r.cpu.status = Bits(c.before);
    // OS is forced to 1 before and expected to be 1 after, so every row also checks that the
    // instruction leaves OS as it found it.
    r.cpu.status[kOs] = 1;
    r.Step();
    StatusBits after = Bits(c.after);
    after[kOs] = 1;
    EXPECT_EQ(r.cpu.status, after);
    // Two words for every row, error rows included: the register and parameter forms are four-byte
    // instructions, as the census anchors show.
    EXPECT_EQ(r.Advance(), 2u);
    // A masked row has an empty error field, so it must be caught here before the stopEventId test
    // would send it to ExpectNoError.
    if (c.registerBit != 0) ExpectMasked(r, c.registerBit);
    else if (c.error.stopEventId != 0) ExpectRecorded(r, c.error, r.at, c.withOb121, testing::kFcEntryByte);
    else ExpectNoError(r);
}

TEST(AreaCrossingBits, ThroughAddressRegisters) {
    for (const CrossingCase& c : kCrossing) {
        SCOPED_TRACE(c.name);
        PointerRig r;
        // Installed before Enter; withOb121 then tells ExpectRecorded that OB 121 is present.
        if (c.withOb121) r.WithOb121();
        // Pointer 0: these rows read only through AR1 and AR2, never a parameter word.
        r.Enter(c.lead, c.instruction, 0, c.protectedDb);
        r.cpu.ar1 = c.ar1;
        r.cpu.ar2 = c.ar2;
        RunRow(c, r);
        EXPECT_EQ(r.cpu.ar1, c.ar1);
        EXPECT_EQ(r.cpu.ar2, c.ar2);
    }
}

// Parameter forms: A X.at(Par(2)) reads through parameter words 2 and 3.
struct ParameterCase {
    const char* name;
    Mc7Encoder instruction;
    // Enter writes it into parameter words 2 and 3, the pair Par(2) reads.
    uint32_t pointer;
    std::optional<PointerRig::Bit> set;
    const char* before;
    const char* after;
    ReadError error;
    uint32_t mask = 0;
    bool withOb121 = false;
    uint32_t registerBit = 0;
};

// Unlike the register forms, no offset is added, so M 65535 fails with 65535 as the detail, not
// 65536; Par(4) and Par(65535) lie past the four-word list and fail with the parameter number as
// the detail.
const ParameterCase kParameters[] = {
    {"I 0.3", Mc7Encoder().A(X.at(Par(2))), Pointer(0x81, 0, 3), PointerRig::Bit{Tgt::I, 0, 3}, "", "FC RLO STA", {}},
    {"Q 16383.7", Mc7Encoder().A(X.at(Par(2))), Pointer(0x82, 16383, 7), PointerRig::Bit{Tgt::Q, 16383, 7}, "",
     "FC RLO STA", {}},
    {"M 2.0, bits 19-23 ignored", Mc7Encoder().O(X.at(Par(2))), 0x83F80010, PointerRig::Bit{Tgt::M, 2, 0}, "",
     "FC RLO STA", {}},
    {"M 65535: nothing is added, nothing wraps", Mc7Encoder().A(X.at(Par(2))), Pointer(0x83, 65535, 0),
     std::nullopt, "STA", "FC RLO STA", {0x2522, 0x03, 65535, 0x4562}},
    {"DBX of the DB open when it runs", Mc7Encoder().A(X.at(Par(2))), Pointer(0x84, 5, 2),
     PointerRig::Bit{Tgt::DB, 5, 2}, "", "FC RLO STA", {}},
    {"DIX d", Mc7Encoder().A(X.at(Par(2))), Pointer(0x85, 8, 0), std::nullopt, "", "FC", {0x2522, 0x05, 8, 0x4562},
     0, true},
    {"the FC's own L", Mc7Encoder().X(X.at(Par(2))), Pointer(0x86, 1, 0), PointerRig::Bit{Tgt::L, 1, 0}, "",
     "FC RLO STA", {}},
    {"the caller's L, byte 1 bit 0", Mc7Encoder().XN(X.at(Par(2))), Pointer(0x87, 1, 0),
     PointerRig::Bit{Tgt::L, kV | 1, 0}, "", "FC STA", {}},
    {"V 11.7", Mc7Encoder().A(X.at(Par(2))), Pointer(0x87, 11, 7), PointerRig::Bit{Tgt::L, kV | 11, 7}, "",
     "FC RLO STA", {}},
    {"V 12.0, the caller's size", Mc7Encoder().A(X.at(Par(2))), Pointer(0x87, 12, 0), std::nullopt, "STA",
     "FC RLO STA", kLocalDataReadError},
    {"a P pointer", Mc7Encoder().A(X.at(Par(2))), Pointer(0x80, 0, 0), std::nullopt, "STA", "STA",
     {0x2524, 0x50, 0x80, 0x4562}},
    {"a P pointer with OB 121", Mc7Encoder().AN(X.at(Par(2))), Pointer(0x80, 3, 0), std::nullopt, "FC RLO", "FC RLO",
     {0x2524, 0x50, 0x80, 0x4562}, 0, true},
    {"area byte 0x00 masked", Mc7Encoder().A(X.at(Par(2))), Pointer(0x00, 0, 0), std::nullopt, "STA", "STA", {},
     0x10, false, 0x10},
    // The list: words 0-3, then the block end: word 4 has no successor.
    {"parameter words 4 and 5", Mc7Encoder().A(X.at(Par(4))), Pointer(0x81, 0, 0), std::nullopt, "STA", "STA",
     {0x2524, 0x50, 4, 0x4562}},
    {"parameter word 65535", Mc7Encoder().A(X.at(Par(65535))), Pointer(0x81, 0, 0), std::nullopt, "STA", "STA",
     {0x2524, 0x50, 65535, 0x4562}, 0, true},
    {"a refused parameter masked", Mc7Encoder().O(X.at(Par(4))), Pointer(0x81, 0, 0), std::nullopt, "FC", "FC", {},
     0x10, false, 0x10},
};

TEST(AreaCrossingBits, ThroughParameters) {
    for (const ParameterCase& c : kParameters) {
        SCOPED_TRACE(c.name);
        PointerRig r;
        if (c.withOb121) r.WithOb121();
        r.Enter({}, c.instruction, c.pointer);
        // Converted to a CrossingCase with no lead or instruction, since RunRow uses neither, with
        // both address registers 0 and no write-protected DB.
        RunRow(CrossingCase{c.name, {}, {}, 0, 0, c.set, c.before, c.after, c.error, c.mask, c.withOb121, false,
                            c.registerBit},
               r);
    }
}

// Every handler: the six operations through AR1, AR2 and a parameter, on a
// bit that is 1 (M 1.2) and on one that is 0 (M 1.3), as a first check.
TEST(AreaCrossingBits, EveryOperationAndForm) {
    using Contact = Mc7Encoder& (Mc7Encoder::*)(const Operand&);
    // onOne and onZero are the RLO expected when the bit read is 1 or when it is 0.
    struct Op {
        const char* name;
        Contact contact;
        uint8_t onOne, onZero;
    };
    const Op ops[] = {
        {"A", &Mc7Encoder::A, 1, 0},  {"AN", &Mc7Encoder::AN, 0, 1}, {"O", &Mc7Encoder::O, 1, 0},
        {"ON", &Mc7Encoder::ON, 0, 1}, {"X", &Mc7Encoder::X, 1, 0},  {"XN", &Mc7Encoder::XN, 0, 1},
    };
    // All three forms address M 1.x: the registers hold P#M 0.bit and add P#1.0, while the
    // parameter holds P#M 1.bit.
    const Operand forms[] = {X.at(AR1, P(1, 0)), X.at(AR2, P(1, 0)), X.at(Par(2))};
    for (const Op& op : ops) {
        for (const Operand& form : forms) {
            for (uint8_t bit : {2, 3}) {
                SCOPED_TRACE(::testing::Message() << op.name << " form " << static_cast<int>(form.form) << " reg "
                                                  << static_cast<int>(form.reg) << " bit " << int{bit});
                PointerRig r;
                Mc7Encoder code;
                (code.*op.contact)(form);
                r.Enter({}, code, Pointer(0x83, 1, bit));
                r.cpu.ar1 = r.cpu.ar2 = Pointer(0x83, 0, bit);
                // M 1.2 is 1 and M 1.3 is 0, so bit 2 tests the one-path and bit 3 the zero-path.
                r.Bits()[1] = 0x04;
                r.Step();
                // STA follows the bit that was read, before any negation, for all six operations.
                EXPECT_EQ(r.cpu.status[kSta], bit == 2 ? 1 : 0);
                EXPECT_EQ(r.cpu.status[kRlo], bit == 2 ? op.onOne : op.onZero);
                EXPECT_EQ(r.Advance(), 2u);
                ExpectNoError(r);
            }
        }
    }
}

}  // namespace
}  // namespace vanrix
