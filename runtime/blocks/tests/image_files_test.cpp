// The image file: save and restart round trips, the validation that keeps
// a bad file out of the working area, failures that keep the old file, the
// station restart and the deletion an erase begins with.
#include "runtime/blocks/image_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "platform/byte_order.h"
#include "runtime/blocks/tests/image_store_rig.h"
#include "testing/block_builder.h"
#include "testing/working_file_view.h"

namespace vanrix {
namespace {

using testing::FileBytes;
using testing::ImageFixture;
using testing::StoreRig;

// The only length SaveImageFile accepts. It is also the length a broken file must keep for
// InstallImage to be tried on it below.
constexpr uint32_t kAreaSize = 0xC60000;

// The default fixture with DBW0 of DB1 set (built once, then patched).
std::vector<uint8_t> Fixture(uint16_t db1Word0 = 1234) {
    // Built once per process; each call copies it, so one test's patches never reach another.
    static const std::vector<uint8_t> base = testing::BuildImage();
    std::vector<uint8_t> image = base;
    // DB1's directory entry is eight bytes past the start of the DB directory (entry 1, eight
    // bytes per entry). Its first little-endian word is the header's offset into the area, so it
    // can index the byte vector directly.
    const uint32_t header = load_le32(image.data() + layout::kDbDirectory.offset + 8);
    // Block data is big-endian and starts right after the block header, so this write sets DB1's
    // first data word.
    store_be16(image.data() + header + layout::kHeaderSize, db1Word0);
    return image;
}

uint16_t Db1Word0(const StoreRig& rig) {
    const std::vector<uint8_t> data = rig.DbData(1);
    // Returns 0 when DB1 yields fewer than two data bytes, so a missing DB1 cannot match a stored
    // value.
    return data.size() < 2 ? 0 : load_be16(data.data());
}

// --- Save and load ------------------------------------------------------------------

TEST(ImageFiles, SaveClearRestartBringsBackDataEntriesDiagnosticsAndState) {
    StoreRig rig;
    rig.SetArea(Fixture());
    // State 8 and one diagnostic entry are set before the save; they are changed after it, so the
    // restart must bring them back from the file.
    rig.Image().StoreStateWord(8);
    rig.Image().Store(layout::kDiagCount, 1);
    const std::vector<uint8_t> entry{0x43, 0x02, 0xFF, 0x68, 0, 0xC7, 0, 0, 0x08, 0x10, 0x77, 0x10,
                                     0x26, 0x12, 0x13, 0x10, 0x20, 0x30, 0x45, 0x61};
    std::memcpy(rig.buffer.base() + layout::kDiagEntries.offset, entry.data(), entry.size());
    // Taken after all changes and before the save, so the file must equal the area byte for byte.
    const std::vector<uint8_t> saved = rig.Area();
    // Kept so the test can check that the restart puts DB1 back at the same header offset, not
    // just with the same data.
    const uint32_t db1Header = rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 1)).header;
    ASSERT_EQ(rig.store->SaveImageFile(kAreaSize), 0);
    EXPECT_EQ(FileBytes(rig.ImageFile()), saved);

    // The file by the published layout, not the runtime's constants.
    const testing::WorkingFileView file = testing::WorkingFileView::ImageFile(rig.dir.path());
    EXPECT_EQ(file.ValidityMark(), 0x55AA55AAu);
    EXPECT_EQ(file.OperatingState(), 8u);
    // DB data is big-endian: 1234 is 0x04D2, so byte 1 must be 0xD2.
    EXPECT_EQ(file.DbData(1).value().at(1), 1234 & 0xFF);
    ASSERT_EQ(file.DiagEntries().size(), 1u);
    // The entry's first two bytes, 0x43 and 0x02, read big-endian as 0x4302.
    EXPECT_EQ(file.DiagEntries()[0].eventId, 0x4302);

    // Deleting DB1, setting state 4 and clearing the diagnostic count make each value that the
    // restart restores differ from the saved one.
    ASSERT_EQ(rig.store->DeleteDb(1), 0);
    rig.Image().StoreStateWord(4);
    rig.Image().Store(layout::kDiagCount, 0);
    ASSERT_EQ(rig.store->RestartStation({}), 0);

    EXPECT_EQ(Db1Word0(rig), 1234);
    EXPECT_EQ(rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 1)).header, db1Header);
    EXPECT_TRUE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_EQ(rig.Image().LoadStateWord(), 8u);
    EXPECT_EQ(rig.Image().Load(layout::kDiagCount), 1u);
    EXPECT_EQ(0, std::memcmp(rig.buffer.base() + layout::kDiagEntries.offset, entry.data(), entry.size()));
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

TEST(ImageFiles, ARestartRegistersTheBuiltinsAfresh) {
    StoreRig rig;
    std::vector<uint8_t> image = Fixture();
    // An SFC entry that names nothing the runtime has, and a missing one.
    store_le32(image.data() + layout::kSfcDirectory.offset + 8 * 255, 0x12345678);
    testing::WriteImageFile(rig.dir.path(), image);
    ASSERT_EQ(rig.store->RestartStation({}), 0);
    // SFC 255 has no built-in, so the registration during the restart clears the planted entry to
    // all zero words.
    EXPECT_EQ(rig.Image().LoadEntry(MemoryImage::Directory(BLOCK_SFC, 255)), EntryWords{});
    for (const BuiltinBlockSpec& spec : BuiltinSpecs()) {
        SCOPED_TRACE(spec.number);
        EXPECT_TRUE(rig.Loaded(spec.type, spec.number));
    }
}

TEST(ImageFiles, ARestartAtASecondMappingAddressFindsTheSameBlocks) {
    StoreRig saver;
    saver.SetArea(Fixture(4321));
    ASSERT_EQ(saver.store->SaveImageFile(kAreaSize), 0);

    // Shared backing lets MapAgain give a second view of the same memory at another address.
    // Finding DB1 and OB1 through that view shows that directory entries hold offsets into the
    // area, not addresses.
    StoreRig loader(testing::ImageBuffer::Backing::Shared);
    std::filesystem::copy_file(saver.ImageFile(), loader.ImageFile());
    ASSERT_EQ(loader.store->RestartStation({}), 0);
    const testing::ImageBuffer second = loader.buffer.MapAgain();
    // With the same base, the lookups below would prove nothing about offsets.
    ASSERT_NE(second.base(), loader.buffer.base());
    const auto db1 = second.image().Block(MemoryImage::Directory(BLOCK_DB, 1));
    ASSERT_TRUE(db1.has_value());
    EXPECT_EQ(load_be16(db1->body.data()), 4321);
    const auto ob1 = second.image().Block(MemoryImage::Directory(BLOCK_OB, 1));
    ASSERT_TRUE(ob1.has_value());
    // OB1's two body bytes must come through the second mapping unchanged.
    EXPECT_EQ(std::vector<uint8_t>(ob1->body.begin(), ob1->body.end()), (std::vector<uint8_t>{0x65, 0x00}));
}

// --- Refusals ------------------------------------------------------------------------

struct Breakage {
    // Shown through SCOPED_TRACE, so a failure names the breakage.
    const char* name;
    // Edits a copy of a good file in place; it may change the file's length.
    std::function<void(std::vector<uint8_t>&)> apply;
    // A substring that RestartStation must write to the rig's log when it refuses the file.
    const char* logged;
};

std::vector<Breakage> Breakages() {
    // Builds an edit that writes one little-endian 32-bit word at a fixed file offset.
    const auto word = [](uint32_t offset, uint32_t value) {
        return [=](std::vector<uint8_t>& b) { store_le32(b.data() + offset, value); };
    };
    // Reads DB1's header offset from the file being broken at the moment the edit runs, so header
    // edits land on DB1 in whatever image they are given.
    const auto db1Header = [](std::vector<uint8_t>& b) {
        return load_le32(b.data() + layout::kDbDirectory.offset + 8);
    };
    return {
        {"a file truncated to 1 MiB", [](std::vector<uint8_t>& b) { b.resize(1 << 20); }, "size 1048576"},
        {"one byte too long", [](std::vector<uint8_t>& b) { b.push_back(0); }, "longer than"},
        {"random bytes",
         [](std::vector<uint8_t>& b) {
             // A fixed seed gives the same bytes on every run. The loop fills whole eight-byte
             // words only, so any tail shorter than eight bytes keeps its old value.
             std::mt19937_64 random(7);
             for (size_t i = 0; i + 8 <= b.size(); i += 8) store_le64(b.data() + i, random());
         },
         "no validity mark"},
        {"no validity mark", word(0xC5EF44, 0), "no validity mark"},
        {"another layout: a stored base", word(0xC5EF48, 0x7F000000), "stored base"},
        {"an entry holding an address", word(0xC46400 + 8, 0xC2A000), "outside code memory and heap"},
        {"an entry above the heap", word(0xC26008, 0x55AA0000), "outside code memory and heap"},
        {"a header at the heap's end",
         [=](std::vector<uint8_t>& b) { store_le32(b.data() + 0xC46400 + 8, 0xC20000 - 20); },
         "header 0xC1FFEC runs past its region"},
        {"a block running past the heap",
         [=](std::vector<uint8_t>& b) { store_be32(b.data() + db1Header(b) + 8, 0x01000000); },
         "runs past its region"},
        {"a block failing the install checks (type byte)",
         [=](std::vector<uint8_t>& b) { b[db1Header(b) + 5] = 0x0C; }, "install checks"},
        {"a block under another number",
         [=](std::vector<uint8_t>& b) { store_be16(b.data() + db1Header(b) + 6, 2); }, "install checks"},
        {"an OB entry on a DB",
         [=](std::vector<uint8_t>& b) { store_le32(b.data() + 0xC26000 + 8 * 2, db1Header(b)); }, "install checks"},
        {"121 diagnostic entries", word(0xC5E404, 121), "diagnostic count"},
        {"saved depth 65", word(0x411000, 65), "saved depth"},
        {"code next-free past code memory", word(0x400000, 0x400001), "code next-free"},
        {"code next-free below its start", word(0x400000, 0x8), "code next-free"},
        {"heap next-free past the heap", word(0xC5E400, 0xC20001), "heap next-free"},
        {"heap next-free in code memory", word(0xC5E400, 0x1000), "heap next-free"},
    };
}

// Every breakage must be refused with -30, must leave the working area unchanged, and must log its
// reason; files of the right length must also be refused when passed in memory.
TEST(ImageFiles, ARefusedFileLeavesTheAreaByteForByte) {
    StoreRig rig;
    rig.SetArea(Fixture(777));
    const std::vector<uint8_t> before = rig.Area();
    // Compares the whole area with the snapshot taken before any restart was tried.
    const auto unchanged = [&] { return std::memcmp(rig.buffer.base(), before.data(), before.size()) == 0; };
    const std::vector<uint8_t> good = Fixture(1234);
    std::vector<uint8_t> file;
    for (const Breakage& breakage : Breakages()) {
        SCOPED_TRACE(breakage.name);
        // Each breakage starts from a fresh good file, so earlier breakages never add up.
        file = good;
        breakage.apply(file);
        testing::WriteImageFile(rig.dir.path(), file);
        // Cleared so that Logged sees only this attempt's lines.
        rig.log.clear();

        EXPECT_EQ(rig.store->RestartStation({}), -30);
        EXPECT_TRUE(unchanged());
        EXPECT_TRUE(rig.Logged(breakage.logged)) << (rig.log.empty() ? "" : rig.log.back());
        // The same bytes handed over in memory.
        if (file.size() == kAreaSize) {
            EXPECT_EQ(rig.store->InstallImage(file), -30);
            EXPECT_TRUE(unchanged());
        }
    }
}

// Pairs with the breakage list: each value here is the last one accepted next to a value that is
// refused there.
TEST(ImageFiles, ValidationAcceptsEdgeValues) {
    // Next-free pointers at their region ends and 0 (an empty region), 120
    // entries, depth 64, SFC and SFB entries of any value.
    std::vector<uint8_t> image = Fixture();
    // 120 diagnostic entries pass; 121 is refused.
    store_le32(image.data() + 0xC5E404, 120);
    // A saved depth of 64 passes; 65 is refused.
    store_le32(image.data() + 0x411000, 64);
    store_le32(image.data() + 0x400000, 0);
    // A value in the SFC directory is not checked, unlike an OB or DB entry.
    store_le32(image.data() + 0x400004, 0xDEADBEEF);
    EXPECT_EQ(ValidateImage(image), "");
    // Code next-free at 0x400000 passes, while 0x400001 is refused. Heap next-free at 0xC20000
    // passes, while 0xC20001 is refused.
    store_le32(image.data() + 0x400000, 0x400000);
    store_le32(image.data() + 0xC5E400, 0xC20000);
    EXPECT_EQ(ValidateImage(image), "");
    // A minimal image with no OB1 code, no DB1, a zero-length DB5 and no parameter lines must also
    // pass.
    EXPECT_EQ(ValidateImage(testing::BuildImage(ImageFixture{.ob1Code = {}, .withDb1 = false, .db5Length = 0,
                                                             .parameterLines = {}})),
              "");
}

TEST(ImageFiles, AWrongLengthSavesNothing) {
    StoreRig rig;
    rig.SetArea(Fixture(777));
    // Lengths that are too short and one byte too long are both refused before any file is
    // created.
    EXPECT_EQ(rig.store->SaveImageFile(100), -30);
    EXPECT_EQ(rig.store->SaveImageFile(kAreaSize + 1), -30);
    EXPECT_FALSE(std::filesystem::exists(rig.ImageFile()));
}

// --- Saves ------------------------------------------------------------------------------

TEST(ImageFiles, AFailedSaveKeepsTheOldFile) {
    StoreRig rig;
    rig.SetArea(Fixture(1111));
    ASSERT_EQ(rig.store->SaveImageFile(kAreaSize), 0);
    const std::vector<uint8_t> old = FileBytes(rig.ImageFile());

    // The temporary file cannot be created: a directory holds its name.
    std::filesystem::create_directory(rig.dir.path() / "IMAGE@ST.S7D.tmp");
    rig.SetArea(Fixture(2222));
    EXPECT_EQ(rig.store->SaveImageFile(kAreaSize), -30);
    // After the failure the old file must still hold the first save's bytes, not 2222.
    EXPECT_EQ(FileBytes(rig.ImageFile()), old);
    EXPECT_TRUE(rig.Logged("not written"));
}

TEST(ImageFiles, SaveFromInsideAnObOnlyTriesTheLocks) {
    StoreRig rig;
    rig.SetArea(Fixture());
    Semaphore ob1Lock{1, 1}, ob35Lock{1, 1};
    ASSERT_TRUE(rig.store->EnrolTaskLock(1, ob1Lock));
    ASSERT_TRUE(rig.store->EnrolTaskLock(35, ob35Lock));
    ob1Lock.Wait(kInfinite);  // the caller is inside OB1

    struct Row {
        const char* name;
        Semaphore* held;
    };
    // Each row holds one of the locks the save needs; the save from inside OB1 must return busy
    // instead of waiting for it.
    for (const Row row : {Row{"DirectoryLock", &rig.directory}, Row{"TickLock", &rig.tick},
                          Row{"DataLock", &rig.data}, Row{"OB35's task lock", &ob35Lock}}) {
        SCOPED_TRACE(row.name);
        row.held->Wait(kInfinite);
        EXPECT_EQ(rig.store->SaveImageFileFromOb(1, kAreaSize), BlockStore::kBlockStoreBusy);
        EXPECT_FALSE(std::filesystem::exists(rig.ImageFile()));
        row.held->Release();
        // Every lock the failed attempt took is free again.
        for (Semaphore* s : {&rig.directory, &rig.tick, &rig.data, &ob35Lock}) {
            // If TryWait succeeds, the lock was free; the Release puts its count back to one.
            ASSERT_TRUE(s->TryWait());
            s->Release();
        }
        EXPECT_FALSE(rig.store->HoldsTaskLocks());
    }
    // With only OB1's own lock held, the save goes ahead, so a save from OB1 does not wait on the
    // lock its caller already holds.
    EXPECT_EQ(rig.store->SaveImageFileFromOb(1, kAreaSize), 0);
    EXPECT_EQ(FileBytes(rig.ImageFile()), rig.Area());
    ob1Lock.Release();
    rig.store->WithdrawTaskLock(1);
    rig.store->WithdrawTaskLock(35);
}

TEST(ImageFiles, SaveWaitsForTheRunningOb) {
    StoreRig rig;
    rig.SetArea(Fixture());
    Semaphore ob1Lock{1, 1};
    ASSERT_TRUE(rig.store->EnrolTaskLock(1, ob1Lock));
    ob1Lock.Wait(kInfinite);
    // Starts at 1, which differs from both 0 and -30, so the test can tell that the saver has not
    // returned yet.
    std::atomic<int> result{1};
    std::thread saver([&] { result = rig.store->SaveImageFile(kAreaSize); });
    // Until the saver holds DirectoryLock; then it waits for OB1's task lock.
    while (rig.directory.TryWait()) {
        rig.directory.Release();
        std::this_thread::yield();
    }
    // Still 1: the saver is blocked on OB1's task lock and has not returned.
    EXPECT_EQ(result.load(), 1);
    // Releasing OB1's lock is what lets the saver finish with 0.
    ob1Lock.Release();
    saver.join();
    EXPECT_EQ(result.load(), 0);
    rig.store->WithdrawTaskLock(1);
}

// --- Station restart and erase ------------------------------------------------------------

TEST(ImageFiles, RestartLoadsTheFileUnderHeldLocks) {
    StoreRig rig;
    // The file's DB1 word (99) differs from the area's (5), so reading 99 afterwards shows that
    // the file was loaded. Its parameter lines set WD to 321.
    testing::WriteImageFile(rig.dir.path(), ImageFixture{.db1Word0 = 99,
                                                         .parameterLines = {"SYSPARAM", "SDP:", "WD 321", ";", "END"}});
    rig.SetArea(Fixture(5));
    // Both flags must be cleared by the restart.
    rig.Image().SetFlags(layout::kFlagImageUnusable | 0x40);
    const int parsedBefore = rig.parsed;
    StationIdentity identity;
    identity.mac = {0x00, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    identity.onboardModules = true;

    EXPECT_EQ(rig.store->RestartStation(identity), 0);
    EXPECT_EQ(Db1Word0(rig), 99);
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagImageUnusable | 0x40));
    EXPECT_EQ(rig.Image().Load(layout::kValidityMark), IMAGE_VALID_MAGIC);
    EXPECT_EQ(rig.parameters.Snapshot()->sdp.WD, 321);
    EXPECT_GT(rig.parsed, parsedBefore);
    EXPECT_TRUE(rig.Loaded(BLOCK_SFC, 0));
    EXPECT_FALSE(rig.store->HoldsTaskLocks());

    // Reads a NUL-terminated string starting at a region's offset in the area.
    const auto text = [&](layout::Region r) {
        return std::string(reinterpret_cast<const char*>(rig.buffer.base() + r.offset));
    };
    EXPECT_EQ(text(layout::kIdentIdent), "Ident:");
    EXPECT_EQ(text(layout::kIdentIpAddr), "IpAdr:");
    EXPECT_EQ(text(layout::kIdentAltera), "Altera:");
    EXPECT_EQ(text(layout::kIdentQuick), "Quick:");
    EXPECT_EQ(text(layout::kIdentVersion).substr(0, 6), "Vanrix");
    EXPECT_EQ(0, std::memcmp(rig.buffer.base() + layout::kIdentMac.offset, identity.mac.data(), 6));

    // A second restart without onboard modules must leave the Altera and Quick fields empty.
    identity.onboardModules = false;
    EXPECT_EQ(rig.store->RestartStation(identity), 0);
    EXPECT_EQ(text(layout::kIdentAltera), "");
    EXPECT_EQ(text(layout::kIdentQuick), "");
}

TEST(ImageFiles, RestartWithARefusedFileChangesNothing) {
    StoreRig rig;
    rig.SetArea(Fixture(5));
    std::vector<uint8_t> file = Fixture(99);
    // Writes a nonzero stored base at the same offset as the "another layout" breakage, so the
    // file is refused.
    store_le32(file.data() + 0xC5EF48, 0x10000);
    testing::WriteImageFile(rig.dir.path(), file);
    const std::vector<uint8_t> before = rig.Area();
    EXPECT_EQ(rig.store->RestartStation({}), -30);
    // The area is compared in full with the copy taken before the restart.
    EXPECT_TRUE(rig.Area() == before);
}

TEST(ImageFiles, RestartWithoutAFileGivesAnEmptyValidImage) {
    StoreRig rig;
    rig.SetArea(Fixture(5));
    EXPECT_EQ(rig.store->RestartStation({}), 0);
    EXPECT_FALSE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_FALSE(rig.Loaded(BLOCK_DB, 1));
    EXPECT_EQ(rig.Image().Load(layout::kValidityMark), IMAGE_VALID_MAGIC);
    EXPECT_FALSE(rig.Image().AnyFlag(layout::kFlagImageUnusable));
    // With no file, no parameter block is set.
    EXPECT_EQ(rig.parameters.Snapshot()->parameterBlock, kNoParameterBlock);
    EXPECT_EQ(rig.store->CheckInvariants(), "");
}

// An erase (ObTask::EraseMemory) deletes the file, then restarts the station.
TEST(ImageFiles, DeletingTheFileThenRestartingGivesAnEmptyProgram) {
    StoreRig rig;
    testing::WriteImageFile(rig.dir.path());
    ASSERT_EQ(rig.store->RestartStation({}), 0);
    ASSERT_TRUE(rig.Loaded(BLOCK_OB, 1));

    // Deletes only the file; the program stays loaded until the restart below.
    EXPECT_EQ(rig.store->DeleteImageFile(), 0);
    EXPECT_FALSE(std::filesystem::exists(rig.ImageFile()));
    EXPECT_EQ(rig.store->RestartStation({}), 0);
    EXPECT_FALSE(rig.Loaded(BLOCK_OB, 1));
    EXPECT_FALSE(rig.Loaded(BLOCK_DB, 5));
    // The empty program comes back with state word 4.
    EXPECT_EQ(rig.Image().LoadStateWord(), 4u);
}

TEST(ImageFiles, AFileThatCannotBeDeletedStays) {
    StoreRig rig;
    rig.SetArea(Fixture(5));
    // A non-empty directory under the file's name cannot be unlinked.
    std::filesystem::create_directories(rig.ImageFile() / "x");
    const std::vector<uint8_t> before = rig.Area();
    // -1 here, unlike the -30 used for refused images. Both the directory and the area stay as
    // they were.
    EXPECT_EQ(rig.store->DeleteImageFile(), -1);
    EXPECT_TRUE(std::filesystem::exists(rig.ImageFile() / "x"));
    EXPECT_TRUE(rig.Area() == before);

    std::filesystem::remove_all(rig.ImageFile());
    // Once the path is gone, deleting succeeds with 0.
    EXPECT_EQ(rig.store->DeleteImageFile(), 0);  // nothing to delete
}

}  // namespace
}  // namespace vanrix
