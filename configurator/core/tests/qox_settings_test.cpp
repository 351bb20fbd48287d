/*
 * Checks reading and writing of the program's INI settings file. LoadSettings falls back to
 * defaults for a missing file or for values it does not accept. SaveSettings rewrites the file
 * with CRLF line ends and single-byte umlauts, keeps keys it does not know and refuses text it
 * cannot store. SavePrintHeader touches only the Print keys. ResolveMaintenancePort chooses
 * between the environment text and the loaded port, and DefaultSettingsPath puts the file beside
 * the running program.
 */
#include "configurator/core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "configurator/core/online_module.h"
#include "configurator/core/tests/file_bytes.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

// Language accepts only 1000. Another number, or text that is not wholly a number, loads as 0.
// LF-only line ends load like CRLF, and the 0xFC byte in Thema loads as ü.
TEST(Settings, LoadedValues) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        Settings expected;
    };
    const Case cases[] = {
        {"absent", nullptr, Settings{}},
        {"english", "[Language]\r\nNr=1000\r\n", Settings{.language = 1000}},
        {"other number", "[Language]\r\nNr=500\r\n", Settings{.language = 0}},
        {"not a number", "[Language]\r\nNr=1000x\r\n", Settings{.language = 0}},
        {"all keys",
         "[Remote]\nAdress=192.168.0.5\n[Print]\nThema=Linie 3, Presse; a=b \xFC\nBearbeiter=Ede\nProjekt=P\n"
         "[List]\nStyle=1\n[Language]\nNr=1000\n",
         Settings{.remote_address = "192.168.0.5",
                  .print = {.thema = "Linie 3, Presse; a=b ü", .bearbeiter = "Ede", .projekt = "P"},
                  .language = 1000}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const auto path = dir.path() / "QOXProject.ini";
        if (c.file) WriteBytes(path, c.file);
        EXPECT_EQ(LoadSettings(path), c.expected) << c.name;
    }
}

// Keys in place, the unknown key kept, the subject's bytes unquoted, Style
// always 3, even over a read-only file.
TEST(Settings, SaveWritesExactBytes) {
    testing::TempDir dir;
    const auto path = dir.path() / "QOXProject.ini";
    WriteBytes(path, "[Print]\nThema=alt\nFarbe=blau\n[List]\nStyle=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    const Settings settings{.remote_address = "10.0.0.7",
                            .print = {.thema = "Linie 3, Presse; a=b ü", .bearbeiter = "Bärbel", .projekt = ""},
                            .language = 1000,
                            .online_port = 7790,
                            .window_geometry = "10,20,800,500",
                            .project_folder = "/home/ede/Prüfstand/"};
    const FileResult result = SaveSettings(path, settings);
    ASSERT_TRUE(result.ok) << result.reason;
    // The new keys Bearbeiter and Projekt follow the kept Farbe, and the empty Projekt is still
    // written. Sections the file lacked are appended after List in the order Remote, Language,
    // Online, Window, Project.
    EXPECT_EQ(ReadBytes(path),
              "[Print]\r\nThema=Linie 3, Presse; a=b \xFC\r\nFarbe=blau\r\nBearbeiter=B\xE4rbel\r\nProjekt=\r\n"
              "[List]\r\nStyle=3\r\n[Remote]\r\nAdress=10.0.0.7\r\n[Language]\r\nNr=1000\r\n[Online]\r\nPort=7790\r\n"
              "[Window]\r\nGeometry=10,20,800,500\r\n[Project]\r\nFolder=/home/ede/Pr\xFC" "fstand/\r\n");
    // Loading the written file gives back every field, including the umlauts stored as single
    // bytes.
    EXPECT_EQ(LoadSettings(path), settings);
}

// The folder's name is the user's: one the file cannot hold is written as
// none instead of refusing the whole save.
TEST(Settings, AFolderTheFileCannotHoldIsWrittenAsNone) {
    // The cases are an arrow the code page lacks, an LF and a CR. Each save still reports ok, and
    // only project_folder loads back as its default.
    for (const char* folder : {"/home/ede/Linie\u2192Presse/", "/tmp/a\nb/", "/tmp/a\rb/"}) {
        testing::TempDir dir;
        const auto path = dir.path() / "QOXProject.ini";
        const FileResult result = SaveSettings(path, Settings{.language = 1000, .project_folder = folder});
        ASSERT_TRUE(result.ok) << folder << ": " << result.reason;
        EXPECT_EQ(LoadSettings(path), Settings{.language = 1000}) << folder;
    }
}

// The maintenance port: the file's, unless VANRIX_MAINT_PORT names one;
// either must be a port 1-65535 to count.
TEST(Settings, TheMaintenancePortComesFromTheFileOrTheEnvironment) {
    // 7777 is used when neither source gives a usable port. An environment text that is empty or
    // above 65535 falls back to the file's port, and 0 or a non-number counts as no port from
    // either source.
    const struct {
        const char* file;
        const char* environment;
        uint16_t port;
    } cases[] = {
        {"", nullptr, 7777},
        {"[Online]\r\nPort=7790\r\n", nullptr, 7790},
        {"[Online]\r\nPort=7790\r\n", "7800", 7800},
        {"[Online]\r\nPort=7790\r\n", "", 7790},
        {"[Online]\r\nPort=7790\r\n", "70000", 7790},
        {"[Online]\r\nPort=0\r\n", nullptr, 7777},
        {"[Online]\r\nPort=abc\r\n", "0", 7777},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        const auto path = dir.path() / "QOXProject.ini";
        WriteBytes(path, c.file);
        EXPECT_EQ(ResolveMaintenancePort(c.environment, LoadSettings(path).online_port), c.port) << c.file;
    }
}

// Only the three Print keys are added. The Remote section stays byte for byte, and no Style,
// Language or other section is written.
TEST(Settings, PrintHeaderWritesOnlyItsKeys) {
    testing::TempDir dir;
    const auto path = dir.path() / "QOXProject.ini";
    WriteBytes(path, "[Remote]\r\nAdress=1.2.3.4\r\n");
    ASSERT_TRUE(SavePrintHeader(path, {.thema = "T", .bearbeiter = "B", .projekt = "P"}).ok);
    EXPECT_EQ(ReadBytes(path), "[Remote]\r\nAdress=1.2.3.4\r\n[Print]\r\nThema=T\r\nBearbeiter=B\r\nProjekt=P\r\n");
}

TEST(Settings, FailedWritesAreReported) {
    testing::TempDir dir;
    // A directory in the file's place cannot be replaced, not even by root.
    const auto blocked = dir.path() / "QOXProject.ini";
    std::filesystem::create_directories(blocked / "inside");
    const FileResult into_directory = SaveSettings(blocked, Settings{});
    EXPECT_FALSE(into_directory.ok);
    EXPECT_NE(into_directory.error_number, 0);
    EXPECT_FALSE(into_directory.reason.empty());

    // A parent folder that does not exist gives ENOENT in error_number.
    const FileResult no_folder = SaveSettings(dir.path() / "missing" / "QOXProject.ini", Settings{});
    EXPECT_FALSE(no_folder.ok);
    EXPECT_EQ(no_folder.error_number, ENOENT);

    // The print-header dialog refuses such texts; the file never takes them.
    const auto path = dir.path() / "other.ini";
    // A Thema the code page cannot hold fails the save, and no file is left at the path.
    const FileResult arrow = SaveSettings(path, Settings{.print = {.thema = "a→b"}});
    EXPECT_FALSE(arrow.ok);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Settings, DefaultPathIsBesideTheProgram) {
    const auto path = DefaultSettingsPath();
    EXPECT_EQ(path.filename(), "QOXProject.ini");
    // /proc/self/exe links to the running binary on Linux, so its parent is the program's folder.
    EXPECT_EQ(path.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace vanrix::qox
