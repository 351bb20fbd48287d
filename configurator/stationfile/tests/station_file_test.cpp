/*
 * Checks StationFile end to end: splitting bytes into lines, finding sections and keys the way the
 * runtime reads them, replacing and appending entries, erasing sections, refusing unsafe writes,
 * reporting values over 255 bytes, and saving to disk without leaving anything behind on failure.
 * Each test builds its file with Parse or on a temporary directory, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/stationfile/station_file.h"
#include "platform/working_file.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

using namespace std::string_literals;

// CR, LF and CRLF all end a line, empty lines are dropped, and a line holding only a blank is
// kept. Bytes writes CRLF after every line, including the last one.
TEST(StationFileParse, AnyLineEndReadsAndCrLfIsWritten) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"[A]\r\nk=1\r\n", {"[A]", "k=1"}},
        {"[A]\nk=1", {"[A]", "k=1"}},
        {"[A]\rk=1\r", {"[A]", "k=1"}},
        {"\r\n\r\n[A]\r\n\r\n\n\rk=1\n\n", {"[A]", "k=1"}},
        {"[A]\r\nk=1\nm=2\rn=3", {"[A]", "k=1", "m=2", "n=3"}},
        {" \r\n", {" "}},
        {"", {}},
        {"\r\n\r\n", {}},
    };
    for (const Case& c : cases) {
        const StationFile file = StationFile::Parse(c.bytes);
        EXPECT_EQ(file.Lines(), c.lines) << c.bytes;
    }
    // The "\r\r" produces an empty line, which is dropped, so the output has exactly three lines.
    EXPECT_EQ(StationFile::Parse("[A]\nk=1\r\rm=2").Bytes(), "[A]\r\nk=1\r\nm=2\r\n");
    EXPECT_EQ(StationFile().Bytes(), "");
}

TEST(StationFileRead, SectionsAndKeysMatchAsTheRuntimeReads) {
    struct Case {
        const char* what;
        std::string text;
        std::string_view section;
        std::string_view key;
        std::optional<std::string> value;
    };
    // A header matches only as the exact, case-sensitive "[name]". A key is the text before the
    // first '=', blanks included, and a line without '=' is a key with an empty value. Only the
    // first section of a name and the first key within it are found.
    const Case cases[] = {
        {"plain", "[Station]\r\nName=Press 7\r\nIpAddr=10.0.0.1\r\n", "Station", "IpAddr", "10.0.0.1"},
        {"header with a trailing blank", "[Station] \r\nName=A\r\n", "Station", "Name", std::nullopt},
        {"header with trailing text", "[Station]x\r\nName=A\r\n", "Station", "Name", std::nullopt},
        {"header in other case", "[station]\r\nName=A\r\n", "Station", "Name", std::nullopt},
        {"name in a value before the header", "[EMail-Connections]\r\nC1=Station\x7f\r\n[Station]\r\nName=B\r\n",
         "Station", "Name", "B"},
        {"header text inside a connection line",
         "[TCP-Connections]\r\nC1=TCP\x7f[Lokal]\x7f\r\n[Lokal]\r\nAnzahlTcp=2\r\n", "Lokal", "AnzahlTcp", "2"},
        {"key only in a later section", "[Station]\r\n[DNS]\r\nName=x\r\n", "Station", "Name", std::nullopt},
        {"bracket line ends the section", "[Station]\r\n[a=b]\r\nName=x\r\n", "Station", "Name", std::nullopt},
        {"first section of a name counts", "[S]\r\na=1\r\n[T]\r\n[S]\r\na=2\r\nb=3\r\n", "S", "b", std::nullopt},
        {"first key of a name counts", "[S]\r\na=1\r\na=2\r\n", "S", "a", "1"},
        {"empty value", "[Station]\r\nName=\r\nIpAddr=1.2.3.4\r\n", "Station", "Name", ""},
        {"key after an empty value", "[Station]\r\nName=\r\nIpAddr=1.2.3.4\r\n", "Station", "IpAddr", "1.2.3.4"},
        {"blank before =", "[Station]\r\nName =A\r\n", "Station", "Name", std::nullopt},
        {"blank before = matches itself", "[Station]\r\nName =A\r\n", "Station", "Name ", "A"},
        {"value with =", "[EMail]\r\nC1=a=b=c\r\n", "EMail", "C1", "a=b=c"},
        {"line without = matches itself", "[S]\r\nfree text\r\nk=1\r\n", "S", "free text", ""},
        {"line without = hides no later key", "[S]\r\nfree text\r\nk=1\r\n", "S", "k", "1"},
        {"last line without a line end", "[S]\r\nk=1", "S", "k", "1"},
        {"no section", "k=1\r\n", "S", "k", std::nullopt},
    };
    for (const Case& c : cases) {
        const StationFile file = StationFile::Parse(c.text);
        EXPECT_EQ(file.Find(c.section, c.key), c.value) << c.what;
        // Read returns its fallback only when Find finds nothing; an empty value is returned as it
        // is.
        EXPECT_EQ(file.Read(c.section, c.key, "#"), c.value.value_or("#")) << c.what;
    }
}

TEST(StationFileRead, EntriesOfTheFirstSection) {
    // Only the first [S] counts, so d=3 from the later [S] is not listed. The line "free" becomes
    // a key with an empty value.
    const StationFile file = StationFile::Parse("[S]\r\na=1\r\nfree\r\nb=x=y\r\n[T]\r\nc=2\r\n[S]\r\nd=3\r\n");
    const auto entries = file.Entries("S");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_EQ(entries[0].value, "1");
    EXPECT_EQ(entries[1].key, "free");
    EXPECT_EQ(entries[1].value, "");
    EXPECT_EQ(entries[2].key, "b");
    EXPECT_EQ(entries[2].value, "x=y");
    EXPECT_TRUE(file.Entries("U").empty());
    EXPECT_TRUE(file.HasSection("T"));
    EXPECT_FALSE(file.HasSection("U"));
}

TEST(StationFileWrite, ReplacesAppendsAndAddsSections) {
    struct Case {
        const char* what;
        std::string before;
        std::string_view section, key, value;
        std::string after;
    };
    const std::string two = "[A]\r\nk=1\r\nm=2\r\n[B]\r\nk=3\r\n";
    // A missing key is appended after the last line of the first section of that name, before the
    // next header. A missing section is added at the end of the file. A line without '=' is
    // rewritten as key=value.
    const Case cases[] = {
        {"replace in place", two, "A", "k", "9", "[A]\r\nk=9\r\nm=2\r\n[B]\r\nk=3\r\n"},
        {"replace in the second section", two, "B", "k", "", "[A]\r\nk=1\r\nm=2\r\n[B]\r\nk=\r\n"},
        {"append to a section before the next one", two, "A", "n", "5",
         "[A]\r\nk=1\r\nm=2\r\nn=5\r\n[B]\r\nk=3\r\n"},
        {"append to the last section", two, "B", "n", "5", "[A]\r\nk=1\r\nm=2\r\n[B]\r\nk=3\r\nn=5\r\n"},
        {"new section at the end", two, "C", "x", "a=b", "[A]\r\nk=1\r\nm=2\r\n[B]\r\nk=3\r\n[C]\r\nx=a=b\r\n"},
        {"empty file", "", "Identifikation", "Ident", "K2", "[Identifikation]\r\nIdent=K2\r\n"},
        {"line without = replaced", "[A]\r\nk\r\n", "A", "k", "v", "[A]\r\nk=v\r\n"},
        {"first section of a name", "[A]\r\na=1\r\n[A]\r\nb=2\r\n", "A", "b", "3",
         "[A]\r\na=1\r\nb=3\r\n[A]\r\nb=2\r\n"},
        {"section ended by a bracket line", "[A]\r\nk=1\r\n[x=y]\r\n", "A", "n", "2", "[A]\r\nk=1\r\nn=2\r\n[x=y]\r\n"},
        {"connection line", "", "TCP-Connections", "C1", "TCP\x7f\x7f", "[TCP-Connections]\r\nC1=TCP\x7f\x7f\r\n"},
    };
    for (const Case& c : cases) {
        StationFile file = StationFile::Parse(c.before);
        const WriteResult result = file.Write(c.section, c.key, c.value);
        EXPECT_TRUE(result.ok()) << c.what;
        EXPECT_TRUE(result.long_values.empty()) << c.what;
        EXPECT_EQ(file.Bytes(), c.after) << c.what;
        EXPECT_EQ(file.Find(c.section, c.key), std::string(c.value)) << c.what;
    }
}

TEST(StationFileWrite, EraseRemovesEveryHeaderOfTheSectionWithItsLines) {
    struct Case {
        std::string before;
        std::string_view section;
        std::string after;
    };
    // Every header with that name is removed together with its lines up to the next header. In the
    // last case, the "[b" line goes along with [B]. An absent section leaves the file unchanged.
    const Case cases[] = {
        {"[A]\r\na=1\r\n[B]\r\nb=1\r\nc=2\r\n[C]\r\nc=1\r\n", "B", "[A]\r\na=1\r\n[C]\r\nc=1\r\n"},
        {"[A]\r\na=1\r\n[B]\r\nb=1\r\n", "B", "[A]\r\na=1\r\n"},
        {"[B]\r\nb=1\r\n[A]\r\n[B]\r\nb=2\r\n", "B", "[A]\r\n"},
        {"[B]\r\n[B]\r\n", "B", ""},
        {"[A]\r\na=1\r\n", "B", "[A]\r\na=1\r\n"},
        {"x=1\r\n[B]\r\n[b\r\n", "B", "x=1\r\n"},
    };
    for (const Case& c : cases) {
        StationFile file = StationFile::Parse(c.before);
        file.EraseSection(c.section);
        EXPECT_EQ(file.Bytes(), c.after) << c.before;
    }
}

TEST(StationFileWrite, RefusesLineBreaksAndBadNamesAndWritesNothing) {
    struct Case {
        std::string section, key, value;
        WriteError error;
    };
    // Values with CR, LF or NUL are refused. Keys are refused when empty, when they contain '=' or
    // LF, or when they start with '['. Sections are refused when empty or when they contain a line
    // break.
    const Case cases[] = {
        {"Station", "Name", "Press\r\n[Station]", WriteError::ForbiddenByteInValue},
        {"Station", "Name", "a\rb", WriteError::ForbiddenByteInValue},
        {"Station", "Name", "a\nC2=x", WriteError::ForbiddenByteInValue},
        {"Station", "Name", "a\0b"s, WriteError::ForbiddenByteInValue},
        {"Station", "", "x", WriteError::BadKey},
        {"Station", "a=b", "x", WriteError::BadKey},
        {"Station", "[Lokal", "x]", WriteError::BadKey},
        {"Station", "k\n", "x", WriteError::BadKey},
        {"", "Name", "x", WriteError::BadSection},
        {"Sta\r\ntion", "Name", "x", WriteError::BadSection},
    };
    const std::string before = "[Station]\r\nName=Old\r\n";
    for (const Case& c : cases) {
        StationFile file = StationFile::Parse(before);
        const WriteResult result = file.Write(c.section, c.key, c.value);
        EXPECT_EQ(result.error, c.error) << c.key;
        EXPECT_EQ(result.section, c.section);
        EXPECT_EQ(result.key, c.key);
        // The message names the entry as "] " followed by the key, so a user can locate it even
        // when the key itself is refused.
        EXPECT_NE(result.Message().find("] " + c.key), std::string::npos) << result.Message();
        EXPECT_EQ(file.Bytes(), before) << c.key;
    }
}

// 255 bytes is the longest value that raises no report. A value of 256 bytes is still written and
// can be read back, and its section and key are listed in long_values.
TEST(StationFileWrite, ValuesLongerThanTheRuntimeReadsAreWrittenAndReported) {
    StationFile file;
    const std::string limit(255, 'x');
    const std::string over(256, 'y');

    WriteResult result = file.Write("TCP-Connections", "C1", limit);
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.long_values.empty());

    result = file.Write("TCP-Connections", "C2", over);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.long_values, (std::vector<EntryRef>{{"TCP-Connections", "C2"}}));
    EXPECT_EQ(file.Find("TCP-Connections", "C2"), over);
}

TEST(StationFileStore, SavesCrLfAndLoadsBack) {
    testing::TempDir dir;
    const auto path = dir.path() / "Press.prj";
    // Loading a path that does not exist gives no file.
    EXPECT_FALSE(StationFile::Load(path).has_value());

    const StationFile file = StationFile::Parse("[Identifikation]\nIdent=K2\n[Station]\nName=\xe4\n");
    ASSERT_TRUE(file.Save(path));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    // Lines read with LF endings are saved with CRLF, and the high byte in the value is kept
    // unchanged.
    EXPECT_EQ(bytes, "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=\xe4\r\n");

    // A shorter file leaves nothing of the longer one behind.
    ASSERT_TRUE(StationFile::Parse("[A]").Save(path));
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    EXPECT_EQ(bytes, "[A]\r\n");
    EXPECT_EQ(StationFile::Load(path)->Lines(), std::vector<std::string>{"[A]"});
}

TEST(StationFileStore, AFailedSaveLeavesNoTemporaryFile) {
    testing::TempDir dir;
    // A non-empty directory in the file's place defeats the rename, also as root.
    const auto path = dir.path() / "Press.prj";
    std::filesystem::create_directory(path);
    std::ofstream(path / "inside") << "x";

    // The non-empty directory also cannot be loaded as a file.
    EXPECT_FALSE(StationFile::Load(path).has_value());
    EXPECT_FALSE(StationFile::Parse("[A]\r\nk=1\r\n").Save(path));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // The directory holds only the original entry, so the failed save left no temporary file next
    // to it.
    EXPECT_EQ(names, std::vector<std::string>{"Press.prj"});
}

}  // namespace
}  // namespace vanrix::qox
