// L T, LC T, L C and LC C: every form of the opcode table against a fixture
// in which each number source names a different timer and counter, the
// values and their BCD with the time base, the number limit, and the
// number word's location check.
#include <gtest/gtest.h>

#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::CpuPreset;
using testing::ErrorEntry;
using testing::ExpectStoppedOn;
using testing::LoadTransferRig;
using testing::Mc7Encoder;
using testing::ParamList;
using testing::Recorded;
using namespace testing::mc7;

using testing::MarkingOb;
using testing::SetCounterWord;
using testing::SetTimerWord;

// Timer n holds time base 2 and value 10n, counter n the count 10n + 1, so
// that each number source shows in the value.
void FillCounts(LoadTransferRig& r) {
    // The low bits hold the value 10n in binary, and 0x2000 sets time base 2. Timer 17 loads as
    // 170 and, with LC, as BCD 0x2170. Counter 17 holds 171.
    for (uint16_t n = 11; n <= 17; ++n) {
        SetTimerWord(r, n, static_cast<uint16_t>(0x2000 | 10 * n));
        SetCounterWord(r, n, static_cast<uint16_t>(10 * n + 1));
    }
}

struct FormRow {
    std::vector<uint16_t> code;  // the instruction under test
    uint32_t accu1;
};

// Number sources: the second byte 17, the operand word 16, MW 20 = 11,
// DBW 4 = 12, DIW 6 = 13, LW 2 = 14, parameter word 2 = 15.
const FormRow kFormRows[] = {
    {{0x0211}, 170},          {{0x0C11}, 0x2170},       {{0x4211}, 171},          {{0x4C11}, 0x0171},
    {{0xFBE6, 16}, 160},      {{0xFBE9, 16}, 0x2160},   {{0xFBF6, 16}, 161},      {{0xFBF9, 16}, 0x0161},
    {{0xBF36, 20}, 110},      {{0xBF39, 20}, 0x2110},   {{0xBFB6, 20}, 111},      {{0xBFB9, 20}, 0x0111},
    {{0xBF46, 4}, 120},       {{0xBF49, 4}, 0x2120},    {{0xBFC6, 4}, 121},       {{0xBFC9, 4}, 0x0121},
    {{0xBF56, 6}, 130},       {{0xBF59, 6}, 0x2130},    {{0xBFD6, 6}, 131},       {{0xBFD9, 6}, 0x0131},
    {{0xBF66, 2}, 140},       {{0xBF69, 2}, 0x2140},    {{0xBFE6, 2}, 141},       {{0xBFE9, 2}, 0x0141},
    {{0xFBA6, 2}, 150},       {{0xFBA9, 2}, 0x2150},    {{0xFBB6, 2}, 151},       {{0xFBB9, 2}, 0x0151},
};

// The rig is reused and only FC 1 is replaced per row. DB 1 byte 5 = 12 makes DBW 4 = 12, and DI 2
// byte 7 = 13 makes DIW 6 = 13. The FC's L8(14) leaves 14 in ACCU1, so the instruction's push puts
// 14 in ACCU2. For example, 0xBF36 with word 20 reads MW 20 = 11, so it loads timer 11 = 110.
TEST(TimerCounterValues, EveryFormReadsItsOwnNumberSource) {
    LoadTransferRig r;
    FillCounts(r);
    r.h.SetMW(20, 11);
    r.Db(1, {0, 0, 0, 0, 0, 12, 0, 0});
    r.Db(2, {0, 0, 0, 0, 0, 0, 0, 13});
    r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(1).OPN_DI(2).CALL_FC(1, ParamList().Word(15)).BE());
    for (const FormRow& row : kFormRows) {
        SCOPED_TRACE(::testing::Message() << "code " << std::hex << row.code[0]);
        // FC 1: LW 2 := 14, the instruction, T MD 100 (so a wrong length
        // shows), BE.
        Mc7Encoder fc;
        fc.L8(14).T(LW(2)).words(row.code).T(MD(100)).BE();
        r.Code(BLOCK_FC, 1, fc, 8);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.cpu.accu1, row.accu1);
        EXPECT_EQ(r.cpu.accu2, 14u);
        EXPECT_EQ(load_be32(r.Bits().data() + 100), row.accu1);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

// L T takes the 10 value bits in binary (0x159 = 345). LC T writes the BCD digits with the time
// base in bits 12 and 13, so 0x2159 gives 0x2345. Above 999 the thousands digit is replaced by the
// time base: 1005 with base 3 gives 0x3005. Bits 14 and 15 are dropped.
TEST(TimerCounterValues, ValueBitsTimeBaseAndBcd) {
    struct Case {
        uint16_t word;
        uint32_t binary, bcd;
    };
    const Case timers[] = {
        {0x2159, 345, 0x2345},  {0x03E7, 999, 0x0999},
        {0xA159, 345, 0x2345},  // running and the instruction's bit are not loaded
        {0x33ED, 1005, 0x3005}, {0x23FF, 1023, 0x2023},  // raw values above 999 keep the time base
        {0x0000, 0, 0x0000},
    };
    for (const Case& c : timers) {
        SCOPED_TRACE(::testing::Message() << "timer word " << std::hex << c.word);
        LoadTransferRig r;
        SetTimerWord(r, 5, c.word);
        r.Code(BLOCK_OB, 1, Mc7Encoder().L(T(5)).T(MD(0)).LC(T(5)).T(MD(4)).BE());
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(load_be32(r.Bits().data()), c.binary);
        EXPECT_EQ(load_be32(r.Bits().data() + 4), c.bcd);
    }
    // Counters have no time base, so 1023 keeps its thousands digit as 0x1023. The upper bits of
    // 0xFC05 are dropped, which gives 5.
    const Case counters[] = {
        {0x03E7, 999, 0x0999}, {0x03FF, 1023, 0x1023}, {0xFC05, 5, 0x0005}, {0x0000, 0, 0x0000},
    };
    for (const Case& c : counters) {
        SCOPED_TRACE(::testing::Message() << "counter word " << std::hex << c.word);
        LoadTransferRig r;
        SetCounterWord(r, 3, c.word);
        r.Code(BLOCK_OB, 1, Mc7Encoder().L(C(3)).T(MD(0)).LC(C(3)).T(MD(4)).BE());
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(load_be32(r.Bits().data()), c.binary);
        EXPECT_EQ(load_be32(r.Bits().data() + 4), c.bcd);
    }
}

// Numbers from 2048 on fail: timers with 0x2526 and area/width 0x7F, counters with 0x2527 and
// 0x7D. A timer is masked only by 0x40 and a counter only by 0x80. A masked row sets the register
// bit and leaves the accumulators, the entries and OB 121 untouched. Either way ip moves past both
// words.
TEST(TimerCounterValues, NumbersFrom2048AreErrorsUnlessMasked) {
    struct Case {
        std::vector<uint16_t> code;
        uint32_t mask;
        bool loads;
        uint16_t eventId;
        uint8_t areaWidth;
        uint32_t registerBits;
    };
    const Case cases[] = {
        {{0xFBE6, 2047}, 0x00, true, 0, 0, 0},
        {{0xFBF9, 2047}, 0x00, true, 0, 0, 0},
        {{0xFBE6, 2048}, 0x00, false, 0x2526, 0x7F, 0},
        {{0xFBE9, 2048}, 0x80, false, 0x2526, 0x7F, 0},  // the counter's bit does not mask a timer
        {{0xFBE6, 2048}, 0x40, false, 0, 0, 0x40},
        {{0xFBF6, 2048}, 0x00, false, 0x2527, 0x7D, 0},
        {{0xFBF9, 65535}, 0x40, false, 0x2527, 0x7D, 0},
        {{0xFBF6, 2048}, 0x80, false, 0, 0, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code[0] << " " << std::dec << c.code[1] << " mask "
                                          << c.mask);
        LoadTransferRig r;
        SetTimerWord(r, 2047, 0x1123);
        SetCounterWord(r, 2047, 0x0124);
        MarkingOb(r, 121, 100);
        Mc7Encoder code;
        code.words(c.code).BE();
        r.Enter(code);
        r.cpu.accu1 = 0x11111111;
        r.cpu.accu2 = 0x22222222;
        r.cpu.progErrorMask = c.mask;
        r.Step();
        EXPECT_EQ(r.cpu.ip, 2u);
        EXPECT_EQ(r.cpu.progErrorRegister, c.registerBits);
        if (c.loads) {
            EXPECT_EQ(r.cpu.accu2, 0x11111111u);
            EXPECT_NE(r.cpu.accu1, 0x11111111u);
            EXPECT_EQ(r.h.DiagCount(), 0u);
            continue;
        }
        EXPECT_EQ(r.cpu.accu1, 0x11111111u);
        EXPECT_EQ(r.cpu.accu2, 0x22222222u);
        if (c.eventId == 0) {
            EXPECT_EQ(r.h.DiagCount(), 0u);
            EXPECT_EQ(r.Bits()[100], 0);
        } else {
            EXPECT_EQ(r.Entry(0), ErrorEntry(c.eventId, c.areaWidth, c.code[1], 1, 0));
            EXPECT_EQ(r.Bits()[100], 1) << "OB 121 ran";
        }
    }
}

TEST(TimerCounterValues, TheNumberWordMustLieInsideItsArea) {
    // The number word's location is checked before the number; the check is
    // never masked and records the word width (0x23-0x25).
    struct Case {
        const char* name;
        std::vector<uint16_t> code;
        bool openDb;
        uint16_t localSize;
        bool fails;
        Recorded recorded;  // the STOP event is entered, so the record no longer holds it
        uint16_t eventId, stopEventId;
    };
    const Case cases[] = {
        {"MW 16382", {0xBF36, 16382}, true, 0, false, {}, 0, 0},
        {"MW 16383", {0xBF36, 16383}, true, 0, true, {16383, 0x23, 0}, 0x2522, 0x4562},
        {"DBW 8 of 10", {0xBF46, 8}, true, 0, false, {}, 0, 0},
        {"DBW 9 of 10", {0xBFC6, 9}, true, 0, true, {9, 0x24, 0}, 0x2522, 0x4562},
        {"DBW 0, no DB", {0xBF46, 0}, false, 0, true, {0, 0x24, 0}, 0x2522, 0x4562},
        {"DIW 0, no DI", {0xBFD9, 0}, false, 0, true, {0, 0x25, 0}, 0x2522, 0x4562},
        {"LW 6 of 8", {0xBF66, 6}, true, 8, false, {}, 0, 0},
        {"LW 7 of 8", {0xBFE9, 7}, true, 8, true, {0, 0, 0}, 0, 0x4576},
    };
    // The mask is 0xFF yet the register stays 0. The code offset passed on is 2 when OPN DB
    // precedes the instruction and 0 otherwise. LW 7 of 8 needs byte 8 and stops with the
    // local-data event 0x4576, with no area entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadTransferRig r;
        r.Db(1, Bytes(10, 0));
        Mc7Encoder code;
        if (c.openDb) code.OPN_DB(1);
        code.words(c.code).BE();
        r.Code(BLOCK_OB, 1, code, c.localSize);
        CpuPreset preset;
        preset.progErrorMask = 0xFF;
        preset.accu1 = 0x11111111;
        r.Run(preset);
        EXPECT_EQ(r.cpu.progErrorRegister, 0u) << "never masked";
        if (!c.fails) {
            EXPECT_EQ(r.cpu.accu2, 0x11111111u);
            EXPECT_EQ(r.Snapshot(), 0u);
            continue;
        }
        EXPECT_EQ(r.cpu.accu1, 0x11111111u);
        ExpectStoppedOn(r, c.eventId, c.recorded, c.stopEventId, c.openDb ? 2 : 0);
    }
}

// An OB has no parameter list, so even index 0 is an area error (0x2524, area/width 0x50), and
// ACCU1 keeps 7. In the FC the list has one word, so index 65535 lies outside it. Mask bit 0x10
// turns that into a register bit with no entry.
TEST(TimerCounterValues, ParameterNumbersOutsideTheListAreAreaErrors) {
    {
        SCOPED_TRACE("in an OB, which has no list");
        LoadTransferRig r;
        MarkingOb(r, 121, 100);
        r.Code(BLOCK_OB, 1, Mc7Encoder().raw({0xFBA6, 0}).BE());
        r.Run({.accu1 = 7});
        EXPECT_EQ(r.cpu.accu1, 7u);
        EXPECT_EQ(r.Entry(0), ErrorEntry(0x2524, 0x50, 0, 1, 0));
        EXPECT_EQ(r.Bits()[100], 1);
    }
    {
        SCOPED_TRACE("index 65535 in an FC");
        LoadTransferRig r;
        r.Code(BLOCK_FC, 1, Mc7Encoder().raw({0xFBB9, 0xFFFF}).BE());
        r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Word(3)).BE());
        r.Run({.progErrorMask = 0x10});
        EXPECT_EQ(r.cpu.progErrorRegister, 0x10u);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
}

TEST(TimerCounterValues, Scenario) {
    LoadTransferRig r;
    SetTimerWord(r, 5, 0x2159);
    SetCounterWord(r, 3, 999);
    Mc7Encoder ob1;
    // The words are L T 5, T MW 0, LC T 5, T MW 2, L C 3, T MW 4, LC C 3, T MW 6 and BE. They
    // match the expected MW 0, 2, 4 and 6.
    ob1.raw({0x0205, 0x1300, 0x0C05, 0x1302, 0x4203, 0x1304, 0x4C03, 0x1306, 0x6500});
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.h.MW(0), 345);
    EXPECT_EQ(r.h.MW(2), 0x2345);
    EXPECT_EQ(r.h.MW(4), 999);
    EXPECT_EQ(r.h.MW(6), 0x0999);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(TimerCounterValues, EncoderAnchors) {
    struct Anchor {
        Mc7Encoder code;
        Bytes bytes;
        uint32_t accu1;
    };
    // Timer 5 = 0x2159 (also in MW 20), counter 5 = 0x0063.
    const Anchor anchors[] = {
        {Mc7Encoder().L(T.at(MW(20))), {0xBF, 0x36, 0x00, 0x14}, 345},
        {Mc7Encoder().L(T(5).lng()), {0xFB, 0xE6, 0x00, 0x05}, 345},
        {Mc7Encoder().LC(T(5)), {0x0C, 0x05}, 0x2345},
        {Mc7Encoder().LC(C.at(MW(20))), {0xBF, 0xB9, 0x00, 0x14}, 0x0099},
        {Mc7Encoder().L(C.at(Par(2))), {0xFB, 0xB6, 0x00, 0x02}, 99},
    };
    // MW 20 = 5 and the FC's parameter word 2 = 5, so every indirect form names timer or counter
    // 5. Counter 5 = 99 loads as 99 and, with LC, as BCD 0x0099.
    for (const Anchor& a : anchors) {
        EXPECT_EQ(a.code.Code(), a.bytes);
        LoadTransferRig r;
        SetTimerWord(r, 5, 0x2159);
        SetCounterWord(r, 5, 99);
        r.h.SetMW(20, 5);
        Mc7Encoder fc = a.code;
        r.Code(BLOCK_FC, 1, fc.BE());
        r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(1, ParamList().Word(5)).BE());
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.cpu.accu1, a.accu1);
    }
}

}  // namespace
}  // namespace vanrix
