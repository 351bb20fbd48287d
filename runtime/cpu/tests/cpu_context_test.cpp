// The dispatch table, the context's initialisation and reset, and the
// dispatch loop: undefined instructions, the code-end check, exceptions and
// the hand-over bit.
#include "runtime/cpu/cpu_context.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/instructions/installers.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {

// Census failures name the installer and its count.
void PrintTo(const InstallerCount& row, std::ostream* out) { *out << row.name << " " << row.entries; }

namespace {

using testing::BlockBuilder;
using testing::CpuHarness;
using testing::Mc7Encoder;
using testing::TestCpuOwner;
namespace standin = testing::standin;

using Bytes = std::vector<uint8_t>;

// The expected diagnostic entry: `head` passed through testing::PinnedEntry, for a whole-entry
// compare with DiagEntry.
Bytes Entry(Bytes head) { return testing::PinnedEntry(std::move(head)); }

// Copies an image range into an owned vector for EXPECT_EQ.
Bytes ImageBytes(const MemoryImage& image, uint32_t offset, uint32_t length) {
    std::span<uint8_t> s = image.Bytes(offset, length);
    return {s.begin(), s.end()};
}

// --- Table ---------------------------------------------------------------------------

TEST(DispatchTable, ProductionCensus) {
    // Each instruction family fills its row when it lands.
    const std::vector<InstallerCount> expected = {
        {"InstallAccumulatorOps", 781}, {"InstallCompareOps", 18},
        {"InstallArithmeticOps", 277},  {"InstallFloatFunctionOps", 10},
        {"InstallBitLogicOps", 19106},  {"InstallShiftOps", 223},
        {"InstallConversionOps", 15},   {"InstallBitWriteOps", 12549},
        {"InstallLoadOps", 3550},       {"InstallTransferOps", 2217},
        {"InstallTimerOps", 1834},      {"InstallCounterOps", 1310},
        {"InstallCallOps", 1344},    {"InstallJumpOps", 1810},   {"InstallEdgeOps", 174},
        {"InstallMcrOps", 4},
    };
    // The shared table built from every installer; a failed build carries its reason for the
    // failure message.
    const DispatchTable& table = ProductionDispatchTable();
    ASSERT_TRUE(table.Ok()) << table.Error();
    // Counts come back in installer order, so a reordered installer fails this check too.
    EXPECT_EQ(table.Counts(), expected);
    uint32_t filled = 0;
    for (const InstallerCount& row : expected) filled += row.entries;
    // The listed entries sum to 45222, leaving 65536 - 45222 = 20314 indexes undefined.
    EXPECT_EQ(table.UndefinedCount(), 65536u - filled);
    uint32_t undefined = 0;
    // Walks all kDispatchEntries slots and counts those still on UndefinedInstruction, which must
    // agree with the table's own count.
    for (uint32_t i = 0; i < kDispatchEntries; ++i)
        undefined += table.Get(static_cast<uint16_t>(i)) == &CpuContext::UndefinedInstruction;
    EXPECT_EQ(undefined, table.UndefinedCount());
}

void FirstOwner(DispatchTableBuilder& b) {
    b.Install(0x0100, standin::Nop);
    b.Install(0x0165, standin::Nop);
}
// Claims 0x0165 again with another handler, after FirstOwner took it.
void SecondOwner(DispatchTableBuilder& b) { b.Install(0x0165, standin::BlockEnd); }

TEST(DispatchTable, AnIndexEnteredTwiceFailsTheBuildNamingBothInstallers) {
    DispatchTableBuilder builder;
    builder.Run("FirstOwner", FirstOwner);
    builder.Run("SecondOwner", SecondOwner);
    const auto table = builder.Build();
    EXPECT_FALSE(table->Ok());
    EXPECT_EQ(table->Error(), "dispatch index 0x0165 entered by FirstOwner and again by SecondOwner");
    // The first installer keeps the index; the second entry is dropped.
    EXPECT_EQ(table->Get(0x0165), standin::Nop);
    // SecondOwner's count is 0 because its only entry was refused.
    EXPECT_EQ(table->Counts(), (std::vector<InstallerCount>{{"FirstOwner", 2}, {"SecondOwner", 0}}));
    // Only FirstOwner's two entries are defined: 65536 - 2.
    EXPECT_EQ(table->UndefinedCount(), 65534u);
}

TEST(DispatchTable, AFailedBuildKeepsTheTaskUnstarted) {
    DispatchTableBuilder builder;
    builder.Run("FirstOwner", FirstOwner);
    builder.Run("SecondOwner", SecondOwner);
    const auto bad = builder.Build();
    const auto good = standin::StandInTable();
    CpuHarness h(*good);
    TestCpuOwner owner(35);
    CpuSetup setup = h.Setup();
    // Runtime, store and registry come from the harness; only the dispatch table is the failed
    // one.
    CpuContext cpu(owner, {setup.runtime, setup.store, *bad, setup.functions});
    EXPECT_EQ(cpu.Initialize(), kCpuInitTableFailed);
}

// --- Encoder anchors ----------------------------------------------------------------------

TEST(Mc7Encoder, LiteralWordsAndTheirDispatchIndexes) {
    struct Case {
        Mc7Encoder code;
        Bytes bytes;
        uint16_t index;
    };
    // A word is written high byte first and the index puts the first byte low: UC FC 1's bytes 3D
    // 01 become index 0x013D.
    const Case cases[] = {
        {Mc7Encoder().BE(), {0x65, 0x00}, 0x0065},
        {Mc7Encoder().BEU(), {0x65, 0x01}, 0x0165},
        {Mc7Encoder().BEC(), {0x05, 0x00}, 0x0005},
        {Mc7Encoder().UC_FC(1), {0x3D, 0x01}, 0x013D},
        {Mc7Encoder().raw(0x6501), {0x65, 0x01}, 0x0165},
    };
    for (const Case& c : cases) {
        const Bytes code = c.code.Code();
        EXPECT_EQ(code, c.bytes);
        EXPECT_EQ(DispatchIndex(code[0], code[1]), c.index);
    }
}

TEST(Mc7Encoder, JumpsCountFromTheirOwnFirstWord) {
    Mc7Encoder e;
    const auto back = e.NewLabel();
    const auto ahead = e.NewLabel();
    e.Bind(back).NOP0().JU(ahead).JU_short(back).NOP0().Bind(ahead).BE();
    // 0 NOP, 1-2 JU +5, 3 JU -3, 4 NOP, 5 BE
    EXPECT_EQ(e.Code(), (Bytes{0x00, 0x00, 0x70, 0x0B, 0x00, 0x04, 0x2D, 0xFD, 0x00, 0x00, 0x65, 0x00}));
    Mc7Encoder unbound;
    unbound.JU(unbound.NewLabel());
    // Code() refuses a label that was never bound.
    EXPECT_THROW(unbound.Code(), std::logic_error);
}

// 65 01 reaches the handler at 0x0165.
TEST(DispatchLoop, DispatchesByTheFirstWordWithTheFirstByteLow) {
    // Static, so the captureless handler lambda can reach it; reset on each run of the test.
    static int seen;
    seen = 0;
    DispatchTableBuilder builder;
    builder.Install(0x0165, [](CpuContext& cpu) {
        ++seen;
        // Setting the block-end bit ends OB1 here in place of BEU's own handler.
        cpu.SetRunFlags(kRunBlockEnd);
    });
    const auto table = builder.Build();
    CpuHarness h(*table);
    // BEU's word 65 01 is OB1's only instruction, so it must reach the handler at 0x0165.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().BEU());
    EXPECT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(h.cpu.FaultFlags(), 0u);
}

// --- Context --------------------------------------------------------------------------------

TEST(CpuContext, ResetRegistersGivesTheStateOfAFreshOb) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    CpuContext& cpu = h.cpu;
    h.InstallCode(BLOCK_DB, 3, Mc7Encoder().raw({0, 0}));
    cpu.accu1 = cpu.accu2 = cpu.accu3 = cpu.accu4 = 0x11111111;
    cpu.ar1 = cpu.ar2 = 0x22222222;
    cpu.ip = 7;
    cpu.paramList = 0x420100;
    cpu.status.fill(1);
    cpu.mcrDepth = 3;
    cpu.mcrStack.fill(0);
    // DB 3 exists only so both data block registers hold a real entry before the reset.
    cpu.SetDbRegister(h.store.LookupBlock(BLOCK_DB, 3));
    cpu.SetDiRegister(h.store.LookupBlock(BLOCK_DB, 3));
    // All three run flags are set, so the reset keeping only kRunHandOver is visible.
    cpu.SetRunFlags(RUN_STOP_REQUEST | kRunBlockEnd | kRunHandOver);

    cpu.ResetRegisters();

    EXPECT_EQ(cpu.accu1 | cpu.accu2 | cpu.accu3 | cpu.accu4 | cpu.ar1 | cpu.ar2, 0u);
    EXPECT_EQ(cpu.ip, 0u);
    EXPECT_EQ(cpu.paramList, 0u) << "an OB starts without a parameter list";
    EXPECT_EQ(cpu.status, (StatusBits{0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cpu.mcrDepth, 0u);
    EXPECT_EQ(cpu.mcrStack, (std::array<uint8_t, 9>{1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_FALSE(cpu.DbRegister());
    EXPECT_FALSE(cpu.DiRegister());
    EXPECT_FALSE(cpu.CurrentBlock());
    EXPECT_EQ(cpu.Depth(), 0u);
    EXPECT_EQ(cpu.LocalDataUsed(), 0u);
    EXPECT_EQ(cpu.LocalDataSize(), 0u);
    EXPECT_EQ(cpu.LocalOffset(), 0u);
    EXPECT_EQ(cpu.PreviousLocalOffset(), 0u);
    EXPECT_EQ(cpu.RunFlags(), kRunHandOver) << "only a pending hand-over survives";
    EXPECT_EQ(cpu.FrameAt(0).mcrActive, 0);
    EXPECT_EQ(cpu.FrameAt(0).nestingDepth, 0u);
}

TEST(CpuContext, InitializeReturnsItsFirstFailure) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    CpuRuntime runtime;

    BlockStore unbound{MemoryImage()};
    TestCpuOwner first(1);
    // A store over a default MemoryImage has no image, and Initialize fails on that first.
    CpuContext noImage(first, {runtime, unbound, *table, h.functions});
    EXPECT_EQ(noImage.Initialize(), kCpuInitNoImage);

    // The harness's context holds OB 1 already.
    TestCpuOwner second(1);
    // An owner numbered 1, like the harness's own context, is refused at enrolment.
    CpuContext twin(second, h.Setup());
    EXPECT_EQ(twin.Initialize(), kCpuInitEnrolFailed);
    TestCpuOwner third(35);
    CpuContext other(third, h.Setup());
    // Number 35 is free, so the third context initialises.
    EXPECT_EQ(other.Initialize(), 0);
}

TEST(CpuContext, EventFlagsAndStopLoops) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.cpu.SetEventFlags(kEventCompress | kEventCompressReport);
    // Clearing one flag leaves the other untouched.
    h.cpu.ClearEventFlags(kEventCompress);
    EXPECT_EQ(h.cpu.GetEventFlags(), kEventCompressReport);

    // StopLoops ends the runtime's running state and sets both the run event and the context's
    // task event.
    h.cpu.StopLoops();
    EXPECT_FALSE(h.runtime.Running());
    EXPECT_TRUE(h.runtime.RunEvent().IsSet());
    EXPECT_TRUE(h.cpu.TaskEvent().IsSet());
}

// --- Loop -------------------------------------------------------------------------------------

TEST(DispatchLoop, AnUndefinedInstructionStopsWithItsSnapshotAndStopEntry) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().NOP0().NOP0().raw(0xFFFF).BE());
    std::span<uint8_t> q = h.image.Area(ImageArea::Outputs);
    // Outputs are filled with 0xAA so that the STOP clearing them shows.
    std::fill(q.begin(), q.end(), uint8_t{0xAA});

    h.cpu.ResetRegisters();
    // Start information: priority 0x1A, OB 1.
    h.cpu.LocalStack()[2] = 0x1A;
    h.cpu.LocalStack()[3] = 0x01;
    ASSERT_EQ(h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1)), 0);

    // Fault record: OB (8) 1 at byte address 4, STOP event consumed.
    EXPECT_EQ(ImageBytes(h.image, 0xC5ED97, 22),
              (Bytes{0x08, 0, 0, 0, 0x00, 0x01, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
    // ip counts words: after two one-word NOPs it is 2, which the fault record and the STOP entry
    // give as byte address 4.
    EXPECT_EQ(h.image.Load(layout::kSnapshotInstructionPointer), 2u) << "not advanced";
    EXPECT_EQ(h.image.Load(layout::kSavedStackDepth), 1u);
    // The stop turned every output byte off.
    EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](uint8_t b) { return b == 0; }));
    ASSERT_EQ(h.DiagCount(), 1u);
    EXPECT_EQ(h.DiagEntry(0), Entry({0xFF, 0xFF, 0xFE, 0x84, 0x88, 0x70, 0x1A, 0x01, 0x00, 0x01, 0x00, 0x04}));
    EXPECT_EQ(h.cpu.FaultFlags(), 0u) << "cleared by the snapshot";
    EXPECT_EQ(h.cpu.Depth(), 0u);
}

TEST(DispatchLoop, TheCodeEndIsAnUndefinedInstructionNeverOb121) {
    struct Case {
        const char* name;
        Mc7Encoder code;
        uint32_t byteAddress;
    };
    auto jumpToEnd = [] {
        Mc7Encoder e;
        const auto end = e.NewLabel();
        e.NOP0().JU(end).Bind(end);
        return e;
    };
    // Byte addresses are twice the word ip: a NOP and a two-word JU end at word 3, byte 6.
    const Case cases[] = {
        {"empty code", Mc7Encoder(), 0},
        {"no BE", Mc7Encoder().NOP0().NOP0(), 4},
        {"a jump to the end", jumpToEnd(), 6},
        {"a jump to 0xFFFFFFFF", Mc7Encoder().raw({0x700B, 0xFFFF}), 0xFFFFFFFE},
        {"a straddling last instruction", Mc7Encoder().NOP0().raw(0x7E32), 6},
    };
    const auto table = standin::StandInTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuHarness h(*table);
        h.InstallCode(BLOCK_OB, 1, c.code);
        // OB121 would mark MW 100; running off the code end must not start it.
        h.InstallCode(BLOCK_OB, 121, Mc7Encoder().raw({0x7E36, 100}).BE());
        ASSERT_EQ(h.RunOb(1), 0);
        EXPECT_EQ(h.image.Load(layout::kFaultCodeAddress), c.byteAddress);
        EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
        EXPECT_EQ(h.MW(100), 0) << "OB121 ran";
        ASSERT_EQ(h.DiagCount(), 1u);
        const Bytes entry = h.DiagEntry(0);
        EXPECT_EQ(Bytes(entry.begin(), entry.begin() + 6), (Bytes{0xFF, 0xFF, 0xFE, 0x84, 0x88, 0x70}));
    }
}

TEST(DispatchLoop, AHandlerExceptionStopsTheCpu) {
    DispatchTableBuilder builder;
    builder.Run("stand-ins", standin::InstallStandIns);
    builder.Install(0xFFFF, [](CpuContext&) { throw std::runtime_error("broken handler"); });
    const auto table = builder.Build();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().NOP0().raw(0xFFFF).NOP0().BE());
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).raw({0x7E36, 10}).BE());
    h.image.Area(ImageArea::Outputs)[0] = 0x55;

    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultProgramming);
    // ip 1 is the throwing FF FF in FC 1, right after its one-word NOP; with OB1 below it, two
    // frames are saved.
    EXPECT_EQ(h.image.Load(layout::kSnapshotInstructionPointer), 1u);
    EXPECT_EQ(h.image.Load(layout::kSavedStackDepth), 2u);
    // Outputs are cleared by the STOP, as for an undefined instruction.
    EXPECT_EQ(h.image.Area(ImageArea::Outputs)[0], 0);
    EXPECT_EQ(h.MW(10), 0) << "the caller did not go on";
    EXPECT_EQ(h.cpu.Depth(), 0u);
}

TEST(DispatchLoop, TheHandOverBitCallsTheHookBetweenTwoInstructions) {
    DispatchTableBuilder builder;
    builder.Run("stand-ins", standin::InstallStandIns);
    // FF 00 requests the hand-over and steps ip over itself to word 2.
    builder.Install(DispatchIndex(0xFF, 0x00), [](CpuContext& cpu) {
        cpu.RequestHandOver();
        cpu.ip += 1;
    });
    const auto table = builder.Build();
    CpuHarness h(*table);
    std::vector<uint32_t> hookIps;
    h.owner.onHandOver = [&](CpuContext& cpu) { hookIps.push_back(cpu.ip); };
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().NOP0().raw(0xFF00).NOP0().BE());

    ASSERT_EQ(h.RunOb(1), 0);
    // Called once, at ip 2: after the FF 00 at word 1 and before the NOP at word 2.
    EXPECT_EQ(hookIps, (std::vector<uint32_t>{2}));
    // The hand-over bit is gone once the hook has run.
    EXPECT_EQ(h.cpu.RunFlags() & kRunHandOver, 0u);
    EXPECT_EQ(h.cpu.FaultFlags(), 0u);
}

TEST(DispatchLoop, EachBlockEntryCallsTheOwnersHook) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().BE());
    // Three entries: OB1 itself and FC 1 twice.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).UC_FC(1).BE());
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.owner.blockEntries.load(), 3);
}

TEST(DispatchLoop, AYieldRequestSleepsOneMillisecondAtEntryAndExit) {
    const auto table = standin::StandInTable();
    CpuHarness h(*table);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().BE());
    const uint32_t before = h.ticks.NowMs();
    h.cpu.RequestYield();
    ASSERT_EQ(h.RunOb(1), 0);
    EXPECT_EQ(h.ticks.NowMs() - before, 1u) << "one sleep, then the request is gone";
    EXPECT_FALSE(h.cpu.YieldRequested());
}

}  // namespace
}  // namespace vanrix
