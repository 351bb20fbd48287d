// The call unit on the production table: its census and encodings, the six
// number sources, the error table in its three outcomes, conditional forms,
// registers and frames, the parameter list, the SFC/SFB seam, block end and
// the limits of the block stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "runtime/image/memory_layout.h"
#include "runtime/instructions/common/programming_error.h"
#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::DbBuilder;
using testing::FlowRig;
using testing::From;
using testing::Mc7Encoder;
using testing::ParamList;
using testing::Probe;
using testing::Seen;

// --- Census and encodings ---------------------------------------------------------------

TEST(CallCensus, TheInstallersFillTheirEntriesOnceEach) {
    // The builder is fed only the two installers, so the table and its counts hold their entries
    // alone; Counts pairs each name passed to Run with the number of entries that installer
    // filled, in the order the installers ran.
    DispatchTableBuilder builder;
    builder.Run("InstallCallOps", InstallCallOps);
    builder.Run("InstallJumpOps", InstallJumpOps);
    const auto table = builder.Build();
    ASSERT_TRUE(table->Ok()) << table->Error();
    EXPECT_EQ(table->Counts(), (std::vector<InstallerCount>{{"InstallCallOps", 1344}, {"InstallJumpOps", 1810}}));
    // The production table is checked on its own as well, so a clash that only appears when all
    // installers run together still fails here.
    EXPECT_TRUE(ProductionDispatchTable().Ok()) << ProductionDispatchTable().Error();
}

TEST(CallCensus, OfTheFirstBytes65And05OnlyBlockEndsAreEntered) {
    DispatchTableBuilder builder;
    builder.Run("InstallCallOps", InstallCallOps);
    const auto table = builder.Build();
    // Holds every index whose first byte is 0x65 or 0x05 and whose handler is not
    // UndefinedInstruction; DispatchIndex puts the first byte low and the second high, so 65 01
    // becomes 0x0165.
    std::vector<uint16_t> filled;
    for (uint8_t b0 : {0x65, 0x05})
        for (uint32_t b1 = 0; b1 < 256; ++b1)
            if (table->Get(DispatchIndex(b0, static_cast<uint8_t>(b1))) != &CpuContext::UndefinedInstruction)
                filled.push_back(DispatchIndex(b0, static_cast<uint8_t>(b1)));
    // The order follows the loops: first byte 0x65 before 0x05, second byte rising, so 65 00, 65
    // 01, then 05 00.
    EXPECT_EQ(filled, (std::vector<uint16_t>{0x0065, 0x0165, 0x0005}));
}

TEST(CallCensus, LiteralAnchorsEncodeAndDispatch) {
    // A long form whose label is the word after it: displacement 2.
    const auto longForm = [](Mc7Encoder& (Mc7Encoder::*form)(Mc7Encoder::Label)) {
        Mc7Encoder e;
        const auto next = e.NewLabel();
        (e.*form)(next).Bind(next);
        return e;
    };
    // Back jump: top is bound at word 0, the two NOP0s take words 0 and 1, and JU_short sits at
    // word 2, so its displacement is 0 - 2 = -2, the byte 0xFE of the anchor.
    Mc7Encoder back;
    const auto top = back.NewLabel();
    back.Bind(top).NOP0().NOP0().JU_short(top);
    // Forward jump to the limit: JU_short at word 0, 126 NOP0s at words 1 to 126, far bound at
    // word 127, so the displacement is 127 = 0x7F, the largest positive signed byte.
    Mc7Encoder ahead;
    const auto far = ahead.NewLabel();
    ahead.JU_short(far);
    for (int i = 0; i < 126; ++i) ahead.NOP0();
    ahead.Bind(far).BE();
    struct Anchor {
        Mc7Encoder code;
        uint32_t at;  // word of the instruction
        Bytes bytes;
    };
    // Each row gives an encoder, the word at which its instruction starts and the bytes expected
    // there; the long jump rows all end in 00 02 because longForm binds the label two words after
    // the four-byte jump.
    const Anchor anchors[] = {
        {Mc7Encoder().UC_FC(5), 0, {0x3D, 0x05}},
        {Mc7Encoder().UC_SFC(20), 0, {0xFB, 0x74, 0x00, 0x14}},
        {Mc7Encoder().UC_FC(From::kMW, 0x10), 0, {0xFB, 0x30, 0x00, 0x10}},
        {Mc7Encoder().CDB(), 0, {0xFB, 0x7C}},
        {Mc7Encoder().OPN_DB(10), 0, {0x20, 0x0A}},
        {Mc7Encoder().BE(), 0, {0x65, 0x00}},
        {Mc7Encoder().BEU(), 0, {0x65, 0x01}},
        {Mc7Encoder().BEC(), 0, {0x05, 0x00}},
        {Mc7Encoder().CC_FC(1), 0, {0x1D, 0x01}},
        {Mc7Encoder().UC_FB(2), 0, {0x75, 0x02}},
        {Mc7Encoder().CC_FB(3), 0, {0x55, 0x03}},
        {Mc7Encoder().OPN_DI(From::kParameter, 4), 0, {0xFB, 0xD9, 0x00, 0x04}},
        {Mc7Encoder().CC_SFB(From::kLW, 6), 0, {0xFB, 0x67, 0x00, 0x06}},
        {Mc7Encoder().UC_SFB(From::kDBW, 8), 0, {0xFB, 0x46, 0x00, 0x08}},
        {Mc7Encoder().CC_SFC(From::kDIW, 2), 0, {0xFB, 0x55, 0x00, 0x02}},
        {Mc7Encoder().OPN_DB(From::kConstant, 300), 0, {0xFB, 0x78, 0x01, 0x2C}},
        {back, 2, {0x2D, 0xFE}},
        {ahead, 0, {0x2D, 0x7F}},
        {longForm(&Mc7Encoder::JU), 0, {0x70, 0x0B, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JC), 0, {0xFF, 0xF8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JCN), 0, {0xFF, 0xB8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JCB), 0, {0xFF, 0xD8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JNB), 0, {0xFF, 0x98, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JBI), 0, {0xFF, 0xE8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JNBI), 0, {0xFF, 0x78, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JO), 0, {0xFF, 0x18, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JOS), 0, {0xFF, 0x08, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JUO), 0, {0xFF, 0x58, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JZ), 0, {0xFF, 0x88, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JP), 0, {0xFF, 0x28, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JM), 0, {0xFF, 0x48, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JN), 0, {0xFF, 0x68, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JMZ), 0, {0xFF, 0xC8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::JPZ), 0, {0xFF, 0xA8, 0x00, 0x02}},
        {longForm(&Mc7Encoder::LOOP), 0, {0x70, 0x08, 0x00, 0x02}},
    };
    const DispatchTable& table = ProductionDispatchTable();
    // Words are two bytes each, so the instruction is cut from byte 2 * at; the assertion keeps
    // the slice inside the emitted code before it is built.
    for (const Anchor& a : anchors) {
        const Bytes code = a.code.Code();
        ASSERT_GE(code.size(), 2 * a.at + a.bytes.size());
        const Bytes instruction(code.begin() + 2 * a.at, code.begin() + 2 * a.at + static_cast<long>(a.bytes.size()));
        EXPECT_EQ(instruction, a.bytes);
        // Only the first two bytes index the table, so a four-byte form is checked for its leading
        // pair alone.
        EXPECT_NE(table.Get(DispatchIndex(instruction[0], instruction[1])), &CpuContext::UndefinedInstruction)
            << std::hex << int(instruction[0]) << " " << int(instruction[1]);
    }
    // 65 01 dispatches at 0x0165, to the handler of 65 00.
    EXPECT_EQ(DispatchIndex(0x65, 0x01), 0x0165);
    // BEU shares BE's handler; the two are told apart inside it, not by the table.
    EXPECT_EQ(table.Get(0x0165), table.Get(0x0065));

    Mc7Encoder list;
    const auto a = list.NewLabel(), b = list.NewLabel();
    // JL at word 0 takes two words, the JU for label a takes words 2 and 3, the JU for b words 4
    // and 5, and a and b land on the two BEs at words 6 and 7.
    list.JL({a, b}).Bind(a).BE().Bind(b).BE();
    // 70 09 00 02, JU +4 (to word 6), JU +3 (to word 7), BE, BE
    EXPECT_EQ(list.Code(), (Bytes{0x70, 0x09, 0x00, 0x02, 0x70, 0x0B, 0x00, 0x04, 0x70, 0x0B, 0x00, 0x03, 0x65,
                                  0x00, 0x65, 0x00}));
}

TEST(CallCensus, CallsWithParametersTakeTheToolLayout) {
    // In the expected bytes each pointer keeps its first byte as given and stores byte * 8 + bit
    // in the last bytes: byte 10 gives 0x50, byte 2 gives 0x10, bit 1 of byte 0 gives 0x01.
    const ParamList params =
        ParamList().Pointer(Mc7Encoder::AreaPointer(0x83, 10, 0)).Pointer(Mc7Encoder::AreaPointer(0x84, 2, 0));
    // The call takes word 0, a JU at word 1 skips the list, and the two pointers fill words 3 to
    // 6; 1 + 6 = 7 is the word right after the code, so the JU lands just past the list.
    EXPECT_EQ(Mc7Encoder().CALL_FC(5, params).Code(),
              (Bytes{0x3D, 0x05, 0x70, 0x0B, 0x00, 0x06, 0x83, 0x00, 0x00, 0x50, 0x84, 0x00, 0x00, 0x10}));
    const ParamList three = ParamList(params).Pointer(Mc7Encoder::AreaPointer(0x81, 0, 1));
    // The SFC form is four bytes, so its JU moves to word 2 and the three pointers fill words 4 to
    // 9; 2 + 8 = 10 again lands just after the list.
    EXPECT_EQ(Mc7Encoder().CALL_SFC(20, three).Code(),
              (Bytes{0xFB, 0x74, 0x00, 0x14, 0x70, 0x0B, 0x00, 0x08, 0x83, 0x00, 0x00, 0x50, 0x84, 0x00, 0x00, 0x10,
                     0x81, 0x00, 0x00, 0x01}));
}

// --- Block-number sources --------------------------------------------------------------------

// Every operation takes number 7 from each source; FC 7, FB 7, SFC 7, SFB 7
// and DB 7 exist.
TEST(CallNumberSources, EverySourceGivesEveryOperationItsNumber) {
    struct SourceRow {
        const char* name;
        From from;
        uint16_t w;
        std::function<void(FlowRig&)> setup;
    };
    // Each source must yield 7 from its operand w: MW 100 is set to 7, L bytes 4 and 5 hold 00 07,
    // and DB 3's data 00 00 00 07 puts 7 in word 2 for the DB and DI word sources.
    const SourceRow sources[] = {
        {"constant", From::kConstant, 7, [](FlowRig&) {}},
        {"M word", From::kMW, 100, [](FlowRig& r) { r.h.SetMW(100, 7); }},
        {"L word", From::kLW, 4,
         [](FlowRig& r) {
             r.cpu.LocalData()[4] = 0x00;
             r.cpu.LocalData()[5] = 0x07;
         }},
        {"DB word", From::kDBW, 2, [](FlowRig& r) { r.cpu.SetDbRegister(r.DbEntry(3)); }},
        {"DI word", From::kDIW, 2, [](FlowRig& r) { r.cpu.SetDiRegister(r.DbEntry(3)); }},
        // The list starts at word 2 of OB 1, which holds 7.
        {"parameter", From::kParameter, 0, [](FlowRig& r) { r.cpu.SetParamList(2); }},
    };
    using Form = Mc7Encoder& (Mc7Encoder::*)(From, uint16_t);
    struct OperationRow {
        const char* name;
        Form form;
        std::function<bool(FlowRig&, const Probe& callee)> done;
    };
    // FC 7 and FB 7 call SFC 20, and SFC 7 and SFB 7 are the probe itself, so one probe call shows
    // that each call form reached block 7.
    const auto called = [](FlowRig&, const Probe& callee) { return callee.Calls() == 1; };
    const OperationRow operations[] = {
        {"UC FC", &Mc7Encoder::UC_FC, called},
        {"UC FB", &Mc7Encoder::UC_FB, called},
        {"UC SFC", &Mc7Encoder::UC_SFC, called},
        {"UC SFB", &Mc7Encoder::UC_SFB, called},
        {"OPN DB", &Mc7Encoder::OPN_DB, [](FlowRig& r, const Probe&) { return r.cpu.DbRegister() == r.DbEntry(7); }},
        {"OPN DI", &Mc7Encoder::OPN_DI, [](FlowRig& r, const Probe&) { return r.cpu.DiRegister() == r.DbEntry(7); }},
    };
    for (const OperationRow& op : operations) {
        for (const SourceRow& source : sources) {
            SCOPED_TRACE(std::string(op.name) + " from " + source.name);
            FlowRig r;
            Probe callee;
            r.Sfc(20, callee);
            r.Sfc(7, callee);
            r.Sfb(7, callee);
            // Step returns only once the called block's code has run, since the probe inside FC 7
            // or FB 7 is counted after a single Step.
            r.Code(BLOCK_FC, 7, Mc7Encoder().UC_SFC(20).BE());
            r.Code(BLOCK_FB, 7, Mc7Encoder().UC_SFC(20).BE());
            // Four data bytes so that DB word 2 holds 0x0007; DB 7 below exists only so that the
            // OPN rows find something to open.
            r.Db(3, {0x00, 0x00, 0x00, 0x07});
            r.Db(7, {0x00, 0x00});
            Mc7Encoder ob;
            (ob.*op.form)(source.from, source.w).raw(0x0007);
            r.Enter(ob, 8);
            source.setup(r);
            r.Step();
            EXPECT_TRUE(op.done(r, callee));
            // Every form here is two words, so the next instruction is at word 2 and the raw word
            // is never executed.
            EXPECT_EQ(r.cpu.ip, 2u);
            EXPECT_EQ(r.h.DiagCount(), 0u);
            EXPECT_FALSE(r.Stopped());
        }
    }
}

// --- The error table in its three outcomes -----------------------------------------------------

struct ErrorCase {
    const char* name;
    Mc7Encoder code;  // OB 1: the faulting instruction at word 0
    uint32_t maskBit;  // 0: not maskable
    Bytes entry;       // the entry's first 12 bytes; empty: no entry at once
    bool callStatus;   // the call's status bits are set before the error
    std::function<void(FlowRig&)> setup = [](FlowRig&) {};
};

// OB 1 local data: 20 bytes.
std::vector<ErrorCase> ErrorCases() {
    // Byte 3 of every entry is 121, and bytes 6 and 7 carry the failing number big-endian, e.g.
    // 8192 gives 20 00, SFC 256 gives 01 00 and MW 16383 gives 3F FF.
    return {
        {"FC not loaded", Mc7Encoder().UC_FC(5), 1u << 28,
         {0x25, 0x3C, 0x01, 121, 0x88, 0x7C, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, true},
        {"FC number 8192", Mc7Encoder().UC_FC(From::kConstant, 8192), 1u << 20,
         {0x25, 0x34, 0x01, 121, 0x88, 0x7E, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00}, true},
        {"FB not loaded", Mc7Encoder().UC_FB(5), 1u << 30,
         {0x25, 0x3E, 0x01, 121, 0x88, 0x7E, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, true},
        {"FB number 8192", Mc7Encoder().UC_FB(From::kConstant, 8192), 1u << 21,
         {0x25, 0x35, 0x01, 121, 0x88, 0x7E, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00}, true},
        {"SFC slot empty", Mc7Encoder().UC_SFC(5), 1u << 29,
         {0x25, 0x3D, 0x01, 121, 0x88, 0x80, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, true},
        {"SFC 256", Mc7Encoder().UC_SFC(256), 1u << 29,
         {0x25, 0x3D, 0x01, 121, 0x88, 0x80, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00}, true},
        {"SFB slot empty", Mc7Encoder().UC_SFB(5), 1u << 31,
         {0x25, 0x3F, 0x01, 121, 0x88, 0x80, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00}, true},
        {"SFB 128", Mc7Encoder().UC_SFB(128), 1u << 31,
         {0x25, 0x3F, 0x01, 121, 0x88, 0x80, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00}, true},
        {"OPN DB not loaded", Mc7Encoder().OPN_DB(10), 1u << 26,
         {0x25, 0x3A, 0x01, 121, 0x88, 0x7A, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00}, false},
        {"OPN DI not loaded", Mc7Encoder().OPN_DI(10), 1u << 26,
         {0x25, 0x3A, 0x01, 121, 0x88, 0x7A, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00}, false},
        {"OPN DB 8192", Mc7Encoder().OPN_DB(From::kConstant, 8192), 1u << 18,
         {0x25, 0x32, 0x01, 121, 0x88, 0x7A, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00}, false},
        {"OPN DI 8192", Mc7Encoder().OPN_DI(8192), 1u << 19,
         {0x25, 0x33, 0x01, 121, 0x88, 0x7A, 0x20, 0x00, 0x00, 0x01, 0x00, 0x00}, false},
        {"number in MW 16383", Mc7Encoder().UC_FC(From::kMW, 16383), 0,
         {0x25, 0x22, 0x01, 121, 0x88, 0x23, 0x3F, 0xFF, 0x00, 0x01, 0x00, 0x00}, false},
        {"number in a DB word, no DB open", Mc7Encoder().UC_SFC(From::kDBW, 0), 0,
         {0x25, 0x22, 0x01, 121, 0x88, 0x24, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, false},
        {"number in a DI word at the data length", Mc7Encoder().UC_FB(From::kDIW, 4), 0,
         {0x25, 0x22, 0x01, 121, 0x88, 0x25, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00}, false,
         [](FlowRig& r) { r.cpu.SetDiRegister(r.DbEntry(3)); }},
        {"number in an L word past the local data", Mc7Encoder().OPN_DB(From::kLW, 19), 0, {}, false},
        {"parameter word with an empty list", Mc7Encoder().UC_FC(From::kParameter, 0), 1u << 4,
         {0x25, 0x24, 0x01, 121, 0x88, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, false},
        // The list: word 2 of OB 1 only, one word long.
        {"parameter word past the list", Mc7Encoder().CC_SFB(From::kParameter, 1).raw(0x0007), 1u << 4,
         {0x25, 0x24, 0x01, 121, 0x88, 0x50, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, false,
         [](FlowRig& r) { r.cpu.SetParamList(2); }},
    };
}

// Six distinct values, so any register that is lost, swapped or clobbered shows up in the
// comparisons below.
constexpr std::array<uint32_t, 6> kPresetRegisters{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55, 0x66};

void PresetRegisters(CpuContext& cpu) {
    cpu.accu1 = kPresetRegisters[0];
    cpu.accu2 = kPresetRegisters[1];
    cpu.accu3 = kPresetRegisters[2];
    cpu.accu4 = kPresetRegisters[3];
    cpu.ar1 = kPresetRegisters[4];
    cpu.ar2 = kPresetRegisters[5];
    cpu.status = Bits("FC RLO OR OS OV CC0 BR");
}

StatusBits StatusAfter(const ErrorCase& c) {
    // In the call rows the error comes after the call has already dropped FC, OR and OS and set
    // STA; the open and number-source rows keep the preset bits untouched.
    return c.callStatus ? Bits("RLO STA OV CC0 BR") : Bits("FC RLO OR OS OV CC0 BR");
}

class ErrorOutcome : public ::testing::TestWithParam<size_t> {
protected:
    // Runs the case's first instruction with OB 1 entered; DB 3 has 4 data
    // bytes, and every output byte is set beforehand.
    void Run(const ErrorCase& c) {
        // DB 3's four data bytes put DI word 4 exactly at the data length, and OB 1's 20 bytes of
        // L put word 19 past the local data, so those two rows fail.
        r.Db(3, {0, 0, 0, 7});
        r.Enter(c.code, 20);
        // Runs after Enter so that a register or list set by the case belongs to the entered OB 1
        // frame.
        c.setup(r);
        std::span<uint8_t> q = r.h.image.Area(ImageArea::Outputs);
        // Outputs start at 0xFF so that OutputsOff can only pass if the stop cleared them.
        std::fill(q.begin(), q.end(), uint8_t{0xFF});
        PresetRegisters(r.cpu);
        r.Step();
    }
    bool OutputsOff() const {
        std::span<uint8_t> q = r.h.image.Area(ImageArea::Outputs);
        return std::all_of(q.begin(), q.end(), [](uint8_t b) { return b == 0; });
    }
    // Forms whose first byte is 0xFB are two words long; after an error, ip must point just past
    // the faulting instruction.
    uint32_t Length(const ErrorCase& c) const { return c.code.Code()[0] == 0xFB ? 2 : 1; }

    FlowRig r;
};

TEST_P(ErrorOutcome, UnderTheMaskOnlyTheRegisterBitChanges) {
    const ErrorCase c = ErrorCases()[GetParam()];
    SCOPED_TRACE(c.name);
    // A row with mask bit 0 cannot be masked, so even an all-ones mask leaves the register at 0
    // and the CPU stops.
    if (c.maskBit == 0) {
        // Not maskable: even a full mask leaves the error its entry and STOP.
        r.cpu.progErrorMask = 0xFFFFFFFF;
        Run(c);
        EXPECT_EQ(r.cpu.progErrorRegister, 0u);
        EXPECT_TRUE(r.Stopped());
        EXPECT_EQ(r.h.DiagCount(), c.entry.empty() ? 0u : 1u);
        return;
    }
    // Only the row's own bit is set in the mask, so a wrong bit in the code shows up as an entry
    // and a STOP.
    r.cpu.progErrorMask = c.maskBit;
    Run(c);
    EXPECT_EQ(r.cpu.progErrorRegister, c.maskBit);
    EXPECT_EQ(r.h.DiagCount(), 0u);
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.cpu.FaultFlags(), 0u);
    EXPECT_EQ(r.cpu.ip, Length(c));
    EXPECT_EQ(r.cpu.status, StatusAfter(c));
    // Depth 1: a masked error pushes no frame, and OB 1 is the only level.
    EXPECT_EQ(r.cpu.Depth(), 1u);
}

TEST_P(ErrorOutcome, Ob121RunsOnceAroundSavedRegisters) {
    const ErrorCase c = ErrorCases()[GetParam()];
    SCOPED_TRACE(c.name);
    Probe inOb121;
    // Clobbers registers and status inside OB 121 so the checks below prove the caller's values
    // were saved and restored around the error OB.
    inOb121.action = [](CpuContext& cpu) {
        cpu.accu1 = cpu.accu2 = cpu.ar2 = 0xDEAD;
        cpu.status = Bits("CC1");
    };
    r.Sfc(40, inOb121);
    r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(40).BE());
    Run(c);
    ASSERT_EQ(inOb121.Calls(), 1u);
    // Three levels while the probe runs: OB 1, OB 121 and SFC 40.
    EXPECT_EQ(inOb121.Last().depth, 3u);
    EXPECT_EQ(inOb121.Last().paramListWords, 0u) << "an error OB starts without a list";
    EXPECT_EQ((std::array<uint32_t, 6>{r.cpu.accu1, r.cpu.accu2, r.cpu.accu3, r.cpu.accu4, r.cpu.ar1, r.cpu.ar2}),
              kPresetRegisters);
    EXPECT_EQ(r.cpu.status, StatusAfter(c));
    EXPECT_FALSE(r.Stopped());
    EXPECT_EQ(r.cpu.ip, Length(c));
    EXPECT_EQ(r.cpu.Depth(), 1u);
    if (c.entry.empty()) {
        EXPECT_EQ(r.h.DiagCount(), 0u);
    } else {
        ASSERT_EQ(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(0), c.entry);
    }
}

TEST_P(ErrorOutcome, WithoutOb121TheCpuStops) {
    const ErrorCase c = ErrorCases()[GetParam()];
    SCOPED_TRACE(c.name);
    Run(c);
    EXPECT_TRUE(r.Stopped());
    EXPECT_EQ(r.cpu.FaultFlags(), kFaultProgramming);
    EXPECT_TRUE(OutputsOff());
    EXPECT_EQ(r.cpu.ip, Length(c));
    if (c.entry.empty()) {
        EXPECT_EQ(r.h.DiagCount(), 0u);
        // With no entry for the error itself, the STOP event id differs from the rows that do
        // write one, and the fault event id stays 0.
        EXPECT_EQ(load_be16(r.h.image.Bytes(layout::kFaultStopEventId).data()), 0x4576);
        EXPECT_EQ(load_be16(r.h.image.Bytes(layout::kFaultEventId).data()), 0);
    } else {
        ASSERT_EQ(r.h.DiagCount(), 1u);
        EXPECT_EQ(r.Entry(0), c.entry);
        EXPECT_EQ(load_be16(r.h.image.Bytes(layout::kFaultStopEventId).data()), 0x4562);
    }
    // The STOP entry follows when the OB returns with its snapshot.
    r.cpu.PopFrame();
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultProgramming);
    const Bytes stopEntry = c.entry.empty() ? Bytes{0x45, 0x76, 0xFE, 0x84} : Bytes{0x45, 0x62, 0xFE, 0x84};
    EXPECT_EQ(r.Entry(0, 4), stopEntry);
}

INSTANTIATE_TEST_SUITE_P(Rows, ErrorOutcome, ::testing::Range<size_t>(0, ErrorCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character of the case name becomes '_'.
                             std::string name = ErrorCases()[info.param].name;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

TEST(CallErrors, OpenWithAnErrorLeavesTheRegisterEmptyAndDb0Closes) {
    FlowRig r;
    r.Db(3, {0, 0});
    // An OB 121 that only ends, so both failing opens return to OB 1 instead of stopping the CPU.
    r.Code(BLOCK_OB, 121, Mc7Encoder().BE());
    r.Enter(Mc7Encoder().OPN_DB(10).OPN_DI(10).OPN_DB(0).OPN_DI(From::kConstant, 0));
    r.cpu.SetDbRegister(r.DbEntry(3));
    r.cpu.SetDiRegister(r.DbEntry(3));
    r.Step();
    // Both OPN 10 fail because DB 10 was never loaded; each clears its register, even though DB 3
    // was open before, and writes one entry.
    r.Step();
    EXPECT_EQ(r.cpu.DbRegister(), EntryRef{});
    EXPECT_EQ(r.cpu.DiRegister(), EntryRef{});
    EXPECT_EQ(r.h.DiagCount(), 2u);
    r.cpu.SetDbRegister(r.DbEntry(3));
    r.cpu.SetDiRegister(r.DbEntry(3));
    r.Step();
    // OPN 0 on either register closes it, and the entry count stays at 2.
    r.Step();
    EXPECT_EQ(r.cpu.DbRegister(), EntryRef{});
    EXPECT_EQ(r.cpu.DiRegister(), EntryRef{});
    EXPECT_EQ(r.h.DiagCount(), 2u) << "OPN 0 closes without an error";
}

// --- Conditional forms ----------------------------------------------------------------------

TEST(ConditionalCalls, WithRlo0NothingIsCalledOrRead) {
    struct Row {
        const char* name;
        Mc7Encoder code;
        uint32_t length;
    };
    // Length is the instruction's size in words; the MW 16383 and empty-list rows would fail if
    // their operand were read, so a clean pass shows RLO 0 skips the read too.
    const Row rows[] = {
        {"CC FC 5", Mc7Encoder().CC_FC(5), 1},
        {"CC FB 5", Mc7Encoder().CC_FB(5), 1},
        {"CC SFC 5", Mc7Encoder().CC_SFC(5), 2},
        {"CC SFB 5", Mc7Encoder().CC_SFB(5), 2},
        {"CC FC from MW 16383", Mc7Encoder().CC_FC(From::kMW, 16383), 2},
        {"CC FB from MW 16383", Mc7Encoder().CC_FB(From::kMW, 16383), 2},
        {"CC SFC from MW 16383", Mc7Encoder().CC_SFC(From::kMW, 16383), 2},
        {"CC SFB from an empty list", Mc7Encoder().CC_SFB(From::kParameter, 9), 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlowRig r;
        Probe callee;
        r.Sfc(5, callee);
        r.Sfb(5, callee);
        r.Code(BLOCK_FC, 5, Mc7Encoder().UC_SFC(5).BE());
        r.Code(BLOCK_FB, 5, Mc7Encoder().UC_SFC(5).BE());
        r.Enter(row.code);
        r.cpu.status = Bits("FC OR OS OV CC1 BR");
        r.Step();
        // With RLO 0 the forms still drop FC, OR and OS and set RLO and STA, though nothing is
        // called.
        EXPECT_EQ(r.cpu.status, Bits("RLO STA OV CC1 BR"));
        EXPECT_EQ(r.cpu.ip, row.length);
        EXPECT_EQ(callee.Calls(), 0u);
        EXPECT_EQ(r.h.DiagCount(), 0u);
        EXPECT_FALSE(r.Stopped());

        // With RLO 1 the same form calls (or, from M 16383, fails).
        r.Enter(row.code);
        r.cpu.status = Bits("RLO");
        r.Step();
        // Exactly one of the two happens: the probe is called, or the MW 16383 and empty-list rows
        // write a diagnostic entry.
        EXPECT_EQ(callee.Calls() + r.h.DiagCount(), 1u);
    }
}

// --- Registers and frames --------------------------------------------------------------------------

TEST(CallRegisters, AnFbSeesTheDiOpenedBeforeAndTheCallerGetsItsRegistersBack) {
    FlowRig r;
    Probe inFb, afterFb;
    r.Sfc(1, inFb);
    r.Sfc(2, afterFb);
    for (uint16_t n : {10, 11, 30, 31}) r.Db(n, {0, 0});
    // FB 2 calls its probe before opening DB 11 and DI 31, so the probe sees what OB 1 opened, and
    // the probe after the FB shows OB 1's registers restored despite the FB's own opens.
    r.Code(BLOCK_FB, 2, Mc7Encoder().UC_SFC(1).OPN_DB(11).OPN_DI(31).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(10).OPN_DI(30).UC_FB(2).UC_SFC(2).BE());
    r.h.RunOb(1);
    ASSERT_EQ(inFb.Calls(), 1u);
    EXPECT_EQ(inFb.Last().di, r.DbEntry(30));
    EXPECT_EQ(inFb.Last().db, r.DbEntry(10));
    ASSERT_EQ(afterFb.Calls(), 1u);
    EXPECT_EQ(afterFb.Last().db, r.DbEntry(10));
    EXPECT_EQ(afterFb.Last().di, r.DbEntry(30));
}

TEST(CallRegisters, ADbDeletedDuringTheCalleeLeavesTheRegisterEmpty) {
    FlowRig r;
    Probe deleter, after;
    // The deletion happens while FC 1 runs, so OB 1's register must not come back naming the
    // deleted DB.
    deleter.action = [&r](CpuContext&) { ASSERT_EQ(r.h.store.DeleteDb(10), 0); };
    r.Sfc(1, deleter);
    r.Sfc(2, after);
    r.Db(10, {0, 0});
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().OPN_DB(10).UC_FC(1).UC_SFC(2).BE());
    r.h.RunOb(1);
    ASSERT_EQ(after.Calls(), 1u);
    EXPECT_EQ(after.Last().db, EntryRef{});
}

// A DB without data is loaded all the same: it opens and comes back after a
// call, with its number and length 0, and only its accesses fail.
TEST(CallRegisters, ADbWithoutDataOpensAndComesBackAfterACall) {
    using namespace testing::mc7;
    FlowRig r;
    Probe after;
    r.Sfc(2, after);
    // DB 12 has no data bytes at all but is still loaded.
    r.Db(12, {});
    r.Code(BLOCK_FC, 1, Mc7Encoder().BE());
    r.Code(BLOCK_OB, 1,
           Mc7Encoder()
               .OPN_DB(12)
               .OPN_DI(12)
               .UC_FC(1)
               .UC_SFC(2)
               .L_DBNO()
               .T(MW(0))
               .L_DILG()
               .T(MW(2))
               .L(DBB(0))
               .T(MW(4))
               .BE());
    // MW 2 and MW 4 start at 0xFFFF so their 0s after the run prove the loads wrote them.
    r.h.SetMW(2, 0xFFFF);
    r.h.SetMW(4, 0xFFFF);
    r.cpu.progErrorMask = 0x04;  // the read beyond the data, masked
    r.h.RunOb(1);
    ASSERT_EQ(after.Calls(), 1u);
    EXPECT_EQ(after.Last().db, r.DbEntry(12));
    EXPECT_EQ(after.Last().di, r.DbEntry(12));
    // L DBNO gives 12 and L DILG the data length 0, both after the call has restored the
    // registers.
    EXPECT_EQ(r.h.MW(0), 12);
    EXPECT_EQ(r.h.MW(2), 0);
    EXPECT_EQ(r.h.MW(4), 0);
    EXPECT_EQ(r.cpu.progErrorRegister, 0x04u);
}

TEST(CallRegisters, ACallerWithoutDbStaysEmptyWhenADb0Exists) {
    FlowRig r;
    Probe after;
    r.Sfc(2, after);
    // A DB 0 can only come from an image; its entry names DB 5's block.
    const EntryRef db5 = r.Db(5, {0, 0});
    // The directory entry for DB 0 is filled with DB 5's block offset, so a number 0 looked up
    // would find a loaded block.
    ASSERT_TRUE(r.h.image.StoreEntry(r.DbEntry(0), r.h.image.Block(db5)->offset));
    ASSERT_TRUE(r.h.image.IsLoaded(r.DbEntry(0)));
    r.Code(BLOCK_FC, 1, Mc7Encoder().OPN_DB(5).OPN_DI(5).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).UC_SFC(2).BE());
    // OB 1 opens nothing and FC 1 opens DB 5 in both registers; on return OB 1's registers must
    // stay empty, so number 0 means empty rather than a look-up of DB 0.
    r.h.RunOb(1);
    ASSERT_EQ(after.Calls(), 1u);
    EXPECT_EQ(after.Last().db, EntryRef{});
    EXPECT_EQ(after.Last().di, EntryRef{});
}

// What an SFC leaves behind on its return, whatever it did to the
// registers and the store: the caller's registers come back by number (or
// empty), and the SFC's frame keeps its exit state (the call's word and the
// registers it left), on the short return of a caller without open DBs as
// on the general one.
TEST(CallRegisters, AnSfcReturnRestoresTheCallersRegistersWhateverItDid) {
    struct Case {
        const char* name;
        bool callerOpens;  // DB 5 in the DB register, DB 6 in the DI register
        std::function<void(CpuContext&)> action;
        uint16_t dbAfter, diAfter;  // the caller's register numbers after the return
        uint16_t dbLeft, diLeft;    // what the SFC's frame kept
    };
    // The last two columns show the SFC's frame keeps the registers as the SFC left them, while
    // the caller's come back from its own numbers.
    const Case cases[] = {
        {"none open, nothing done", false, [](CpuContext&) {}, 0, 0, 0, 0},
        {"none open, the SFC opens two",
         false,
         [](CpuContext& cpu) {
             ASSERT_TRUE(cpu.OpenDataBlock(false, 5));
             ASSERT_TRUE(cpu.OpenDataBlock(true, 6));
         },
         0, 0, 5, 6},
        {"none open, the SFC creates DB 7 and opens it",
         false,
         [](CpuContext& cpu) {
             ASSERT_EQ(cpu.Store().CreateDb(7, 4), 0);
             ASSERT_TRUE(cpu.OpenDataBlock(false, 7));
         },
         0, 0, 7, 0},
        {"none open, the SFC deletes DB 5 and compresses",
         false,
         [](CpuContext& cpu) {
             ASSERT_EQ(cpu.Store().DeleteDb(5), 0);
             ASSERT_EQ(cpu.Store().CompressMemory(true), 0);
         },
         0, 0, 0, 0},
        {"both open, nothing done", true, [](CpuContext&) {}, 5, 6, 5, 6},
        {"both open, the SFC swaps them", true, [](CpuContext& cpu) { cpu.SwapDataBlockRegisters(); }, 5, 6, 6, 5},
        {"both open, the SFC closes both",
         true,
         [](CpuContext& cpu) {
             cpu.CloseDataBlock(false);
             cpu.CloseDataBlock(true);
         },
         5, 6, 0, 0},
        // The register still names DB 5 when the SFC ends.
        {"both open, the SFC deletes DB 5", true, [](CpuContext& cpu) { ASSERT_EQ(cpu.Store().DeleteDb(5), 0); }, 0,
         6, 5, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlowRig r;
        Probe sfc;
        sfc.action = c.action;
        r.Sfc(1, sfc);
        r.Db(5, {0x12, 0x34});
        r.Db(6, {0x56, 0x78});
        Mc7Encoder ob1;
        if (c.callerOpens) ob1.OPN_DB(5).OPN_DI(6);
        const uint32_t call = c.callerOpens ? 3 : 0;  // OPN DB n is one word, OPN DI n two
        // After the call, L DBNO and L DINO copy the caller's register numbers into MW 0 and MW 2;
        // both start at 0xFFFF so a 0 read back is a real value.
        ob1.UC_SFC(1).L_DBNO().T(testing::mc7::MW(0)).L_DINO().T(testing::mc7::MW(2)).BE();
        r.Code(BLOCK_OB, 1, ob1);
        r.h.SetMW(0, 0xFFFF);
        r.h.SetMW(2, 0xFFFF);
        ASSERT_EQ(r.h.RunOb(1), 0);
        ASSERT_EQ(sfc.Calls(), 1u);
        EXPECT_EQ(r.h.MW(0), c.dbAfter);
        EXPECT_EQ(r.h.MW(2), c.diAfter);
        // Level 1 is OB 1 and level 2 the SFC; the frame stays readable after the return, keeping
        // the call's word in ip and the registers at the SFC's exit.
        const BlockFrame& left = r.cpu.FrameAt(2);
        EXPECT_EQ(left.blockType, kFrameTypeSfc);
        EXPECT_EQ(left.blockNumber, 1u);
        EXPECT_EQ(left.ip, call);
        EXPECT_EQ(left.dbNumber, c.dbLeft);
        EXPECT_EQ(left.diNumber, c.diLeft);
        // A marker of 0 means the run ended without a fault snapshot, deleting and compressing
        // included.
        EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
        EXPECT_EQ(r.cpu.Depth(), 0u);
    }
}

TEST(CallRegisters, CdbSwapsTheRegistersAndNothingElse) {
    FlowRig r;
    r.Db(10, {0, 0});
    r.Db(30, {0, 0});
    r.Enter(Mc7Encoder().CDB().CDB());
    r.cpu.SetDbRegister(r.DbEntry(10));
    r.cpu.SetDiRegister(r.DbEntry(30));
    // Status is set to a non-empty mix so that the step can show CDB leaves it unchanged.
    r.cpu.status = Bits("RLO OR CC0");
    r.Step();
    EXPECT_EQ(r.cpu.DbRegister(), r.DbEntry(30));
    EXPECT_EQ(r.cpu.DiRegister(), r.DbEntry(10));
    EXPECT_EQ(r.cpu.status, Bits("RLO OR CC0"));
    EXPECT_EQ(r.cpu.ip, 1u);
    // With DI empty, the swap moves the empty register into DB and DB 30 into DI.
    r.cpu.SetDiRegister(EntryRef{});
    r.Step();
    EXPECT_EQ(r.cpu.DbRegister(), EntryRef{});
    EXPECT_EQ(r.cpu.DiRegister(), r.DbEntry(30));
}

TEST(CallFrames, LocalDataFollowsTheChainOb1FcFc) {
    FlowRig r;
    Probe inFc1, inFc2;
    r.Sfc(1, inFc1);
    r.Sfc(2, inFc2);
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).UC_FC(2).BE(), 30);
    r.Code(BLOCK_FC, 2, Mc7Encoder().UC_SFC(2).BE(), 10);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 20);
    r.h.RunOb(1);
    ASSERT_EQ(inFc1.Calls(), 1u);
    ASSERT_EQ(inFc2.Calls(), 1u);
    struct Locals {
        uint32_t local, prevLocal, size;
        bool operator==(const Locals&) const = default;
    };
    const auto of = [](const BlockFrame& f) { return Locals{f.local, f.prevLocal, f.localSize}; };
    // OB 1 holds bytes 0 to 19, so FC 1's 30 bytes start at 20 with prevLocal 0, and FC 2's 10
    // bytes start at 20 + 30 = 50 with prevLocal 20.
    EXPECT_EQ(of(inFc1.Last().caller), (Locals{20, 0, 30}));
    EXPECT_EQ(of(inFc2.Last().caller), (Locals{50, 20, 10}));
    // An SFC has no L of its own; its V is its caller's L.
    EXPECT_EQ(of(inFc2.Last().frame), (Locals{60, 50, 0}));
    EXPECT_EQ(inFc2.Last().v, (LocalArea{50, 10}));
    // Every level has ended by now, so all local data is released.
    EXPECT_EQ(r.cpu.LocalDataUsed(), 0u);
}

TEST(CallFrames, McrAndNestingFieldsStartAt0AndTheCallersStayAsTheyAre) {
    FlowRig r;
    Probe inFc;
    r.Sfc(1, inFc);
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).BE());
    r.Enter(Mc7Encoder().UC_FC(1).UC_SFC(1));
    // Stale fields in the slots the FC and its SFC will take.
    for (int level = 0; level < 2; ++level) {
        // Pushing and popping two frames leaves nonzero fields in the slots the FC and its SFC
        // will take next, so the checks below show new frames start cleared rather than reusing
        // what was left there.
        ASSERT_TRUE(r.cpu.PushFrame({0x0C, 9, 0, r.h.store.LookupBlock(BLOCK_FC, 1), {r.cpu.Code(), 4}}));
        r.cpu.Frame().mcrActive = 1;
        r.cpu.Frame().nestingDepth = 3;
        r.cpu.Frame().nesting = {1, 2, 3, 4, 5, 6, 7, 8};
    }
    r.cpu.PopFrame();
    r.cpu.PopFrame();
    // Back to word 0 of OB 1, so the two steps run UC FC 1 and then UC SFC 1 directly from OB 1.
    r.cpu.ip = 0;
    BlockFrame& ob = r.cpu.Frame();
    ob.mcrActive = 1;
    ob.nestingDepth = 2;
    ob.nesting = {9, 9, 0, 0, 0, 0, 0, 0};
    r.Step();
    r.Step();
    ASSERT_EQ(inFc.Calls(), 2u);
    // seen[0].caller is FC 1's frame, seen[0].frame the SFC under FC 1, and seen[1].frame the SFC
    // called straight from OB 1.
    for (const BlockFrame& f : {inFc.seen[0].caller, inFc.seen[0].frame, inFc.seen[1].frame}) {
        EXPECT_EQ(f.mcrActive, 0);
        EXPECT_EQ(f.nestingDepth, 0u);
        EXPECT_EQ(f.nesting, (std::array<uint8_t, 8>{}));
    }
    // OB 1's own fields keep what was set on it, even though both calls started their frames at 0.
    EXPECT_EQ(r.cpu.Frame().mcrActive, 1);
    EXPECT_EQ(r.cpu.Frame().nestingDepth, 2u);
    EXPECT_EQ(r.cpu.Frame().nesting, (std::array<uint8_t, 8>{9, 9, 0, 0, 0, 0, 0, 0}));
}

// --- Parameter list ---------------------------------------------------------------------------------

TEST(ParameterList, OneWordCallsHandTheCalleeTheNextWordOthersTheCallersList) {
    FlowRig r;
    Probe inFc5;
    r.Sfc(1, inFc5);
    r.Code(BLOCK_FC, 5, Mc7Encoder().UC_SFC(1).BE());
    // FC 9 (list from OB 1): 3D 05 at 0, FB 30 at 1, BE at 3.
    r.Code(BLOCK_FC, 9, Mc7Encoder().UC_FC(5).UC_FC(From::kMW, 0).BE());
    // MW 0 = 5, so the two-word form at word 1 of FC 9 also calls FC 5.
    r.h.SetMW(0, 5);
    // OB 1: CALL FC 9 with one word; 6 words in all.
    r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(9, ParamList().Word(0x1234)).BE().BE());
    r.h.RunOb(1);
    ASSERT_EQ(inFc5.Calls(), 2u);
    // The one-word call at word 0 hands FC 5 the list from word 1 to the end of FC 9: words 1 to
    // 3, three words.
    EXPECT_EQ(inFc5.seen[0].caller.paramList, r.CodeOffset(BLOCK_FC, 9, 1));
    EXPECT_EQ(inFc5.seen[0].caller.paramListWords, 3u);
    // The two-word form passes on FC 9's own list instead: OB 1 is 3D 09, a two-word JU, the word,
    // and two BEs, so its list starts at word 1 and runs five words.
    EXPECT_EQ(inFc5.seen[1].caller.paramList, r.CodeOffset(BLOCK_OB, 1, 1));
    EXPECT_EQ(inFc5.seen[1].caller.paramListWords, 5u);
}

TEST(ParameterList, AnSfcReadsFromTheCallPlus4ItsFrameHoldsTheCallPlus2) {
    FlowRig r;
    Probe sfc20, afterwards;
    r.Sfc(20, sfc20);
    r.Sfc(21, afterwards);
    // FC 9: CDB, UC SFC 20 at p = 1 with three pointers, UC SFC 21, BE.
    const ParamList three = ParamList()
                                .Pointer(Mc7Encoder::AreaPointer(0x83, 10, 0))
                                .Pointer(Mc7Encoder::AreaPointer(0x84, 2, 0))
                                .Pointer(Mc7Encoder::AreaPointer(0x81, 0, 1));
    r.Code(BLOCK_FC, 9, Mc7Encoder().CDB().CALL_SFC(20, three).UC_SFC(21).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().CALL_FC(9, ParamList().Word(1)).BE());
    r.h.RunOb(1);
    ASSERT_EQ(sfc20.Calls(), 1u);
    const Seen& s = sfc20.Last();
    // The SFC sits at word 1, so its list starts at word 1 + 4 = 5 and runs to FC 9's BE at word
    // 13; its frame holds 1 + 2 = 3, the word of the JU over the list.
    EXPECT_EQ(s.paramList, r.CodeOffset(BLOCK_FC, 9, 5));
    EXPECT_EQ(s.paramListWords, 9u);  // words 5 to 13 of FC 9
    EXPECT_EQ(s.frame.paramList, r.CodeOffset(BLOCK_FC, 9, 3));
    EXPECT_EQ(s.frame.blockType, kFrameTypeSfc);
    EXPECT_EQ(s.frame.blockNumber, 20u);
    ASSERT_EQ(afterwards.Calls(), 1u);
    // SFC 21's caller is FC 9 with its own list from OB 1 back, which shows the SFC's list does
    // not carry over to its caller.
    EXPECT_EQ(afterwards.Last().caller.paramList, r.CodeOffset(BLOCK_OB, 1, 1));
    EXPECT_EQ(afterwards.Last().caller.ip, 11u) << "execution resumed at p + 2, past the JU over the list";
}

TEST(ParameterList, LengthsRunToTheEndOfTheCallersCode) {
    struct Row {
        const char* name;
        Mc7Encoder ob;
        uint32_t callAt;  // word of the call in OB 1
        uint32_t listAt;  // expected list start, a word of OB 1
        uint32_t words;   // expected length
    };
    // The list starts right after the call and runs to the caller's end: a call at word 1 followed
    // by two NOP0s and BE gives three words, and a call in the last word gives none.
    const Row rows[] = {
        {"UC FC in the middle", Mc7Encoder().NOP0().UC_FC(5).NOP0().NOP0().BE(), 1, 2, 3},
        {"FB 70 with two words after", Mc7Encoder().UC_FC(From::kConstant, 5).NOP0().BE(), 0, 2, 2},
        {"UC FB in the last word", Mc7Encoder().NOP0().UC_FB(5), 1, 2, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlowRig r;
        Probe callee;
        r.Sfc(1, callee);
        r.Code(BLOCK_FC, 5, Mc7Encoder().UC_SFC(1).BE());
        r.Code(BLOCK_FB, 5, Mc7Encoder().UC_SFC(1).BE());
        r.Enter(row.ob);
        // Starts at the call's word, so a NOP0 ahead of it never runs.
        r.cpu.ip = row.callAt;
        r.Step();
        ASSERT_EQ(callee.Calls(), 1u);
        EXPECT_EQ(callee.Last().caller.paramList, r.CodeOffset(BLOCK_OB, 1, row.listAt));
        EXPECT_EQ(callee.Last().caller.paramListWords, row.words);
        // After the call OB 1 has no list again, as it had before.
        EXPECT_EQ(r.cpu.paramListWords, 0u) << "the OB's own list is back";
    }
}

TEST(ParameterList, TheCheckedReadsStayInsideTheList) {
    FlowRig r;
    r.Enter(Mc7Encoder().NOP0().raw({0x1122, 0x3344, 0x5566}));
    EXPECT_EQ(r.cpu.ParamWord(0), std::nullopt) << "an OB has no list";
    // The list starts at word 1, so it holds the three raw words, words 1 to 3.
    r.cpu.SetParamList(1);
    struct Row {
        uint32_t k;
        std::optional<uint16_t> word;
        std::optional<uint32_t> dword;
    };
    // A dword needs words k and k + 1 inside the list, so k = 2 has a word but no dword; k =
    // 0xFFFFFFFF must fail rather than wrap around to a valid word.
    const Row rows[] = {
        {0, 0x1122, 0x11223344u},
        {1, 0x3344, 0x33445566u},
        {2, 0x5566, std::nullopt},
        {3, std::nullopt, std::nullopt},
        {0xFFFFFFFF, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(r.cpu.ParamWord(row.k), row.word) << row.k;
        EXPECT_EQ(r.cpu.ParamDword(row.k), row.dword) << row.k;
    }
    // A list starting at word 4, just past the 4-word code, has zero words.
    r.cpu.SetParamList(4);
    EXPECT_EQ(r.cpu.paramListWords, 0u);
    EXPECT_EQ(r.cpu.ParamWord(0), std::nullopt);
}

TEST(ParameterList, ErrorObsStartEmptyAndTheInterruptedListComesBack) {
    FlowRig r;
    Probe inOb1, inOb121, after;
    r.Sfc(1, inOb1);
    r.Sfc(2, inOb121);
    r.Sfc(3, after);
    r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(2).BE());
    // FC 8, called with FC 9's list kept, shows that list in its frame.
    r.Code(BLOCK_FC, 9, Mc7Encoder().UC_FC(99).UC_FC(From::kMW, 0).BE());
    r.Code(BLOCK_FC, 8, Mc7Encoder().UC_SFC(3).BE());
    r.h.SetMW(0, 8);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_SFC(1).CALL_FC(9, ParamList().Word(7)).BE());
    r.h.RunOb(1);
    ASSERT_EQ(inOb1.Calls(), 1u);
    EXPECT_EQ(inOb1.Last().caller.paramListWords, 0u);
    ASSERT_EQ(inOb121.Calls(), 1u);
    EXPECT_EQ(inOb121.Last().caller.paramList, 0u);
    EXPECT_EQ(inOb121.Last().caller.paramListWords, 0u);
    ASSERT_EQ(after.Calls(), 1u);
    // OB 1 is UC SFC 1 at words 0 and 1, CALL FC 9 at 2, the JU at 3 and 4, the word at 5 and BE
    // at 6, so FC 9's list is words 3 to 6, four words, back after OB 121.
    EXPECT_EQ(after.Last().caller.paramList, r.CodeOffset(BLOCK_OB, 1, 3));
    EXPECT_EQ(after.Last().caller.paramListWords, 4u);
}

// --- The SFC/SFB seam -----------------------------------------------------------------------------

TEST(SystemCalls, TheResultSetsBr) {
    struct Row {
        const char* name;
        int32_t result;
        bool throws;
        uint8_t br;
    };
    const Row rows[] = {
        {"0", 0, false, 1}, {"5", 5, false, 0}, {"-1 stub", -1, false, 0}, {"throws", 0, true, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlowRig r;
        Probe probe(row.result);
        if (row.throws) {
            r.Sfc(3, testing::ThrowingSfc);
        } else {
            r.Sfc(3, probe);
        }
        r.Sfb(3, probe);
        r.Enter(Mc7Encoder().UC_SFC(3).UC_SFB(3));
        // BR starts opposite to the expected value so each row must actually change it.
        r.cpu.status[kBr] = 1 - row.br;
        r.Step();
        EXPECT_EQ(r.cpu.status[kBr], row.br);
        EXPECT_EQ(r.cpu.ip, 2u);
        EXPECT_FALSE(r.Stopped());
        // The throwing row registers only the SFC as throwing; its SFB step would test nothing
        // new.
        if (row.throws) continue;
        r.cpu.status[kBr] = 1 - row.br;
        r.Step();
        EXPECT_EQ(r.cpu.status[kBr], row.br) << "SFB";
    }
}

TEST(SystemCalls, TheTableDecidesNotTheDirectory) {
    FlowRig r;
    // SFC 46's header is registered, its slot empty: not loaded.
    const std::span<const uint8_t> sfc46 = [&] {
        for (std::span<const uint8_t> b : r.h.image.Builtins())
            if (b[layout::kHdrType] == 0x0D && load_be16(&b[layout::kHdrNumber]) == 46) return b;
        return std::span<const uint8_t>{};
    }();
    ASSERT_FALSE(sfc46.empty());
    // The store now has a block for SFC 46 while the function slot stays empty; CallSystemBlock
    // only asks the registry, so the call raises the masked missing error with bit 29.
    ASSERT_NE(r.h.store.InstallBlock(BLOCK_SFC, 46, sfc46), nullptr);
    Probe sfc47;
    r.Sfc(47, sfc47);
    r.Enter(Mc7Encoder().UC_SFC(46).UC_SFC(47));
    r.cpu.progErrorMask = 1u << 29;
    r.Step();
    EXPECT_EQ(r.cpu.progErrorRegister, 1u << 29);
    r.Step();
    EXPECT_EQ(sfc47.Calls(), 1u) << "a filled slot is called without a header";
}

TEST(SystemCalls, AnSfbWithoutInstanceDbIsCalled) {
    FlowRig r;
    Probe sfb;
    r.Sfb(4, sfb);
    r.Enter(Mc7Encoder().UC_SFB(4));
    // AR2 is set before the call, yet the SFB is still called, with an empty DI register.
    r.cpu.ar2 = 0x80;
    r.Step();
    ASSERT_EQ(sfb.Calls(), 1u);
    EXPECT_EQ(sfb.Last().di, EntryRef{});
    EXPECT_EQ(sfb.Last().frame.blockType, kFrameTypeSfb);
    EXPECT_EQ(sfb.Last().frame.blockNumber, 4u);
    // Sfb::kMovesList is false, so CallSystemFunction gets no list start and the SFB sees none.
    EXPECT_EQ(sfb.Last().paramListWords, 0u) << "an SFB call does not move the list";
}

TEST(SystemCalls, TheHandlerSeesItsListBoundAndItsVArea) {
    FlowRig r;
    std::vector<std::optional<uint16_t>> words;
    std::optional<uint32_t> lastDword, pastDword;
    LocalArea v;
    size_t vBytes = 0;
    Probe reader;
    reader.action = [&](CpuContext& cpu) {
        const SfcCall part(cpu);
        for (uint32_t k = 0; k < 4; ++k) words.push_back(part.ParamWord(k));
        lastDword = part.ParamDword(1);
        pastDword = part.ParamDword(2);
        v = part.PreviousLocal();
        vBytes = part.PreviousLocalData().size();
    };
    r.Sfc(30, reader);
    // UC SFC 30 at 0, then three words: the list is words 4 to 6... of a
    // 7-word OB whose list starts at 4.
    r.Enter(Mc7Encoder().UC_SFC(30).NOP0().NOP0().raw({0xAAAA, 0xBBBB, 0xCCCC}), 24);
    r.Step();
    EXPECT_EQ(words, (std::vector<std::optional<uint16_t>>{0xAAAA, 0xBBBB, 0xCCCC, std::nullopt}));
    // ParamDword(1) joins words 5 and 6, 0xBBBB and 0xCCCC; ParamDword(2) would need a word past
    // the list.
    EXPECT_EQ(lastDword, 0xBBBBCCCCu);
    EXPECT_EQ(pastDword, std::nullopt);
    // The SFC's V is its caller's L: OB 1's 24 bytes starting at 0.
    EXPECT_EQ(v, (LocalArea{0, 24}));
    EXPECT_EQ(vBytes, 24u);
}

TEST(SystemCalls, AStopInsideAnSfcAtLevel5UnwindsEveryLevel) {
    FlowRig r;
    Probe stopper, never;
    stopper.action = [](CpuContext& cpu) { cpu.RequestStop(); };
    r.Sfc(1, stopper);
    r.Sfc(2, never);
    r.Code(BLOCK_FC, 3, Mc7Encoder().UC_SFC(1).UC_SFC(2).BE());
    r.Code(BLOCK_FC, 2, Mc7Encoder().UC_FC(3).UC_SFC(2).BE());
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_FC(2).UC_SFC(2).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).UC_SFC(2).BE());
    r.h.RunOb(1);
    ASSERT_EQ(stopper.Calls(), 1u);
    // Five levels when the stop is requested: OB 1, FC 1, FC 2, FC 3 and SFC 1.
    EXPECT_EQ(stopper.Last().depth, 5u);
    EXPECT_EQ(never.Calls(), 0u);
    EXPECT_EQ(r.cpu.Depth(), 0u);
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultStopRequested);
    ASSERT_EQ(r.h.image.Load(layout::kSavedStackDepth), 5u);
    // The saved stack lists each level from 1 for OB 1 to 5 for the SFC that stopped.
    EXPECT_EQ(r.SavedFrame(1), (std::pair<uint32_t, uint32_t>{0x08, 1}));
    EXPECT_EQ(r.SavedFrame(4), (std::pair<uint32_t, uint32_t>{0x0C, 3}));
    EXPECT_EQ(r.SavedFrame(5), (std::pair<uint32_t, uint32_t>{0x0D, 1}));
    // Each level stopped right after its call: the exit pointers.
    EXPECT_EQ(r.cpu.FrameAt(1).ip, 1u);
    EXPECT_EQ(r.cpu.FrameAt(4).ip, 2u);
}

TEST(SystemCalls, AFaultRecordedInsideAnSfcNamesTheCall) {
    FlowRig r;
    Probe recorder;
    // The fault is recorded from inside the SFC, yet the fields name the calling FC.
    recorder.action = [](CpuContext& cpu) { cpu.RecordFault(7, 0x2522, 0x23, kStopProgrammingError); };
    r.Sfc(1, recorder);
    r.Code(BLOCK_FC, 6, Mc7Encoder().CDB().CDB().UC_SFC(1).BE());
    r.Enter(Mc7Encoder().UC_FC(6));
    r.Step();
    ASSERT_EQ(recorder.Calls(), 1u);
    EXPECT_EQ(r.h.image.Load(layout::kFaultBlockType), 0x0Cu);
    EXPECT_EQ(load_be16(r.h.image.Bytes(layout::kFaultBlockNumber).data()), 6);
    // The two CDBs take words 0 and 1, so the call sits at word 2, which is byte 4 of FC 6.
    EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), 4u);
}

// --- Block end ----------------------------------------------------------------------------------

TEST(BlockEnd, StatusBitsRunFlagsAndInstructionPointer) {
    struct Row {
        const char* name;
        Mc7Encoder code;
        StatusBits before, after;
        uint32_t runFlag;  // block-end bit set
        uint32_t ip;
    };
    // BE and BEU leave ip at the instruction and set the block-end flag; BEC with RLO 1 sets its
    // own flag, while with RLO 0 it sets none, moves to word 1 and sets RLO.
    const Row rows[] = {
        {"BE", Mc7Encoder().BE(), Bits("FC RLO OR OS OV CC1 BR"), Bits("RLO STA OV CC1 BR"), kRunBlockEnd, 0},
        {"BE, RLO 0", Mc7Encoder().BE(), Bits("FC OS"), Bits("STA"), kRunBlockEnd, 0},
        {"BEU", Mc7Encoder().BEU(), Bits("FC OR OS CC0"), Bits("STA CC0"), kRunBlockEnd, 0},
        {"BEC, RLO 1", Mc7Encoder().BEC(), Bits("FC RLO OR OS OV"), Bits("RLO STA OV"), kRunBlockEndCond, 1},
        {"BEC, RLO 0", Mc7Encoder().BEC(), Bits("FC OR OS OV BR"), Bits("RLO STA OV BR"), 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlowRig r;
        // The NOP0 gives a BEC that goes on a next word to reach.
        r.Enter(Mc7Encoder(row.code).NOP0());
        r.cpu.status = row.before;
        r.Step();
        EXPECT_EQ(r.cpu.status, row.after);
        EXPECT_EQ(r.cpu.RunFlags() & kRunBlockEndBits, row.runFlag);
        EXPECT_EQ(r.cpu.ip, row.ip);
    }
}

TEST(BlockEnd, BecWithRlo0GoesOnAndWithRlo1EndsTheBlock) {
    FlowRig r;
    Probe reached, missed;
    r.Sfc(1, reached);
    r.Sfc(2, missed);
    r.Sfc(3, reached);
    Probe rlo1;
    rlo1.action = [](CpuContext& cpu) { cpu.status[kRlo] = 1; };
    r.Sfc(4, rlo1);
    // The first BEC goes on, SFC 4 then sets RLO 1, so the second BEC ends FC 1 before SFC 2; with
    // SFC 3 in OB 1, the shared probe is reached twice.
    r.Code(BLOCK_FC, 1, Mc7Encoder().BEC().UC_SFC(1).UC_SFC(4).BEC().UC_SFC(2).BE());
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).UC_SFC(3).BE());
    r.h.RunOb(1);
    EXPECT_EQ(reached.Calls(), 2u);
    EXPECT_EQ(missed.Calls(), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

TEST(BlockEnd, AHandOverSurvivesBlockEndAndTheSfcPop) {
    FlowRig r;
    r.Enter(Mc7Encoder().BE());
    r.cpu.RequestHandOver();
    r.Step();
    EXPECT_EQ(r.cpu.RunFlags(), kRunBlockEnd | kRunHandOver);
    r.cpu.PopFrame();
    // The pop clears the block-end flag and leaves the hand-over request.
    EXPECT_EQ(r.cpu.RunFlags(), kRunHandOver);

    Probe handOver;
    handOver.action = [](CpuContext& cpu) { cpu.RequestHandOver(); };
    r.Sfc(1, handOver);
    r.Enter(Mc7Encoder().UC_SFC(1));
    // Clears the flag left by the first half, so the step below shows only the SFC's own request.
    r.cpu.ClearRunFlags(kRunHandOver);
    r.Step();
    EXPECT_EQ(r.cpu.RunFlags(), kRunHandOver);
    // In a running block the loop hands over at the next boundary.
    r.cpu.ClearRunFlags(kRunHandOver);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_SFC(1).BE());
    r.h.RunOb(1);
    // During RunOb the owner sees exactly one hand-over.
    EXPECT_EQ(r.h.owner.handOvers.load(), 1);
}

// --- Limits --------------------------------------------------------------------------------------

// FC 1 calls itself until the next level is 64, where FC 2 makes the 65th
// call; a depth probe (SFC 10) gives BR 0 at the last FC 1.
TEST(CallLimits, The65thLevelStopsWithTheNestingFlag) {
    struct Row {
        const char* name;
        Mc7Encoder call;
        Bytes entry;  // the oldest entry's head; empty: no entry at all
    };
    const Row rows[] = {
        {"FC", Mc7Encoder().UC_FC(3), {}},
        {"FB", Mc7Encoder().UC_FB(3), {}},
        {"SFC", Mc7Encoder().UC_SFC(11), {}},
        {"SFB", Mc7Encoder().UC_SFB(11), {}},
        {"OB 121 after an error", Mc7Encoder().UC_FC(99), {0x25, 0x3C, 0x01, 121, 0x8C, 0x7C, 0x00, 0x63, 0x00, 0x02}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FlowRig r;
        Probe depth, never;
        // An SFC's own level is Depth(), so this gives RLO 1 while the FC 1 that called it sits
        // below level 64; FC 1 at levels 2 to 63 calls it, 62 calls in all.
        depth.action = [](CpuContext& cpu) { cpu.status[kRlo] = cpu.Depth() - 1 < 63 ? 1 : 0; };
        r.Sfc(10, depth);
        r.Sfc(11, never);
        r.Sfb(11, never);
        r.Code(BLOCK_FC, 3, Mc7Encoder().UC_SFC(11).BE());
        r.Code(BLOCK_FB, 3, Mc7Encoder().UC_SFC(11).BE());
        r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(11).BE());
        Mc7Encoder fc1;
        const auto last = fc1.NewLabel();
        // With RLO 0 the JCN skips the recursion and makes the call to FC 2 instead.
        fc1.UC_SFC(10).JCN(last).UC_FC(1).BE().Bind(last).UC_FC(2).BE();
        r.Code(BLOCK_FC, 1, fc1);
        r.Code(BLOCK_FC, 2, Mc7Encoder(row.call).BE());
        r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
        r.h.RunOb(1);
        EXPECT_EQ(never.Calls(), 0u);
        EXPECT_EQ(depth.Calls(), 62u);
        EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultDepth);
        // The levels saved are OB 1, FC 1 at levels 2 to 63 and FC 2 at 64, whose own call would
        // have been the 65th.
        ASSERT_EQ(r.h.image.Load(layout::kSavedStackDepth), 64u);
        EXPECT_EQ(r.SavedFrame(1), (std::pair<uint32_t, uint32_t>{0x08, 1}));
        EXPECT_EQ(r.SavedFrame(2), (std::pair<uint32_t, uint32_t>{0x0C, 1}));
        EXPECT_EQ(r.SavedFrame(63), (std::pair<uint32_t, uint32_t>{0x0C, 1}));
        EXPECT_EQ(r.SavedFrame(64), (std::pair<uint32_t, uint32_t>{0x0C, 2}));
        EXPECT_EQ(r.cpu.Depth(), 0u);
        if (row.entry.empty()) {
            EXPECT_EQ(r.h.DiagCount(), 0u);
        } else {
            ASSERT_GE(r.h.DiagCount(), 1u);
            // Index 0 holds the newest entry, so DiagCount() - 1 reaches the oldest: FC 99's
            // error, whose OB 121 call could not get a level either.
            EXPECT_EQ(r.Entry(r.h.DiagCount() - 1, 10), row.entry);
        }
    }
}

TEST(CallLimits, LocalDataTheCallerAndCalleeCannotHoldStopsWithoutOb121) {
    FlowRig r;
    Probe never, fifth;
    r.Sfc(1, never);
    r.Sfc(2, fifth);
    r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(1).BE());
    // Each FC needs 4000 bytes: OB 1 and FC 1 to 4 use 20 + 4 * 4000 = 16,020, and FC 5 would need
    // 20,020 in all, which does not fit.
    for (uint8_t n = 1; n <= 4; ++n) r.Code(BLOCK_FC, n, Mc7Encoder().UC_FC(static_cast<uint8_t>(n + 1)).BE(), 4000);
    r.Code(BLOCK_FC, 5, Mc7Encoder().UC_SFC(2).BE(), 4000);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 20);
    r.h.RunOb(1);
    EXPECT_EQ(fifth.Calls(), 0u);
    EXPECT_EQ(never.Calls(), 0u);
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultProgramming);
    EXPECT_EQ(r.h.image.Load(layout::kSavedStackDepth), 5u);
    ASSERT_EQ(r.h.DiagCount(), 1u);
    // The only entry has the same STOP head as the rows of WithoutOb121TheCpuStops with no entry
    // of their own, and OB 121 never runs.
    EXPECT_EQ(r.Entry(0, 4), (Bytes{0x45, 0x76, 0xFE, 0x84}));
}

TEST(CallLimits, AnSfcRunsBelowABlockWhoseLocalDataFillTheStack) {
    FlowRig r;
    Probe sfc;
    r.Sfc(1, sfc);
    // 20 bytes for OB 1 and 16,364 for FC 1 make 16,384; the SFC adds none of its own, so it still
    // runs with its V at FC 1's area.
    r.Code(BLOCK_FC, 1, Mc7Encoder().UC_SFC(1).BE(), 16364);
    r.Code(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 20);
    r.h.RunOb(1);
    ASSERT_EQ(sfc.Calls(), 1u);
    EXPECT_EQ(sfc.Last().v, (LocalArea{20, 16364}));
    EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

}  // namespace
}  // namespace vanrix
