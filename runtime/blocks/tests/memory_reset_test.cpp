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

void Fill(StoreRig& rig, uint32_t offset, uint32_t length, uint8_t value) {
    std::memset(rig.buffer.base() + offset, value, length);
}

bool AllZero(const StoreRig& rig, uint32_t offset, uint32_t length) {
    const uint8_t* p = rig.buffer.base() + offset;
    return std::all_of(p, p + length, [](uint8_t b) { return b == 0; });
}

bool AllSet(const StoreRig& rig, uint32_t offset, uint32_t length, uint8_t value) {
    const uint8_t* p = rig.buffer.base() + offset;
    return std::all_of(p, p + length, [=](uint8_t b) { return b == value; });
}

// --- Memory reset ------------------------------------------------------------------

TEST(MemoryReset, AnAllZeroAreaIsReset) {
    StoreRig rig;
    EXPECT_EQ(rig.store->CheckValidity(), -1);
    const MemoryImage& image = rig.Image();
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
    rig.Image().Store(layout::kValidityMark, 0);

    EXPECT_EQ(rig.store->CheckValidity(), -1);
    EXPECT_EQ(rig.Image().Load(layout::kDiagCount), 0u);
    EXPECT_TRUE(AllZero(rig, layout::kDiagEntries.offset, layout::kDiagEntries.size));
    EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
    EXPECT_FALSE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_FALSE(rig.Loaded(BLOCK_DB, 1));
    EXPECT_TRUE(AllZero(rig, kBitMemory, 16384));
    EXPECT_TRUE(AllZero(rig, layout::kOutputs.offset, 16));
    EXPECT_TRUE(AllZero(rig, 0x420000, 0x1000));
    EXPECT_EQ(rig.Image().Load(layout::kRetentivityWord), 2u);
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagRetentive));
    EXPECT_EQ(rig.Image().Load(layout::kStoredBase), 0u);
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(MemoryReset, ResetSystemWords) {
    struct Row {
        uint32_t retentivity, state;
        uint32_t wantRetentivity, wantState;
        bool retentiveFlag;
    };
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
    const uint32_t top = rig.Image().Load(layout::kHeapNextFree);
    ASSERT_GT(top, 0x420000u);
    // A next-free pointer left at the region start must not let a new block
    // overwrite the live ones.
    rig.Image().Store(layout::kHeapNextFree, 0x420000);
    rig.Image().Store(layout::kCodeNextFree, 0x10);
    EXPECT_EQ(rig.store->CheckValidity(), 0);
    EXPECT_EQ(rig.Image().Load(layout::kHeapNextFree), top);
    EXPECT_EQ(rig.Image().Load(layout::kCodeNextFree), 0x10u);

    // A failed reorganisation (a block without signature) leaves the
    // pointers above every block as well.
    const uint32_t db5 = rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 5)).header;
    rig.buffer.base()[db5] = 0;
    rig.Image().Store(layout::kHeapNextFree, 0x420000);
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), BlockStore::kCompressBadBlock);
    EXPECT_TRUE(rig.Image().AnyFlag(layout::kFlagImageUnusable));
    EXPECT_GE(rig.Image().Load(layout::kHeapNextFree), top);
    ASSERT_EQ(rig.store->CreateDb(77, 100), 0);
    EXPECT_EQ(rig.DbData(1).at(1), 1234 & 0xFF);
    EXPECT_GE(rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 77)).header, top);
}

// --- Retentive data ----------------------------------------------------------------

class Retentive : public ::testing::Test {
protected:
    // A valid image with every timer, counter and bit-memory byte set.
    void Prepare(uint32_t retentivityWord, const std::vector<std::string>& sdp) {
        std::vector<std::string> lines{"SYSPARAM", "SDP:"};
        lines.insert(lines.end(), sdp.begin(), sdp.end());
        lines.insert(lines.end(), {";", "END"});
        rig.SetArea(testing::BuildImage(ImageFixture{.parameterLines = lines, .retentivityWord = retentivityWord}));
        rig.store->ParseParameters();
        Fill(rig, kTimerWords, 4096, 0x11);
        Fill(rig, kCounterWords, 4096, 0x22);
        Fill(rig, kBitMemory, 16384, 0x33);
        Fill(rig, layout::kTimerRunDown.offset, layout::kTimerRunDown.size, 0x44);
    }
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
    ExpectKept(512, 512, 8192);
}

TEST_F(Retentive, WordTwoKeepsNothing) {
    Prepare(2, {"RT 10", "RC 3", "RF 100"});
    EXPECT_EQ(rig.store->InitWorkingAreaRestart(), 0);
    ExpectKept(0, 0, 0);
}

TEST_F(Retentive, CountsOutsideTheirAreasAreClamped) {
    Prepare(1, {});
    StationConfig config = *rig.parameters.Snapshot();
    config.sdp.RT = -5;
    config.sdp.RC = 5000;
    config.sdp.RF = 20000;
    rig.parameters.Publish(config);
    EXPECT_EQ(rig.store->ClearNonRetentive(), 0);
    EXPECT_TRUE(AllZero(rig, kTimerWords, 4096));
    EXPECT_TRUE(AllSet(rig, kCounterWords, 4096, 0x22));
    EXPECT_TRUE(AllSet(rig, kBitMemory, 16384, 0x33));
}

// --- Working area at start-up ------------------------------------------------------------

TEST(WorkingArea, FreshAreaWithoutImageFileStartsEmptyAndValid) {
    StoreRig rig;
    EXPECT_EQ(rig.store->InitWorkingArea(), 0);
    EXPECT_EQ(rig.Image().Load(layout::kValidityMark), IMAGE_VALID_MAGIC);
    EXPECT_EQ(rig.Image().Flags(), 0x20u | 0x02u);
    EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig.buffer.base() + layout::kIdentIdent.offset)), "Ident:");
    EXPECT_EQ(rig.parameters.Snapshot()->parameterBlock, kNoParameterBlock);
    EXPECT_GE(rig.parsed, 1);
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(WorkingArea, FreshAreaLoadsTheImageFile) {
    StoreRig rig;
    testing::WriteImageFile(rig.dir.path());
    EXPECT_EQ(rig.store->InitWorkingArea(), 0);
    EXPECT_TRUE(rig.Image().AnyFlag(layout::kFlagResetAtStartup));
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagImageUnusable));
    EXPECT_EQ(rig.DbData(1).at(1), 1234 & 0xFF);
    EXPECT_TRUE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_EQ(rig.DbData(5).size(), 64u);
    const std::shared_ptr<const StationConfig> c = rig.parameters.Snapshot();
    EXPECT_EQ(c->sdp.MZ, 10);
    EXPECT_EQ(c->sdp.TM, 100);
    EXPECT_EQ(std::string(TextOf(c->clp.CLK)), "DB5DBW10");
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(WorkingArea, ARefusedImageFileLeavesAnEmptyValidAreaInStop) {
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
    EXPECT_EQ(rig.Image().Load(layout::kSavedStackDepth), 0u);
    EXPECT_EQ(rig.Image().LoadStateWord(), 8u);
}

TEST(WorkingArea, AnUnboundStoreFails) {
    BlockStore store{MemoryImage(), {}};
    EXPECT_EQ(store.InitWorkingArea(), -30);
    EXPECT_EQ(store.RestartStation({}), -30);
}

}  // namespace
}  // namespace vanrix
