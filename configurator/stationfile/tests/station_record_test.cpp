/*
 * Checks the station read and save in StationRecord against exact bytes: a new K2 station against
 * a hand-written golden file, new files and the project marker, how rows are skipped and numbered
 * on save, and the refused entries that leave the file, and the stored file, unchanged. It also
 * checks reading defaults, flags and clamped counts, and repeated saves. The helpers build a
 * default K2 record and read files from temporary directories.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "configurator/stationfile/station_record.h"
#include "platform/working_file.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

using Rows = std::vector<ConnectionRow>;

// 17 fields, the field count that kTables gives for the TCP table.
const ConnectionRow kDefaultTcpLine = {"TCP", "Name", "0",  "Passive", "Send/Receive", "SOCKET",
                                       "0",   "0",    "0.0.0.0", "10", "0", "0", "30", "3", "10", "200", "0"};

// A K2 station as a new one looks in the editor: every table with one row,
// the TCP row filled with its default line.
StationRecord NewK2Station(const std::string& name) {
    StationRecord record;
    record.type = StationType::K2;
    record.name = name;
    record.rows(ConnectionTable::Tcp) = {kDefaultTcpLine};
    // Each table gets one empty row. An empty row has no deciding field, so saving it writes no
    // line and a count of 0.
    record.rows(ConnectionTable::Tp4) = {{}};
    record.rows(ConnectionTable::Serial) = {{}};
    record.rows(ConnectionTable::EMail) = {{}};
    return record;
}

std::string FileBytes(const std::filesystem::path& path) {
    std::string bytes;
    // A failed read marks the test as failed but still returns whatever was read, so the
    // comparisons that follow report the difference.
    EXPECT_TRUE(ReadWholeFile(path, bytes)) << path;
    return bytes;
}

int Occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    // The search advances by one byte, so overlapping matches are counted: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(StationSave, NewK2StationWithTheDefaultTcpLineMatchesTheHandWrittenFile) {
    const std::string golden = FileBytes(std::filesystem::path(STATIONFILE_TEST_DATA) / "new_k2_station.prj");
    ASSERT_FALSE(golden.empty());

    StationFile file = NewStationFile(StationType::K2);
    const WriteResult result = WriteStation(file, NewK2Station("Halle3"));
    EXPECT_TRUE(result.ok()) << result.Message();
    EXPECT_TRUE(result.long_values.empty());
    // The golden file pins every byte: section order, key order, CRLF endings and field ends.
    EXPECT_EQ(file.Bytes(), golden);

    // The same through the files on disk.
    testing::TempDir dir;
    const auto path = dir.path() / "Halle3.prj";
    ASSERT_TRUE(CreateStationFile(path, StationType::K2));
    EXPECT_TRUE(SaveStation(path, NewK2Station("Halle3")).ok());
    // Creating the file on disk and then saving it must give the same bytes as the in-memory path.
    EXPECT_EQ(FileBytes(path), golden);
}

TEST(StationSave, NewFilesAndMarkerHaveExactBytes) {
    EXPECT_EQ(NewStationFile(StationType::Rimtoll).Bytes(), "[Identifikation]\r\nIdent=Rimtoll\r\n");
    EXPECT_EQ(NewStationFile(StationType::K2).Bytes(),
              "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\nIdent=K2\r\n");

    testing::TempDir dir;
    const auto station = dir.path() / "Press.prj";
    // The new file must fully replace the longer text already at that path.
    std::ofstream(station) << "left over from an older station, much longer than the new file";
    ASSERT_TRUE(CreateStationFile(station, StationType::Rimtoll));
    EXPECT_EQ(FileBytes(station), "[Identifikation]\r\nIdent=Rimtoll\r\n");

    EXPECT_FALSE(HasMarkerFile(dir.path()));
    ASSERT_TRUE(WriteMarkerFile(dir.path()));
    EXPECT_TRUE(HasMarkerFile(dir.path()));
    EXPECT_EQ(FileBytes(dir.path() / "qoxproject.qox"), "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\n");
    // The marker has Version but no Ident, so it never reads as a station.
    EXPECT_FALSE(ReadStationType(*StationFile::Load(dir.path() / "qoxproject.qox")).has_value());

    // An existing marker is updated in place.
    std::ofstream(dir.path() / "qoxproject.qox", std::ios::trunc) << "[Identifikation]\nVersion=old\n[Extra]\nk=1\n";
    ASSERT_TRUE(WriteMarkerFile(dir.path()));
    EXPECT_EQ(FileBytes(dir.path() / "qoxproject.qox"),
              "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\n[Extra]\r\nk=1\r\n");
}

TEST(StationSave, RowsWithoutTheirDecidingFieldAreSkippedWithoutGaps) {
    struct Case {
        const char* what;
        ConnectionTable table;
        Rows rows;
        std::string lines;  // the table's section, empty when it has no line
        std::string count;
    };
    // The deciding field is at index 0 for TCP and TP4, index 3 for SER and index 4 for EMail. The
    // serial row {"Name","2","1"} is too short to reach index 3, so it is skipped. The surviving
    // rows are numbered with no gaps. With the default options, an empty serial or e-mail Name is
    // saved as "Name", while an empty TCP Name stays empty.
    const Case cases[] = {
        {"TCP rows without Protokoll", ConnectionTable::Tcp, {{"", "Name", "0"}, {}, {""}}, "", "AnzahlTcp=0"},
        {"serial rows without Service", ConnectionTable::Serial, {{"Name", "1", "1", ""}, {"Name", "2", "1"}}, "",
         "AnzahlSer=0"},
        {"e-mail rows without Empfaenger", ConnectionTable::EMail, {{"Name", "1", "d", "a", ""}}, "",
         "AnzahlEMail=0"},
        {"TP4 row left empty between two", ConnectionTable::Tp4, {{"TRANS", "A"}, {"", "B"}, {"DATA", "C"}},
         "[TP4-Connections]\r\nC1=TRANS\x7f"
         "A\x7f\r\nC2=DATA\x7f"
         "C\x7f\r\n",
         "AnzahlTP4=2"},
        {"serial row with a Service but no Name", ConnectionTable::Serial, {{"", "5", "1", "RK512"}},
         "[SER-Connections]\r\nC1=Name\x7f"
         "5\x7f"
         "1\x7fRK512\x7f\r\n",
         "AnzahlSer=1"},
        {"e-mail row without a Name", ConnectionTable::EMail, {{"", "1", "d", "a", "r"}},
         "[EMail-Connections]\r\nC1=Name\x7f"
         "1\x7f"
         "d\x7f"
         "a\x7fr\x7f\r\n",
         "AnzahlEMail=1"},
        {"TCP row without a Name keeps it empty", ConnectionTable::Tcp, {{"UDP", ""}},
         "[TCP-Connections]\r\nC1=UDP\x7f\x7f\r\n", "AnzahlTcp=1"},
    };
    for (const Case& c : cases) {
        StationRecord record;
        record.rows(c.table) = c.rows;
        StationFile file;
        ASSERT_TRUE(WriteStation(file, record).ok()) << c.what;
        const std::string bytes = file.Bytes();
        const std::string section = "[" + std::string(TableInfo(c.table).section) + "]";
        if (c.lines.empty()) {
            // When no row qualifies, the erased section is never added back.
            EXPECT_FALSE(file.HasSection(TableInfo(c.table).section)) << c.what;
        } else {
            EXPECT_NE(bytes.find(c.lines), std::string::npos) << c.what << "\n" << bytes;
            // Counting "\r\nC" shows that no other C-line appears anywhere in the file.
            EXPECT_EQ(Occurrences(bytes, "\r\nC"), Occurrences(c.lines, "\r\nC")) << c.what;
        }
        // The count must be a complete line, so "AnzahlTcp=1" cannot be matched inside
        // "AnzahlTcp=10".
        EXPECT_NE(bytes.find("\r\n" + c.count + "\r\n"), std::string::npos) << c.what;
    }
}

TEST(StationSave, FlatTableSaveKeepsEmptyNamesAndLeavesDnsAlone) {
    StationRecord record;
    record.name = "P";
    record.rows(ConnectionTable::Serial) = {{"", "5", "1", "RK512"}};
    StationFile file = StationFile::Parse("[DNS]\r\nDomainName=plant.example\r\n");
    // With both options off, the empty serial Name stays empty, and [DNS] keeps its single entry,
    // with no HostName added.
    ASSERT_TRUE(WriteStation(file, record, {.dns = false, .fill_empty_names = false}).ok());
    EXPECT_EQ(file.Find("SER-Connections", "C1"), "\x7f"
                                                  "5\x7f"
                                                  "1\x7fRK512\x7f");
    EXPECT_EQ(file.Entries("DNS").size(), 1u);
    EXPECT_EQ(file.Find("DNS", "DomainName"), "plant.example");
}

TEST(StationSave, ValuesWithEqualsSignsSurviveSaveAndReRead) {
    StationRecord record = NewK2Station("Line=2");
    // Tables are cleared rather than left with one empty row. An empty row saves as count 0 and
    // reads back as no rows, which would make the records differ.
    record.rows(ConnectionTable::Tp4).clear();
    record.rows(ConnectionTable::Serial).clear();
    record.domain_name = "a=b";
    record.rows(ConnectionTable::EMail) = {
        {"Alarm", "7", "plant.example", "plc@plant.example", "ops@plant.example", "Level=high", "x==y", "DB10"}};
    StationFile file = NewStationFile(StationType::K2);
    ASSERT_TRUE(WriteStation(file, record).ok());

    // Reading splits each line at its first '=', so '=' inside the name, the domain and the e-mail
    // fields comes back intact. The default name is not used because Name is present in the file.
    const auto read = ReadStationRecord(StationFile::Parse(file.Bytes()), "ignored");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, record);
}

TEST(StationSave, SavingTwiceKeepsEveryKeyOnceAndMovesTheConnectionSections) {
    StationRecord record = NewK2Station("Halle3");
    record.rows(ConnectionTable::Serial) = {{"Scale", "3", "1", "ASCII"}};
    StationFile file = NewStationFile(StationType::K2);
    ASSERT_TRUE(WriteStation(file, record).ok());
    const std::vector<std::string> first = file.Lines();
    ASSERT_TRUE(WriteStation(file, record).ok());

    // In the first save, [Lokal] is created after [TCP-Connections] and [SER-Connections] after
    // [Lokal]. In the second save, the counts are replaced in place while both connection sections
    // are erased and appended again, so [Lokal] now comes before them.
    EXPECT_EQ(file.Bytes(),
              "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\nIdent=K2\r\n"
              "[Station]\r\nName=Halle3\r\nIpAddr=0.0.0.0\r\nIpMask=0.0.0.0\r\nIpRout=0.0.0.0\r\n"
              "MACAdr=000000000000\r\nEMailServerAdr=0.0.0.0\r\nGUI=0\r\nHTTP=0\r\nFTP=0\r\n"
              "[DNS]\r\nDHCP=0\r\nDNS=0\r\nHostName=Halle3\r\nDomainName=\r\nDNSServer=\r\n"
              "[Lokal]\r\nAnzahlTcp=1\r\nAnzahlTP4=0\r\nAnzahlSer=1\r\nAnzahlEMail=0\r\n"
              "[TCP-Connections]\r\nC1=TCP\x7fName\x7f"
              "0\x7fPassive\x7fSend/Receive\x7fSOCKET\x7f"
              "0\x7f"
              "0\x7f"
              "0.0.0.0\x7f"
              "10\x7f"
              "0\x7f"
              "0\x7f"
              "30\x7f"
              "3\x7f"
              "10\x7f"
              "200\x7f"
              "0\x7f\r\n"
              "[SER-Connections]\r\nC1=Scale\x7f"
              "3\x7f"
              "1\x7f"
              "ASCII\x7f\r\n");

    // The same lines, only in another order.
    std::vector<std::string> sorted_first = first;
    std::vector<std::string> sorted_second = file.Lines();
    std::sort(sorted_first.begin(), sorted_first.end());
    std::sort(sorted_second.begin(), sorted_second.end());
    // Apart from the order, both saves produce the same lines, so no key was written twice.
    EXPECT_EQ(sorted_first, sorted_second);
}

TEST(StationRead, AbsentKeysReadAsTheProgramShowsThem) {
    // A Rimtoll file holding only Ident reads as the member defaults, with the name taken from
    // default_name.
    const auto record = ReadStationRecord(StationFile::Parse("[Identifikation]\r\nIdent=Rimtoll\r\n"), "Press");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->type, StationType::Rimtoll);
    EXPECT_EQ(record->name, "Press");
    EXPECT_EQ(record->ip_addr, "0.0.0.0");
    EXPECT_EQ(record->ip_mask, "0.0.0.0");
    EXPECT_EQ(record->ip_rout, "0.0.0.0");
    EXPECT_EQ(record->mac_adr, "000000000000");
    EXPECT_EQ(record->email_server_adr, "0.0.0.0");
    EXPECT_FALSE(record->gui || record->http || record->ftp || record->dhcp || record->dns);
    EXPECT_EQ(record->domain_name, "");
    EXPECT_EQ(record->dns_server, "");
    // A missing count reads 1 and a missing line gives an empty row.
    for (const auto& rows : record->tables) EXPECT_EQ(rows, Rows{{}});
}

TEST(StationRead, CountsLinesAndFlags) {
    // GUI=2 and FTP=-1 read as true and HTTP=abc as false. With AnzahlTcp=3, the first C2 wins and
    // C4 lies beyond the count. "x" reads as 1 and "-4" as 0, and 99999999 is clamped to
    // kMaxConnectionRows.
    const auto record = ReadStationRecord(StationFile::Parse("[Identifikation]\r\nIdent=K2\r\n"
                                                             "[Station]\r\nName=\r\nGUI=2\r\nHTTP=abc\r\nFTP=-1\r\n"
                                                             "[DNS]\r\nDHCP=0\r\nDNS=1\r\n"
                                                             "[Lokal]\r\nAnzahlTcp=3\r\nAnzahlTP4=x\r\n"
                                                             "AnzahlSer=-4\r\nAnzahlEMail=99999999\r\n"
                                                             "[TCP-Connections]\r\nC2=TCP\x7fN\r\nC4=UDP\x7f\r\n"
                                                             "C2=UDP\x7f\r\n"),
                                           "Press");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->type, StationType::K2);
    // An empty "Name=" overrides the default name "Press".
    EXPECT_EQ(record->name, "");
    EXPECT_TRUE(record->gui);
    EXPECT_FALSE(record->http);
    EXPECT_TRUE(record->ftp);
    EXPECT_FALSE(record->dhcp);
    EXPECT_TRUE(record->dns);
    EXPECT_EQ(record->rows(ConnectionTable::Tcp), (Rows{{}, {"TCP", "N"}, {}}));
    EXPECT_EQ(record->rows(ConnectionTable::Tp4), Rows{{}});
    EXPECT_EQ(record->rows(ConnectionTable::Serial), Rows{});
    EXPECT_EQ(record->rows(ConnectionTable::EMail).size(), static_cast<size_t>(kMaxConnectionRows));
}

TEST(StationRead, OnlyRimtollAndK2AreStations) {
    struct Case {
        std::string text;
        std::optional<StationType> type;
    };
    // Ident is matched exactly, and only in [Identifikation]. A file holding Version alone, or
    // Ident in another section, is not a station.
    const Case cases[] = {
        {"[Identifikation]\r\nIdent=K2\r\n", StationType::K2},
        {"[Identifikation]\r\nIdent=Rimtoll\r\n", StationType::Rimtoll},
        {"[Identifikation]\r\nIdent=k2\r\n", std::nullopt},
        {"[Identifikation]\r\nIdent=K2 \r\n", std::nullopt},
        {"[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\n", std::nullopt},
        {"[Station]\r\nIdent=K2\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const StationFile file = StationFile::Parse(c.text);
        EXPECT_EQ(ReadStationType(file), c.type) << c.text;
        EXPECT_EQ(ReadStationRecord(file, "x").has_value(), c.type.has_value()) << c.text;
    }
}

TEST(StationSave, RefusedEntriesNameTheKeyAndWriteNothing) {
    struct Case {
        const char* what;
        StationRecord record;
        WriteError error;
        std::string section, key;
        int row, field;
    };
    auto with = [](auto change) {
        StationRecord record = NewK2Station("Halle3");
        change(record);
        return record;
    };
    // For plain values, row and field stay 0. For connection lines, both are 1-based: the TCP Name
    // at index 1 is reported as field 2. In the e-mail case, the empty second row is skipped, so
    // the third row is written as C2.
    const Case cases[] = {
        {"name with a line break", with([](StationRecord& r) { r.name = "Press\r\n[Lokal]"; }),
         WriteError::ForbiddenByteInValue, "Station", "Name", 0, 0},
        {"domain with LF", with([](StationRecord& r) { r.domain_name = "a\nC1=x"; }),
         WriteError::ForbiddenByteInValue, "DNS", "DomainName", 0, 0},
        {"TCP Name with FIELD_END",
         with([](StationRecord& r) { r.rows(ConnectionTable::Tcp)[0][1] = "Na\x7fme"; }),
         WriteError::ForbiddenByteInField, "TCP-Connections", "C1", 1, 2},
        {"second written e-mail line, third row, text with CR",
         with([](StationRecord& r) {
             r.rows(ConnectionTable::EMail) = {{"A", "1", "d", "s", "r"}, {}, {"B", "2", "d", "s", "r", "x", "a\rb"}};
         }),
         WriteError::ForbiddenByteInField, "EMail-Connections", "C2", 3, 7},
    };
    for (const Case& c : cases) {
        const std::string before = NewStationFile(StationType::K2).Bytes();
        StationFile file = StationFile::Parse(before);
        const WriteResult result = WriteStation(file, c.record);
        EXPECT_EQ(result.error, c.error) << c.what;
        EXPECT_EQ(result.section, c.section) << c.what;
        EXPECT_EQ(result.key, c.key) << c.what;
        EXPECT_EQ(result.row, c.row) << c.what;
        EXPECT_EQ(result.field, c.field) << c.what;
        EXPECT_TRUE(result.long_values.empty()) << c.what;
        EXPECT_NE(result.Message().find("[" + c.section + "] " + c.key), std::string::npos) << result.Message();
        // Each refusal leaves the file's bytes exactly as they were before the save.
        EXPECT_EQ(file.Bytes(), before) << c.what;
    }

    // Through the disk: the stored file stays as it was.
    testing::TempDir dir;
    const auto path = dir.path() / "Halle3.prj";
    ASSERT_TRUE(CreateStationFile(path, StationType::K2));
    const std::string stored = FileBytes(path);
    // cases[2] is the TCP Name holding \x7f. SaveStation refuses it before storing, so the file on
    // disk keeps its bytes.
    EXPECT_EQ(SaveStation(path, cases[2].record).error, WriteError::ForbiddenByteInField);
    EXPECT_EQ(FileBytes(path), stored);
}

TEST(StationSave, LinesLongerThanTheRuntimeReadsAreWrittenAndReported) {
    // 17 fields of 14 bytes and their FIELD_ENDs: 255 bytes, the most the runtime reads.
    const ConnectionRow at_limit(17, std::string(14, 'a'));
    ConnectionRow over = at_limit;
    over[16] += "b";
    StationRecord record = NewK2Station("Halle3");
    record.rows(ConnectionTable::Tcp) = {at_limit, over};
    record.email_server_adr = std::string(300, '1');

    StationFile file;
    const WriteResult result = WriteStation(file, record);
    EXPECT_TRUE(result.ok());
    // Reported in write order: [Station] comes before the connection tables. The line at the limit
    // is not reported.
    EXPECT_EQ(result.long_values,
              (std::vector<EntryRef>{{"Station", "EMailServerAdr"}, {"TCP-Connections", "C2"}}));
    // 17 × 14 bytes plus 17 field ends gives 255; the one extra "b" makes 256.
    EXPECT_EQ(file.Find("TCP-Connections", "C2")->size(), 256u);
}

TEST(StationSave, AFileThatCannotBeStoredIsReported) {
    testing::TempDir dir;
    const auto path = dir.path() / "Halle3.prj";
    std::filesystem::create_directory(path);
    std::ofstream(path / "inside") << "x";
    // The directory in the file's place makes the store fail, and this is reported as StoreFailed.
    EXPECT_EQ(SaveStation(path, NewK2Station("Halle3")).error, WriteError::StoreFailed);
    // The marker path does not exist, so LoadForUpdate starts an empty file, but the save fails
    // because the folder is missing.
    EXPECT_FALSE(WriteMarkerFile(dir.path() / "missing"));
}

}  // namespace
}  // namespace vanrix::qox
