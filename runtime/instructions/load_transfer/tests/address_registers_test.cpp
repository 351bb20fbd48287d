// LAR1, LAR2, TAR1, TAR2, CAR, L STW and T STW: the opcode table as rows
// against a fixture in which every area holds a different pointer, the
// bounds and errors of the memory forms (TAR into a protected DB
// included), the MCR gate and the status word.
#include <gtest/gtest.h>

#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::EnterFc;
using testing::ExpectStoppedOn;
using testing::kMcrGating;
using testing::LoadTransferRig;
using testing::MarkingOb;
using testing::Mc7Encoder;
using testing::Recorded;
using namespace testing::mc7;

// Snapshot of the four registers any row can change; the defaulted == lets EXPECT_EQ compare a
// whole row at once.
struct Registers {
    uint32_t accu1, accu2, ar1, ar2;
    friend bool operator==(const Registers&, const Registers&) = default;
};

// Found by gtest through argument lookup, so a failing row prints all four registers in hex.
void PrintTo(const Registers& r, std::ostream* os) {
    *os << std::hex << "{" << r.accu1 << ", " << r.accu2 << ", " << r.ar1 << ", " << r.ar2 << "}";
}

Registers Of(const CpuContext& cpu) { return {cpu.accu1, cpu.accu2, cpu.ar1, cpu.ar2}; }

// Four distinct patterns, so a copy from one register to another is visible: 0xA1A1A1A1 in AR1
// after a row means ACCU1 went there.
constexpr Registers kBefore{0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x82000002};

// One instruction and its effect: its code words, the registers after it and how far ip moves,
// which in every row equals the number of code words.
struct Row {
    std::vector<uint16_t> code;
    Registers after;
    uint32_t length;
    int storedArea = 0;  // TAR: the area (3 M, 4 DB, 5 DI, 6 L) whose double word 12 changed
    uint32_t stored = 0;
};

// Double word 8 holds P#M 2.0 in M, P#DBX 4.0 in DB 1 (the DB register),
// P#DIX 6.0 in DB 2 (the DI register), P#L 8.0 in FC 1's L and P#V 10.0
// in OB 1's local data, FC 1's V.
const Row kRows[] = {
    {{0xFE04}, {0xA1A1A1A1, 0xA2A2A2A2, 0xA1A1A1A1, 0x82000002}, 1},
    {{0xFE0C}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0xA1A1A1A1}, 1},
    {{0xFE01}, {0xA1A1A1A1, 0xA2A2A2A2, 0x82000002, 0x82000002}, 1},
    {{0xFE03, 0x8400, 0x0010}, {0xA1A1A1A1, 0xA2A2A2A2, 0x84000010, 0x82000002}, 3},
    {{0xFE0B, 0xFFFF, 0xFFFF}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0xFFFFFFFF}, 3},
    {{0xFE33, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x83000010, 0x82000002}, 2},
    {{0xFE43, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x84000020, 0x82000002}, 2},
    {{0xFE53, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x85000030, 0x82000002}, 2},
    {{0xFE63, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x86000040, 0x82000002}, 2},
    {{0xFE73, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x87000050, 0x82000002}, 2},
    {{0xFE3B, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x83000010}, 2},
    {{0xFE4B, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x84000020}, 2},
    {{0xFE5B, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x85000030}, 2},
    {{0xFE6B, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x86000040}, 2},
    {{0xFE7B, 8}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x87000050}, 2},
    {{0xFE05}, {0x81000001, 0xA1A1A1A1, 0x81000001, 0x82000002}, 1},
    {{0xFE0D}, {0x82000002, 0xA1A1A1A1, 0x81000001, 0x82000002}, 1},
    {{0xFE09}, {0xA1A1A1A1, 0xA2A2A2A2, 0x81000001, 0x81000001}, 1},
    {{0xFE08}, {0xA1A1A1A1, 0xA2A2A2A2, 0x82000002, 0x81000001}, 1},
    {{0xFE37, 12}, kBefore, 2, 3, 0x81000001},
    {{0xFE47, 12}, kBefore, 2, 4, 0x81000001},
    {{0xFE57, 12}, kBefore, 2, 5, 0x81000001},
    {{0xFE67, 12}, kBefore, 2, 6, 0x81000001},
    {{0xFE3F, 12}, kBefore, 2, 3, 0x82000002},
    {{0xFE4F, 12}, kBefore, 2, 4, 0x82000002},
    {{0xFE5F, 12}, kBefore, 2, 5, 0x82000002},
    {{0xFE6F, 12}, kBefore, 2, 6, 0x82000002},
};

// The row's words follow OPN DB 1 and OPN DI 2, so DB and DI name different blocks and a memory
// form that reads the wrong one gets the wrong pointer.
TEST(AddressRegisters, EveryFormMovesWhatItsRowSays) {
    LoadTransferRig r;
    r.Db(1, Bytes(16));
    r.Db(2, Bytes(16));
    for (const Row& row : kRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.code[0]);
        Mc7Encoder fc;
        fc.OPN_DB(1).OPN_DI(2).words(row.code).BE();
        EnterFc(r, 16, fc, 16);
        // These two steps run the OPN instructions; the areas and registers are set only after
        // them, just before the step under test.
        r.Step();
        r.Step();
        // Indexed by area code, 3 M, 4 DB, 5 DI, 6 L, the same code that forms the high nibble of
        // the memory forms' second byte: FE33 reads MD, FE43 DBD.
        std::span<uint8_t> areas[7] = {{}, {}, {}, r.Bits(), r.DbData(1), r.DbData(2), r.cpu.LocalData()};
        for (int a = 3; a <= 6; ++a) {
            // Area a gets a pointer to byte 2 × (a − 2): for a = 4 that is byte 4, shifted left
            // three bits to 0x20, giving 0x84000020. Double word 12 is cleared so TAR stores show.
            store_be32(areas[a].data() + 8, Mc7Encoder::AreaPointer(static_cast<uint8_t>(0x80 + a), 2 * (a - 2), 0));
            store_be32(areas[a].data() + 12, 0);
        }
        // FC 1's V area is its caller's local data, so FE73 and FE7B read this pointer from OB 1.
        store_be32(r.cpu.PreviousLocalData().data() + 8, Mc7Encoder::AreaPointer(0x87, 10, 0));
        // Set after the OPN steps, so kBefore is exactly what the instruction starts from.
        r.cpu.accu1 = kBefore.accu1;
        r.cpu.accu2 = kBefore.accu2;
        r.cpu.ar1 = kBefore.ar1;
        r.cpu.ar2 = kBefore.ar2;
        const uint32_t ip = r.cpu.ip;
        r.Step();
        EXPECT_EQ(Of(r.cpu), row.after);
        // ip counts code words: FE03 with its 32-bit pointer moves it by 3.
        EXPECT_EQ(r.cpu.ip, ip + row.length);
        // Only the row's storedArea may change; every other area's double word 12 must still be
        // zero.
        for (int a = 3; a <= 6; ++a)
            EXPECT_EQ(load_be32(areas[a].data() + 12), a == row.storedArea ? row.stored : 0u) << "area " << a;
    }
    // No row, the immediate and V forms included, may write a diagnostic entry.
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// CAR swaps AR1 and AR2, so two of them restore both; TAR1 AR2 copies AR1 into AR2 and LAR1 AR2
// loads it back, leaving both at 1.
TEST(AddressRegisters, CarTwiceAndTar1Ar2ThenLar1Ar2) {
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, Mc7Encoder().CAR().CAR().BE());
    r.Run({.ar1 = 1, .ar2 = 2});
    EXPECT_EQ(r.cpu.ar1, 1u);
    EXPECT_EQ(r.cpu.ar2, 2u);
    r.Code(BLOCK_OB, 1, Mc7Encoder().TAR1_AR2().LAR1_AR2().BE());
    r.Run({.ar1 = 1, .ar2 = 2});
    EXPECT_EQ(r.cpu.ar1, 1u);
    EXPECT_EQ(r.cpu.ar2, 1u);
}

// OB 1 gets a 4-byte DB 1 and 4 bytes of local data: LD 1 needs bytes 1 to 4, and MD 16381 runs
// past M's last byte, 16383.
TEST(AddressRegisters, MemoryFormErrors) {
    struct Case {
        const char* name;
        std::vector<uint16_t> code;  // after OPN DB 1 (4 bytes, `protectedDb`)
        uint32_t mask;
        uint32_t ar1After;
        uint32_t registerBits;
        uint16_t eventId;  // 0: none at once
        Recorded recorded;
        uint16_t stopEvent;  // 0: no STOP
        bool protectedDb = false;
    };
    // A failed LAR leaves AR1 at this value, while the valid LAR1 MD 16380 replaces it with 0.
    constexpr uint32_t kAr1 = 0x84000008;
    const Case cases[] = {
        {"LAR1 MD 16380", {0xFE33, 16380}, 0, 0x00000000, 0, 0, {}, 0},
        {"LAR1 MD 16381", {0xFE33, 16381}, 0, kAr1, 0, 0x2522, {16381, 0x33, 0}, 0x4562},
        {"LAR1 MD 16381, masked", {0xFE33, 16381}, 0x04, kAr1, 0x04, 0, {}, 0},
        {"LAR2 DBD 1 of 4", {0xFE4B, 1}, 0, kAr1, 0, 0x2522, {1, 0x34, 0}, 0x4562},
        {"LAR1 DID 0, none open", {0xFE53, 0}, 0, kAr1, 0, 0x2522, {0, 0x35, 0}, 0x4562},
        {"LAR1 LD 1 of 4, every mask bit", {0xFE63, 1}, 0xFF, kAr1, 0, 0, {0, 0, 0}, 0x4576},
        {"LAR1 from V in an OB", {0xFE73, 0}, 0xFF, kAr1, 0, 0, {0, 0, 0}, 0x4576},
        {"TAR1 MD 16381", {0xFE37, 16381}, 0, kAr1, 0, 0x2523, {16381, 0x33, 0}, 0x4562},
        {"TAR1 MD 16381, masked", {0xFE37, 16381}, 0x08, kAr1, 0x08, 0, {}, 0},
        {"TAR2 DBD 1 of 4", {0xFE4F, 1}, 0, kAr1, 0, 0x2523, {1, 0x34, 0}, 0x4562},
        {"TAR1 DID 0, none open", {0xFE57, 0}, 0, kAr1, 0, 0x2523, {0, 0x35, 0}, 0x4562},
        {"TAR2 LD 1 of 4, mask 0x08", {0xFE6F, 1}, 0x08, kAr1, 0, 0, {0, 0, 0}, 0x4576},
        // Every other DB write checks the protection, and TAR does too.
        {"TAR1 DBD 0, protected", {0xFE47, 0}, 0xFF, kAr1, 0, 0x2530, {1, 0x7A, 0}, 0x4562, true},
        {"TAR1 DBD 4, protected", {0xFE47, 4}, 0, kAr1, 0, 0x2530, {1, 0x7A, 0}, 0x4562, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        if (c.protectedDb) r.ProtectedDb(1, Bytes(4, 0x66));
        else r.Db(1, Bytes(4, 0x66));
        Mc7Encoder ob1;
        ob1.OPN_DB(1).words(c.code).BE();
        r.Code(BLOCK_OB, 1, ob1, 4);
        // ACCU1 is preset so the checks below show that neither LAR nor TAR changes it, even when
        // they fail.
        r.Run({.accu1 = 0xA1A1A1A1, .ar1 = kAr1, .progErrorMask = c.mask});
        EXPECT_EQ(r.cpu.ar1, c.ar1After);
        EXPECT_EQ(r.cpu.accu1, 0xA1A1A1A1u);
        EXPECT_EQ(r.cpu.progErrorRegister, c.registerBits);
        EXPECT_EQ(r.DbData(1)[0], 0x66);
        // M starts at zero, so MD 16380 still being zero shows no TAR reached it; it is also why
        // the first case loads 0.
        EXPECT_EQ(load_be32(r.Bits().data() + 16380), 0u);
        // Without a STOP nothing reaches the diagnostic buffer; the masked cases only set their
        // bit in the error register.
        if (c.stopEvent == 0) {
            EXPECT_EQ(r.h.DiagCount(), 0u);
            continue;
        }
        ExpectStoppedOn(r, c.eventId, c.recorded, c.stopEvent, 2);
        // The protection error leaves STA zero in the status saved at STOP.
        if (c.protectedDb) { EXPECT_EQ(r.SnapshotStatus()[kSta], 0); }
    }
}

// Under the MCR gate both TARs store zeros over the 0x66 bytes instead of AR1 and AR2, and raise
// nothing.
TEST(AddressRegisters, TarIsGatedByTheMcr) {
    LoadTransferRig r;
    r.Db(1, Bytes(4, 0x66));
    std::fill_n(r.Bits().begin(), 4, uint8_t{0x66});
    r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(1).TAR1(DBD(0)).TAR2(MD(0)).BE());
    ASSERT_EQ(r.Run({.ar1 = 0x11111111, .ar2 = 0x22222222, .mcr = kMcrGating}), 0);
    EXPECT_EQ(load_be32(r.DbData(1).data()), 0u);
    EXPECT_EQ(load_be32(r.Bits().data()), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// T STW takes ACCU1's low nine bits as the whole status word, bit 0 FC up to bit 8 BR, dropping
// the higher bits and the old RLO, OR and CC0; 0x45 gives FC, STA and CC0.
TEST(AddressRegisters, StatusWord) {
    struct Case {
        uint32_t accu1;
        StatusBits status;
    };
    const Case transfers[] = {
        {0x000001FF, Bits("FC RLO STA OR OS OV CC0 CC1 BR")},
        {0x00000100, Bits("BR")},
        {0xFFFFFE00, Bits("")},
        {0x00000045, Bits("FC STA CC0")},
    };
    for (const Case& c : transfers) {
        LoadTransferRig r;
        r.Enter(Mc7Encoder().T_STW().BE());
        r.cpu.accu1 = c.accu1;
        r.cpu.status = Bits("RLO OR CC0");
        r.Step();
        EXPECT_EQ(r.cpu.status, c.status) << std::hex << c.accu1;
        EXPECT_EQ(r.cpu.accu1, c.accu1);
    }
    LoadTransferRig r;
    r.Enter(Mc7Encoder().L_STW().BE());
    r.cpu.accu1 = 0xFFFFFFFF;
    r.cpu.accu2 = 0x22222222;
    r.cpu.status = Bits("FC STA OS CC0 BR");
    r.Step();
    // FC 1 + STA 4 + OS 16 + CC0 64 + BR 256 = 0x155; ACCU1's upper bits are cleared, not kept.
    EXPECT_EQ(r.cpu.accu1, 0x155u);
    EXPECT_EQ(r.cpu.accu2, 0x22222222u) << "L STW leaves ACCU2";
}

// 16#01FF goes through the status word and back unchanged into MW 8, with the encoder's output
// pinned to fixed bytes first.
TEST(AddressRegisters, StatusWordScenario) {
    LoadTransferRig r;
    const Bytes program = {0x30, 0x07, 0x01, 0xFF, 0x70, 0x07, 0x70, 0x06, 0x13, 0x08, 0x65, 0x00};
    Mc7Encoder ob1;
    ob1.L16(0x07, 0x01FF).T_STW().L_STW().T(MW(8)).BE();
    ASSERT_EQ(ob1.Code(), program);
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.h.MW(8), 0x01FF);
}

TEST(AddressRegisters, EncoderAnchors) {
    struct Anchor {
        Mc7Encoder code;
        Bytes bytes;
    };
    const Anchor anchors[] = {
        {Mc7Encoder().LAR1_P(Mc7Encoder::AreaPointer(0x84, 2, 0)), {0xFE, 0x03, 0x84, 0x00, 0x00, 0x10}},
        {Mc7Encoder().LAR2(VD(6)), {0xFE, 0x7B, 0x00, 0x06}},
        {Mc7Encoder().TAR1(DID(4)), {0xFE, 0x57, 0x00, 0x04}},
        {Mc7Encoder().L_STW().T_STW(), {0x70, 0x06, 0x70, 0x07}},
    };
    // Pins the encoder to known bytes, so the raw word rows above and the encoder agree.
    for (const Anchor& a : anchors) EXPECT_EQ(a.code.Code(), a.bytes);
    // The encoder refuses a TAR into V and a LAR from a word operand instead of emitting them.
    EXPECT_THROW(Mc7Encoder().TAR1(VD(0)), std::logic_error);
    EXPECT_THROW(Mc7Encoder().LAR1(MW(0)), std::logic_error);

    // FE 03 84 00 00 10 then TAR1 MD 0: the pointer P#DBX 2.0 lands in MD 0.
    LoadTransferRig r;
    // Built on a copy, so the anchor keeps its bytes while TAR1 MD 0 is appended.
    r.Code(BLOCK_OB, 1, Mc7Encoder(anchors[0].code).TAR1(MD(0)).BE());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(load_be32(r.Bits().data()), 0x84000010u);
}

}  // namespace
}  // namespace vanrix
