// Whole OB 1 runs through ExecuteOb after the register reset: contact
// strings over every input combination, brackets, word logic with a
// condition, timers and counters as contacts, read errors to STOP and
// through OB 121, DBX bounds, and FCs that read their callers' bits through
// BOOL parameters. The RLO and ACCU1 are read from the context afterwards;
// a status word needed mid-program is stored with L STW, T MW.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/image/timer_interface.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

using namespace mc7;

// Mask for the RLO in a status word that the program stored with L STW, T MW, used to test the RLO
// each FC read left behind.
constexpr uint16_t kRloBit = 0x0002;

// Runs OB 1 once with I 0.0-0.3 = the low four bits of `inputs`.
uint8_t RunWithInputs(LoadTransferRig& r, uint8_t inputs) {
    // The rig is reused between calls, so each call overwrites the byte that the previous run set;
    // only I 0.0-0.3 are read.
    r.Inputs()[0] = inputs;
    // The run must end without a fault and without STOP, or the RLO it returns would mean nothing.
    EXPECT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    // The RLO after BE is the value of the whole contact string.
    return r.cpu.status[kRlo];
}

TEST(BitLogicScenario, AndOfTwoInputs) {
    Mc7Encoder ob1;
    ob1.A(I(0, 0)).A(I(0, 1)).BE();
    // The exact encoding is fixed first, so an encoder change fails here and not in the truth
    // table below.
    ASSERT_EQ(ob1.Code(), (Bytes{0xC0, 0x00, 0xC1, 0x00, 0x65, 0x00}));
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    // The index is b*2 + a, so only index 3, with both inputs set, gives 1.
    const uint8_t expected[4] = {0, 0, 0, 1};  // by b a
    for (uint8_t in = 0; in < 4; ++in) EXPECT_EQ(RunWithInputs(r, in), expected[in]) << "inputs " << int{in};
    // All four runs read in-range inputs, so the diagnostic buffer stays empty.
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(BitLogicScenario, OrOfTwoAndTerms) {
    Mc7Encoder ob1;
    // The O with no operand splits the program into two AND strings that are ORed.
    ob1.A(I(0, 0)).A(I(0, 1)).O().A(I(0, 2)).A(I(0, 3)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0xC0, 0x00, 0xC1, 0x00, 0xFB, 0x00, 0xC2, 0x00, 0xC3, 0x00, 0x65, 0x00}));
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    // (a AND b) OR (c AND d) for inputs d c b a = 0000 ... 1111.
    const uint8_t expected[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 1};
    // For example, 12 sets c and d and gives 1 from the second term, while 6 (b and c) gives 0.
    for (uint8_t in = 0; in < 16; ++in) EXPECT_EQ(RunWithInputs(r, in), expected[in]) << "inputs " << int{in};
}

TEST(BitLogicScenario, Brackets) {
    struct Case {
        const char* name;
        // The bracket opener is emitted as a raw 16-bit word, because each case uses a different
        // one.
        uint16_t opener;
        uint8_t expected[8];  // by c b a
    };
    // expected is indexed by c*4 + b*2 + a. For example, "a AND (b OR c)" at 5 (a and c) gives 1
    // and at 6 (no a) gives 0.
    const Case cases[] = {
        {"a AND (b OR c)", 0xBA00, {0, 0, 0, 1, 0, 1, 0, 1}},
        {"a XOR (b OR c)", 0xFFF4, {0, 1, 1, 0, 1, 0, 1, 0}},
        {"a AND NOT (b OR c)", 0xFFF1, {0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mc7Encoder ob1;
        // The two O's inside the bracket form b OR c, and Close combines that result with the a
        // read before the opener.
        ob1.A(I(0, 0)).raw(c.opener).O(I(0, 1)).O(I(0, 2)).Close().BE();
        // The opener's bytes are split high byte first to build the expected code.
        const auto hi = static_cast<uint8_t>(c.opener >> 8), lo = static_cast<uint8_t>(c.opener);
        ASSERT_EQ(ob1.Code(), (Bytes{0xC0, 0x00, hi, lo, 0xC9, 0x00, 0xCA, 0x00, 0xBF, 0x00, 0x65, 0x00}));
        LoadTransferRig r;
        r.Code(BLOCK_OB, 1, ob1);
        for (uint8_t in = 0; in < 8; ++in) EXPECT_EQ(RunWithInputs(r, in), c.expected[in]) << "inputs " << int{in};
    }
}

TEST(BitLogicScenario, EightNestedBracketsUnwind) {
    // I 0.0 AND (I 0.1 AND (... AND (I 1.0) ...)): 1 only with all nine set.
    Mc7Encoder ob1;
    ob1.A(I(0, 0));
    // Levels 1-7 give I 0.1-0.7, and level 8 gives I 1.0 (8/8 = 1, 8%8 = 0), each after its own
    // opening bracket.
    for (uint8_t level = 1; level <= 8; ++level) ob1.A_().A(I(level / 8, level % 8));
    // One Close for each of the eight openers, so the string fully unwinds before BE.
    for (int level = 0; level < 8; ++level) ob1.Close();
    ob1.BE();
    LoadTransferRig r;
    // OB 121 is present, so a bracket fault would run it instead of STOP; the test then checks
    // that it never ran.
    r.WithOb121();
    r.Code(BLOCK_OB, 1, ob1);
    // Byte 1 is never written by RunWithInputs, so I 1.0 stays set through the loop below.
    r.Inputs()[1] = 0x01;
    EXPECT_EQ(RunWithInputs(r, 0xFF), 1);
    for (uint8_t cleared = 0; cleared < 8; ++cleared) {
        // One bit of byte 0 is cleared at a time. For example, clearing bit 3 runs with 0xF7 and
        // must give 0.
        EXPECT_EQ(RunWithInputs(r, static_cast<uint8_t>(0xFF & ~(1u << cleared))), 0) << "I 0." << int{cleared};
    }
    r.Inputs()[1] = 0;
    EXPECT_EQ(RunWithInputs(r, 0xFF), 0) << "I 1.0, the innermost";
    EXPECT_FALSE(r.Ob121Ran());
    EXPECT_EQ(r.cpu.FaultFlags(), 0u);
}

TEST(BitLogicScenario, WordLogicAndAConditionFromReset) {
    Mc7Encoder ob1;
    // AW works on the low word only: 0x00FF & 0xFF00 = 0, so ACCU1 keeps the high word 0x1234, and
    // the zero result makes ==0 true.
    ob1.OD(0x123400FF).AW(0xFF00).A(Mc7Encoder::Condition::EQ0).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x68, 0x46, 0x12, 0x34, 0x00, 0xFF, 0x68, 0x34, 0xFF, 0x00, 0xFF, 0x80, 0x65, 0x00}));
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(r.cpu.accu1, 0x12340000u);
    // As a first check, A ==0 moves the true condition straight into the RLO.
    EXPECT_EQ(r.cpu.status[kRlo], 1);
}

TEST(BitLogicScenario, TimersAndCountersAsContacts) {
    {
        Mc7Encoder ob1;
        ob1.A(C(3)).BE();
        ASSERT_EQ(ob1.Code(), (Bytes{0xB8, 0x03, 0x65, 0x00}));
        LoadTransferRig r;
        r.Code(BLOCK_OB, 1, ob1);
        // Counter words are two bytes each, so C 3 starts at byte 6 of the counter area.
        const std::span<uint8_t> c3 = r.h.image.Area(ImageArea::CounterWords, 6, 2);
        // The same program is rerun on one rig with each word stored big-endian before the run.
        for (const auto& [word, rlo] : {std::pair<uint16_t, uint8_t>{0x8005, 1}, {0x0000, 0}}) {
            store_be16(c3.data(), word);
            ASSERT_EQ(r.Run(), 0);
            EXPECT_EQ(r.cpu.status[kRlo], rlo) << "C 3 = " << std::hex << word;
        }
    }
    Mc7Encoder ob1;
    ob1.A(T(7)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0xF8, 0x07, 0x65, 0x00}));
    LoadTransferRig r;
    r.Code(BLOCK_OB, 1, ob1);
    for (const auto& [word, rlo] : {std::pair<uint16_t, uint8_t>{0xC000, 0}, {0x4000, 1}}) {
        // Each word is stored for T 7 through the timer interface before the rerun.
        TimerInterface(r.h.image).Store(7, word, 0);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.cpu.status[kRlo], rlo) << "T 7 = " << std::hex << word;
    }
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(BitLogicScenario, APointerBeyondBitMemoryStopsOrRunsOb121) {
    // L STW, T MW 50 after the read shows the status bits it left.
    Mc7Encoder ob1;
    // MD 16381 needs bytes 16381-16384, one byte past M (16383 is its last byte), so the pointer
    // itself cannot be read.
    ob1.A(I.at(MD(16381))).L_STW().T(MW(50)).BE();
    // Only the first instruction's four bytes are pinned.
    ASSERT_EQ(At(ob1.Code(), 0, 4), (Bytes{0x51, 0x31, 0x3F, 0xFD}));
    {
        SCOPED_TRACE("without OB 121");
        LoadTransferRig r;
        r.Code(BLOCK_OB, 1, ob1);
        // The output byte starts at 0xFF so the cleared value afterwards shows that STOP wiped the
        // outputs.
        r.Outputs()[0] = 0xFF;
        ASSERT_EQ(r.Run(), 0);
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.Snapshot(), kFaultProgramming);
        EXPECT_EQ(r.Outputs()[0], 0);
        // The read error is at index 1; index 0 holds the entry whose first two bytes are 0x45
        // 0x62.
        ASSERT_EQ(r.h.DiagCount(), 2u);
        EXPECT_EQ(r.Entry(1), ErrorEntry(0x2522, 0x33, 16381, 1, 0));
        EXPECT_EQ(r.Entry(0, 2), (Bytes{0x45, 0x62}));
        // The error ended the program, so L STW, T MW 50 never ran.
        EXPECT_EQ(r.h.MW(50), 0) << "the program ended at the error";
    }
    SCOPED_TRACE("with OB 121");
    LoadTransferRig r;
    r.WithOb121();
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_FALSE(r.Stopped());
    EXPECT_TRUE(r.Ob121Ran());
    EXPECT_EQ(r.h.DiagCount(), 1u);
    // After OB 121 the program goes on with the next instruction, and a pointer error changes no
    // status bit.
    EXPECT_EQ(r.h.MW(50), 0x0004) << "STA 1 from the reset, nothing else";
}

TEST(BitLogicScenario, AnInputBeyondTheImageCombinesTheOldSta) {
    Mc7Encoder ob1;
    // Byte 16384 is past the input image, but here the pointer is not the problem; the input bit
    // is.
    ob1.A(I(16384, 7)).L_STW().T(MW(50)).BE();
    ASSERT_EQ(At(ob1.Code(), 0, 4), (Bytes{0x00, 0x17, 0x40, 0x00}));
    LoadTransferRig r;
    r.WithOb121();
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    // Unlike the pointer error above, this target error still runs the combine step, which changes
    // the stored status word.
    EXPECT_TRUE(r.Ob121Ran());
    EXPECT_EQ(r.Entry(0), ErrorEntry(0x2522, 0x01, 16384, 1, 0));
    // A as first check on the STA of the reset (1): /FC, RLO and STA.
    EXPECT_EQ(r.h.MW(50), 0x0007);
}

TEST(BitLogicScenario, ADataBlockBitAndItsBound) {
    Mc7Encoder ob1;
    ob1.OPN_DB(1).A(DBX(2, 3)).BE();
    ASSERT_EQ(ob1.Code(), (Bytes{0x20, 0x01, 0x00, 0x43, 0x00, 0x02, 0x65, 0x00}));
    // 0x08 has only bit 3 set and gives 1; 0xF7 has every bit but bit 3 set and gives 0, so only
    // DBX 2.3 counts.
    for (const auto& [byte, rlo] : {std::pair<uint8_t, uint8_t>{0x08, 1}, {0xF7, 0}}) {
        LoadTransferRig r;
        // DBX 2 is the third and last byte of this DB.
        r.Db(1, Bytes{0, 0, byte});
        r.Code(BLOCK_OB, 1, ob1);
        ASSERT_EQ(r.Run(), 0);
        EXPECT_EQ(r.cpu.status[kRlo], rlo);
        EXPECT_EQ(r.h.DiagCount(), 0u);
    }
    LoadTransferRig r;
    // A two-byte DB puts DBX 2.3 one byte past its end, so the run goes to STOP with error address
    // 2.
    r.Db(1, Bytes{0xFF, 0xFF});
    r.Code(BLOCK_OB, 1, ob1);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_TRUE(r.Stopped());
    ASSERT_EQ(r.h.DiagCount(), 2u);
    EXPECT_EQ(r.Entry(1), ErrorEntry(0x2522, 0x04, 2, 1, 2));
}

// --- FC BOOL parameters ---------------------------------------------------------------

// The first 12 bytes of an error entry made in FC 1.
Bytes FcErrorEntry(uint16_t eventId, uint8_t areaWidth, uint16_t address, uint16_t code) {
    Bytes e = ErrorEntry(eventId, areaWidth, address, 1, code);
    // Only byte 4 differs from ErrorEntry; the other fields are as passed, with block number 1.
    e[4] = 0x8C;
    return e;
}

Mc7Encoder ReadParameterFc() {
    Mc7Encoder fc;
    // The FC reads the bit named by the pointer at parameter offset 2, its first parameter.
    fc.A(X.at(Par(2))).BE();
    return fc;
}

TEST(BitLogicScenario, AnFcReadsItsCallersBitThroughABoolParameter) {
    ASSERT_EQ(ReadParameterFc().Code(), (Bytes{0xFB, 0x80, 0x00, 0x02, 0x65, 0x00}));
    struct Case {
        const char* name;
        uint32_t pointer;
        // The setter writes a whole byte, so the other bits are 0. For example, I 5.6 with v = 1
        // stores 0x40.
        std::function<void(LoadTransferRig&, uint8_t)> set;  // the bit to 0 or 1
    };
    const Case cases[] = {
        {"I 5.6", Mc7Encoder::AreaPointer(0x81, 5, 6), [](LoadTransferRig& r, uint8_t v) { r.Inputs()[5] = v << 6; }},
        {"M 300.1", Mc7Encoder::AreaPointer(0x83, 300, 1), [](LoadTransferRig& r, uint8_t v) { r.Bits()[300] = v << 1; }},
        {"DBX 3.7", Mc7Encoder::AreaPointer(0x84, 3, 7), [](LoadTransferRig& r, uint8_t v) { r.DbData(1)[3] = v << 7; }},
        // OB 1 writes its LB 24 itself from MB 10 before the call.
        {"the caller's L 24.2", Mc7Encoder::AreaPointer(0x87, 24, 2),
         [](LoadTransferRig& r, uint8_t v) { r.Bits()[10] = v << 2; }},
    };
    for (const Case& c : cases) {
        // Every value gets a fresh rig, so nothing from the previous run carries over.
        for (uint8_t value : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (value ? " = 1" : " = 0"));
            LoadTransferRig r;
            // Eight zero bytes make DBX 3.7 exist for the DBX case.
            r.Db(1, Bytes(8, 0));
            r.Code(BLOCK_FC, 1, ReadParameterFc());
            Mc7Encoder ob1;
            // LB 24 is copied from MB 10 before the call, so the caller's local bit follows what
            // the setter put in M 10.
            ob1.OPN_DB(1).L(MB(10)).T(LB(24)).CALL_FC(1, Mc7Encoder::ParamList().Pointer(c.pointer)).BE();
            // Thirty-two bytes of local data keep LB 24 inside OB 1's own area.
            r.Code(BLOCK_OB, 1, ob1, 32);
            c.set(r, value);
            ASSERT_EQ(r.Run(), 0);
            EXPECT_FALSE(r.Stopped());
            EXPECT_EQ(r.cpu.status[kRlo], value);
            EXPECT_EQ(r.h.DiagCount(), 0u);
        }
    }
}

TEST(BitLogicScenario, APeripheralPointerAndAnObWithoutAListAreAreaErrors) {
    {
        SCOPED_TRACE("P#P 0.0 passed to the FC");
        LoadTransferRig r;
        r.Code(BLOCK_FC, 1, ReadParameterFc());
        r.Code(BLOCK_OB, 1,
               Mc7Encoder().CALL_FC(1, Mc7Encoder::ParamList().Pointer(Mc7Encoder::AreaPointer(0x80, 0, 0))).BE());
        ASSERT_EQ(r.Run(), 0);
        EXPECT_TRUE(r.Stopped());
        ASSERT_EQ(r.h.DiagCount(), 2u);
        // The entry's address field holds the pointer's area byte 0x80.
        EXPECT_EQ(r.Entry(1), FcErrorEntry(0x2524, 0x50, 0x80, 0));
    }
    SCOPED_TRACE("FB 80 00 02 in OB 1");
    LoadTransferRig r;
    // The FC's code loaded as OB 1 reads a parameter with no parameter list; the entry holds
    // address 2, the parameter offset.
    r.Code(BLOCK_OB, 1, ReadParameterFc());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_TRUE(r.Stopped());
    ASSERT_EQ(r.h.DiagCount(), 2u);
    EXPECT_EQ(r.Entry(1), ErrorEntry(0x2524, 0x50, 2, 1, 0));
}

// OB 1 calls FC 1 (100 bytes of local data), which sets its L 99.7 and
// calls FC 2 with P#V 99.7 and P#V 100.0; FC 2 reads both, storing its
// status word after each in MW 10 and MW 12.
TEST(BitLogicScenario, VIsBoundedByTheCallersLocalData) {
    for (const bool ob121 : {false, true}) {
        SCOPED_TRACE(ob121 ? "with OB 121" : "without OB 121");
        LoadTransferRig r;
        if (ob121) r.WithOb121();
        r.Code(BLOCK_FC, 2,
               Mc7Encoder().A(X.at(Par(2))).L_STW().T(MW(10)).A(X.at(Par(4))).L_STW().T(MW(12)).BE());
        r.Code(BLOCK_FC, 1,
               Mc7Encoder()
                   .raw(0x2880)
                   .T(LB(99))
                   .CALL_FC(2, Mc7Encoder::ParamList()
                                   .Pointer(Mc7Encoder::AreaPointer(0x87, 99, 7))
                                   .Pointer(Mc7Encoder::AreaPointer(0x87, 100, 0)))
                   .BE(),
               100);
        r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
        ASSERT_EQ(r.Run(), 0);
        // The in-range read must succeed in both runs.
        EXPECT_EQ(r.h.MW(10) & kRloBit, kRloBit) << "V 99.7, FC 1's last byte";
        EXPECT_EQ(r.Stopped(), !ob121);
        EXPECT_EQ(r.Ob121Ran(), ob121);
        if (ob121) {
            // The record of a local-data error carries zero area/width and address, plus its own
            // STOP event.
            EXPECT_EQ(r.Record(), (Recorded{0, 0, 0x4576}));
            EXPECT_EQ(r.h.DiagCount(), 0u) << "a local-data error makes no entry";
            EXPECT_EQ(r.h.MW(12) & kRloBit, kRloBit) << "A on the old STA 1";
        } else {
            // Only the STOP entry, which took the record's STOP event.
            ASSERT_EQ(r.h.DiagCount(), 1u);
            // The STOP entry here carries 0x4576 and not the 0x4562 seen for area errors.
            EXPECT_EQ(r.Entry(0, 2), (Bytes{0x45, 0x76}));
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
