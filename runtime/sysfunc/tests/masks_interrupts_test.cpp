// The fault-mask, interrupt-control, start-information and message SFCs,
// called from OB 1 on the runtime's registry. Masks and registers are the
// calling context's; the disable word and the delay counter the image's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/sysfunc/tests/sysfunc_call_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::Mc7Encoder;
using testing::PointerRecord;
using testing::Ptr;
using testing::SfcCallRig;

constexpr uint8_t kM = 0x83, kV = 0x87;
constexpr uint32_t kProgValid = 0xF43F03FE;

// MSK_FLT, DMSK_FLT, READ_ERR with (programming MD 40, access MD 44,
// RET_VAL MW 10, outputs MD 20 and MD 24) from the masks and registers
// before to those after.
TEST(FaultMasks, MasksAndRegisters) {
    struct State {
        uint32_t progMask, accessMask, progRegister, accessRegister;
    };
    struct Case {
        const char* name;
        uint16_t sfc;
        uint32_t prog, access;
        State before, after;
        uint16_t retVal;
        uint32_t out1, out2;
    };
    const Case cases[] = {
        {"MSK_FLT all 32 bits", 36, 0xFFFFFFFF, 0xFFFFFFFF, {0, 0, 0, 0}, {kProgValid, 0x3C, 0, 0}, 0, kProgValid,
         0x3C},
        {"MSK_FLT again", 36, 0xFFFFFFFF, 0, {kProgValid, 0x3C, 0, 0}, {kProgValid, 0x3C, 0, 0}, 1, kProgValid, 0x3C},
        {"MSK_FLT an access bit already set", 36, 0, 0x08, {0, 0x08, 0, 0}, {0, 0x08, 0, 0}, 1, 0, 0x08},
        {"MSK_FLT bit 28", 36, 0x10000000, 0, {0, 0, 0, 0}, {0x10000000, 0, 0, 0}, 0, 0x10000000, 0},
        {"MSK_FLT invalid bits only", 36, 0x0BC0FC01, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0},
        {"DMSK_FLT bits never set", 37, 0x00000006, 0x04, {0, 0, 0x06, 0x04}, {0, 0, 0, 0}, 1, 0, 0},
        {"DMSK_FLT set bits", 37, 0x10000000, 0x04, {0x10000002, 0x0C, 0x10000000, 0x0C},
         {0x00000002, 0x08, 0, 0x08}, 0, 0x00000002, 0x08},
        {"READ_ERR reports and clears the queried", 38, 0x10040000, 0x08, {0x10040000, 0x08, 0x10000002, 0x0C},
         {0x10040000, 0x08, 0x00000002, 0x04}, 0, 0x10000000, 0x08},
        {"READ_ERR of unfiltered bits", 38, 0x00000002, 0, {0, 0, 0x02, 0}, {0, 0, 0, 0}, 1, 0x02, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcCallRig rig;
        CpuContext& cpu = rig.r.cpu;
        cpu.progErrorMask = c.before.progMask, cpu.accessErrorMask = c.before.accessMask;
        cpu.progErrorRegister = c.before.progRegister, cpu.accessErrorRegister = c.before.accessRegister;
        rig.SetMD(40, c.prog);
        rig.SetMD(44, c.access);
        EXPECT_TRUE(rig.Call(c.sfc, {Ptr(kM, 40), Ptr(kM, 44), Ptr(kM, 10), Ptr(kM, 20), Ptr(kM, 24)}));
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(rig.MD(20), c.out1);
        EXPECT_EQ(rig.MD(24), c.out2);
        EXPECT_EQ(cpu.progErrorMask, c.after.progMask);
        EXPECT_EQ(cpu.accessErrorMask, c.after.accessMask);
        EXPECT_EQ(cpu.progErrorRegister, c.after.progRegister);
        EXPECT_EQ(cpu.accessErrorRegister, c.after.accessRegister);
    }
}

// An input that does not resolve: RET_VAL 16#FFFF, masks and outputs as they
// were; a RET_VAL that does not resolve: the work is done.
TEST(FaultMasks, UnresolvedParameters) {
    SfcCallRig rig;
    rig.SetMD(40, 0x10000000);
    rig.SetMD(20, 0x5A5A5A5A);
    EXPECT_FALSE(rig.Call(36, {Ptr(kM, 40), Ptr(kM, 16382), Ptr(kM, 10), Ptr(kM, 20), Ptr(kM, 24)}));
    EXPECT_EQ(rig.r.h.MW(10), 0xFFFF);
    EXPECT_EQ(rig.MD(20), 0x5A5A5A5Au);
    EXPECT_EQ(rig.r.cpu.progErrorMask, 0u);

    rig.SetMD(44, 0);
    EXPECT_TRUE(rig.Call(36, {Ptr(kM, 40), Ptr(kM, 44), Ptr(kM, 16383), Ptr(kM, 20), Ptr(kM, 24)}));
    EXPECT_EQ(rig.r.cpu.progErrorMask, 0x10000000u);
    EXPECT_EQ(rig.MD(20), 0x10000000u);
}

// OB 1 of one call after another: SFC n with `params`.
struct Step {
    uint16_t sfc;
    std::vector<uint32_t> params;
};
Mc7Encoder Calls(const std::vector<Step>& steps, Mc7Encoder code = {}) {
    for (const Step& s : steps) {
        Mc7Encoder::ParamList list;
        for (uint32_t p : s.params) list.Pointer(p);
        code.CALL_SFC(s.sfc, list);
    }
    return code;
}

// MSK_FLT bit 28: UC FC 99 (not loaded) runs on and READ_ERR reports it;
// after DMSK_FLT the same call stops the CPU. Likewise OPN DB 9000, bit 18.
TEST(FaultMaskScenario, MaskedErrorsRunOnUnmaskedStop) {
    struct Case {
        const char* name;
        uint32_t bit;
        void (*faulty)(Mc7Encoder&);
    };
    const Case cases[] = {
        {"UC FC 99", 0x10000000, [](Mc7Encoder& e) { e.UC_FC(99); }},
        {"OPN DB 9000", 0x00040000, [](Mc7Encoder& e) { e.OPN_DB(Mc7Encoder::From::kConstant, 9000); }},
    };
    const std::vector<uint32_t> maskParams = {Ptr(kM, 40), Ptr(kM, 44), Ptr(kM, 10), Ptr(kM, 20), Ptr(kM, 24)};
    const std::vector<uint32_t> readParams = {Ptr(kM, 40), Ptr(kM, 44), Ptr(kM, 12), Ptr(kM, 28), Ptr(kM, 32)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SfcCallRig rig;
        rig.SetMD(40, c.bit);
        rig.SetMD(44, 0);
        Mc7Encoder ob1 = Calls({{36, maskParams}});
        c.faulty(ob1);
        ob1 = Calls({{38, readParams}}, ob1);
        ob1.L16(0, 0x1234).T(testing::mc7::MW(50)).BE();
        rig.r.Code(BLOCK_OB, 1, ob1, testing::kCallerLocal);
        rig.r.h.RunOb(1);
        EXPECT_FALSE(rig.r.Stopped());
        EXPECT_EQ(rig.r.h.MW(50), 0x1234) << "ran on";
        EXPECT_EQ(rig.MD(28), c.bit);
        EXPECT_EQ(rig.r.h.MW(12), 0);
        EXPECT_EQ(rig.r.cpu.progErrorRegister, 0u) << "READ_ERR cleared it";

        rig.r.h.SetMW(50, 0);
        Mc7Encoder again = Calls({{37, maskParams}});
        c.faulty(again);
        again.L16(0, 0x1234).T(testing::mc7::MW(50)).BE();
        rig.r.Code(BLOCK_OB, 1, again, testing::kCallerLocal);
        rig.r.h.RunOb(1);
        EXPECT_TRUE(rig.r.Stopped());
        EXPECT_EQ(rig.r.h.MW(50), 0) << "stopped at the call";
    }
}

uint32_t DisableWord(const SfcCallRig& rig) { return rig.r.h.image.Load(layout::kInterruptDisableMask); }
uint32_t DelayCounter(const SfcCallRig& rig) { return rig.r.h.image.Load(layout::kInterruptDelayCounter); }

// DIS_IRT and EN_IRT (MODE MB 30, OB_NR MW 32, RET_VAL MW 10) from a
// disable word to the next.
TEST(Interrupts, DisableAndEnableByModeAndOb) {
    struct Case {
        uint16_t sfc;
        uint8_t mode;
        int16_t ob;
        uint32_t before, after;
        uint16_t retVal;
    };
    const Case cases[] = {
        {39, 0, 99, 0, 0x0001, 0},          {39, 0x80, -1, 0x40, 0x0041, 0},
        {39, 1, 30, 0x0001, 0x0FF9, 0},     {39, 0x81, 30, 0, 0x0FF8, 0},
        {39, 1, 31, 0, 0, 0x8090},          {39, 2, 35, 0, 0x0040, 0},
        {39, 2, 30, 0, 0x0800, 0},          {39, 0x82, 38, 0, 0x0008, 0},
        {39, 2, 29, 0, 0, 0x8090},          {39, 2, 39, 0, 0, 0x8090},
        {39, 3, 30, 0, 0, 0x8091},          {39, 0x83, 30, 0, 0, 0x8091},
        {40, 0, 0, 0x0FF9, 0x0FF8, 0},      {40, 0x80, 0, 0x0001, 0x0001, 0x8091},
        {40, 1, 30, 0x0FF9, 0x0001, 0},     {40, 1, 38, 0x0FF9, 0x0FF9, 0x8090},
        {40, 2, 35, 0x0FF8, 0x0FB8, 0},     {40, 0x82, 35, 0x0FF8, 0x0FF8, 0x8091},
        {40, 2, 37, 0xF000, 0xF000, 0},     {40, 4, 35, 0x0040, 0x0040, 0x8091},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.sfc) + " MODE " + std::to_string(c.mode) + " OB " +
                     std::to_string(c.ob));
        SfcCallRig rig;
        rig.r.h.image.Store(layout::kInterruptDisableMask, c.before);
        rig.SetM(30, {c.mode});
        rig.r.h.SetMW(32, static_cast<uint16_t>(c.ob));
        EXPECT_TRUE(rig.Call(c.sfc, {Ptr(kM, 30), Ptr(kM, 32), Ptr(kM, 10)}));
        EXPECT_EQ(DisableWord(rig), c.after);
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(DelayCounter(rig), 0u);
    }
    SfcCallRig rig;
    EXPECT_FALSE(rig.Call(39, {Ptr(kM, 16384), Ptr(kM, 32), Ptr(kM, 10)}));
    EXPECT_EQ(rig.r.h.MW(10), 0xFFFF);
    EXPECT_EQ(DisableWord(rig), 0u);
}

// DIS_AIRT twice, EN_AIRT three times: RET_VAL 1, 2, 1, 0, 16#8080; the
// interrupts come back with the last level.
TEST(Interrupts, DelaySequence) {
    struct Case {
        uint16_t sfc;
        uint16_t retVal;
        uint32_t disable, counter;
    };
    const Case sequence[] = {
        {41, 1, 0x0041, 1}, {41, 2, 0x0041, 2}, {42, 1, 0x0041, 1}, {42, 0, 0x0040, 0}, {42, 0x8080, 0x0040, 0},
    };
    SfcCallRig rig;
    rig.r.h.image.Store(layout::kInterruptDisableMask, 0x0040);
    for (const Case& c : sequence) {
        SCOPED_TRACE(c.sfc);
        EXPECT_TRUE(rig.Call(c.sfc, {Ptr(kM, 10)}));
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(DisableWord(rig), c.disable);
        EXPECT_EQ(DelayCounter(rig), c.counter);
    }
    // Without RET_VAL the levels still count.
    rig.r.h.SetMW(10, 0x5A5A);
    EXPECT_TRUE(rig.Call(41, {}));
    EXPECT_EQ(DelayCounter(rig), 1u);
    EXPECT_TRUE(rig.Call(42, {Ptr(kM, 16383)}));
    EXPECT_EQ(DelayCounter(rig), 0u);
    EXPECT_EQ(DisableWord(rig), 0x0040u);
    EXPECT_EQ(rig.r.h.MW(10), 0x5A5A);
}

// RD_SINFO (RET_VAL MW 10, TOP_SI and START_UP_SI through POINTER records in
// M 60 and M 66): the start information the kernel wrote before OB 1
// started, although OB 1 overwrote its L 0-11; START_UP_SI from the image.
TEST(StartInformation, ReadsTheKeptCopy) {
    const Bytes written = {0x11, 0x03, 0xF2, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x07, 0x00, 0x09,
                           0x24, 0x05, 0x17, 0x12, 0x34, 0x56, 0x78, 0x96};
    const Bytes startUp = {0x13, 0x81, 0x1B, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};
    SfcCallRig rig;
    rig.r.Db(12, Bytes(16, 0xEE));
    std::copy(written.begin(), written.end(), rig.r.cpu.LocalStack().begin());
    std::copy(startUp.begin(), startUp.end(), rig.r.h.image.Bytes(layout::kRestartStartInfo).begin());
    rig.local = Bytes(12, 0xCC);
    Bytes records = PointerRecord(0, Ptr(kM, 40));
    const Bytes second = PointerRecord(12, Ptr(0x84, 2));
    records.insert(records.end(), second.begin(), second.end());
    rig.SetM(60, records);
    rig.r.h.SetMW(10, 0x5A5A);
    EXPECT_TRUE(rig.Call(6, {Ptr(kM, 10), Ptr(kM, 60), Ptr(kM, 66)}));
    EXPECT_EQ(rig.r.h.MW(10), 0);
    EXPECT_EQ(rig.MBytes(40, 12), Bytes(written.begin(), written.begin() + 12));
    Bytes db(16, 0xEE);
    std::copy(startUp.begin(), startUp.end(), db.begin() + 2);
    EXPECT_EQ(rig.DbBytes(12, 0, 16), db);
    EXPECT_EQ(rig.Local(0, 12), Bytes(12, 0xCC)) << "OB 1's own bytes stay";

    // A TOP_SI whose target does not hold 12 bytes: 16#FFFF, nothing written.
    rig.SetM(60, PointerRecord(0, Ptr(kM, 16373)));
    rig.SetM(40, Bytes(12, 0));
    EXPECT_FALSE(rig.Call(6, {Ptr(kM, 10), Ptr(kM, 60), Ptr(kM, 66)}));
    EXPECT_EQ(rig.r.h.MW(10), 0xFFFF);
    EXPECT_EQ(rig.MBytes(16373, 11), Bytes(11, 0));
}

// An error OB reads the start information of the OB it interrupted.
TEST(StartInformation, AnErrorObReadsTheInterruptedObs) {
    const Bytes written = {0x11, 0x03, 0xF2, 0x01, 1, 2, 3, 4, 5, 6, 7, 8};
    SfcCallRig rig;
    std::copy(written.begin(), written.end(), rig.r.cpu.LocalStack().begin());
    rig.SetM(60, PointerRecord(0, Ptr(kM, 40)));
    rig.SetM(66, PointerRecord(0, Ptr(kM, 80)));
    rig.r.Code(BLOCK_OB, 121, Calls({{6, {Ptr(kM, 10), Ptr(kM, 60), Ptr(kM, 66)}}}).BE(), 30);
    rig.r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(99).BE(), testing::kCallerLocal);
    rig.r.h.RunOb(1);
    EXPECT_FALSE(rig.r.Stopped());
    EXPECT_EQ(rig.MBytes(40, 12), written);
}

// The fixed answers: GADR_LGC 16#8094 with BR 0 and its other parameters
// untouched; ALARM_SQ and ALARM_S 16#8081, WR_USMSG 16#8085, with BR 1
// once every parameter resolved (an ANY of type 0 is not in use).
TEST(Messages, FixedAnswers) {
    struct Case {
        uint16_t sfc;
        std::vector<uint32_t> params;
        Bytes any;
        bool br;
        uint16_t retVal;
    };
    const Bytes unused = {0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes badSyntax = {0x11, 0x02, 0, 1, 0, 0, 0x83, 0, 0, 0};
    const std::vector<uint32_t> gadr = {Ptr(kM, 20), Ptr(kM, 20), Ptr(kM, 20), Ptr(kM, 20),
                                        Ptr(kM, 20), Ptr(kM, 10), Ptr(kM, 24), Ptr(kM, 26)};
    const std::vector<uint32_t> alarm = {Ptr(kM, 20, 1), Ptr(kM, 20), Ptr(kM, 20), Ptr(kV, 0), Ptr(kM, 10)};
    const std::vector<uint32_t> user = {Ptr(kM, 20, 1), Ptr(kM, 20), Ptr(kV, 0), Ptr(kV, 0), Ptr(kM, 10)};
    const Case cases[] = {
        {5, gadr, unused, false, 0x8094},   {5, {}, unused, false, 0x5A5A},
        {17, alarm, unused, true, 0x8081},  {18, alarm, unused, true, 0x8081},
        {18, alarm, badSyntax, false, 0xFFFF}, {52, user, unused, true, 0x8085},
        {52, user, badSyntax, false, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sfc);
        SfcCallRig rig;
        rig.local = c.any;
        rig.SetM(20, Bytes(8, 0xA5));
        rig.r.h.SetMW(10, 0x5A5A);
        EXPECT_EQ(rig.Call(c.sfc, c.params), c.br);
        EXPECT_EQ(rig.r.h.MW(10), c.retVal);
        EXPECT_EQ(rig.MBytes(20, 8), Bytes(8, 0xA5));
    }
}

}  // namespace
}  // namespace vanrix
