// Validity check, memory reset, retentive data and the working-area
// initialisation at start-up.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/byte_order.h"
#include "runtime/blocks/tests/image_store_rig.h"
#include "runtime/config/config_values.h"
#include "testing/block_builder.h"
#include "testing/working_file_view.h"

namespace vanrix {
namespace {

using testing::ImageFixture;
using testing::StoreRig;

constexpr uint32_t kTimerWords = 0xC25000;
constexpr uint32_t kCounterWords = 0xC24000;
constexpr uint32_t kBitMemory = 0xC20000;

// Writes straight into the buffer, past the image and the store, so tests can plant data the store
// must then deal with; the caller keeps offset plus length inside the buffer.
void Fill(StoreRig& rig, uint32_t offset, uint32_t length, uint8_t value) {
    std::memset(rig.buffer.base() + offset, value, length);
}

// Returns true when length is 0, because std::all_of over an empty range is true.
bool AllZero(const StoreRig& rig, uint32_t offset, uint32_t length) {
    const uint8_t* p = rig.buffer.base() + offset;
    return std::all_of(p, p + length, [](uint8_t b) { return b == 0; });
}

// With length 0 this is true for any value; ExpectKept(0, 0, 0) relies on that to accept areas
// where nothing is kept.
bool AllSet(const StoreRig& rig, uint32_t offset, uint32_t length, uint8_t value) {
    const uint8_t* p = rig.buffer.base() + offset;
    return std::all_of(p, p + length, [=](uint8_t b) { return b == value; });
}

// --- Memory reset ------------------------------------------------------------------

TEST(MemoryReset, AnAllZeroAreaIsReset) {
    StoreRig rig;
    // -1 means a memory reset was done. A valid area kept as it is gives 0, as in
    // NextFreeNeverBelowALiveBlock.
    EXPECT_EQ(rig.store->CheckValidity(), -1);
    const MemoryImage& image = rig.Image();
    // After the reset: state word 4, flags 0x02|0x08|0x10, retentivity word 2, and both next-free
    // pointers at their region starts, 0x10 and 0x420000. The validity mark stays 0.
    EXPECT_EQ(image.LoadStateWord(), 4u);
    EXPECT_EQ(image.Flags(), 0x02u | 0x08u | 0x10u);
    EXPECT_EQ(image.Load(layout::kRetentivityWord), 2u);
    EXPECT_EQ(image.Load(layout::kStoredBase), 0u);
    EXPECT_EQ(image.Load(layout::kCodeNextFree), 0x10u);
    EXPECT_EQ(image.Load(layout::kHeapNextFree), 0x420000u);
    EXPECT_EQ(image.Load(layout::kValidityMark), 0u);
}

TEST(MemoryReset, AResetEmptiesEverythingAndStops) {
    StoreRig rig;
    rig.SetArea(testing::BuildImage());
    rig.Image().StoreStateWord(8);
    rig.Image().Store(layout::kDiagCount, 5);
    Fill(rig, layout::kDiagEntries.offset, 100, 0x43);
    Fill(rig, kBitMemory, 16384, 0x5A);
    Fill(rig, layout::kOutputs.offset, 16, 0xFF);
    rig.Image().Store(layout::kRetentivityWord, 1);
    rig.Image().Store(layout::kStoredBase, 0x7F000000);
    // A zero validity mark alone forces the reset, although the rest of the area is a sound built
    // image.
    rig.Image().Store(layout::kValidityMark, 0);

    EXPECT_EQ(rig.store->CheckValidity(), -1);
    EXPECT_EQ(rig.Image().Load(layout::kDiagCount), 0u);
    EXPECT_TRUE(AllZero(rig, layout::kDiagEntries.offset, layout::kDiagEntries.size));
    EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
    EXPECT_FALSE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_FALSE(rig.Loaded(BLOCK_DB, 1));
    EXPECT_TRUE(AllZero(rig, kBitMemory, 16384));
    EXPECT_TRUE(AllZero(rig, layout::kOutputs.offset, 16));
    // The fixture's blocks lie from the heap start at 0x420000, so this range shows that the block
    // bodies themselves were wiped.
    EXPECT_TRUE(AllZero(rig, 0x420000, 0x1000));
    EXPECT_EQ(rig.Image().Load(layout::kRetentivityWord), 2u);
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagRetentive));
    EXPECT_EQ(rig.Image().Load(layout::kStoredBase), 0u);
    // CheckInvariants returns an empty string when it finds nothing inconsistent.
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(MemoryReset, ResetSystemWords) {
    struct Row {
        uint32_t retentivity, state;
        uint32_t wantRetentivity, wantState;
        bool retentiveFlag;
    };
    // Each row is retentivity and state in, then the wanted retentivity, state and retentive flag.
    // In these rows retentivity 1 and 2 are kept, while 0 and 7 become 2, and the retentive flag
    // follows a result of 1. States 8, 3 and 4 are kept, while 6, 10 and 0 become 4.
    for (const Row& row : {Row{0, 8, 2, 8, false}, Row{1, 3, 1, 3, true}, Row{2, 4, 2, 4, false},
                           Row{7, 6, 2, 4, false}, Row{1, 10, 1, 4, true}, Row{1, 0, 1, 4, true}}) {
        SCOPED_TRACE(::testing::Message() << row.retentivity << "/" << row.state);
        StoreRig rig;
        rig.Image().Store(layout::kRetentivityWord, row.retentivity);
        rig.Image().StoreStateWord(row.state);
        Fill(rig, layout::kIndicators.offset, 7, 1);
        EXPECT_EQ(rig.store->ResetSystemWords(), 0);
        EXPECT_EQ(rig.Image().Load(layout::kRetentivityWord), row.wantRetentivity);
        EXPECT_EQ(rig.Image().LoadStateWord(), row.wantState);
        EXPECT_EQ(rig.Image().AnyFlag(layout::kFlagRetentive), row.retentiveFlag);
        EXPECT_TRUE(rig.Image().AnyFlag(layout::kFlagStarted));
        // SF INTF EXTF cleared, RUN and STOP kept, FRCE BATF cleared.
        const std::vector<uint8_t> indicators(rig.buffer.base() + layout::kIndicators.offset,
                                              rig.buffer.base() + layout::kIndicators.end());
        EXPECT_EQ(indicators, (std::vector<uint8_t>{0, 0, 0, 1, 1, 0, 0}));
    }
}

TEST(MemoryReset, NextFreeNeverBelowALiveBlock) {
    StoreRig rig;
    rig.SetArea(testing::BuildImage());
    // top is the heap's next-free pointer above the fixture's blocks, so it must lie above the
    // region start.
    const uint32_t top = rig.Image().Load(layout::kHeapNextFree);
    ASSERT_GT(top, 0x420000u);
    // A next-free pointer left at the region start must not let a new block
    // overwrite the live ones.
    rig.Image().Store(layout::kHeapNextFree, 0x420000);
    rig.Image().Store(layout::kCodeNextFree, 0x10);
    // The area stays valid (0), but the heap pointer is raised back to top. The code pointer keeps
    // 0x10 because the fixture's blocks are all in the heap.
    EXPECT_EQ(rig.store->CheckValidity(), 0);
    EXPECT_EQ(rig.Image().Load(layout::kHeapNextFree), top);
    EXPECT_EQ(rig.Image().Load(layout::kCodeNextFree), 0x10u);

    // A failed reorganisation (a block without signature) leaves the
    // pointers above every block as well.
    const uint32_t db5 = rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 5)).header;
    rig.buffer.base()[db5] = 0;
    rig.Image().Store(layout::kHeapNextFree, 0x420000);
    // The failed reorganisation returns kCompressBadBlock and marks the image unusable. The heap
    // pointer must still end up at or above every block.
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), BlockStore::kCompressBadBlock);
    EXPECT_TRUE(rig.Image().AnyFlag(layout::kFlagImageUnusable));
    EXPECT_GE(rig.Image().Load(layout::kHeapNextFree), top);
    // A DB created afterwards must not overwrite DB 1: its byte 1 stays 1234 & 0xFF = 210, and DB
    // 77's header lands at or above top.
    ASSERT_EQ(rig.store->CreateDb(77, 100), 0);
    EXPECT_EQ(rig.DbData(1).at(1), 1234 & 0xFF);
    EXPECT_GE(rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 77)).header, top);
}

// --- Retentive data ----------------------------------------------------------------

class Retentive : public ::testing::Test {
protected:
    // A valid image with every timer, counter and bit-memory byte set.
    void Prepare(uint32_t retentivityWord, const std::vector<std::string>& sdp) {
        // The parameter text is "SYSPARAM", then an "SDP:" section holding the given entries
        // closed by ";", then "END".
        std::vector<std::string> lines{"SYSPARAM", "SDP:"};
        lines.insert(lines.end(), sdp.begin(), sdp.end());
        lines.insert(lines.end(), {";", "END"});
        rig.SetArea(testing::BuildImage(ImageFixture{.parameterLines = lines, .retentivityWord = retentivityWord}));
        // Parses the planted text first, so the RT, RC and RF counts are in effect before the
        // areas are filled.
        rig.store->ParseParameters();
        Fill(rig, kTimerWords, 4096, 0x11);
        Fill(rig, kCounterWords, 4096, 0x22);
        Fill(rig, kBitMemory, 16384, 0x33);
        // The timer run-down area is filled too; ExpectKept wants it zero in every case, whatever
        // is retentive.
        Fill(rig, layout::kTimerRunDown.offset, layout::kTimerRunDown.size, 0x44);
    }
    // Each timer and counter takes two bytes. For example, timers = 10 keeps the first 20 bytes at
    // 0x11 and wants the other 4076 zero; bit-memory is counted in bytes.
    void ExpectKept(uint32_t timers, uint32_t counters, uint32_t bytes) {
        EXPECT_TRUE(AllSet(rig, kTimerWords, 2 * timers, 0x11));
        EXPECT_TRUE(AllZero(rig, kTimerWords + 2 * timers, 4096 - 2 * timers));
        EXPECT_TRUE(AllSet(rig, kCounterWords, 2 * counters, 0x22));
        EXPECT_TRUE(AllZero(rig, kCounterWords + 2 * counters, 4096 - 2 * counters));
        EXPECT_TRUE(AllSet(rig, kBitMemory, bytes, 0x33));
        EXPECT_TRUE(AllZero(rig, kBitMemory + bytes, 16384 - bytes));
        EXPECT_TRUE(AllZero(rig, layout::kTimerRunDown.offset, layout::kTimerRunDown.size));
    }
    StoreRig rig;
};

TEST_F(Retentive, WordOneKeepsTheRetentiveRanges) {
    Prepare(1, {"RT 10", "RC 3", "RF 100"});
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), 0);
    ExpectKept(10, 3, 100);
}

TEST_F(Retentive, WordOneWithTheDefaults) {
    Prepare(1, {});
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), 0);
    // With no RT, RC or RF given, 512 timers (1024 bytes), 512 counters (1024 bytes) and 8192
    // bit-memory bytes survive.
    ExpectKept(512, 512, 8192);
}

TEST_F(Retentive, WordTwoKeepsNothing) {
    Prepare(2, {"RT 10", "RC 3", "RF 100"});
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), 0);
    // Retentivity word 2 clears everything even though the section asks for retentive ranges.
    ExpectKept(0, 0, 0);
}

TEST_F(Retentive, CountsOutsideTheirAreasAreClamped) {
    Prepare(1, {});
    // Edits a copy of the snapshot and publishes it, so out-of-range counts reach the store
    // without going through parsing.
    StationConfig config = *rig.parameters.Snapshot();
    config.sdp.RT = -5;
    config.sdp.RC = 5000;
    config.sdp.RF = 20000;
    rig.parameters.Publish(config);
    // The results show clamping: RT -5 keeps no timer bytes, RC 5000 keeps all 4096 counter bytes
    // (2048 counters), and RF 20000 keeps all 16384 bit-memory bytes.
    EXPECT_EQ(rig.store->ClearNonRetentive(), 0);
    EXPECT_TRUE(AllZero(rig, kTimerWords, 4096));
    EXPECT_TRUE(AllSet(rig, kCounterWords, 4096, 0x22));
    EXPECT_TRUE(AllSet(rig, kBitMemory, 16384, 0x33));
}

// --- Working area at start-up ------------------------------------------------------------

TEST(WorkingArea, FreshAreaWithoutImageFileStartsEmptyAndValid) {
    StoreRig rig;
    // The data directory holds no image file, so start-up ends with an empty program and still
    // returns 0.
    EXPECT_EQ(rig.store->InitWorkingArea(), 0);
    EXPECT_EQ(rig.Image().Load(layout::kValidityMark), IMAGE_VALID_MAGIC);
    EXPECT_EQ(rig.Image().Flags(), 0x20u | 0x02u);
    EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
    // Reads a NUL-terminated string at the ident offset, which must begin the area's ident text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.buffer.base() + layout::kIdentIdent.offset)), "Ident:");
    EXPECT_EQ(rig.parameters.Snapshot()->parameterBlock, kNoParameterBlock);
    // The parametersParsed hook counts parses; at least one must run even when no parameter block
    // exists.
    EXPECT_GE(rig.parsed, 1);
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(WorkingArea, FreshAreaLoadsTheImageFile) {
    StoreRig rig;
    testing::WriteImageFile(rig.dir.path());
    EXPECT_EQ(rig.store->InitWorkingArea(), 0);
    // A fresh area filled from the image file carries the reset-at-startup flag.
    EXPECT_TRUE(rig.Image().AnyFlag(layout::kFlagResetAtStartup));
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagImageUnusable));
    EXPECT_EQ(rig.DbData(1).at(1), 1234 & 0xFF);
    EXPECT_TRUE(rig.Loaded(BLOCK_OB, 1));
    // The parameter values below come from the file's parameter text, so they show that the parse
    // ran after loading.
    EXPECT_EQ(rig.DbData(5).size(), 64u);
    const std::shared_ptr<const StationConfig> c = rig.parameters.Snapshot();
    EXPECT_EQ(c->sdp.MZ, 10);
    EXPECT_EQ(c->sdp.TM, 100);
    EXPECT_EQ(std::string(TextOf(c->clp.CLK)), "DB5DBW10");
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(WorkingArea, ARefusedImageFileLeavesAnEmptyValidAreaInStop) {
    // Two refused files: bytes computed from each index (repeatable from run to run), and the
    // built image cut to 1 << 20 = 1048576 bytes.
    for (const bool random : {false, true}) {
        SCOPED_TRACE(random ? "random bytes" : "truncated to 1 MiB");
        StoreRig rig;
        std::vector<uint8_t> file = testing::BuildImage();
        if (random) {
            for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        } else {
            file.resize(1 << 20);
        }
        testing::WriteImageFile(rig.dir.path(), file);

        // A refused file gives -30 and a log line with "refused". The area is left valid, empty
        // and in state 4, and the file's bytes are unchanged.
        EXPECT_EQ(rig.store->InitWorkingArea(), -30);
        EXPECT_TRUE(rig.Logged("refused"));
        EXPECT_EQ(rig.Image().Load(layout::kValidityMark), IMAGE_VALID_MAGIC);
        EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagResetAtStartup | layout::kFlagImageUnusable));
        EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
        EXPECT_FALSE(rig.Loaded(BLOCK_OB, 1));
        EXPECT_EQ(testing::FileBytes(rig.ImageFile()), file);
    }
}

TEST(WorkingArea, AValidAreaKeepsItsProgramAndLosesTheTransientAreas) {
    StoreRig rig;
    rig.SetArea(testing::BuildImage());
    testing::WriteImageFile(rig.dir.path(), testing::BuildImage(ImageFixture{.db1Word0 = 5}));
    Fill(rig, layout::kOutputs.offset, 16, 0xFF);
    rig.Image().Store(layout::kSavedStackDepth, 3);
    EXPECT_EQ(rig.store->InitWorkingArea(), 0);
    EXPECT_EQ(rig.DbData(1).at(1), 1234 & 0xFF);  // the working file's, not the image file's
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagResetAtStartup));
    EXPECT_TRUE(AllZero(rig, layout::kOutputs.offset, 16));
    // The outputs and the saved stack depth are transient and are cleared even when the area is
    // kept; the state word reads 8, not the 4 a reset gives.
    EXPECT_EQ(rig.Image().Load(layout::kSavedStackDepth), 0u);
    EXPECT_EQ(rig.Image().LoadStateWord(), 8u);
}

// The fixture's entries: OB 1 is installed first, at the heap's start.
constexpr uint32_t kOb1Entry = 0xC26008;
// Entries are eight bytes each, indexed by block number, so DB 10's lies 80 bytes past 0xC46400.
constexpr uint32_t kDb10Entry = 0xC46400 + 10 * 8;

// The default fixture, built once: each case copies it.
const std::vector<uint8_t>& Fixture() {
    // A function-local static is built on the first call; cases copy it through SetArea and never
    // change it.
    static const std::vector<uint8_t> image = testing::BuildImage();
    return image;
}

TEST(WorkingArea, TheStartUpLogNamesEveryResetAndEveryDroppedBlock) {
    // Builds a damage step that writes one little-endian 32-bit word at a buffer offset.
    const auto word = [](uint32_t offset, uint32_t value) {
        return [=](StoreRig& rig) { store_le32(rig.buffer.base() + offset, value); };
    };
    // Empty parameter lines give an image without DB 10, as the log of the last case shows.
    const std::vector<uint8_t> noDb10 = testing::BuildImage(ImageFixture{.parameterLines = {}});
    struct Case {
        const char* name;
        std::function<void(StoreRig&)> damage;
        const std::vector<uint8_t>* imageFile;  // null: none
        std::vector<std::string> log;
        bool ob1, db10;  // loaded afterwards
    };
    const std::vector<uint8_t>* full = &Fixture();
    // Damage confined to one block drops only that block when there is no image file. With a file,
    // the whole area is reset and reloaded, and a block the file lacks is named as lost. For
    // example, header 0x420001 points one byte into OB 1's block and fails the install checks.
    const Case cases[] = {
        {"validity mark zeroed, no image file", word(0xC5EF44, 0), nullptr,
         {"Working area: no validity mark: memory reset, dropping OB 1, DB 1, DB 5, DB 10",
          "Working area: no IMAGE@ST.S7D to load; the CPU starts with an empty program"},
         false, false},
        {"validity mark zeroed, an image file", word(0xC5EF44, 0), full,
         {"Working area: no validity mark: memory reset, dropping OB 1, DB 1, DB 5, DB 10",
          "Working area: loaded from IMAGE@ST.S7D: OB 1, DB 1, DB 5, DB 10"},
         true, true},
        {"a new working file", [](StoreRig& rig) { std::memset(rig.buffer.base(), 0, 0xC60000); }, nullptr,
         {"Working area: no validity mark and no blocks (a new working file): memory reset",
          "Working area: no IMAGE@ST.S7D to load; the CPU starts with an empty program"},
         false, false},
        {"OB 1's header outside both regions, an image file", word(kOb1Entry, 0x80420000), full,
         {"Working area: OB 1 damaged: header 0x80420000 outside code memory and heap",
          "Working area: memory reset, dropping OB 1, DB 1, DB 5, DB 10, to load IMAGE@ST.S7D",
          "Working area: loaded from IMAGE@ST.S7D: OB 1, DB 1, DB 5, DB 10",
          "Working area: OB 1 restored from IMAGE@ST.S7D"},
         true, true},
        {"OB 1's header inside its block, no image file", word(kOb1Entry, 0x420001), nullptr,
         {"Working area: OB 1 damaged: block at 0x420001 fails the install checks",
          "Working area: OB 1 dropped; no valid IMAGE@ST.S7D holds a copy"},
         false, true},
        {"DB 10's header word lost, no image file", word(kDb10Entry, 0), nullptr,
         {"Working area: DB 10 damaged: header 0 beside body 0x42014E",
          "Working area: DB 10 dropped; no valid IMAGE@ST.S7D holds a copy"},
         true, false},
        {"DB 10 damaged, an image file without it", word(kDb10Entry, 0x00C20000), &noDb10,
         {"Working area: DB 10 damaged: header 0xC20000 outside code memory and heap",
          "Working area: memory reset, dropping OB 1, DB 1, DB 5, DB 10, to load IMAGE@ST.S7D",
          "Working area: loaded from IMAGE@ST.S7D: OB 1, DB 1, DB 5",
          "Working area: DB 10 lost: IMAGE@ST.S7D does not hold it"},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        rig.SetArea(Fixture());
        if (c.imageFile) testing::WriteImageFile(rig.dir.path(), *c.imageFile);
        c.damage(rig);
        // Clears the log so that only InitWorkingArea's lines are compared, exactly and in order.
        rig.log.clear();
        // Start-up returns 0 in every case, even after a reset or a dropped block.
        EXPECT_EQ(rig.store->InitWorkingArea(), 0);
        EXPECT_EQ(rig.log, c.log);
        EXPECT_EQ(rig.Loaded(BLOCK_OB, 1), c.ob1);
        EXPECT_EQ(rig.Loaded(BLOCK_DB, 10), c.db10);
        EXPECT_EQ(rig.store->CheckInvariants(), "");
    }
}

// Two flipped bits in a block's entry: with a sound image file beside the
// working file the block is there after start-up; without one it is there
// or a line names it as dropped.
TEST(WorkingArea, TwoBitFlipsInAnEntryNeverDropABlockSilently) {
    struct Flip {
        uint32_t entry;
        uint8_t type;
        uint16_t number;
    };
    // Into the same block, outside both regions, to a header of 0, and the
    // body word alone (harmless: readers go by the header).
    const int pairs[][2] = {{0, 1}, {22, 31}, {17, 22}, {32, 33}};
    for (const Flip f : {Flip{kOb1Entry, BLOCK_OB, 1}, Flip{kDb10Entry, BLOCK_DB, 10}}) {
        for (const auto& bits : pairs) {
            for (const bool withFile : {true, false}) {
                SCOPED_TRACE(std::to_string(f.number) + ": bits " + std::to_string(bits[0]) + ", " +
                             std::to_string(bits[1]) + (withFile ? ", image file" : ""));
                StoreRig rig;
                rig.SetArea(Fixture());
                if (withFile) testing::WriteImageFile(rig.dir.path(), Fixture());
                uint64_t entry = load_le64(rig.buffer.base() + f.entry);
                entry ^= uint64_t{1} << bits[0] | uint64_t{1} << bits[1];
                store_le64(rig.buffer.base() + f.entry, entry);
                rig.log.clear();
                EXPECT_EQ(rig.store->InitWorkingArea(), 0);
                const std::string name = (f.type == BLOCK_OB ? "OB " : "DB ") + std::to_string(f.number);
                // With a sound file the block must be loaded. Without one it must be loaded, or a
                // log line must contain "<name> dropped".
                if (withFile) {
                    EXPECT_TRUE(rig.Loaded(f.type, f.number)) << name;
                } else {
                    EXPECT_TRUE(rig.Loaded(f.type, f.number) || rig.Logged(name + " dropped")) << name;
                }
                EXPECT_EQ(rig.store->CheckInvariants(), "");
            }
        }
    }
}

TEST(WorkingArea, AnUnboundStoreFails) {
    // A default MemoryImage and empty options give a store bound to no area; both calls return
    // -30, the same code as a refused image file.
    BlockStore store{MemoryImage(), {}};
    EXPECT_EQ(store.InitWorkingArea(), -30);
    EXPECT_EQ(store.RestartStation({}), -30);
}

}  // namespace
}  // namespace vanrix
