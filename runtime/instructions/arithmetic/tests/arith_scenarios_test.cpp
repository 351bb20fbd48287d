// Whole OB 1 runs through the cycle's entry: arithmetic whose every result
// and status word is stored in M (a JOS after each clears OS for the next),
// and conversions with the invalid BCD digit in its three outcomes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

struct StatusCase {
    const char* name;
    std::function<void(Mc7Encoder&)> compute;  // leaves the result in ACCU1
    uint32_t accu1;
    uint16_t status;  // L STW: 0 /FC, 1 RLO, 2 STA, 3 OR, 4 OS, 5 OV, 6 CC0, 7 CC1, 8 BR
};

// An INT constant (ACCU1-H 0) and a 32-bit one.
void Int(Mc7Encoder& e, uint16_t v) { e.L16(0x00, v); }
void Dint(Mc7Encoder& e, uint32_t v) { e.L32(0x03, v); }

// STA is 1 as the OB starts and nothing here changes it.
const std::vector<StatusCase> kStatusCases = {
    {"+I 32767 + 1", [](Mc7Encoder& e) { Int(e, 32767); Int(e, 1); e.ADD_I(); }, 0x00008000, 0x0074},
    {"+I -32768 + -32768", [](Mc7Encoder& e) { Int(e, 0x8000); Int(e, 0x8000); e.ADD_I(); }, 0x00000000, 0x0034},
    {"*I 300 * 300", [](Mc7Encoder& e) { Int(e, 300); Int(e, 300); e.MUL_I(); }, 0x00015F90, 0x00B4},
    {"/I 7 / -2", [](Mc7Encoder& e) { Int(e, 7); Int(e, 0xFFFE); e.DIV_I(); }, 0x0001FFFD, 0x0044},
    {"/I by 0 with ACCU1-H not 0", [](Mc7Encoder& e) { Int(e, 7); Dint(e, 0x12340000); e.DIV_I(); }, 0x00000000,
     0x00F4},
    {"MOD -7 by 2", [](Mc7Encoder& e) { Dint(e, 0xFFFFFFF9); Dint(e, 2); e.MOD(); }, 0xFFFFFFFF, 0x0044},
    {"MOD 16#80000000 by -1", [](Mc7Encoder& e) { Dint(e, 0x80000000); Dint(e, 0xFFFFFFFF); e.MOD(); }, 0x00000000,
     0x0004},
    {"/D 16#80000000 by -1", [](Mc7Encoder& e) { Dint(e, 0x80000000); Dint(e, 0xFFFFFFFF); e.DIV_D(); },
     0x80000000, 0x00B4},
    {"FLT_MAX + FLT_MAX", [](Mc7Encoder& e) { e.L32(0x01, 0x7F7FFFFF).L32(0x01, 0x7F7FFFFF).ADD_R(); }, 0x7F800000,
     0x00B4},
    {"-1.0 / 0.0", [](Mc7Encoder& e) { e.L_REAL(-1.0f).L_REAL(0.0f).DIV_R(); }, 0xFF800000, 0x0074},
    {"SQRT -1.0", [](Mc7Encoder& e) { e.L_REAL(-1.0f).SQRT(); }, 0x7FFFFFFF, 0x00F4},
    {"LN 0.0", [](Mc7Encoder& e) { e.L_REAL(0.0f).LN(); }, 0x7FFFFFFF, 0x0074},
};

TEST(ArithmeticScenario, EveryResultAndStatusWordAsTheTablesGiveThem) {
    // Case i: ACCU1 to MD 8i, the status word to MW 8i+4.
    Mc7Encoder ob1;
    for (uint32_t i = 0; i < kStatusCases.size(); ++i) {
        kStatusCases[i].compute(ob1);
        const Mc7Encoder::Label next = ob1.NewLabel();
        ob1.T(MD(8 * i)).L_STW().T(MW(8 * i + 4)).JOS(next).Bind(next);
    }
    ob1.BE();
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.h.DiagCount(), 0u);
    for (uint32_t i = 0; i < kStatusCases.size(); ++i) {
        SCOPED_TRACE(kStatusCases[i].name);
        EXPECT_EQ(load_be32(r.Bits().data() + 8 * i), kStatusCases[i].accu1);
        EXPECT_EQ(load_be16(r.Bits().data() + 8 * i + 4), kStatusCases[i].status);
    }
}

TEST(ConversionScenario, RoundingModesAndBcd) {
    Mc7Encoder ob1;
    ob1.L_REAL(2.5f).RND().T(MD(0));
    ob1.L_REAL(-2.5f).RND_PLUS().T(MD(4));
    ob1.L_REAL(-2.7f).TRUNC().T(MD(8));
    ob1.L16(0x00, 0xFC19).ITB().T(MW(12));  // -999
    ob1.L32(0x03, 16777217).DTR().T(MD(16)).BE();
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_EQ(load_be32(r.Bits().data() + 0), 2u) << "ties to even";
    EXPECT_EQ(load_be32(r.Bits().data() + 4), 0xFFFFFFFEu);
    EXPECT_EQ(load_be32(r.Bits().data() + 8), 0xFFFFFFFEu);
    EXPECT_EQ(load_be16(r.Bits().data() + 12), 0xF999u);
    EXPECT_EQ(load_be32(r.Bits().data() + 16), 0x4B800000u);
}

// L W#16#0A00 (bytes 0-3), BTI at byte 4, T MW 20, then a mark in MB 30.
void InvalidDigitProgram(LoadTransferRig& r) {
    Mc7Encoder ob1;
    ob1.L16(0x07, 0x0A00).BTI().T(MW(20)).L8(1).T(MB(30)).BE();
    r.Code(BLOCK_OB, 1, ob1);
}

TEST(ConversionScenario, InvalidDigitStopsTheCpu) {
    LoadTransferRig r;
    InvalidDigitProgram(r);
    r.Outputs()[0] = 0xFF;
    r.Run();
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.Outputs()[0], 0) << "outputs off";
    EXPECT_EQ(r.Bits()[30], 0);
    ExpectStoppedOn(r, 0x2521, {0, 0x74, 0}, 0x4562, 4);
}

TEST(ConversionScenario, InvalidDigitWithOb121StaysInRun) {
    LoadTransferRig r;
    InvalidDigitProgram(r);
    r.WithOb121();
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_TRUE(r.Ob121Ran());
    EXPECT_EQ(load_be16(r.Bits().data() + 20), 0x0A00) << "ACCU1 unchanged";
    EXPECT_EQ(r.Bits()[30], 1);
    ASSERT_EQ(r.h.DiagCount(), 1u);
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2521, 0x74, 0, 1, 4));
}

TEST(ConversionScenario, InvalidDigitMaskedSetsTheRegisterBitOnly) {
    LoadTransferRig r;
    InvalidDigitProgram(r);
    ASSERT_EQ(r.Run({.progErrorMask = 0x02}), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.cpu.progErrorRegister, 0x02u);
    EXPECT_EQ(load_be16(r.Bits().data() + 20), 0x0A00);
    EXPECT_EQ(r.Bits()[30], 1);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

}  // namespace
}  // namespace vanrix::testing
