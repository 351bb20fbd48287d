/*
 * Checks how a folder of .prj files becomes a list of stations, how a station's uploaded bytes are
 * stored, and how a file is read for download. ListProjectFolder lists stations only while the
 * folder holds the marker file from WriteMarkerFile, while ScanStationFolder lists the same
 * entries with or without it. Each entry pairs the caption from StationCaption with its path and
 * the type read from the file's Ident key. The store and download tests check that refused or
 * failed stores leave the old file in place, and that downloads are capped at kMaxTransferData.
 */
#include "configurator/core/project_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "configurator/core/checks.h"
#include "configurator/core/tests/file_bytes.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

namespace fs = std::filesystem;

// Views the text's bytes as unsigned bytes without copying, so the span is only usable while the
// viewed text lives.
std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Two minimal station files that differ only in Ident, which decides the StationType a listed
// entry gets.
constexpr std::string_view kK2 = "[Identifikation]\r\nIdent=K2\r\n";
constexpr std::string_view kRimtoll = "[Identifikation]\r\nIdent=Rimtoll\r\n";

// Every file here has a .prj name, but only press, saw, a.b and the link to press are expected.
// Bad bytes, a lowercase ident, the FIFO, the oversized file, the directory, the link to the FIFO
// and the dangling link are all left out.
TEST(ProjectFolder, ListsStationsOnly) {
    testing::TempDir dir;
    const fs::path& folder = dir.path();
    ASSERT_TRUE(WriteMarkerFile(folder));
    WriteBytes(folder / "press.prj", kK2);
    WriteBytes(folder / "saw.prj", kRimtoll);
    WriteBytes(folder / "a.b.prj", kK2);
    WriteBytes(folder / "junk.prj", "\x01\x02 no ini text");
    WriteBytes(folder / "lower.prj", "[Identifikation]\r\nIdent=k2\r\n");
    // A FIFO named like a station. The expected list leaves it out, and it also leaves out the
    // link that points to it.
    ASSERT_EQ(::mkfifo((folder / "fifo.prj").c_str(), 0600), 0);
    // Begins exactly like press.prj but carries 2 MiB more. The listing still rejects it.
    WriteBytes(folder / "big.prj", std::string(kK2) + std::string(2 * 1024 * 1024, 'x'));
    fs::create_directory(folder / "x.prj");
    fs::create_symlink(folder / "press.prj", folder / "link.prj");
    fs::create_symlink(folder / "fifo.prj", folder / "fifolink.prj");
    fs::create_symlink(folder / "nowhere.prj", folder / "dangling.prj");

    // The expected entries are in caption order. a.b.prj is captioned "a", cut at its first dot,
    // and link.prj takes the type of the file it points to.
    const std::vector<StationItem> expected = {
        {"a", folder / "a.b.prj", StationType::K2},
        {"link", folder / "link.prj", StationType::K2},
        {"press", folder / "press.prj", StationType::K2},
        {"saw", folder / "saw.prj", StationType::Rimtoll},
    };
    EXPECT_EQ(ListProjectFolder(folder), expected);
    EXPECT_EQ(ScanStationFolder(folder), expected);

    // Without the marker, ListProjectFolder gives nothing, yet ScanStationFolder still finds the
    // same four stations.
    fs::remove(folder / kMarkerFileName);
    EXPECT_TRUE(ListProjectFolder(folder).empty());
    EXPECT_EQ(ScanStationFolder(folder), expected);
    // A folder that does not exist scans as an empty list rather than failing.
    EXPECT_TRUE(ScanStationFolder(folder / "missing").empty());
}

TEST(ProjectFolder, MarkerWithoutStations) {
    testing::TempDir dir;
    ASSERT_TRUE(WriteMarkerFile(dir.path()));
    EXPECT_TRUE(ListProjectFolder(dir.path()).empty());
}

TEST(ProjectFolder, Captions) {
    // The caption is the file name up to its first dot, with umlauts kept. A name without a dot
    // comes back whole.
    EXPECT_EQ(StationCaption("/p/a.b.prj"), "a");
    EXPECT_EQ(StationCaption("/p/Süd.prj"), "Süd");
    EXPECT_EQ(StationCaption("/p/plain"), "plain");
}

// Each reply lacks a known Ident: no bytes at all, no Identifikation section, an unknown type, or
// 100 NUL bytes. Every one gives NotStation, and back.prj still holds its Rimtoll bytes
// afterwards.
TEST(UploadStore, RefusesWhatIsNoStation) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "back.prj";
    WriteBytes(path, kRimtoll);
    // The last: what a cleared station uploads.
    const std::string cleared(100, '\0');
    for (const std::string_view reply : {std::string_view(), std::string_view("[Station]\r\nName=x\r\n"),
                                         std::string_view("[Identifikation]\r\nIdent=K4\r\n"),
                                         std::string_view(cleared)}) {
        EXPECT_EQ(StoreUploadedStation(path, AsBytes(reply)).status, UploadStore::Status::NotStation);
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(path, bytes));
        EXPECT_EQ(bytes, kRimtoll);
    }
}

TEST(UploadStore, WritesBytesUnchanged) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "back.prj";
    WriteBytes(path, kRimtoll);
    // Line ends and blank lines stay as the station sent them.
    const std::string reply = "[Identifikation]\nIdent=K2\r\n\r\n[Station]\rName=Pr\xFC" "f";
    const UploadStore stored = StoreUploadedStation(path, AsBytes(reply));
    EXPECT_EQ(stored.status, UploadStore::Status::Ok);
    EXPECT_EQ(stored.type, StationType::K2);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, reply);
}

// A non-empty directory cannot be replaced by a rename, not even by root.
TEST(UploadStore, WriteFailureKeepsWhatIsThere) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "back.prj";
    // back.prj is made a directory with an entry inside. The store must fail with a nonzero
    // error_number and leave that entry where it was.
    fs::create_directories(path / "keep");
    const UploadStore stored = StoreUploadedStation(path, AsBytes(kK2));
    EXPECT_EQ(stored.status, UploadStore::Status::WriteFailed);
    EXPECT_NE(stored.error_number, 0);
    EXPECT_TRUE(fs::is_directory(path / "keep"));
}

TEST(DownloadFile, BoundedByTheTransferBuffer) {
    testing::TempDir dir;
    const fs::path path = dir.path() / "s.prj";
    // Exactly kMaxTransferData bytes is still read. One byte more gives TooLarge, reports the real
    // size and returns no bytes.
    WriteBytes(path, std::string(kMaxTransferData, 'a'));
    const DownloadFile fits = ReadDownloadFile(path);
    EXPECT_EQ(fits.status, DownloadFile::Status::Ok);
    EXPECT_EQ(fits.bytes.size(), kMaxTransferData);

    WriteBytes(path, std::string(kMaxTransferData + 1, 'a'));
    const DownloadFile large = ReadDownloadFile(path);
    EXPECT_EQ(large.status, DownloadFile::Status::TooLarge);
    EXPECT_EQ(large.size, kMaxTransferData + 1);
    EXPECT_TRUE(large.bytes.empty());

    // A path that does not exist reports Missing.
    EXPECT_EQ(ReadDownloadFile(dir.path() / "none.prj").status, DownloadFile::Status::Missing);
}

}  // namespace
}  // namespace vanrix::qox
