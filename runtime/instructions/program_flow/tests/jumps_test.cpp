// The jump unit on the production table: every form taken or not with the
// status bits it leaves, JL and LOOP, and targets outside the code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/cpu/rigs.h"

namespace vanrix {
namespace {

using testing::Bits;
using testing::Bytes;
using testing::FlowRig;
using testing::Mc7Encoder;
using testing::Probe;

// Four filler words, the jump at word 4, filler up to 16 words.
Mc7Encoder JumpAt4(std::initializer_list<uint16_t> jump) {
    Mc7Encoder e;
    // Four one-word CDB fillers put the jump at word 4, so backward targets down to word 0 stay
    // inside the code.
    for (int i = 0; i < 4; ++i) e.CDB();
    e.raw(jump);
    while (e.Here() < 16) e.CDB();
    return e;
}

TEST(Jumps, EveryFormTakenOrNotWithItsStatusBits) {
    struct Row {
        const char* name;
        std::initializer_list<uint16_t> words;
        const char* before;
        uint32_t ip;  // after the step: 9 taken (+5), 5 or 6 not taken
        const char* after;
    };
    // Displacement +5 from word 4.
    const Row rows[] = {
        {"JU short", {0x2D05}, "", 9, ""},
        {"JU short, all bits", {0x2D05}, "FC RLO STA OR OS OV CC0 CC1 BR", 9, "FC RLO STA OR OS OV CC0 CC1 BR"},
        {"JC short, RLO 1", {0xFA05}, "FC RLO OR", 9, "RLO STA"},
        {"JC short, RLO 0", {0xFA05}, "FC OR OV", 5, "RLO STA OV"},
        {"JZ short, 0 0", {0x4505}, "", 9, ""},
        {"JZ short, 0 1", {0x4505}, "CC0", 5, "CC0"},
        {"JN short, 0 1", {0x3505}, "CC0", 9, "CC0"},
        {"JN short, 1 0", {0x3505}, "CC1", 9, "CC1"},
        {"JN short, 0 0", {0x3505}, "", 5, ""},
        {"JP short, 1 0", {0x1505}, "CC1", 9, "CC1"},
        {"JP short, 0 0", {0x1505}, "", 5, ""},
        {"JM short, 0 1", {0x2505}, "CC0", 9, "CC0"},
        {"JM short, 1 0", {0x2505}, "CC1", 5, "CC1"},
        {"JO short, OV 1", {0x0D05}, "OV", 9, "OV"},
        {"JO short, OS only", {0x0D05}, "OS", 5, "OS"},
        {"JU", {0x700B, 0x0005}, "RLO OS", 9, "RLO OS"},
        {"JC, RLO 1", {0xFFF8, 0x0005}, "FC RLO OR", 9, "RLO STA"},
        {"JC, RLO 0", {0xFFF8, 0x0005}, "FC OR BR", 6, "RLO STA BR"},
        {"JCN, RLO 0", {0xFFB8, 0x0005}, "FC OR", 9, "RLO STA"},
        {"JCN, RLO 1", {0xFFB8, 0x0005}, "RLO OV", 6, "RLO STA OV"},
        {"JCB, RLO 1", {0xFFD8, 0x0005}, "RLO OR", 9, "RLO STA BR"},
        {"JCB, RLO 0", {0xFFD8, 0x0005}, "FC BR", 6, "RLO STA"},
        {"JNB, RLO 0", {0xFF98, 0x0005}, "BR", 9, "RLO STA"},
        {"JNB, RLO 1", {0xFF98, 0x0005}, "FC RLO", 6, "RLO STA BR"},
        {"JBI, BR 1", {0xFFE8, 0x0005}, "FC OR BR", 9, "STA BR"},
        {"JBI, BR 0", {0xFFE8, 0x0005}, "RLO OR", 6, "RLO STA"},
        {"JNBI, BR 0", {0xFF78, 0x0005}, "FC", 9, "STA"},
        {"JNBI, BR 1", {0xFF78, 0x0005}, "RLO BR", 6, "RLO STA BR"},
        {"JO, OV 1", {0xFF18, 0x0005}, "OV", 9, "OV"},
        {"JO, OV 0", {0xFF18, 0x0005}, "OS", 6, "OS"},
        {"JOS, OS 1", {0xFF08, 0x0005}, "OS OV", 9, "OV"},
        {"JOS, OS 0", {0xFF08, 0x0005}, "OV", 6, "OV"},
        {"JUO, 1 1", {0xFF58, 0x0005}, "CC0 CC1", 9, "CC0 CC1"},
        {"JUO, 1 0", {0xFF58, 0x0005}, "CC1", 6, "CC1"},
        {"JZ, 0 0", {0xFF88, 0x0005}, "", 9, ""},
        {"JZ, 1 0", {0xFF88, 0x0005}, "CC1", 6, "CC1"},
        {"JP, 1 0", {0xFF28, 0x0005}, "CC1", 9, "CC1"},
        {"JP, 0 1", {0xFF28, 0x0005}, "CC0", 6, "CC0"},
        {"JM, 0 1", {0xFF48, 0x0005}, "CC0", 9, "CC0"},
        {"JM, 0 0", {0xFF48, 0x0005}, "", 6, ""},
        {"JN, 1 0", {0xFF68, 0x0005}, "CC1", 9, "CC1"},
        {"JN, 0 0", {0xFF68, 0x0005}, "", 6, ""},
        {"JMZ, 0 0", {0xFFC8, 0x0005}, "", 9, ""},
        {"JMZ, 0 1", {0xFFC8, 0x0005}, "CC0", 9, "CC0"},
        {"JMZ, 1 0", {0xFFC8, 0x0005}, "CC1", 6, "CC1"},
        {"JPZ, 0 0", {0xFFA8, 0x0005}, "", 9, ""},
        {"JPZ, 1 0", {0xFFA8, 0x0005}, "CC1", 9, "CC1"},
        {"JPZ, 0 1", {0xFFA8, 0x0005}, "CC0", 6, "CC0"},
        // After a comparison with a NaN: CC1 = CC0 = 1.
        {"NaN: JUO", {0xFF58, 0x0005}, "CC0 CC1", 9, "CC0 CC1"},
        {"NaN: JZ", {0xFF88, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JP", {0xFF28, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JM", {0xFF48, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JMZ", {0xFFC8, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JPZ", {0xFFA8, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JN", {0xFF68, 0x0005}, "CC0 CC1", 6, "CC0 CC1"},
        {"NaN: JZ short", {0x4505}, "CC0 CC1", 5, "CC0 CC1"},
        {"NaN: JP short", {0x1505}, "CC0 CC1", 5, "CC0 CC1"},
        {"NaN: JM short", {0x2505}, "CC0 CC1", 5, "CC0 CC1"},
        {"NaN: JN short", {0x3505}, "CC0 CC1", 5, "CC0 CC1"},
        // Backwards.
        {"2D FE: two words back", {0x2DFE}, "", 2, ""},
        {"JU -3", {0x700B, 0xFFFD}, "", 1, ""},
        {"JC -4, RLO 1", {0xFFF8, 0xFFFC}, "RLO", 0, "RLO STA"},
    };
    // One rig serves every row; each row enters its code and sets ip and status itself before its
    // one step.
    FlowRig r;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        r.Enter(JumpAt4(row.words));
        r.cpu.ip = 4;
        r.cpu.status = Bits(row.before);
        r.Step();
        EXPECT_EQ(r.cpu.ip, row.ip);
        // The rows show the rules. Jumps on CC0, CC1 and OV leave the status alone, and JOS clears
        // OS. JC, JCN, JCB and JNB clear FC and OR and set STA and RLO; JCB and JNB also copy RLO
        // into BR. JBI and JNBI set STA and clear FC and OR but keep RLO. With CC0 = CC1 = 1, as
        // after a NaN compare, only JUO jumps.
        EXPECT_EQ(r.cpu.status, Bits(row.after));
        // No row stops the CPU, backward jumps down to word 0 included.
        EXPECT_FALSE(r.Stopped());
    }
}

TEST(Jumps, JumpListTakesEntryKOrTheWordAfterTheList) {
    struct Row {
        uint16_t n;
        uint32_t accu1;
        uint32_t ip;
    };
    // JL at word 4; with n = 3 its entries are words 6, 8 and 10.
    const Row rows[] = {
        {3, 0, 6}, {3, 2, 10}, {3, 3, 12}, {3, 200, 12}, {3, 0x0102, 10}, {3, 0xFFFFFF01, 8}, {0, 0, 6}, {0, 5, 6},
    };
    // Only ACCU1-L-L selects: 16#0102 picks entry 2 at word 10, and 16#FFFFFF01 picks entry 1 at
    // word 8. Any value from n upward, 3 or 200, goes to word 4 + 2 + 2n = 12. With n = 0 the list
    // is empty, and every value lands on word 6.
    FlowRig r;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "n " << row.n << ", ACCU1 " << std::hex << row.accu1);
        r.Enter(JumpAt4({0x7009, row.n}));
        r.cpu.ip = 4;
        r.cpu.accu1 = row.accu1;
        r.cpu.status = Bits("RLO OV");
        r.Step();
        // The step only moves ip to the entry or past the list; the word there runs on the next
        // step.
        EXPECT_EQ(r.cpu.ip, row.ip);
        // JL leaves ACCU1 and the status bits as they were.
        EXPECT_EQ(r.cpu.accu1, row.accu1);
        EXPECT_EQ(r.cpu.status, Bits("RLO OV"));
    }
}

TEST(Jumps, LoopCountsAccu1LowDownWithWrapAround) {
    struct Row {
        uint32_t before, after;
        uint32_t ip;  // LOOP at word 4, displacement -2
    };
    const Row rows[] = {
        {0x00050001, 0x00050000, 6},
        {0x00050003, 0x00050002, 2},
        {0x12340000, 0x1234FFFF, 2},
        {0xFFFF0002, 0xFFFF0001, 2},
    };
    // Each row: ACCU1-L goes down by one and ACCU1-H stays. A result of 0 falls through to word 6;
    // anything else jumps to 4 - 2 = 2. A count of 0 wraps to 16#FFFF, which also jumps.
    FlowRig r;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.before);
        r.Enter(JumpAt4({0x7008, 0xFFFE}));
        r.cpu.ip = 4;
        r.cpu.accu1 = row.before;
        r.Step();
        EXPECT_EQ(r.cpu.accu1, row.after);
        EXPECT_EQ(r.cpu.ip, row.ip);
    }
}

TEST(Jumps, ALoopEnteredWith0Runs65536Times) {
    FlowRig r;
    Probe preset, pass, end;
    // The loop is entered with ACCU1-H = 7 and ACCU1-L = 0.
    preset.action = [](CpuContext& cpu) { cpu.accu1 = 0x00070000; };
    r.Sfc(1, preset);
    r.Sfc(2, pass);
    r.Sfc(3, end);
    Mc7Encoder ob;
    const auto top = ob.NewLabel();
    // The first LOOP turns 0 into 16#FFFF and jumps, so SFC 2 runs once before it and 65535 times
    // after: 65536 passes.
    ob.UC_SFC(1).Bind(top).UC_SFC(2).LOOP(top).UC_SFC(3).BE();
    r.Code(BLOCK_OB, 1, ob);
    r.h.RunOb(1);
    EXPECT_EQ(pass.Calls(), 65536u);
    ASSERT_EQ(end.Calls(), 1u);
    // After the loop ACCU1-L is back to 0, and ACCU1-H still holds 7.
    EXPECT_EQ(end.Last().accu1, 0x00070000u);
    EXPECT_EQ(r.h.DiagCount(), 0u);
}

// Each row stops on the code-end path at its byte address, also with OB 121.
TEST(Jumps, TargetsOutsideTheCodeStopTheCpuOnTheCodeEndPath) {
    struct Row {
        const char* name;
        Mc7Encoder ob;
        // For the cut-off rows the expected address is the byte after the whole instruction. A JU
        // starting at word 1 would end at word 3, byte 6; the UC FC form at word 0 ends at byte 4.
        // With no block end, the address is the byte after the one CDB, 2.
        uint32_t address;
    };
    // Worked addresses: the short jump at word 0 with -1 goes to word -1, which is byte -2 as an
    // unsigned 32-bit value, 16#FFFFFFFE. -32768 from word 1 is word -32767, byte 16#FFFF0002. In
    // the JL row the SFC call takes two words, so entry 1 lies at byte 12.
    const Row rows[] = {
        {"target -1", Mc7Encoder().raw(0x2DFF).BE(), 0xFFFFFFFE},
        {"target -32768", Mc7Encoder().CDB().raw({0x700B, 0x8000}).BE(), 0xFFFF0002},
        {"target = code length", Mc7Encoder().raw({0x700B, 0x0003}).BE(), 6},
        {"2D 7F in a short block", Mc7Encoder().raw(0x2D7F).BE(), 254},
        {"LOOP taken past the end", Mc7Encoder().raw({0x7008, 0x0010}).BE(), 32},
        // ACCU1-L-L = 1 (SFC 1): entry 1 of 5 lies at word 6 of 5.
        {"JL entry past the end", Mc7Encoder().UC_SFC(1).raw({0x7009, 0x0005}).BE(), 12},
        {"JU cut off by the end", Mc7Encoder().CDB().raw(0x700B), 6},
        {"UC FC form cut off by the end", Mc7Encoder().raw(0xFB70), 4},
        {"no block end", Mc7Encoder().CDB(), 2},
    };
    // Loading OB 121 changes nothing: its probe is never called, so these stops do not go through
    // OB 121.
    for (const bool withOb121 : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (withOb121 ? ", OB 121 loaded" : ""));
            // Each row gets a fresh rig, since every row ends with the CPU stopped.
            FlowRig r;
            Probe accu1, ob121;
            // SFC 1 gives the JL row its ACCU1-L-L of 1.
            accu1.action = [](CpuContext& cpu) { cpu.accu1 = 1; };
            r.Sfc(1, accu1);
            r.Sfc(2, ob121);
            if (withOb121) r.Code(BLOCK_OB, 121, Mc7Encoder().UC_SFC(2).BE());
            r.Code(BLOCK_OB, 1, row.ob);
            r.h.RunOb(1);
            EXPECT_EQ(ob121.Calls(), 0u);
            EXPECT_EQ(r.h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
            EXPECT_EQ(r.h.image.Load(layout::kFaultCodeAddress), row.address);
            // Exactly one diagnostic entry is written, with the same leading bytes for every row.
            ASSERT_EQ(r.h.DiagCount(), 1u);
            EXPECT_EQ(r.Entry(0, 4), (Bytes{0xFF, 0xFF, 0xFE, 0x84}));
        }
    }
}

}  // namespace
}  // namespace vanrix
