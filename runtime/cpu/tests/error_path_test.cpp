// Synchronous errors: masking, the diagnostic entries of a fault and of its
// STOP, error OBs nested in the faulting instruction, the first-fault
// snapshot, and I/O fault OBs.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "runtime/cpu/cpu_context.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using testing::CpuHarness;
using testing::Mc7Encoder;
namespace standin = testing::standin;

using Bytes = std::vector<uint8_t>;

// Wraps the leading entry bytes with testing::PinnedEntry so that expected entries compare whole
// against what DiagEntry returns.
Bytes Entry(Bytes head) { return testing::PinnedEntry(std::move(head)); }

// Collects entries in index order, so the vector is newest first, as the Case comment orders them;
// it is empty when DiagCount is 0.
std::vector<Bytes> Entries(const CpuHarness& h) {
    std::vector<Bytes> all;
    for (uint32_t i = 0; i < h.DiagCount(); ++i) all.push_back(h.DiagEntry(i));
    return all;
}

// Runs OB 1 the way the cycle does, with start information priority 0x1A.
int RunOb1(CpuHarness& h) {
    // The start information bytes 2 and 3 are written after the reset, so they are what OB 1 finds
    // in its local data.
    h.cpu.ResetRegisters();
    h.cpu.LocalStack()[2] = 0x1A;
    h.cpu.LocalStack()[3] = 0x01;
    return h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1));
}

// What a probe (FF 01) saw.
struct Seen {
    // Depth, the accumulators and the parameter list at the probe, plus a copy of the current
    // local data.
    uint32_t depth, accu1, accu2, paramList;
    Bytes local;
    bool operator==(const Seen&) const = default;
};
// A global, because Probe is a plain handler with no capture; SetUp clears it before each test.
std::vector<Seen> gSeen;
void Probe(CpuContext& cpu) {
    const std::span<uint8_t> l = cpu.LocalData();
    gSeen.push_back({cpu.Depth(), cpu.accu1, cpu.accu2, cpu.paramList, Bytes(l.begin(), l.end())});
    // Steps past the probe's one instruction word, so the block goes on with its next instruction.
    cpu.ip += 1;
}
// kProbeIndex registers the handler in the table, and kProbe is the raw word the encoder emits to
// reach it.
const uint16_t kProbeIndex = DispatchIndex(0xFF, 0x01);
constexpr uint16_t kProbe = 0xFF01;

class ErrorPath : public ::testing::Test {
protected:
    void SetUp() override { gSeen.clear(); }
    std::unique_ptr<const DispatchTable> table_ = standin::StandInTable({{kProbeIndex, Probe}});
};

TEST_F(ErrorPath, MaskedUnmaskedAndHandledByOb121) {
    struct Case {
        const char* name;
        uint32_t mask;
        bool withOb121;
        uint32_t errorRegister;
        uint16_t mw0;  // the instruction after the error ran
        uint32_t marker;
        std::vector<Bytes> entries;  // newest first
    };
    // Shared by each case that ends in a fault entry.
    const Bytes fault = Entry({0x25, 0x22, 0x01, 0x79, 0x88, 0x23, 0x3F, 0xFF, 0x00, 0x01, 0x00, 0x02});
    // In "another bit masked", mask 0x08 does not cover the error bit 0x04 that the masked case
    // records. That case therefore takes the same path as "unmasked, no OB121": register 0, marker
    // kFaultProgramming, and a second entry above the fault's own.
    const Case cases[] = {
        {"masked", 0x04, false, 0x04, 1, 0, {}},
        {"another bit masked", 0x08, false, 0, 0, kFaultProgramming,
         {Entry({0x45, 0x62, 0xFE, 0x84, 0x88, 0x70, 0x1A, 0x01, 0x00, 0x01, 0x00, 0x02}), fault}},
        {"unmasked, no OB121", 0, false, 0, 0, kFaultProgramming,
         {Entry({0x45, 0x62, 0xFE, 0x84, 0x88, 0x70, 0x1A, 0x01, 0x00, 0x01, 0x00, 0x02}), fault}},
        {"unmasked, OB121 loaded", 0, true, 0, 1, 0, {fault}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuHarness h(*table_);
        // NOP0, then the faulting load of MW 16383, then the raw pair whose effect the mw0 column
        // reads back.
        h.InstallCode(BLOCK_OB, 1, Mc7Encoder().NOP0().L_MW(16383).raw({0x7E36, 0}).BE());
        if (c.withOb121) h.InstallCode(BLOCK_OB, 121, Mc7Encoder().raw({0x7E36, 100}).BE());
        // Set before the run, since the mask decides at the fault whether OB121 or STOP follows.
        h.cpu.progErrorMask = c.mask;
        ASSERT_EQ(RunOb1(h), 0);
        EXPECT_EQ(h.cpu.progErrorRegister, c.errorRegister);
        EXPECT_EQ(h.MW(0), c.mw0);
        EXPECT_EQ(h.MW(100), c.withOb121 ? 1 : 0);
        EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), c.marker);
        EXPECT_EQ(Entries(h), c.entries);
        // The sync-error flag is raised exactly when at least one entry was written.
        EXPECT_EQ(h.image.AnyFlag(layout::kFlagSyncError), !c.entries.empty());
    }
}

TEST_F(ErrorPath, Ob121RunsOnItsOwnRegistersAndStartsClean) {
    CpuHarness h(*table_);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().UC_FC(1).BE());
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().L_MW(0).L_MW(16383).raw(kProbe).BE());
    // The last argument gives OB121 24 bytes of local data, the length the probe copies.
    h.InstallCode(BLOCK_OB, 121, Mc7Encoder().L_MW(2).raw(kProbe).BE(), 24);
    h.SetMW(0, 0x1111);
    h.SetMW(2, 0x2222);
    h.cpu.ResetRegisters();
    // Filling with 0xEE shows which local bytes OB121 clears: the first 20 become zero and the
    // last 4 keep 0xEE.
    std::fill(h.cpu.LocalStack().begin(), h.cpu.LocalStack().end(), uint8_t{0xEE});
    ASSERT_EQ(h.cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, 1)), 0);

    ASSERT_EQ(gSeen.size(), 2u);
    // OB121: its own ACCU1, no parameter list, the first 20 local bytes zero.
    Bytes ob121Local(20, 0);
    ob121Local.insert(ob121Local.end(), 4, 0xEE);
    // Depth 3 counts OB1, FC1 and the nested OB121.
    EXPECT_EQ(gSeen[0], (Seen{3, 0x2222, 0x1111, 0, ob121Local}));
    // FC 1 after OB121: its registers and its parameter list as they were.
    const uint32_t list = gSeen[1].paramList;
    EXPECT_NE(list, 0u);
    // ACCU1 still holds 0x1111 because the faulting load did not replace it, and ACCU2 is back to
    // its pre-OB121 value.
    EXPECT_EQ(gSeen[1], (Seen{2, 0x1111, 0, list, {}}));
    // OB121 handled the fault, so no snapshot marker is set and only the fault's own entry exists.
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), 0u);
    EXPECT_EQ(h.DiagCount(), 1u);
}

TEST_F(ErrorPath, AFaultInsideOb121IsBoundedByTheDepth) {
    CpuHarness h(*table_);
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L_MW(16383).BE());
    h.InstallCode(BLOCK_OB, 121, Mc7Encoder().L_MW(16383).BE());
    ASSERT_EQ(RunOb1(h), 0);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultDepth);
    // OB1 plus 63 nested OB121s reach a saved depth of 64. With the STOP entry this gives
    // DiagCount 65.
    EXPECT_EQ(h.image.Load(layout::kSavedStackDepth), 64u);
    // One 16#2522 per level (OB1 and 63 nested OB121s), then the STOP entry.
    ASSERT_EQ(h.DiagCount(), 65u);
    // Index 0 is the newest entry, the STOP; index 64 is the oldest, OB1's own fault.
    EXPECT_EQ(h.DiagEntry(0), Entry({0x45, 0x62, 0xFE, 0x84, 0x88, 0x70, 0x1A, 0x01, 0x00, 0x79, 0x00, 0x00}));
    EXPECT_EQ(h.DiagEntry(1), Entry({0x25, 0x22, 0x01, 0x79, 0x88, 0x23, 0x3F, 0xFF, 0x00, 0x79, 0x00, 0x00}));
    EXPECT_EQ(h.DiagEntry(64), Entry({0x25, 0x22, 0x01, 0x79, 0x88, 0x23, 0x3F, 0xFF, 0x00, 0x01, 0x00, 0x00}));
    // Every nested level was unwound after the STOP.
    EXPECT_EQ(h.cpu.Depth(), 0u);
}

TEST_F(ErrorPath, ASecondFaultKeepsTheFirstSnapshot) {
    CpuHarness h(*table_);
    // OB1 has no block end and ends in raw 0xFFFF; the L_MW(0) before it puts 0x0A0B in ACCU1 for
    // the snapshot.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().L_MW(0).NOP0().raw(0xFFFF));
    h.InstallCode(BLOCK_FC, 1, Mc7Encoder().L_MW(2).L_MW(2).L_MW(16383).BE());
    h.InstallCode(BLOCK_OB, 2, Mc7Encoder().UC_FC(1).BE());
    h.SetMW(0, 0x0A0B);
    h.SetMW(2, 0x0C0D);
    ASSERT_EQ(RunOb1(h), 0);
    const Bytes snapshot(h.image.Bytes(layout::kSnapshot).begin(), h.image.Bytes(layout::kSnapshot).end());
    // The 204 bytes (4 + 2 * 100) at this address are read again after the second fault to show
    // they were left alone.
    const Bytes saved(h.image.Bytes(0x411000, 4 + 2 * 100).begin(), h.image.Bytes(0x411000, 4 + 2 * 100).end());
    EXPECT_EQ(load_be32(snapshot.data()), 0x0A0Bu) << "ACCU1 of the first fault";

    ASSERT_EQ(h.RunOb(2), 0);
    EXPECT_EQ(h.image.Load(layout::kSnapshotMarker), kFaultUndefined);
    EXPECT_EQ(Bytes(h.image.Bytes(layout::kSnapshot).begin(), h.image.Bytes(layout::kSnapshot).end()), snapshot);
    EXPECT_EQ(Bytes(h.image.Bytes(0x411000, 204).begin(), h.image.Bytes(0x411000, 204).end()), saved);
    // Only two entries exist after both runs, and the second run adds no STOP entry.
    EXPECT_EQ(h.cpu.FaultFlags(), 0u);
    // The second fault's own entry, but no second STOP entry.
    ASSERT_EQ(h.DiagCount(), 2u);
    EXPECT_EQ(h.DiagEntry(0)[0], 0x25);
    EXPECT_EQ(h.DiagEntry(1)[0], 0xFF);
}

TEST_F(ErrorPath, TheSnapshotStoresRegistersStatusAndInstructionPointer) {
    // The FF05 handler loads every register with a distinct value, so each lands at a recognisable
    // offset in the snapshot.
    const auto table = standin::StandInTable({{DispatchIndex(0xFF, 0x05), [](CpuContext& cpu) {
                                                   cpu.accu1 = 0x01020304;
                                                   cpu.accu2 = 0x05060708;
                                                   cpu.accu3 = 0x090A0B0C;
                                                   cpu.accu4 = 0x0D0E0F10;
                                                   cpu.ar1 = 0x84000010;
                                                   cpu.ar2 = 0x85000020;
                                                   cpu.status = {1, 0, 1, 0, 1, 0, 1, 0, 1};
                                                   cpu.ip += 1;
                                               }}});
    CpuHarness h(*table);
    // NOP0 sits at position 0 and FF05 at 1, so the faulting 0xFFFF is at position 2. The
    // snapshot's last four bytes, 02 00 00 00, hold that position.
    h.InstallCode(BLOCK_OB, 1, Mc7Encoder().NOP0().raw(0xFF05).raw(0xFFFF));
    ASSERT_EQ(RunOb1(h), 0);
    // Accumulators 1 to 4 and AR1, AR2 are stored big-endian, 24 bytes in all, before the status
    // word.
    EXPECT_EQ(Bytes(h.image.Bytes(layout::kSnapshot).begin(), h.image.Bytes(layout::kSnapshot).end()),
              (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                     0x0E, 0x0F, 0x10, 0x84, 0x00, 0x00, 0x10, 0x85, 0x00, 0x00, 0x20,
                     0x01, 0x55,              // status word: BR, CC0, OS, STA, /FC
                     0, 0, 0, 0, 0, 0, 0, 0,  // reserved
                     0x02, 0x00, 0x00, 0x00}));
}

TEST_F(ErrorPath, IoFaultObs) {
    enum class Source { kNone, kOnboard, kFieldbus };
    struct Case {
        const char* name;
        Source source;
        uint32_t accessMask;
        bool ob85Loaded;
        uint8_t result;
        uint8_t pending;
        uint32_t accessRegister;
        uint16_t ob85Runs;
        uint32_t faultFlags;
    };
    const Case cases[] = {
        {"no fault", Source::kNone, 0, true, 0, 0, 0, 0, 0},
        {"masked", Source::kOnboard, 0x10, true, 1, 0, 0x10, 0, 0},
        {"OB loaded", Source::kFieldbus, 0, true, 1, 0, 0, 1, 0},
        {"OB missing", Source::kOnboard, 0, false, 1, 1, 0, 0, kFaultIo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuHarness h(*table_);
        if (c.ob85Loaded) h.InstallCode(BLOCK_OB, 85, Mc7Encoder().raw({0x7E36, 4}).L_MW(6).BE());
        if (c.source == Source::kOnboard) h.ioFaults.RaiseOnboard();
        if (c.source == Source::kFieldbus) h.ioFaults.RaiseFieldbus();
        // Output byte 9 is set to 0x99 so the case that ends in a fault shows the outputs cleared;
        // every other case leaves the byte as it was.
        h.image.Area(ImageArea::Outputs)[9] = 0x99;
        h.cpu.ResetRegisters();
        h.cpu.accu1 = 0x77;
        h.cpu.accessErrorMask = c.accessMask;
        uint8_t pending = 0;
        // In "masked", access mask 0x10 matches the final argument 0x10. The register then records
        // 0x10, OB85 does not run, and the result is still 1 because a source was raised.
        EXPECT_EQ(h.cpu.RaiseIoFaultOb(-1, 85, pending, 0x10), c.result);
        EXPECT_EQ(pending, c.pending);
        EXPECT_EQ(h.cpu.accessErrorRegister, c.accessRegister);
        EXPECT_EQ(h.MW(4), c.ob85Runs);
        EXPECT_EQ(h.cpu.accu1, 0x77u) << "registers restored around the OB";
        EXPECT_EQ(h.cpu.FaultFlags(), c.faultFlags);
        EXPECT_EQ((h.cpu.RunFlags() & RUN_STOP_REQUEST) != 0, c.faultFlags != 0);
        EXPECT_EQ(h.image.Area(ImageArea::Outputs)[9], c.faultFlags != 0 ? 0 : 0x99);
        // Whichever source was raised is consumed in every case, including the masked and
        // missing-OB ones.
        EXPECT_FALSE(h.ioFaults.OnboardPending());
        EXPECT_FALSE(h.ioFaults.FieldbusPending());
    }
}

TEST_F(ErrorPath, APendingIoFaultIsEnteredForItsOb) {
    CpuHarness h(*table_);
    h.cpu.ResetRegisters();
    // RecordFault only stores the pending fault; ReportPendingFault writes its entry and sets the
    // I/O error flag rather than the sync-error one.
    h.cpu.RecordFault(0x0102, kEventIoErrorInputs, 0x11, kStopIoError);
    EXPECT_EQ(h.cpu.ReportPendingFault(85), 0);
    EXPECT_TRUE(h.image.AnyFlag(layout::kFlagIoError));
    EXPECT_FALSE(h.image.AnyFlag(layout::kFlagSyncError));
    EXPECT_EQ(h.DiagEntry(0), Entry({0x29, 0x42, 0xFE, 0x55, 0x80, 0x11, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(h.cpu.PendingFault().eventId, 0) << "entered once";
    // The second report finds the event cleared and writes nothing, so the count stays at 1.
    EXPECT_EQ(h.cpu.ReportPendingFault(85), 0);
    EXPECT_EQ(h.DiagCount(), 1u);
    // The image's record, event consumed, STOP event still pending.
    EXPECT_EQ(Bytes(h.image.Bytes(0xC5EDA7, 6).begin(), h.image.Bytes(0xC5EDA7, 6).end()),
              (Bytes{0x00, 0x00, 0x11, 0x00, 0x45, 0x63}));
}

}  // namespace
}  // namespace vanrix
