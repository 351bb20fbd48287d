// The census of the system functions: which numbers the runtime serves,
// under which names; what the stubs answer; which slots stay empty. Each
// group registers its own rows, so the census holds every number and each
// registered row must stand in it under its own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "runtime/sysfunc/registrar.h"
#include "runtime/sysfunc/tests/sysfunc_rig.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::FlowRig;
using testing::Mc7Encoder;
using testing::ParamList;
namespace op = testing::mc7;

// One census row: the number, the name a registered row at that number must carry, and whether it
// is a stub; names may repeat over numbers (62 and 247 both read CONTROL), so every check below
// goes by number.
struct Slot {
    uint16_t number;
    std::string_view name;
    bool stub;
};

// The 86 SFCs: 50 workers and 36 stubs.
constexpr Slot kSfcCensus[] = {
    {0, "SET_CLK", false},   {1, "READ_CLK", false},  {2, "SET_RTM", false},   {3, "CTRL_RTM", false},
    {4, "READ_RTM", false},  {5, "GADR_LGC", false},  {6, "RD_SINFO", false},  {7, "DP_PRAL", true},
    {9, "EN_MSG", true},     {10, "DIS_MSG", true},   {11, "DPSYC_FR", true},  {12, "D_ACT_DP", false},
    {13, "DPNRM_DG", true},  {14, "DPRD_DAT", false}, {15, "DPWR_DAT", false}, {17, "ALARM_SQ", false},
    {18, "ALARM_S", false},  {19, "ALARM_SC", true},  {20, "BLKMOVE", false},  {21, "FILL", false},
    {22, "CREAT_DB", false}, {23, "DEL_DB", false},   {24, "TEST_DB", false},  {25, "COMPRESS", false},
    {26, "UPDAT_PI", false}, {27, "UPDAT_PO", false}, {28, "SET_TINT", true},  {29, "CAN_TINT", true},
    {30, "ACT_TINT", true},  {31, "QRY_TINT", true},  {32, "SRT_DINT", true},  {33, "CAN_DINT", true},
    {34, "QRY_DINT", true},  {35, "MP_ALM", true},    {36, "MSK_FLT", false},  {37, "DMSK_FLT", false},
    {38, "READ_ERR", false}, {39, "DIS_IRT", false},  {40, "EN_IRT", false},   {41, "DIS_AIRT", false},
    {42, "EN_AIRT", false},  {43, "RE_TRIGR", false}, {44, "REPL_VAL", true},  {46, "STP", false},
    {47, "WAIT", false},     {48, "SNC_RTCB", true},  {49, "LGC_GADR", true},  {50, "RD_LGADR", true},
    {51, "RDSYSST", false},  {52, "WR_USMSG", false}, {54, "RD_DPARM", true},  {55, "WR_PARM", true},
    {56, "WR_DPARM", true},  {57, "PARM_MOD", true},  {58, "WR_REC", false},   {59, "RD_REC", false},
    {60, "GD_SND", true},    {61, "GD_RCV", true},    {62, "CONTROL", true},   {64, "TIME_TCK", false},
    {65, "X_SEND", true},    {66, "X_RCV", true},     {67, "X_GET", true},     {68, "X_PUT", true},
    {69, "X_PUT", true},     {72, "I_GET", false},    {73, "I_PUT", false},    {74, "I_ABORT", false},
    {79, "SET", false},      {80, "RSET", false},     {81, "UBLKMOV", false},  {87, "C_DIAG", true},
    {100, "SET_CLKS", true}, {105, "READ_SI", true},  {106, "DEL_SI", true},   {107, "ALARM_DQ", true},
    {108, "ALARM_D", true},  {200, "KG2REAL", false}, {201, "REAL2KG", false}, {202, "BLKSWAP", false},
    {244, "SR", false},      {246, "RW", false},      {247, "CONTROL", false}, {248, "RESET", false},
    {249, "SYNCHRON", false}, {252, "XCODE", false},
};

// The 28 SFBs; none of them a stub in the census' sense (fixed answers are
// their behaviour).
constexpr Slot kSfbCensus[] = {
    {0, "CTU", false},     {1, "CTD", false},       {2, "CTUD", false},     {3, "TP", false},
    {4, "TON", false},     {5, "TOF", false},       {8, "USEND", false},    {9, "URCV", false},
    {12, "BSEND", false},  {13, "BRCV", false},     {14, "GET", false},     {15, "PUT", false},
    {16, "PRINT", false},       {19, "START", false},   {20, "STOP", false},
    {21, "RESUME", false}, {22, "STATUS", false},   {23, "USTATUS", false}, {31, "NOTIFY8P", false},
    {32, "DRUM", false},   {33, "ALARM", false},    {34, "ALARM_8", false}, {35, "ALARM_8P", false},
    {36, "NOTIFY", false}, {37, "AR_SEND", false},  {52, "RDREC", false},   {53, "WRREC", false},
    {54, "RALRM", false},
};

// Linear scan over the fixed array, giving the first row with the number or nullptr when none has
// it; since the first test rules out a number listed twice, the first row is the only one.
template <size_t N>
const Slot* Find(const Slot (&census)[N], uint16_t number) {
    for (const Slot& s : census)
        if (s.number == number) return &s;
    return nullptr;
}

// The set counts distinct numbers and the array size counts rows, so both at 86 means no SFC
// number repeats: a second row for SFC 12 would leave the set at 86 but make the array 87.
TEST(Census, HoldsEightySixSfcsAndTwentyEightSfbs) {
    std::set<uint16_t> sfcs, sfbs;
    size_t stubs = 0;
    // The comma operator does both steps in one statement; the bool adds as 0 or 1, so stubs ends
    // as the count of stub rows.
    for (const Slot& s : kSfcCensus) sfcs.insert(s.number), stubs += s.stub;
    for (const Slot& s : kSfbCensus) sfbs.insert(s.number);
    EXPECT_EQ(sfcs.size(), 86u);
    EXPECT_EQ(std::size(kSfcCensus), 86u) << "a number twice";
    EXPECT_EQ(stubs, 36u);
    EXPECT_EQ(sfbs.size(), 28u);
    EXPECT_EQ(std::size(kSfbCensus), 28u);
}

// Every row a group registers stands in the census under its name; every
// SFC and SFB of the census is registered.
TEST(Census, EveryRegisteredRowIsACensusNumberUnderItsName) {
    const SystemFunctions& production = ProductionSystemFunctions();
    // Walks each production group's own rows: an unknown number stops the test through ASSERT_NE
    // before slot is dereferenced, and a known number under another name fails with the group's
    // name in the message.
    for (const SystemFunctionGroup& g : ProductionGroups()) {
        for (const SfcRow& row : g.sfcs) {
            const Slot* slot = Find(kSfcCensus, row.number);
            ASSERT_NE(slot, nullptr) << g.name << ": SFC " << row.number;
            EXPECT_EQ(row.name, slot->name) << g.name << ": SFC " << row.number;
        }
        for (const SfbRow& row : g.sfbs) {
            const Slot* slot = Find(kSfbCensus, row.number);
            ASSERT_NE(slot, nullptr) << g.name << ": SFB " << row.number;
            EXPECT_EQ(row.name, slot->name) << g.name << ": SFB " << row.number;
        }
    }
    // The reverse direction: each census number must resolve to a registered function in the
    // merged registry, not only in some group's rows.
    for (const Slot& s : kSfcCensus) EXPECT_NE(production.Sfc(s.number), nullptr) << "SFC " << s.number;
    for (const Slot& s : kSfbCensus) EXPECT_NE(production.Sfb(s.number), nullptr) << "SFB " << s.number;
    // Every slot of the registry is tried, so any number served without a census row fails here.
    for (uint32_t n = 0; n < SystemFunctions::kSfcSlots; ++n) {
        if (production.Sfc(n) != nullptr) {
            EXPECT_NE(Find(kSfcCensus, static_cast<uint16_t>(n)), nullptr) << "SFC " << n;
        }
    }
    // The same check over the SFB slots.
    for (uint32_t n = 0; n < SystemFunctions::kSfbSlots; ++n) {
        if (production.Sfb(n) != nullptr) {
            EXPECT_NE(Find(kSfbCensus, static_cast<uint16_t>(n)), nullptr) << "SFB " << n;
        }
    }
}

// A rig on the runtime's registry.
struct ProductionRig {
    // Assigns the production registry to the harness's functions, so every CALL and UC in the
    // rig's code dispatches to the runtime's own entries.
    ProductionRig() { r.h.functions = ProductionSystemFunctions(); }
    FlowRig r;
};

// A stub reads no parameter and writes nothing: RET_VAL (MW 10) stays, BR 0.
TEST(Census, EveryStubAnswersMinusOneAndTouchesNothing) {
    // Only stub rows are run, each in a fresh rig, so one stub's effects cannot carry into the
    // next case.
    for (const Slot& s : kSfcCensus) {
        if (!s.stub) continue;
        SCOPED_TRACE(s.name);
        ProductionRig rig;
        // Sentinel where RET_VAL points: any write by the stub of a value other than 16#5A5A
        // changes it.
        rig.r.h.SetMW(10, 0x5A5A);
        // MB 0 starts at 16#FF so M 0.0 starts at 1; since SET makes the RLO 1 before the call,
        // only a BR of 0 assigned after it can clear the bit.
        rig.r.h.SetMW(0, 0xFF00);
        // SET, CALL SFC n (RET_VAL := MW 10), A BR, = M 0.0.
        rig.r.Code(BLOCK_OB, 1,
                   Mc7Encoder()
                       .SET()
                       .CALL_SFC(s.number, ParamList().Pointer(Mc7Encoder::AreaPointer(0x83, 10, 0)))
                       .A(Mc7Encoder::Condition::BR)
                       .ASSIGN(op::M(0, 0))
                       .BE(),
                   20);
        // Runs OB 1 once through the encoded code.
        rig.r.h.RunOb(1);
        EXPECT_EQ(rig.r.h.MW(10), 0x5A5A);
        // 16#FF00 to 16#FE00: only bit 0 of MB 0, M 0.0, went to 0, so BR was 0 after the call and
        // no other bit of MB 0 or MB 1 moved.
        EXPECT_EQ(rig.r.h.MW(0), 0xFE00) << "BR 0";
        // A stub also leaves no diagnostic entry.
        EXPECT_EQ(rig.r.h.DiagCount(), 0u);
    }
}

// The SFBs with fixed answers: BR as the answer says, the instance (DB 7,
// 14 bytes of 16#A5) unchanged but for ALARM's two fields.
TEST(Census, TheSfbsWithFixedAnswers) {
    // One call of an SFB: withDi opens DB 7 as instance DB first, br is the BR expected after the
    // call, and instance the 14 bytes expected in DB 7 afterwards.
    struct Case {
        uint16_t number;
        bool withDi;
        bool br;
        Bytes instance;  // after the call
    };
    const Bytes untouched(14, 0xA5);
    Bytes alarmed = untouched;
    // 16#A5 is 1010 0101; setting bit 1 gives 1010 0111, 16#A7.
    alarmed[10] = 0xA7;  // bit 1 set
    // Bytes 12 and 13 become the word 21, high byte first.
    alarmed[12] = 0x00, alarmed[13] = 21;
    // SFB 33, 34 and 36 are run both ways, BR 0 without a DI and BR 1 with one; the others run in
    // one mode only, and only SFB 33 with a DI changes the instance.
    const Case cases[] = {
        {19, false, true, untouched}, {20, false, true, untouched}, {21, false, true, untouched},
        {22, false, true, untouched}, {31, false, true, untouched}, {32, false, true, untouched},
        {23, true, false, untouched}, {37, true, false, untouched}, {52, true, false, untouched},
        {53, true, false, untouched}, {54, true, false, untouched}, {33, false, false, untouched},
        {33, true, true, alarmed},    {34, false, false, untouched}, {34, true, true, untouched},
        {35, true, true, untouched},  {36, false, false, untouched}, {36, true, true, untouched},
    };
    for (const Case& c : cases) {
        // Labels the trace with the number and the DI mode, since SFB 33, 34 and 36 appear twice.
        SCOPED_TRACE(::testing::PrintToString(c.number) + (c.withDi ? " with DI" : " without DI"));
        ProductionRig rig;
        rig.r.Db(7, untouched);
        rig.r.h.SetMW(0, 0x0000);
        Mc7Encoder code;
        if (c.withDi) code.OPN_DI(7);
        // CLR makes the RLO 0 and UC calls regardless of it, so M 0.0 ends at 1 only when the SFB
        // leaves BR 1.
        code.CLR().UC_SFB(c.number).A(Mc7Encoder::Condition::BR).ASSIGN(op::M(0, 0)).BE();
        rig.r.Code(BLOCK_OB, 1, code, 20);
        rig.r.h.RunOb(1);
        // MW 0 started at 0, so its high byte, MB 0, is exactly M 0.0: 1 or 0.
        EXPECT_EQ(rig.r.h.MW(0) >> 8, c.br ? 1 : 0);
        // Reads DB 7 back from the image; it must still be there for the body comparison.
        const std::optional<ConstBlockView> block = rig.r.h.image.Block(rig.r.DbEntry(7));
        ASSERT_TRUE(block);
        EXPECT_EQ(Bytes(block->body.begin(), block->body.end()), c.instance);
    }
}

// ALARM's instance is 14 bytes: one byte short of them in the DI block is
// no instance.
TEST(Census, AlarmsInstanceMustFitItsDiBlock) {
    // 13 bytes: one short of the 14 the ALARM instance takes.
    ProductionRig rig;
    rig.r.Db(7, Bytes(13, 0));
    // M 0.0 starts at 1 and SET makes the RLO 1, so a cleared M 0.0 can only come from BR 0 after
    // UC SFB 33.
    rig.r.h.SetMW(0, 0xFF00);
    rig.r.Code(BLOCK_OB, 1,
               Mc7Encoder().OPN_DI(7).SET().UC_SFB(33).A(Mc7Encoder::Condition::BR).ASSIGN(op::M(0, 0)).BE(), 20);
    rig.r.h.RunOb(1);
    EXPECT_EQ(rig.r.h.MW(0), 0xFE00) << "BR 0";
    const std::optional<ConstBlockView> block = rig.r.h.image.Block(rig.r.DbEntry(7));
    ASSERT_TRUE(block);
    // Not one byte of the short block is written, not even the fields ALARM sets in a full
    // instance.
    EXPECT_EQ(Bytes(block->body.begin(), block->body.end()), Bytes(13, 0));
}

// Numbers without a system function take the not-loaded path: 16#253D and
// 16#253F.
TEST(Census, EmptySlotsAreNotLoaded) {
    struct Case {
        const char* name;
        Mc7Encoder code;
        Bytes entry;
    };
    std::vector<Case> cases;
    // SFC 8 and 245 and SFB 10 and 6 are gaps in the census; the two SFCs expect one entry value
    // and the two SFBs another, so the entry tells the kind of call, not the number.
    cases.push_back({"SFC 8", Mc7Encoder().UC_SFC(8).BE(), {0x25, 0x3D}});
    cases.push_back({"SFC 245", Mc7Encoder().UC_SFC(245).BE(), {0x25, 0x3D}});
    cases.push_back({"SFB 10", Mc7Encoder().UC_SFB(10).BE(), {0x25, 0x3F}});
    cases.push_back({"SFB 6", Mc7Encoder().UC_SFB(6).BE(), {0x25, 0x3F}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per number, since the empty call stops the CPU.
        ProductionRig rig;
        rig.r.Code(BLOCK_OB, 1, c.code, 20);
        rig.r.h.RunOb(1);
        // The error's entry, then the STOP's.
        EXPECT_EQ(rig.r.Entry(1, 2), c.entry);
        // Besides the error's entry, the call leaves the CPU stopped.
        EXPECT_TRUE(rig.r.Stopped());
    }
}

}  // namespace
}  // namespace vanrix
