// The station file reader and its store, on files in a temporary directory.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>

#include "runtime/config/profile_file.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The bytes go out in binary mode so CR, LF, DEL, NUL and 0xE4 reach the file exactly as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file back as raw bytes, so a test can compare what was stored with what was
// written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory that neither rename nor unlink can replace, even as root.
void PutNonEmptyDirectory(const fs::path& path) {
    // The file must be removed first, because create_directory creates nothing where the path
    // already exists; the "keep" file makes the directory non-empty.
    fs::remove(path);
    fs::create_directory(path);
    WriteFile(path / "keep", "x");
}

// One lookup case: the text, section, key and buffer size passed in, the expected return value,
// and the expected buffer contents afterwards.
struct LookupRow {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    int32_t size;
    int32_t result;
    std::string out;
};

// Longer than the 80-byte buffer its row uses, so the copy has to be cut.
const std::string k300(300, 'v');

// The default is always "dflt"; a result of 0 leaves it in the buffer.
const LookupRow kLookupRows[] = {
    {"no station file text", "", "[Station]", "Name", 256, 0, "dflt"},
    {"empty value, next key still found", "[Station]\r\nName=\r\nIpAddr=192.168.0.10\r\n", "[Station]", "IpAddr", 256,
     13, "192.168.0.10"},
    {"empty value", "[Station]\r\nName=\r\nIpAddr=1\r\n", "[Station]", "Name", 256, 1, ""},
    {"blank before = is part of the key", "[Station]\r\nIpMask =1.2.3.4\r\n", "[Station]", "IpMask", 256, 0, "dflt"},
    {"the key with its blank", "[Station]\r\nIpMask =1.2.3.4\r\n", "[Station]", "IpMask ", 256, 8, "1.2.3.4"},
    {"section case matters", "[station]\r\nName=x\r\n", "[Station]", "Name", 256, 0, "dflt"},
    {"key only in a later section", "[Station]\r\nName=x\r\n[DNS]\r\nDNS=1\r\n", "[Station]", "DNS", 256, 0, "dflt"},
    {"300 characters into 80 bytes", "[Station]\r\nName=" + k300 + "\r\n", "[Station]", "Name", 80, 80,
     std::string(79, 'v')},
    {"value that fits exactly", "[Station]\r\nName=abc\r\n", "[Station]", "Name", 4, 4, "abc"},
    {"value one byte too long", "[Station]\r\nName=abcd\r\n", "[Station]", "Name", 4, 4, "abc"},
    {"value holding = signs", "[DNS]\r\nX=a=b==c\r\n", "[DNS]", "X", 256, 7, "a=b==c"},
    {"connection name holding [Lokal]",
     "[TCP-Connections]\r\nC1=TCP\x7f[Lokal]\x7f" "1\x7f\r\n[Lokal]\r\nAnzahlTcp=1\r\n", "[Lokal]", "AnzahlTcp", 256,
     2, "1"},
    {"a line [Lokal] inside a value is no header", "[Lokal]x\r\nAnzahlTcp=9\r\n[Lokal]\r\nAnzahlTcp=1\r\n",
     "[Lokal]", "AnzahlTcp", 256, 2, "1"},
    {"header with a trailing blank", "[Station] \r\nName=x\r\n", "[Station]", "Name", 256, 0, "dflt"},
    {"header with text before it", "x[Station]\r\nName=x\r\n", "[Station]", "Name", 256, 0, "dflt"},
    {"header with text after it", "[Station]x\r\nName=x\r\n", "[Station]", "Name", 256, 0, "dflt"},
    {"empty lines, lone CR and lone LF", "\r\n\r\n[Station]\r\n\r\n\rName=x\n\nIpAddr=1\r", "[Station]", "IpAddr",
     256, 2, "1"},
    {"lone LF ends a line", "[Station]\nName=x\nIpAddr=2\n", "[Station]", "Name", 256, 2, "x"},
    {"a line without = between keys", "[Station]\r\nGarbage\r\nName=x\r\n", "[Station]", "Name", 256, 2, "x"},
    {"a line without = matches itself", "[Station]\r\nGarbage\r\nName=x\r\n", "[Station]", "Garbage", 256, 1, ""},
    {"a NUL ends the text", "[Station]\r\nName=x\r\n\0IpAddr=1\r\n"s, "[Station]", "IpAddr", 256, 0,
     "dflt"},
    {"before the NUL", "[Station]\r\nName=x\r\n\0IpAddr=1\r\n"s, "[Station]", "Name", 256, 2, "x"},
    {"last line without a line end", "[Station]\r\nName=Last", "[Station]", "Name", 256, 5, "Last"},
    {"first of two equal keys", "[Station]\r\nName=a\r\nName=b\r\n", "[Station]", "Name", 256, 2, "a"},
    {"section without brackets never matches", "Station\r\nName=x\r\n[Station]\r\nName=y\r\n", "Station", "Name", 256,
     0, "dflt"},
    {"default cut to the buffer", "", "[Station]", "Name", 3, 0, "df"},
};

TEST(ProfileLookupTest, Table) {
    for (const LookupRow& row : kLookupRows) {
        char out[512];
        // The buffer holds no NUL of its own, so the expected string only matches if the lookup
        // writes its terminator.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(LookupProfileValue(row.text, row.section, row.key, "dflt", out, row.size), row.result) << row.name;
        EXPECT_EQ(std::string(out), row.out) << row.name;
    }
}

// Each row carries one bad argument; the lookup must return 0 and write nothing, not even the
// default.
TEST(ProfileLookupTest, BadArgumentsWriteNothing) {
    const std::string text = "[Station]\r\nName=x\r\n";
    struct Row {
        const char* name;
        const char* section;
        const char* key;
        const char* defaultValue;
        int32_t size;
    };
    const Row rows[] = {
        {"size 0", "[Station]", "Name", "", 0},       {"size -1", "[Station]", "Name", "", -1},
        {"null section", nullptr, "Name", "", 256},   {"null key", "[Station]", nullptr, "", 256},
        {"null default", "[Station]", "Name", nullptr, 256},
    };
    for (const Row& row : rows) {
        // Seven 'Z's and a terminator, so EXPECT_STREQ notices any byte that was written.
        char out[8] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 0};
        EXPECT_EQ(LookupProfileValue(text, row.section, row.key, row.defaultValue, out, row.size), 0) << row.name;
        EXPECT_STREQ(out, "ZZZZZZZ") << row.name;
    }
    // A null output buffer also returns 0.
    EXPECT_EQ(LookupProfileValue(text, "[Station]", "Name", "", nullptr, 256), 0);
}

class ProfileFileTest : public ::testing::Test {
protected:
    fs::path File() const { return dir.path() / "STATION@ST.PRJ"; }
    // The bytes are written before the ProfileFile is constructed, so the constructor reads them;
    // the sink stores every log line in logLines.
    std::unique_ptr<ProfileFile> Load(const std::string& bytes) {
        WriteFile(File(), bytes);
        return std::make_unique<ProfileFile>(dir.path(), log());
    }
    LogSink log() {
        return [this](const std::string& line) { logLines.push_back(line); };
    }
    TempDir dir;
    std::vector<std::string> logLines;
};

// GetStationName returns 1 with the text when [Station] holds a non-empty Name, and otherwise
// returns 0 with an empty string; longer names are cut to 255 characters.
TEST_F(ProfileFileTest, StationNames) {
    struct Row {
        const char* name;
        std::string text;
        int32_t result;
        std::string out;
    };
    const Row rows[] = {
        {"no [Station]", "[Identifikation]\r\nIdent=K2\r\n", 0, ""},
        {"no Name", "[Station]\r\nIpAddr=1.2.3.4\r\n", 0, ""},
        {"empty Name", "[Station]\r\nName=\r\n", 0, ""},
        {"255 characters", "[Station]\r\nName=" + std::string(255, 'n') + "\r\n", 1, std::string(255, 'n')},
        {"300 characters are cut to 255", "[Station]\r\nName=" + std::string(300, 'n') + "\r\n", 1,
         std::string(255, 'n')},
        {"byte 0xE4 as it is", "[Station]\r\nName=S\xE4gewerk\r\n", 1, "S\xE4gewerk"},
        {"a Rimtoll file", "[Identifikation]\r\nIdent=Rimtoll\r\n[Station]\r\nName=R1\r\n", 1, "R1"},
        {"e-mail text holding Station before [Station]",
         "[EMail-Connections]\r\nC1=Name\x7f" "1\x7fStation\x7f\r\n[Station]\r\nName=Press 7\r\n", 1, "Press 7"},
    };
    // The Rimtoll row shows the Ident value does not matter, and the e-mail row shows "Station"
    // inside an earlier value is not taken as the section.
    for (const Row& row : rows) {
        const auto profile = Load(row.text);
        char out[kStationNameSize];
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(profile->GetStationName(out), row.result) << row.name;
        EXPECT_EQ(std::string(out), row.out) << row.name;
    }
}

// Constructing over a directory without the file creates an empty file; lookups on that empty text
// return 0 and copy the default.
TEST_F(ProfileFileTest, AbsentFileIsCreatedEmpty) {
    ProfileFile profile(dir.path());
    EXPECT_TRUE(fs::is_regular_file(File()));
    EXPECT_EQ(fs::file_size(File()), 0u);
    EXPECT_EQ(profile.Length(), 0u);
    char out[80];
    EXPECT_EQ(profile.GetValue("[Identifikation]", "Ident", "0", out, sizeof out), 0);
    EXPECT_STREQ(out, "0");
}

// A non-empty directory at the file's path makes the read fail, yet construction succeeds with an
// empty text and exactly one log line containing "cannot read".
TEST_F(ProfileFileTest, UnreadableFileGivesEmptyTextAndLogLine) {
    PutNonEmptyDirectory(File());
    ProfileFile profile(dir.path(), log());
    EXPECT_EQ(profile.Length(), 0u);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("cannot read"), std::string::npos) << logLines[0];
}

TEST_F(ProfileFileTest, LongerThenShorterLeaveExactlyTheNewBytes) {
    const auto profile = Load("old");
    const std::string longer = "[Station]\r\nName=" + std::string(500, 'L') + "\r\n";
    EXPECT_EQ(profile->Write(longer), 0);
    EXPECT_EQ(ReadFile(File()), longer);
    EXPECT_EQ(profile->Write("[Station]\r\nName=S\r\n"), 0);
    EXPECT_EQ(ReadFile(File()), "[Station]\r\nName=S\r\n");
    EXPECT_EQ(*profile->Text(), "[Station]\r\nName=S\r\n");
    EXPECT_FALSE(fs::exists(dir.path() / "STATION@ST.PRJ.tmp"));
}

// With the path taken by a non-empty directory, Write returns -1 and keeps the old text in memory,
// and the directory survives with its "keep" file.
TEST_F(ProfileFileTest, StoreFailureChangesNothingAndLeavesNoTemporaryFile) {
    const auto profile = Load("[Station]\r\nName=Old\r\n");
    PutNonEmptyDirectory(File());
    EXPECT_EQ(profile->Write("[Station]\r\nName=New\r\n"), -1);
    EXPECT_EQ(*profile->Text(), "[Station]\r\nName=Old\r\n");
    EXPECT_TRUE(fs::is_directory(File()));
    EXPECT_TRUE(fs::exists(File() / "keep"));
    EXPECT_FALSE(fs::exists(dir.path() / "STATION@ST.PRJ.tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Delete removes the file and sets the text to 100 NUL bytes; lookups then see an empty text, so
// the station name is empty and values fall back to their defaults.
TEST_F(ProfileFileTest, DeletePresentAbsentAndUndeletable) {
    const auto profile = Load("[Station]\r\nName=x\r\n");
    EXPECT_EQ(profile->Delete(), 0);
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(*profile->Text(), std::string(100, '\0'));
    char name[kStationNameSize];
    EXPECT_EQ(profile->GetStationName(name), 0);
    EXPECT_STREQ(name, "");
    char value[80];
    EXPECT_EQ(profile->GetValue("[Station]", "IpAddr", "0", value, sizeof value), 0);
    EXPECT_STREQ(value, "0");

    // A second Delete on the missing file still returns 0.
    EXPECT_EQ(profile->Delete(), 0) << "an absent file counts as deleted";

    EXPECT_EQ(profile->Write("[Station]\r\nName=y\r\n"), 0);
    // With the path taken by a non-empty directory, Delete returns -1 and the text written before
    // stays in memory.
    PutNonEmptyDirectory(File());
    EXPECT_EQ(profile->Delete(), -1);
    EXPECT_EQ(*profile->Text(), "[Station]\r\nName=y\r\n");
}

// Bytes including 0xE4, DEL and 0x01 survive Write, destruction of the first object and loading by
// a new one, unchanged.
TEST_F(ProfileFileTest, StoredBytesLoadAgainAfterRestart) {
    const std::string bytes = "[Station]\r\nName=Press 7\r\nX=\xE4\x7f\x01\r\n";
    {
        ProfileFile first(dir.path());
        ASSERT_EQ(first.Write(bytes), 0);
    }
    ProfileFile second(dir.path());
    EXPECT_EQ(*second.Text(), bytes);
    char name[kStationNameSize];
    EXPECT_EQ(second.GetStationName(name), 1);
    EXPECT_STREQ(name, "Press 7");
}

// Text hands out a shared pointer, so a later Write replaces the stored text without touching the
// one a reader already holds.
TEST_F(ProfileFileTest, ReaderKeepsTheTextItTook) {
    const auto profile = Load("[Station]\r\nName=A\r\n");
    const std::shared_ptr<const std::string> taken = profile->Text();
    ASSERT_EQ(profile->Write("[Station]\r\nName=B\r\n"), 0);
    EXPECT_EQ(*taken, "[Station]\r\nName=A\r\n");
}

}  // namespace
}  // namespace vanrix::testing
