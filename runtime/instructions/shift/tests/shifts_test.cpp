// Shifts and rotations: the census of InstallShiftOps, the encoder's
// anchors, and one table over every family with counts 0, 1, w - 1 and w in
// the instruction, w + 1 and 255 from ACCU2, the rotations by 32, 33 and 64,
// and RLDA and RRDA with each CC1. Every row checks the four accumulators,
// the nine status bytes and the advance.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/cpu/rigs.h"

namespace vanrix::testing {
namespace {

// ACCU3 and ACCU4 get fixed patterns, so each row can show that a shift never touches them.
constexpr uint32_t kAccu3 = 0x33333333;
constexpr uint32_t kAccu4 = 0x44444444;

// Every status bit but CC1 set before each row, so that the bits a shift
// clears show, and those it must keep (OS among them) too.
constexpr const char* kBeforeCc1 = "FC RLO STA OR OS OV CC0 CC1 BR";
// The same set with CC1 clear, so a row can show CC1 changing in either direction.
constexpr const char* kBeforeNoCc1 = "FC RLO STA OR OS OV CC0 BR";
// After a shift with a count: CC0 and OV cleared, CC1 the last bit out.
constexpr const char* kOut1 = "FC RLO STA OR OS CC1 BR";
// This is the result when the last bit out is 0: CC1, CC0 and OV clear, every other bit as before.
constexpr const char* kOut0 = "FC RLO STA OR OS BR";

// One row holds the code words before BE, ACCU1 and ACCU2 on entry, the status before, and the
// expected ACCU1 and status after one step.
struct ShiftRow {
    const char* name;
    std::vector<uint16_t> code;
    uint32_t accu1, accu2;
    const char* before;
    uint32_t accu1After;
    const char* after;
};

// Lets gtest name a failing parameter by its row name instead of dumping its bytes.
void PrintTo(const ShiftRow& row, std::ostream* os) { *os << row.name; }

// Counts of the full width and beyond work as follows. SLD 32 of 1 gives 0, with CC1 1 from the
// bit shifted out last. Counts above the width clear the operand and CC1. SSD by the width or more
// fills with the sign, and CC1 takes the sign. RLD 32 keeps ACCU1 with CC1 from bit 0, and RRD 32
// keeps it with CC1 from bit 31. A rotation by 33 acts as one by 1, and 255 as one by 31.
class ShiftTable : public ::testing::TestWithParam<ShiftRow> {};

// Each row runs one step from word 0 of a fresh rig.
TEST_P(ShiftTable, ShiftsAccu1AndSetsTheLastBitOut) {
    const ShiftRow& row = GetParam();
    FlowRig r;
    Mc7Encoder code;
    code.words(row.code).BE();
    r.Enter(code);
    r.cpu.accu1 = row.accu1;
    r.cpu.accu2 = row.accu2;
    r.cpu.accu3 = kAccu3;
    r.cpu.accu4 = kAccu4;
    r.cpu.status = Bits(row.before);
    r.Step();
    EXPECT_EQ(r.cpu.accu1, row.accu1After);
    // ACCU2 stays as it was, also when its low byte supplied the count.
    EXPECT_EQ(r.cpu.accu2, row.accu2);
    EXPECT_EQ(r.cpu.accu3, kAccu3);
    EXPECT_EQ(r.cpu.accu4, kAccu4);
    EXPECT_EQ(r.cpu.status, Bits(row.after));
    // Every form here is one word, so the step ends at word 1.
    EXPECT_EQ(r.cpu.ip, 1u);
    // No row raises a program error or writes a diagnostic entry.
    EXPECT_EQ(r.cpu.progErrorRegister, 0u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// Word forms on ACCU1 = 16#1234C001 (ACCU1-H must stay), double-word forms
// on 16#C0000001, rotations on 16#80000002 (bits 0 and 31 differ).
const ShiftRow kShiftRows[] = {
    // SLW
    {"SLW 0", {0x6100}, 0x1234C001, 0, kBeforeNoCc1, 0x1234C001, kBeforeNoCc1},
    {"SLW 1", {0x6101}, 0x1234C001, 0, kBeforeNoCc1, 0x12348002, kOut1},
    {"SLW 15", {0x610F}, 0x1234C001, 0, kBeforeCc1, 0x12348000, kOut0},
    {"SLW ACCU2 16", {0x6812}, 0x1234C001, 16, kBeforeNoCc1, 0x12340000, kOut1},
    {"SLW ACCU2 16 of 1", {0x6812}, 0xFFFF0001, 16, kBeforeNoCc1, 0xFFFF0000, kOut1},
    {"SLW ACCU2 17", {0x6812}, 0x1234C001, 17, kBeforeCc1, 0x12340000, kOut0},
    {"SLW ACCU2 255", {0x6812}, 0x1234C001, 0xABCDEFFF, kBeforeCc1, 0x12340000, kOut0},
    {"SLW ACCU2 0", {0x6812}, 0x1234C001, 0xFFFFFF00, kBeforeNoCc1, 0x1234C001, kBeforeNoCc1},
    {"SLW ACCU2 16#0101 counts 1", {0x6812}, 0x1234C001, 0x0101, kBeforeNoCc1, 0x12348002, kOut1},
    // SRW
    {"SRW 0", {0x6900}, 0x1234C001, 0, kBeforeCc1, 0x1234C001, kBeforeCc1},
    {"SRW 1", {0x6901}, 0x1234C001, 0, kBeforeNoCc1, 0x12346000, kOut1},
    {"SRW 15", {0x690F}, 0x1234C001, 0, kBeforeNoCc1, 0x12340001, kOut1},
    {"SRW 15 of 16#4001", {0x690F}, 0x12344001, 0, kBeforeCc1, 0x12340000, kOut1},
    {"SRW ACCU2 16", {0x6822}, 0x1234C001, 16, kBeforeNoCc1, 0x12340000, kOut1},
    {"SRW ACCU2 17", {0x6822}, 0x1234C001, 17, kBeforeCc1, 0x12340000, kOut0},
    {"SRW ACCU2 255", {0x6822}, 0x1234C001, 255, kBeforeCc1, 0x12340000, kOut0},
    // SSI: the count in the high digit of the second byte
    {"SSI 0", {0x6801}, 0x1234C001, 0, kBeforeNoCc1, 0x1234C001, kBeforeNoCc1},
    {"SSI 1", {0x6811}, 0x1234C001, 0, kBeforeNoCc1, 0x1234E000, kOut1},
    {"SSI 3 of 16#8010", {0x6831}, 0x00008010, 0, kBeforeCc1, 0x0000F002, kOut0},
    {"SSI 15", {0x68F1}, 0x1234C001, 0, kBeforeNoCc1, 0x1234FFFF, kOut1},
    {"SSI 15 positive", {0x68F1}, 0x12344001, 0, kBeforeNoCc1, 0x12340000, kOut1},
    {"SSI ACCU2 16", {0x6824}, 0x1234C001, 16, kBeforeNoCc1, 0x1234FFFF, kOut1},
    {"SSI ACCU2 16 positive", {0x6824}, 0x12344001, 16, kBeforeCc1, 0x12340000, kOut0},
    {"SSI ACCU2 17", {0x6824}, 0x1234C001, 17, kBeforeNoCc1, 0x1234FFFF, kOut1},
    {"SSI ACCU2 200", {0x6824}, 0x00008000, 200, kBeforeNoCc1, 0x0000FFFF, kOut1},
    {"SSI ACCU2 255", {0x6824}, 0x1234C001, 255, kBeforeNoCc1, 0x1234FFFF, kOut1},
    // SLD
    {"SLD 0", {0x2900}, 0xC0000001, 0, kBeforeNoCc1, 0xC0000001, kBeforeNoCc1},
    {"SLD 1", {0x2901}, 0xC0000001, 0, kBeforeNoCc1, 0x80000002, kOut1},
    {"SLD 31", {0x291F}, 0xC0000001, 0, kBeforeCc1, 0x80000000, kOut0},
    {"SLD 32", {0x2920}, 0x00000001, 0, kBeforeNoCc1, 0x00000000, kOut1},
    {"SLD ACCU2 33", {0x6813}, 0xC0000001, 33, kBeforeCc1, 0x00000000, kOut0},
    {"SLD ACCU2 255", {0x6813}, 0xFFFFFFFF, 255, kBeforeCc1, 0x00000000, kOut0},
    // SRD: FE C0 + count
    {"SRD 0", {0xFEC0}, 0xC0000001, 0, kBeforeNoCc1, 0xC0000001, kBeforeNoCc1},
    {"SRD 1", {0xFEC1}, 0xC0000001, 0, kBeforeNoCc1, 0x60000000, kOut1},
    {"SRD 31", {0xFEDF}, 0xC0000001, 0, kBeforeNoCc1, 0x00000001, kOut1},
    {"SRD 32", {0xFEE0}, 0x80000000, 0, kBeforeNoCc1, 0x00000000, kOut1},
    {"SRD ACCU2 0", {0x6823}, 0xC0000001, 0x100, kBeforeCc1, 0xC0000001, kBeforeCc1},
    {"SRD ACCU2 33", {0x6823}, 0xC0000001, 33, kBeforeCc1, 0x00000000, kOut0},
    {"SRD ACCU2 255", {0x6823}, 0xFFFFFFFF, 255, kBeforeCc1, 0x00000000, kOut0},
    // SSD
    {"SSD 0", {0x7100}, 0xC0000001, 0, kBeforeNoCc1, 0xC0000001, kBeforeNoCc1},
    {"SSD 1", {0x7101}, 0xC0000001, 0, kBeforeNoCc1, 0xE0000000, kOut1},
    {"SSD 31", {0x711F}, 0xC0000001, 0, kBeforeNoCc1, 0xFFFFFFFF, kOut1},
    {"SSD 32", {0x7120}, 0xC0000001, 0, kBeforeNoCc1, 0xFFFFFFFF, kOut1},
    {"SSD 32 positive", {0x7120}, 0x7FFFFFFF, 0, kBeforeCc1, 0x00000000, kOut0},
    {"SSD ACCU2 33", {0x6825}, 0xC0000001, 33, kBeforeNoCc1, 0xFFFFFFFF, kOut1},
    {"SSD ACCU2 255 positive", {0x6825}, 0x40000001, 255, kBeforeCc1, 0x00000000, kOut0},
    // RLD: counts taken modulo 32
    {"RLD 0", {0x6400}, 0x80000002, 0, kBeforeCc1, 0x80000002, kBeforeCc1},
    {"RLD 1", {0x6401}, 0x80000002, 0, kBeforeNoCc1, 0x00000005, kOut1},
    {"RLD 31", {0x641F}, 0x80000002, 0, kBeforeNoCc1, 0x40000001, kOut1},
    {"RLD 32", {0x6420}, 0x80000002, 0, kBeforeCc1, 0x80000002, kOut0},
    {"RLD 32 of 16#00000001", {0x6420}, 0x00000001, 0, kBeforeNoCc1, 0x00000001, kOut1},
    {"RLD ACCU2 33", {0x6817}, 0x80000002, 33, kBeforeNoCc1, 0x00000005, kOut1},
    {"RLD ACCU2 64", {0x6817}, 0x80000002, 64, kBeforeCc1, 0x80000002, kOut0},
    {"RLD ACCU2 64 of 16#00000001", {0x6817}, 0x00000001, 64, kBeforeNoCc1, 0x00000001, kOut1},
    {"RLD ACCU2 255", {0x6817}, 0x80000002, 255, kBeforeNoCc1, 0x40000001, kOut1},
    {"RLD ACCU2 0", {0x6817}, 0x80000002, 0xFF00, kBeforeNoCc1, 0x80000002, kBeforeNoCc1},
    // RRD
    {"RRD 0", {0x7400}, 0x80000002, 0, kBeforeNoCc1, 0x80000002, kBeforeNoCc1},
    {"RRD 1", {0x7401}, 0x80000002, 0, kBeforeCc1, 0x40000001, kOut0},
    {"RRD 31", {0x741F}, 0x80000002, 0, kBeforeCc1, 0x00000005, kOut0},
    {"RRD 32", {0x7420}, 0x80000002, 0, kBeforeNoCc1, 0x80000002, kOut1},
    {"RRD 32 of 16#00000001", {0x7420}, 0x00000001, 0, kBeforeCc1, 0x00000001, kOut0},
    {"RRD ACCU2 33", {0x6827}, 0x80000002, 33, kBeforeCc1, 0x40000001, kOut0},
    {"RRD ACCU2 64", {0x6827}, 0x80000002, 64, kBeforeNoCc1, 0x80000002, kOut1},
    {"RRD ACCU2 255", {0x6827}, 0x80000002, 255, kBeforeCc1, 0x00000005, kOut0},
    // RLDA, RRDA: a 33-bit rotation through CC1
    {"RLDA of 0 with CC1 1", {0x6818}, 0x00000000, 0, kBeforeCc1, 0x00000001, kOut0},
    {"RLDA of 1 with CC1 0", {0x6818}, 0x00000001, 0, kBeforeNoCc1, 0x00000002, kOut0},
    {"RLDA of 16#80000000 with CC1 0", {0x6818}, 0x80000000, 0, kBeforeNoCc1, 0x00000000, kOut1},
    {"RRDA of 1 with CC1 1", {0x6828}, 0x00000001, 0, kBeforeCc1, 0x80000000, kOut1},
    {"RRDA of 16#80000002 with CC1 0", {0x6828}, 0x80000002, 0, kBeforeNoCc1, 0x40000001, kOut0},
    {"RRDA of 16#80000002 with CC1 1", {0x6828}, 0x80000002, 0, kBeforeCc1, 0xC0000001, kOut0},
};

// Worked rows: SLW 1 of 16#C001 gives 16#8002, with bit 15, a 1, out to CC1. SSI 3 of 16#8010
// fills with the sign to 16#F002, and the last bit out is bit 2, a 0. A count from ACCU2 uses its
// low byte only, so 16#0101 counts 1, 16#ABCDEFFF counts 255 and 16#FFFFFF00 counts 0. A count of
// 0 leaves ACCU1 and every status bit as they were.
INSTANTIATE_TEST_SUITE_P(Shifts, ShiftTable, ::testing::ValuesIn(kShiftRows));

// RLDA twice from ACCU1 = 0 and CC1 = 1, as the edge list has it.
TEST(Shifts, RldaTwiceCarriesCc1IntoBit0Once) {
    FlowRig r;
    // Two RLDA in a row, so the second sees the CC1 the first left behind.
    r.Enter(Mc7Encoder().RLDA().RLDA().BE());
    r.cpu.accu1 = 0;
    r.cpu.status = Bits("CC1");
    // First step: CC1 = 1 enters bit 0, and the old bit 31, a 0, goes to CC1. ACCU1 becomes 1 and
    // no status bit is set.
    r.Step();
    EXPECT_EQ(r.cpu.accu1, 1u);
    EXPECT_EQ(r.cpu.status, Bits(""));
    // Second step: CC1 is now 0, so ACCU1 only doubles to 2 and CC1 stays 0.
    r.Step();
    EXPECT_EQ(r.cpu.accu1, 2u);
    EXPECT_EQ(r.cpu.status, Bits(""));
    // Each RLDA advances one word.
    EXPECT_EQ(r.cpu.ip, 2u);
}

// --- Census and encodings --------------------------------------------------------------

TEST(ShiftCensus, EveryCountValueHasItsEntry) {
    // The production table must build without error before its entries can be looked up.
    const DispatchTable& table = ProductionDispatchTable();
    ASSERT_TRUE(table.Ok()) << table.Error();
    uint32_t filled = 0;
    const auto count = [&](uint8_t b0, uint8_t b1) {
        // An entry counts as defined when it holds any handler other than UndefinedInstruction.
        const bool defined = table.Get(DispatchIndex(b0, b1)) != &CpuContext::UndefinedInstruction;
        EXPECT_TRUE(defined) << std::hex << int{b0} << " " << int{b1};
        filled += defined;
    };
    // SLW, SRW and SSI take counts 0 to 15, giving 48 entries; SSI carries its count in the high
    // digit of the second byte.
    for (uint8_t n = 0; n <= 15; ++n) {
        count(0x61, n);
        count(0x69, n);
        count(0x68, static_cast<uint8_t>(n << 4 | 1));
    }
    // SLD, SRD, SSD, RLD and RRD take counts 0 to 32, giving 165 entries; SRD's count is added to
    // 16#C0.
    for (uint8_t n = 0; n <= 32; ++n) {
        count(0x29, n);
        count(0xFE, static_cast<uint8_t>(0xC0 + n));
        count(0x71, n);
        count(0x64, n);
        count(0x74, n);
    }
    // The ten forms with no count in the code: six shifts and two rotations by ACCU2, plus RLDA
    // and RRDA.
    for (uint8_t b1 : {0x12, 0x22, 0x24, 0x13, 0x23, 0x25, 0x17, 0x27, 0x18, 0x28}) count(0x68, b1);
    // 48 + 165 + 10 = 223.
    EXPECT_EQ(filled, 223u);
    // The installer's own entry count must be the same 223.
    for (const InstallerCount& c : table.Counts())
        if (c.name == "InstallShiftOps") { EXPECT_EQ(c.entries, 223u); }
    // Counts beyond the table stay undefined.
    for (const auto& [b0, b1] : {std::pair<uint8_t, uint8_t>{0x61, 0x10}, {0x69, 0x10}, {0x29, 0x21}, {0xFE, 0xE1},
                                 {0x71, 0x21}, {0x64, 0x21}, {0x74, 0x21}})
        EXPECT_EQ(table.Get(DispatchIndex(b0, b1)), &CpuContext::UndefinedInstruction)
            << std::hex << int{b0} << " " << int{b1};
}

TEST(ShiftEncoder, AnchorsEncodeAsListed) {
    struct Anchor {
        Mc7Encoder code;
        std::vector<uint8_t> bytes;
    };
    // Each anchor pairs an encoder call with its bytes. With a count the call gives the count
    // form; without one it gives the 68 xx form that reads ACCU2.
    const Anchor anchors[] = {
        {Mc7Encoder().SLW(15), {0x61, 0x0F}}, {Mc7Encoder().SSI(3), {0x68, 0x31}},
        {Mc7Encoder().SLD(32), {0x29, 0x20}}, {Mc7Encoder().SRD(32), {0xFE, 0xE0}},
        {Mc7Encoder().SSD(32), {0x71, 0x20}}, {Mc7Encoder().RLD(32), {0x64, 0x20}},
        {Mc7Encoder().RLD(), {0x68, 0x17}},   {Mc7Encoder().RLDA(), {0x68, 0x18}},
        {Mc7Encoder().SRW(0), {0x69, 0x00}},  {Mc7Encoder().RRD(1), {0x74, 0x01}},
        {Mc7Encoder().SLW(), {0x68, 0x12}},   {Mc7Encoder().SRW(), {0x68, 0x22}},
        {Mc7Encoder().SSI(), {0x68, 0x24}},   {Mc7Encoder().SLD(), {0x68, 0x13}},
        {Mc7Encoder().SRD(), {0x68, 0x23}},   {Mc7Encoder().SSD(), {0x68, 0x25}},
        {Mc7Encoder().RRD(), {0x68, 0x27}},   {Mc7Encoder().RRDA(), {0x68, 0x28}},
    };
    // Code() yields the encoded bytes, compared whole.
    for (const Anchor& a : anchors) EXPECT_EQ(a.code.Code(), a.bytes);
    // Counts past a form's range are refused when encoding: SLW and SSI stop at 15, SRD at 32.
    EXPECT_THROW(Mc7Encoder().SLW(16), std::logic_error);
    EXPECT_THROW(Mc7Encoder().SSI(16), std::logic_error);
    EXPECT_THROW(Mc7Encoder().SRD(33), std::logic_error);
}

// The anchors as they execute: SLW 15, SSI 3, SLD 32, SRD 32, SSD 32, RLD
// 32, RLD by ACCU2 and RLDA in one block.
TEST(ShiftEncoder, AnchorsExecuteAsTheTableSays) {
    // Eight instructions sit in one block, run one step each. ACCU1 is reloaded before every step,
    // while the status carries over.
    FlowRig r;
    r.Enter(Mc7Encoder().SLW(15).SSI(3).SLD(32).SRD(32).SSD(32).RLD(32).RLD().RLDA().BE());
    struct Step {
        uint32_t accu1Before;
        uint32_t accu1After;
        uint8_t cc1;
    };
    // Worked steps: SLW 15 of 16#0003 gives 16#8000, with bit 16 of the wide result, a 1, in CC1.
    // SSD 32 of 16#80000000 fills with the sign. RLD 32 of 2 keeps the value, with CC1 = bit 0 =
    // 0. RLD by ACCU2 33 rotates by 1 with CC1 0. The final RLDA brings that 0 into bit 0, while
    // bit 31 of 16#80000000 goes to CC1.
    const Step steps[] = {
        {0xAAAA0003, 0xAAAA8000, 1}, {0x00008010, 0x0000F002, 0}, {0x00000001, 0x00000000, 1},
        {0x80000000, 0x00000000, 1}, {0x80000000, 0xFFFFFFFF, 1}, {0x00000002, 0x00000002, 0},
        {0x00000001, 0x00000002, 0}, {0x80000000, 0x00000000, 1},
    };
    // ACCU2 = 33 matters only to RLD(), the one form here that reads its count from ACCU2.
    r.cpu.accu2 = 33;
    for (uint32_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        r.cpu.accu1 = steps[i].accu1Before;
        r.Step();
        EXPECT_EQ(r.cpu.accu1, steps[i].accu1After);
        EXPECT_EQ(r.cpu.status[kCc1], steps[i].cc1);
        // Each step advances exactly one word.
        EXPECT_EQ(r.cpu.ip, i + 1);
    }
}

}  // namespace
}  // namespace vanrix::testing
