// The area-crossing forms (FB 01-03, 09-0B and their transfers) and the
// block-parameter forms (FB C1-C3, C5-C7): the area the pointer names,
// the bounds of every area, DB protection, the MCR gate, the area error,
// and the parameter list's length.
#include <gtest/gtest.h>

#include <vector>

#include "testing/fake_peripherals.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::CpuPreset;
using testing::EnterFc;
using testing::ExpectStoppedOn;
using testing::ErrorEntry;
using testing::FakePeripherals;
using testing::kMcrGating;
using testing::LoadTransferRig;
using testing::MarkingOb;
using testing::Mc7Encoder;
using testing::ParamList;
using testing::Recorded;
using namespace testing::mc7;

// Builds the area pointer that the tests put in AR1 or AR2 from an area code, a byte and a bit
// (bit 0 by default). In the bounds table, Pointer(0x84, 9) is the case named "DB word at 9 of
// 10".
constexpr uint32_t Pointer(uint8_t area, uint16_t byte, uint8_t bit = 0) {
    return Mc7Encoder::AreaPointer(area, byte, bit);
}

// Every area holds area number x 16 + i at byte i (P 00-07 ... V 70-77):
// the running FC 1's L, OB 1's local data as V, DB 1 in the DB register and
// DB 2 in the DI register, a device over P 0-7.
class Areas {
public:
    // The constructor only creates the areas: the peripherals set with one 8-byte device at 0, and
    // DB 1 and DB 2 of 8 bytes. Their contents are written by Enter, so every row of a table
    // starts from the same pattern.
    explicit Areas(LoadTransferRig& r) : r_(r) {
        r.cpu.SetPeripherals(&devices);
        devices.Add(0, Bytes(8));
        r.Db(1, Bytes(8));
        r.Db(2, Bytes(8));
    }
    // Enters FC 1 of OPN DB 1, OPN DI 2, `code`, BE and steps to `code`.
    void Enter(const std::vector<uint16_t>& code) {
        // The FC opens DB 1 and DI 2 ahead of `code`, so areas 4 and 5 (DB and DI) resolve to DB 1
        // and DB 2.
        Mc7Encoder fc;
        fc.OPN_DB(1).OPN_DI(2).words(code).BE();
        EnterFc(r_, 8, fc, 8);
        // The pattern is written after EnterFc, so areas 6 and 7 land in the frame just entered.
        // For example, area 4 byte 3 holds 0x43.
        for (int area = 0; area < 8; ++area) {
            const std::span<uint8_t> bytes = Of(area);
            for (uint8_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(area << 4 | i);
        }
        // The two steps run OPN DB 1 and OPN DI 2, so the caller's next Step executes the first
        // instruction of `code`.
        r_.Step();
        r_.Step();
    }
    // The first eight bytes of area number `area`.
    std::span<uint8_t> Of(int area) {
        // Area numbers follow the low bits of the area codes the tables use (0x80 + area): P, I,
        // Q, M, DB, DI, L, then V. Any other number falls to V.
        switch (area) {
        case 0:
            return devices.devices[0].bytes;
        case 1:
            return r_.Inputs().first(8);
        case 2:
            return r_.Outputs().first(8);
        case 3:
            return r_.Bits().first(8);
        case 4:
            return r_.DbData(1).first(8);
        case 5:
            return r_.DbData(2).first(8);
        case 6:
            return r_.cpu.LocalData().first(8);
        default:
            return r_.cpu.PreviousLocalData().first(8);
        }
    }

    // This is public because Of(0) returns the device's bytes, which the CPU reaches through the
    // pointer passed in the constructor.
    FakePeripherals devices;

private:
    // The rig must outlive this object.
    LoadTransferRig& r_;
};

// One load case: the AR1 and AR2 values, the instruction words, and the ACCU1 expected afterwards.
// For example, AR2 0x80000010 holds byte 2 (0x10 >> 3), so FB0A loads P bytes 2-3, giving 0x0203.
struct LoadRow {
    uint32_t ar1, ar2;
    std::vector<uint16_t> code;
    uint32_t accu1;
};

// B through AR1 with the offset P#3.0, W through AR2 holding byte 2, D
// through AR1 holding byte 0 with offset 0.
const LoadRow kLoadRows[] = {
    {0x80000000, 0, {0xFB01, 0x0018}, 0x03},       {0, 0x80000010, {0xFB0A, 0x0000}, 0x0203},
    {0x80000000, 0, {0xFB03, 0x0000}, 0x00010203}, {0x81000000, 0, {0xFB01, 0x0018}, 0x13},
    {0, 0x81000010, {0xFB0A, 0x0000}, 0x1213},     {0x81000000, 0, {0xFB03, 0x0000}, 0x10111213},
    {0x82000000, 0, {0xFB01, 0x0018}, 0x23},       {0, 0x82000010, {0xFB0A, 0x0000}, 0x2223},
    {0x82000000, 0, {0xFB03, 0x0000}, 0x20212223}, {0x83000000, 0, {0xFB01, 0x0018}, 0x33},
    {0, 0x83000010, {0xFB0A, 0x0000}, 0x3233},     {0x83000000, 0, {0xFB03, 0x0000}, 0x30313233},
    {0x84000000, 0, {0xFB01, 0x0018}, 0x43},       {0, 0x84000010, {0xFB0A, 0x0000}, 0x4243},
    {0x84000000, 0, {0xFB03, 0x0000}, 0x40414243}, {0x85000000, 0, {0xFB01, 0x0018}, 0x53},
    {0, 0x85000010, {0xFB0A, 0x0000}, 0x5253},     {0x85000000, 0, {0xFB03, 0x0000}, 0x50515253},
    {0x86000000, 0, {0xFB01, 0x0018}, 0x63},       {0, 0x86000010, {0xFB0A, 0x0000}, 0x6263},
    {0x86000000, 0, {0xFB03, 0x0000}, 0x60616263}, {0x87000000, 0, {0xFB01, 0x0018}, 0x73},
    {0, 0x87000010, {0xFB0A, 0x0000}, 0x7273},     {0x87000000, 0, {0xFB03, 0x0000}, 0x70717273},
    // Bits 19-23 of the register and the bit numbers do not change the byte.
    {0x84F80000, 0, {0xFB01, 0x0000}, 0x40},       {0, 0x83000001, {0xFB09, 0x0017}, 0x33},
    {0x81000007, 0, {0xFB02, 0x0001}, 0x1112},
};

// One rig serves every row. Enter re-enters FC 1 and rewrites the pattern each time, so no row
// sees an earlier row's writes.
TEST(AreaCrossing, LoadsReadTheAreaThePointerNames) {
    LoadTransferRig r;
    Areas areas(r);
    for (const LoadRow& row : kLoadRows) {
        SCOPED_TRACE(::testing::Message() << std::hex << "AR1 " << row.ar1 << " AR2 " << row.ar2 << " code "
                                          << row.code[0]);
        areas.Enter(row.code);
        // The address registers are set after Enter, just before the stepped instruction reads
        // them.
        r.cpu.ar1 = row.ar1;
        r.cpu.ar2 = row.ar2;
        // The sentinel shows that a load replaces all of ACCU1: a byte load of 0x03 must leave
        // 0x00000003, not 0xA1A1A103. It also shows that the old ACCU1 moves to ACCU2.
        r.cpu.accu1 = 0xA1A1A1A1;
        r.Step();
        EXPECT_EQ(r.cpu.accu1, row.accu1);
        EXPECT_EQ(r.cpu.accu2, 0xA1A1A1A1u);
        EXPECT_EQ(r.cpu.ip, 5u);
        EXPECT_EQ(r.cpu.progErrorRegister, 0u);
    }
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// One transfer case. The area is given by number so the test can read it back through Areas::Of.
struct TransferRow {
    uint32_t ar1, ar2;
    std::vector<uint16_t> code;
    int area;
    Bytes first4;  // the area's bytes 0-3 afterwards
};

const TransferRow kTransferRows[] = {
    {0x80000000, 0, {0xFB05, 0x0018}, 0, {0x00, 0x01, 0x02, 0xC4}},
    {0, 0x81000010, {0xFB0E, 0x0000}, 1, {0x10, 0x11, 0xC3, 0xC4}},
    {0x82000000, 0, {0xFB07, 0x0000}, 2, {0xC1, 0xC2, 0xC3, 0xC4}},
    {0x83000000, 0, {0xFB05, 0x0018}, 3, {0x30, 0x31, 0x32, 0xC4}},
    {0, 0x84000010, {0xFB0E, 0x0000}, 4, {0x40, 0x41, 0xC3, 0xC4}},
    {0x85000000, 0, {0xFB07, 0x0000}, 5, {0xC1, 0xC2, 0xC3, 0xC4}},
    {0x86000000, 0, {0xFB05, 0x0018}, 6, {0x60, 0x61, 0x62, 0xC4}},
    {0, 0x87000010, {0xFB0F, 0x0000}, 7, {0x70, 0x71, 0xC1, 0xC2}},
};

// ACCU1 holds 0xC1C2C3C4, and the transfer stores its low bytes in order. A byte at P#3.0 gets
// 0xC4; a double word through AR2 at byte 2 puts C1 C2 into bytes 2-3.
TEST(AreaCrossing, TransfersWriteTheAreaThePointerNames) {
    LoadTransferRig r;
    Areas areas(r);
    for (const TransferRow& row : kTransferRows) {
        SCOPED_TRACE(::testing::Message() << "area " << row.area);
        areas.Enter(row.code);
        r.cpu.ar1 = row.ar1;
        r.cpu.ar2 = row.ar2;
        r.cpu.accu1 = 0xC1C2C3C4;
        r.Step();
        EXPECT_EQ(Bytes(areas.Of(row.area).begin(), areas.Of(row.area).begin() + 4), row.first4);
        // A transfer leaves ACCU1 as it was.
        EXPECT_EQ(r.cpu.accu1, 0xC1C2C3C4u);
        EXPECT_EQ(r.cpu.ip, 5u);
    }
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(AreaCrossing, TheMcrGateStoresZerosInEveryArea) {
    // The gate needs MCRA in the running block: OB 1 itself.
    for (const uint32_t ar1 : {0x80000000u, 0x82000000u, 0x83000000u, 0x84000000u, 0x86000000u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << ar1);
        // Each area gets a fresh rig, so no earlier store can leave zeros behind.
        LoadTransferRig r;
        FakePeripherals devices;
        devices.Add(0, Bytes(4, 0xEE));
        r.cpu.SetPeripherals(&devices);
        r.Db(1, Bytes(4, 0xEE));
        r.Enter(Mc7Encoder().OPN_DB(1).raw({0xFB07, 0}).BE(), 4);
        // This runs OPN DB 1 before the stores are filled, so the gated transfer is the next step.
        r.Step();
        // Local data is filled after entering OB 1, so the span is the running block's frame.
        std::fill(r.Local().begin(), r.Local().end(), uint8_t{0xEE});
        std::fill_n(r.Outputs().begin(), 4, uint8_t{0xEE});
        std::fill_n(r.Bits().begin(), 4, uint8_t{0xEE});
        // The sentinel value in ACCU1 would show up in the target if the gate did not turn the
        // store into zeros.
        testing::ApplyPreset(r.cpu, {.accu1 = 0x12345678, .ar1 = ar1, .mcr = kMcrGating});
        // The status word is saved so the test can check that the gated store leaves it unchanged.
        const StatusBits before = r.cpu.status;
        r.Step();
        // The target is chosen by the area code in AR1; 0x86 falls through to OB 1's local data.
        const std::span<uint8_t> target = ar1 == 0x80000000 ? std::span<uint8_t>(devices.devices[0].bytes)
                                          : ar1 == 0x82000000 ? r.Outputs()
                                          : ar1 == 0x83000000 ? r.Bits()
                                          : ar1 == 0x84000000 ? r.DbData(1)
                                                              : r.Local();
        EXPECT_EQ(Bytes(target.begin(), target.begin() + 4), Bytes(4, 0));
        EXPECT_EQ(r.cpu.status, before);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

TEST(AreaCrossing, AddressesThroughAnAddressRegisterNeverWrap) {
    struct Case {
        uint16_t opcode;
        uint16_t eventId;
    };
    // Each opcode is paired with the event id its error entry must carry: 0x2522 for the load and
    // 0x2523 for the transfer.
    for (const Case c : {Case{0xFB01, 0x2522}, Case{0xFB05, 0x2523}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.opcode);
        LoadTransferRig r;
        // The marker shows whether the access wrapped to byte 0.
        r.Bits()[0] = 0x99;
        r.Code(BLOCK_OB, 1, Mc7Encoder().raw({c.opcode, P(0, 1)}).BE());
        // AR1 0x8307FFFF names M byte 65535, bit 7. The offset P#0.1 moves this to 65536.0, which
        // is past the end instead of wrapping to 0.
        r.Run({.accu1 = 0x55, .ar1 = 0x8307FFFF});
        // The recorded address is 65536, which does not fit in 16 bits.
        EXPECT_EQ(r.Record(), (Recorded{65536, 0x13, 0}));
        EXPECT_EQ(r.Entry(1), ErrorEntry(c.eventId, 0x13, 0, 1, 0));
        EXPECT_EQ(r.Bits()[0], 0x99) << "byte 0 untouched";
    }
}

TEST(AreaCrossing, AreaErrorsBoundsAndProtection) {
    struct Case {
        const char* name;
        uint32_t ar1;
        uint16_t opcode;
        uint32_t mask;
        uint32_t accu1After, accu2After;
        uint32_t registerBits;
        uint16_t eventId;  // 0: no entry at once
        Recorded recorded;
        uint16_t stopEvent;  // the STOP entry's; 0 without STOP
        bool protectedDb = false;
    };
    // Before: ACCU1 0xA1A1A1A1, ACCU2 0xA2A2A2A2; DB 1 of 10 bytes open; 4
    // bytes of local data. The offsets are 0: the addresses are in AR1.
    constexpr uint32_t kA1 = 0xA1A1A1A1, kA2 = 0xA2A2A2A2;
    // The double word at 16380 fits and the one at 16381 does not, which puts M's end at byte
    // 16384. A masked case sets its bit in the register without an entry or STOP. A protected DB
    // fails even with every mask bit set.
    const Case cases[] = {
        {"area code 0x88, load", 0x88000000, 0xFB01, 0, kA1, kA2, 0, 0x2524, {0x88, 0x50, 0}, 0x4562},
        {"area code 0x7F, transfer", 0x7F000000, 0xFB06, 0, kA1, kA2, 0, 0x2525, {0x7F, 0x50, 0}, 0x4562},
        {"area code 0x88, masked", 0x88000000, 0xFB02, 0x10, kA1, kA2, 0x10, 0, {}, 0},
        {"area code 0xFF, masked", 0xFF000000, 0xFB07, 0x20, kA1, kA2, 0x20, 0, {}, 0},
        {"M double word at 16381", Pointer(0x83, 16381), 0xFB03, 0, kA1, kA2, 0, 0x2522, {16381, 0x33, 0}, 0x4562},
        {"M double word at 16380", Pointer(0x83, 16380), 0xFB03, 0, 0, kA1, 0, 0, {}, 0},
        {"P byte at 32768", Pointer(0x80, 32768), 0xFB05, 0, kA1, kA2, 0, 0x2523, {32768, 0x10, 0}, 0x4562},
        {"P word at 32767, masked", Pointer(0x80, 32767), 0xFB02, 0x04, kA1, kA2, 0x04, 0, {}, 0},
        {"DB word at 9 of 10", Pointer(0x84, 9), 0xFB02, 0, 0, kA1, 0, 0x2522, {9, 0x24, 0}, 0x4562},
        {"DB word at 9 of 10, masked", Pointer(0x84, 9), 0xFB02, 0x04, 0, kA1, 0x04, 0, {}, 0},
        {"DB double word at 6 of 10", Pointer(0x84, 6), 0xFB07, 0, kA1, kA2, 0, 0, {}, 0},
        {"DI word, none open", Pointer(0x85, 0), 0xFB02, 0, 0, kA1, 0, 0x2522, {0, 0x25, 0}, 0x4562},
        {"protected DB, every mask bit", Pointer(0x84, 2), 0xFB06, 0xFF, kA1, kA2, 0, 0x2530, {1, 0x7A, 0}, 0x4562,
         true},
        {"protected DB beyond its end", Pointer(0x84, 100), 0xFB07, 0, kA1, kA2, 0, 0x2530, {1, 0x7A, 0}, 0x4562,
         true},
        {"L byte at 4 of 4", Pointer(0x86, 4), 0xFB01, 0, kA1, kA2, 0, 0, {0, 0, 0}, 0x4576},
        {"L byte at 4 of 4, masked", Pointer(0x86, 4), 0xFB05, 0x08, kA1, kA2, 0x08, 0, {}, 0},
        {"V in an OB its task started", Pointer(0x87, 0), 0xFB01, 0, kA1, kA2, 0, 0, {0, 0, 0}, 0x4576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        // A protected DB gets the same 10 bytes of 0x66, so only protection separates those cases.
        if (c.protectedDb) r.ProtectedDb(1, Bytes(10, 0x66));
        else r.Db(1, Bytes(10, 0x66));
        r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(1).raw({c.opcode, 0}).BE(), 4);
        r.Run({.accu1 = kA1, .accu2 = kA2, .ar1 = c.ar1, .progErrorMask = c.mask});
        // The expected values differ by case. The DB word at 9 of 10 leaves 0 in ACCU1 and the old
        // ACCU1 in ACCU2; the area-code errors leave both accumulators untouched.
        EXPECT_EQ(r.cpu.accu1, c.accu1After);
        EXPECT_EQ(r.cpu.accu2, c.accu2After);
        EXPECT_EQ(r.cpu.progErrorRegister, c.registerBits);
        EXPECT_EQ(r.DbData(1)[2], 0x66) << "a failed transfer stores nothing";
        // The cases with no STOP must leave neither an entry nor a snapshot.
        if (c.stopEvent == 0) {
            EXPECT_EQ(r.h.DiagCount(), 0u);
            EXPECT_EQ(r.Snapshot(), 0u);
            continue;
        }
        ExpectStoppedOn(r, c.eventId, c.recorded, c.stopEvent, 2);
        // For the protection error, STA is 0 in the state saved at STOP.
        if (c.protectedDb) { EXPECT_EQ(r.SnapshotStatus()[kSta], 0); }
    }
}

TEST(AreaCrossing, StaIsZeroAfterTheProtectionErrorAndOb121) {
    LoadTransferRig r;
    // OB 121 marks MB 100 when it runs, which shows that the protection error reached it and the
    // program carried on.
    MarkingOb(r, 121, 100);
    r.ProtectedDb(5, Bytes(4, 0x11));
    // OB 1: OPN DB 5, T W [AR1,P#0.0], L STW, T MW 10.
    r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(5).raw({0xFB06, 0}).L_STW().T(MW(10)).BE());
    r.Run({.accu1 = 0x2222, .ar1 = Pointer(0x84, 0)});
    // OB 121 ran, and after it returned, STW still had STA clear.
    EXPECT_EQ(r.Bits()[100], 1);
    EXPECT_EQ(r.h.MW(10) & 0x04, 0) << "STA";
    EXPECT_EQ(r.DbData(5)[0], 0x11);
    // The entry carries DB number 5.
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2530, 0x7A, 5, 1, 2));
}

TEST(AreaCrossing, VIsTheInterruptedBlocksLocalDataInAnErrorOb) {
    // OB 1 (24 bytes of local data, LB 23 = 0x77) raises an area error; OB
    // 121 reads V 23 into MB 100, then V 24, which is beyond and masked.
    LoadTransferRig r;
    r.Code(BLOCK_OB, 121,
           Mc7Encoder().LAR1_P(Pointer(0x87, 23)).L(B.at(AR1, P(0, 0))).T(MB(100)).L(B.at(AR1, P(1, 0))).BE());
    // OB 1 writes 0x77 to LB 23, then loads through area code 0x88, which raises the area error
    // that calls OB 121. Its 24 bytes of local data make V 23 the last byte in range.
    r.Code(BLOCK_OB, 1, Mc7Encoder().L8(0x77).T(LB(23)).LAR1_P(0x88000000).L(B.at(AR1, P(0, 0))).BE(), 24);
    // Mask 0x04 covers OB 121's read of V 24. That is why the run ends without STOP and the
    // register keeps 0x04.
    ASSERT_EQ(r.Run({.progErrorMask = 0x04}), 0);
    EXPECT_EQ(r.Bits()[100], 0x77);
    EXPECT_EQ(r.cpu.progErrorRegister, 0x04u);
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2524, 0x50, 0x88, 1, 12));
    EXPECT_EQ(r.Snapshot(), 0u);
}

TEST(AreaCrossing, ParameterPointersWithinAndBeyondTheList) {
    // OB 1: CALL FC 1 with the pointer P#M 10.0 (list words 2-3); the list
    // runs to OB 1's end: UC, JU (2 words), 2 parameter words, BE = 5 words.
    struct Case {
        const char* name;
        std::vector<uint16_t> fc;
        uint32_t mask;
        uint16_t mw10, mw20;
        uint32_t registerBits;
        Bytes entry;
    };
    // A successful word load ends in MW 20 through the case's following word, as the mw20 column
    // expects. The transfer case loads 0x56 first (0x28 is the 8-bit load) and stores it into MW
    // 10.
    const Case cases[] = {
        {"L W through word 2", {0xFBC2, 2, 0x1314}, 0, 0x1234, 0x1234, 0, {}},
        {"T W through word 2", {0x2800 | 0x56, 0xFBC6, 2}, 0, 0x0056, 0, 0, {}},
        // Words 3-4 lie in the list, which runs to OB 1's end: 0x0050 and BE.
        {"L B through word 3: area code 0x00", {0xFBC1, 3}, 0, 0x1234, 0, 0, ErrorEntry(0x2524, 0x50, 0, 1, 0)},
        {"L D through word 4: beyond", {0xFBC3, 4}, 0, 0x1234, 0, 0, ErrorEntry(0x2524, 0x50, 4, 1, 0)},
        {"T B through word 4: beyond", {0xFBC5, 4}, 0, 0x1234, 0, 0, ErrorEntry(0x2525, 0x50, 4, 1, 0)},
        {"T B through word 65535, masked", {0xFBC5, 0xFFFF}, 0x20, 0x1234, 0, 0x20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        MarkingOb(r, 121, 100);
        r.h.SetMW(10, 0x1234);
        Mc7Encoder fc;
        fc.words(c.fc).BE();
        r.Code(BLOCK_FC, 1, fc);
        r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Pointer(Pointer(0x83, 10))).BE());
        r.Run({.progErrorMask = c.mask});
        EXPECT_EQ(r.h.MW(10), c.mw10);
        EXPECT_EQ(r.cpu.progErrorRegister, c.registerBits);
        // With no entry, OB 121 must not have run, so MB 100 stays 0.
        if (c.entry.empty()) {
            EXPECT_EQ(r.Bits()[100], 0);
        } else {
            EXPECT_EQ(r.Bits()[100], 1);
            Bytes entry = c.entry;
            // The error is raised in FC 1, so the entry byte that names the block differs from the
            // OB entry that ErrorEntry builds.
            entry[4] = 0x8C;  // the FC's entry
            EXPECT_EQ(r.Entry(0), entry);
        }
        // MW 20 is checked only where a case stores into it.
        if (c.mw20 != 0) { EXPECT_EQ(r.h.MW(20), c.mw20); }
    }
}

TEST(AreaCrossing, ParameterFormsInAnObHaveNoList) {
    // In an OB there is no parameter list. FB C1 sets 0x10 and FB C7 sets 0x20, both within mask
    // 0x30, so the run goes on and ACCU1 keeps 5.
    for (const uint16_t opcode : {0xFBC1, 0xFBC7}) {
        LoadTransferRig r;
        r.Code(BLOCK_OB, 1, Mc7Encoder().raw({opcode, 0}).BE());
        r.Run({.accu1 = 5, .progErrorMask = 0x30});
        EXPECT_EQ(r.cpu.progErrorRegister, opcode == 0xFBC1 ? 0x10u : 0x20u);
        EXPECT_EQ(r.cpu.accu1, 5u);
    }
}

TEST(AreaCrossing, Scenario) {
    const Bytes program = {0xFE, 0x03, 0x84, 0x00, 0x00, 0x10, 0x28, 0x55,
                           0x20, 0x05, 0xFB, 0x05, 0x00, 0x08, 0x65, 0x00};
    Mc7Encoder ob1;
    // AR1 names DB byte 2, and the offset P#1.0 makes the target byte 3.
    ob1.LAR1_P(Pointer(0x84, 2)).L8(0x55).OPN_DB(5).T(B.at(AR1, P(1, 0))).BE();
    // This pins the encoder's output to the bytes the scenario runs.
    ASSERT_EQ(ob1.Code(), program);
    {
        LoadTransferRig r;
        r.Db(5, Bytes(4, 0));
        r.Code(BLOCK_OB, 1, ob1);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.DbData(5)[3], 0x55);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
    {
        LoadTransferRig r;
        // The same program on a protected DB 5 must leave byte 3 at 0 and record the protection
        // error against DB 5.
        r.ProtectedDb(5, Bytes(4, 0));
        r.Code(BLOCK_OB, 1, ob1);
        r.Run();
        EXPECT_EQ(r.DbData(5)[3], 0x00);
        EXPECT_EQ(r.Entry(1), ErrorEntry(0x2530, 0x7A, 5, 1, 10));
    }
}

TEST(AreaCrossing, IndirectScenario) {
    LoadTransferRig r;
    r.Inputs()[4] = 0x4E;
    const Bytes program = {0xFE, 0x03, 0x83, 0x00, 0x03, 0x20, 0x28, 0x07, 0xBE, 0x35, 0x00, 0x10, 0x38, 0x04,
                           0x00, 0x00, 0x00, 0x20, 0x1B, 0x00, 0xBA, 0x31, 0x00, 0x00, 0x0B, 0x21, 0x65, 0x00};
    Mc7Encoder ob1;
    // AR1 names M 100, so the store with P#2.0 writes MB 102. MD 0 gets a pointer to byte 4 for
    // the memory-indirect load that follows.
    ob1.LAR1_P(Pointer(0x83, 100)).L8(7).T(MB.at(AR1, P(2, 0))).L32(0x04, Pointer(0, 4)).T(MD(0));
    // The memory-indirect load reads IB 4, which holds 0x4E, through MD 0 and copies it to MB 33.
    ob1.L(IB.at(MD(0))).T(MB(33)).BE();
    ASSERT_EQ(ob1.Code(), program);
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.Bits()[102], 7);
    EXPECT_EQ(r.Bits()[33], 0x4E);
}

}  // namespace
}  // namespace vanrix
