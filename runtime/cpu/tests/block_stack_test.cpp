// Block nesting: frames and their saved record, local-data offsets, the two
// admission limits, register restore and run-flag propagation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::DbBuilder;
using testing::Mc7Encoder;
namespace standin = testing::standin;

using Bytes = std::vector<uint8_t>;

// Copies a range of the image into an owned vector, so EXPECT_EQ can compare and print it.
Bytes ImageBytes(const MemoryImage& image, uint32_t offset, uint32_t length) {
    std::span<uint8_t> s = image.Bytes(offset, length);
    return {s.begin(), s.end()};
}

// Saved frames are 100-byte records from kSavedStackFrames, level 1 first, so level 3 starts 200
// bytes in.
Bytes SavedFrame(const MemoryImage& image, uint32_t level) {
    return ImageBytes(image, layout::kSavedStackFrames.offset + (level - 1) * 100, 100);
}

// What a probe instruction (FF 01) saw, one row per execution.
struct Seen {
    // Stack position at the probe: depth, start of the block's own local data, start of its
    // caller's, and the bytes in use below the block.
    uint32_t depth, local, previous, used;
    // Number of the open DB, or 0 when the DB register is empty.
    uint16_t db;
    uint32_t runFlags;
    bool operator==(const Seen&) const = default;
};
// Filled by Probe across one run; SetUp and the case loops clear it.
std::vector<Seen> gSeen;

// Records the state, then steps ip over its own one-word instruction; a handler moves ip itself,
// so this step is what lets the next instruction run.
void Probe(CpuContext& cpu) {
    gSeen.push_back({cpu.Depth(), cpu.LocalOffset(), cpu.PreviousLocalOffset(), cpu.LocalDataUsed(),
                     cpu.DbRegister() ? cpu.DbRegister().number : uint16_t{0}, cpu.RunFlags()});
    cpu.ip += 1;
}
constexpr uint16_t kProbe = 0xFF01;
// Dispatch indexes put the first byte low, so the words FF 01 land at 0x01FF.
const uint16_t kProbeIndex = DispatchIndex(0xFF, 0x01);

class BlockStack : public ::testing::Test {
protected:
    void SetUp() override { gSeen.clear(); }
};

TEST_F(BlockStack, ASavedFrameIsByteExact) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    // OB1 first, so its body lies at heap start + 36.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L_MW(2).OPN_DB(5).UC_FC(2).BE(), 20);
    // L MW 0 puts 0x1234 into ACCU1 and pushes OB1's 0xABCD from MW 2 into ACCU2; the following L
    // MW 16383 is where OB121 takes over.
    h.InstallCode(BLOCK_FC, 2, Mc7Encoder().L_MW(0).L_MW(16383).BE(), 10);
    // OB121's only word FF FF is undefined, so the error OB itself ends the run.
    h.InstallCode(BLOCK_OB, 121, Mc7Encoder().raw(0xFFFF), 20);
    h.Install(BLOCK_DB, 5, DbBuilder(5).Data(Bytes(4)).Build());
    h.SetMW(0, 0x1234);
    h.SetMW(2, 0xABCD);

    ASSERT_EQ(h.RunOb(1), 0);
    // Levels 1 to 3 are OB1, FC 2 and OB121, in the order their frames are saved.
    ASSERT_EQ(h.image.Load(layout::kSavedStackDepth), 3u);
    // FC 2, interrupted by OB121 at its second instruction.
    const Bytes fc2 = {
        0x0C, 0x00, 0x00, 0x00,  // type
        0x02, 0x00, 0x00, 0x00,  // number
        0x0A, 0x00, 0x00, 0x00,  // local-data size
        0x10, 0x64, 0xC2, 0x00,  // entry: FC directory + 2 x 8
        0x00, 0x05, 0x00, 0x00,  // DB 5
        0x00, 0x00, 0x00, 0x00,  // no DI
        0x00, 0x00, 0x00, 0x00,  // run flags
        0x34, 0x12, 0x00, 0x00,  // ACCU1
        0xCD, 0xAB, 0x00, 0x00,  // ACCU2
        0x00, 0x00, 0x00, 0x00,  // ACCU3
        0x00, 0x00, 0x00, 0x00,  // ACCU4
        0x00, 0x00, 0x00, 0x00,  // AR1
        0x00, 0x00, 0x00, 0x00,  // AR2
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // /FC RLO STA OR OS OV CC0 CC1 BR
        0x02, 0x00, 0x00, 0x00,  // instruction pointer of the interrupted instruction
        0x00,                    // MCR active
        0x00, 0x00,              // reserved
        0x00, 0x00, 0x00, 0x00,  // nesting depth
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // nesting entries
        0x14, 0x00, 0x00, 0x00,  // local data used below
        0x0A, 0x00, 0x00, 0x00,  // local-data size
        0x00, 0x00, 0x00, 0x00,  // V
        0x14, 0x00, 0x00, 0x00,  // L
        0x2C, 0x00, 0x42, 0x00,  // parameter list: OB1's word after the call
    };
    EXPECT_EQ(SavedFrame(h.image, 2), fc2);
    // OB121's frame holds the faulting instruction's address, OB1's the call.
    EXPECT_EQ(load_le32(SavedFrame(h.image, 3).data() + 61), 0u);
    // OB1's ip 3 is its UC FC 2: L MW 2 fills words 0 and 1, OPN DB 5 word 2.
    EXPECT_EQ(load_le32(SavedFrame(h.image, 1).data() + 61), 3u);
    // Byte 12 holds OB1's directory entry, as FC 2's frame holds its own.
    EXPECT_EQ(load_le32(SavedFrame(h.image, 1).data() + 12), 0xC26008u);
    // The fault record names OB 1 as the task that faulted.
    EXPECT_EQ(h.image.Load(layout::kFaultTaskOb), 1);
}

TEST_F(BlockStack, LocalDataOfNestedBlocksLiesEachAboveItsCaller) {
    const auto table = standin::StandInTable({{kProbeIndex, Probe}});
    CpuHarness h(*table);
    // OB1, FC 1 and FC 2 take 20, 30 and 40 bytes of local data; each callee's L starts where its
    // caller's ends.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().raw(kProbe).UC_FC(1).raw(kProbe).BE(), 20);
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw(kProbe).UC_FC(2).BE(), 30);
    h.InstallCode(BLOCK_FC, 2, Mc7Encoder().raw(kProbe).BE(), 40);
    ASSERT_EQ(h.RunOb(1), 0);
    // FC 2's L starts at 20 + 30 = 50 with V at 20; back in OB1 every offset is 0 again.
    EXPECT_EQ(gSeen, (std::vector<Seen>{
                         {1, 0, 0, 0, 0, 0},
                         {2, 20, 0, 20, 0, 0},
                         {3, 50, 20, 50, 0, 0},
                         {1, 0, 0, 0, 0, 0},
                     }));
    // Once OB1 has returned, depth 0 has no caller whose data could form V.
    EXPECT_EQ(h.cpu.PreviousLocalData().size(), 0u);
}

TEST_F(BlockStack, SixtyFourLevelsRun) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
    // FC 1 to 62 each run 7E36 0 after their callee returns and FC 63 runs it directly, so MW 0
    // reading 63 shows every level came back.
    for (uint8_t n = 1; n < 63; ++n) h.InstallCode(BLOCK_FC, n, Mc7Encoder().UC_FC(n + 1).raw({0x7E36, 0}).BE());
    h.InstallCode(BLOCK_FC, 63, Mc7Encoder().raw({0x7E36, 0}).BE());
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.MW(0), 63);
    // No snapshot: 64 levels stay within the nesting limit.
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
}

TEST_F(BlockStack, TheSixtyFifthLevelStopsWithSixtyFourFramesSaved) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
    // FC 1 calls itself; the 7E36 2 after the call would only run if some call returned.
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw({0x7E36, 0}).UC_FC(1).raw({0x7E36, 2}).BE());
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.MW(0), 63) << "FC 1 ran on levels 2 to 64";
    EXPECT_EQ(h.MW(2), 0) << "no level went on after the refusal";
    // The 65th call is refused as a depth fault, and no level resumes after it.
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultDepth);
    ASSERT_EQ(h.image.Load(layout::kSavedStackDepth), 64u);
    // Level 1 is OB1 (type 0x08); levels 2 to 64 are FC 1 (type 0x0C, number 1).
    EXPECT_EQ(SavedFrame(h.image, 1)[0], 0x08);
    for (uint32_t level = 2; level <= 64; ++level) {
        const Bytes f = SavedFrame(h.image, level);
        ASSERT_EQ(f[0], 0x0C) << level;
        ASSERT_EQ(f[4], 0x01) << level;
    }
    EXPECT_EQ(h.DiagCount(), 0u) << "nesting depth is no programming error";
    EXPECT_EQ(h.cpu.Depth(), 0u);
}

TEST_F(BlockStack, LocalDataBoundary) {
    struct Case {
        const char* name;
        uint16_t calleeSize;
        bool withOb121;
        bool runs;
    };
    // OB1 takes 16000 bytes, so a 384-byte callee ends at exactly 16384 and one byte more no
    // longer fits.
    const Case cases[] = {
        {"exact fit", 384, false, true},
        {"exact fit, OB121 loaded", 384, true, true},
        {"one byte more", 385, false, false},
        {"one byte more, OB121 loaded", 385, true, false},
    };
    const auto table = standin::StandInTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuHarness h(*table);
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE(), 16000);
        h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw({0x7E36, 0}).BE(), c.calleeSize);
        // OB121 would leave a mark in MW 100, which must stay 0 in every case.
        if (c.withOb121) h.InstallCode(BLOCK_OB, 121, Mc7Encoder().raw({0x7E36, 100}).BE());
        ASSERT_EQ(h.RunOb(1), 0);
        EXPECT_EQ(h.MW(0), c.runs ? 1 : 0);
        EXPECT_EQ(h.MW(100), 0) << "OB121 never runs for full local data";
        if (c.runs) {
            EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
            EXPECT_EQ(h.DiagCount(), 0u);
        } else {
            EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultProgramming);
            // Only the STOP entry, no immediate one.
            ASSERT_EQ(h.DiagCount(), 1u);
            const Bytes entry = h.DiagEntry(0);
            EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 4), (Bytes{0x45, 0x76, 0xFE, 0x84}));
        }
    }
}

TEST_F(BlockStack, TheCallersDataBlocksComeBackByNumber) {
    const auto table = standin::StandInTable({
        {kProbeIndex, Probe},
        {DispatchIndex(0xFF, 0x02),
         [](CpuContext& cpu) {
             // Removes DB 5 while FC 1 runs, so the caller's DB register has nothing to come back
             // to.
             cpu.Store().DeleteDb(5);
             cpu.ip += 1;
         }},
    });
    struct Case {
        const char* name;
        Mc7Encoder ob1;
        Mc7Encoder fc1;
        std::vector<Seen> seen;
    };
    // Each case lists the DB the probe sees, in FC 1 at depth 2 where it runs and back in OB1 at
    // depth 1.
    const Case cases[] = {
        {"restored after the callee opened another",
         Mc7Encoder().OPN_DB(5).UC_FC(1).raw(kProbe).BE(), Mc7Encoder().OPN_DB(6).raw(kProbe).BE(),
         {{2, 0, 0, 0, 6, 0}, {1, 0, 0, 0, 5, 0}}},
        {"deleted while the callee ran", Mc7Encoder().OPN_DB(5).UC_FC(1).raw(kProbe).BE(),
         Mc7Encoder().raw(0xFF02).BE(), {{1, 0, 0, 0, 0, 0}}},
        {"none open stays none although DB 0 exists", Mc7Encoder().UC_FC(1).raw(kProbe).BE(),
         Mc7Encoder().OPN_DB(5).BE(), {{1, 0, 0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gSeen.clear();
        CpuHarness h(*table);
        h.InstallCode(BLOCK_OB, 1, c.ob1);
        h.InstallCode(BLOCK_FC, 1, c.fc1);
        const EntryRef db5 = h.Install(BLOCK_DB, 5, DbBuilder(5).Data(Bytes(4)).Build());
        h.Install(BLOCK_DB, 6, DbBuilder(6).Data(Bytes(4)).Build());
        // A DB 0 can only come from a damaged image.
        h.image.StoreEntry(MemoryImage::Directory(BLOCK_DB, 0), h.image.LoadEntry(db5).header);
        ASSERT_EQ(h.RunOb(1), 0);
        EXPECT_EQ(gSeen, c.seen);
        EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
    }
}

TEST_F(BlockStack, AStopInLevelFiveUnwindsEveryLevel) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).raw({0x7E36, 0}).BE());
    for (uint8_t n = 1; n < 4; ++n) h.InstallCode(BLOCK_FC, n, Mc7Encoder().UC_FC(n + 1).raw({0x7E36, 0}).BE());
    // OB1 calls FC 1 to FC 4 in a chain, five levels; FC 4 meets FF FF after one NOP.
    h.InstallCode(BLOCK_FC, 4, Mc7Encoder().NOP0().raw(0xFFFF).raw({0x7E36, 0}).BE());
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.MW(0), 0) << "no instruction after the stop";
    EXPECT_EQ(h.image.Load(layout::kSavedStackDepth), 5u);
    EXPECT_EQ(h.cpu.Depth(), 0u);
    EXPECT_NE(h.cpu.RunFlags() & RUN_STOP_REQUEST, 0u) << "the stop request reaches the cycle code";
}

TEST_F(BlockStack, BlockEndsStayWithTheCalleeAndAHandOverSurvivesEntryAndReturn) {
    const auto table = standin::StandInTable({
        {kProbeIndex, Probe},
        // Hand-over wanted, then a call: the callee's first boundary sees it.
        {DispatchIndex(0xFF, 0x03),
         [](CpuContext& cpu) {
             // ExecuteOb enters FC 1 from inside this handler, so the pending hand-over meets FC
             // 1's first boundary at depth 2.
             cpu.RequestHandOver();
             cpu.ExecuteOb(cpu.Store().LookupBlock(BLOCK_FC, 1));
             cpu.ip += 1;
         }},
        // Hand-over wanted by the last instruction of a block.
        {DispatchIndex(0xFF, 0x04),
         [](CpuContext& cpu) {
             // Sets the block-end bit without moving ip, so this last instruction ends FC 2 while
             // the hand-over stays pending across the return.
             cpu.RequestHandOver();
             cpu.SetRunFlags(kRunBlockEnd);
         }},
    });
    CpuHarness h(*table);
    std::vector<uint32_t> hookDepths;
    h.owner.onHandOver = [&](CpuContext& cpu) { hookDepths.push_back(cpu.Depth()); };
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().raw(0xFF03).raw(kProbe).UC_FC(2).raw(kProbe).BE());
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().raw(kProbe).BE());
    // FC 2 has no BE: the FF 04 handler ends it.
    h.InstallCode(BLOCK_FC, 2, Mc7Encoder().raw(0xFF04));
    ASSERT_EQ(h.RunOb(1), 0);
    // The second hook call comes at depth 1, after FC 2 has returned to OB1.
    EXPECT_EQ(hookDepths, (std::vector<uint32_t>{2, 1}));
    // The callers went on after both block ends, with no block-end bit left.
    EXPECT_EQ(gSeen, (std::vector<Seen>{{2, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
}

TEST_F(BlockStack, AnEntryWithoutACodeBlockRunsNothing) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.Install(BLOCK_DB, 1, DbBuilder(1).Data({0x65, 0x00}).Build());
    // Registers are reset first, so accu1 = 7 is the only state a started block could change.
    h.cpu.ResetRegisters();
    h.cpu.accu1 = 7;
    // OB 1 was never installed, DB 1 is no code block and an empty EntryRef names nothing: each is
    // refused before any frame is pushed.
    EXPECT_EQ(h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1)), kExecuteNotLoaded);
    EXPECT_EQ(h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_DB, 1)), kExecuteNotLoaded);
    EXPECT_EQ(h.cpu.ExecuteOb(EntryRef{}), kExecuteNotLoaded);
    EXPECT_EQ(h.cpu.accu1, 7u);
    EXPECT_EQ(h.cpu.Depth(), 0u);
    // No block entry reached the owner's hook.
    EXPECT_EQ(h.owner.blockEntries.load(), 0);
}

}  // namespace
}  // namespace vanrix
