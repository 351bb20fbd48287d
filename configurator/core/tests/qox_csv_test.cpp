/*
 * Checks the CSV layer and the flat tables it exports and imports. EncodeCsv, ParseCsv and
 * DecodeCsvText are tested on their own. The fixture writes a K2 station to a temporary folder,
 * loads its view for the fields outside the tables, and rewrites the file from flat tables. In
 * those tables row 0 is the title line, column 0 is the status column S, and each further column
 * holds one field of a line. Import tests cover separators, title matching, quotes, limits and
 * refusals. Language switches are undone in TearDown or at the end of the test.
 */
#include "configurator/core/csv_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "configurator/core/flat_tables.h"
#include "configurator/core/texts.h"
#include "configurator/core/tests/file_bytes.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

using Rows = CsvRows;

// The byte-order mark is written even for no rows. Each row ends in CR LF. A field with a comma,
// quote or line end is quoted with its quotes doubled, while "=1" stays as it is. An empty row
// gives a bare CR LF.
TEST(CsvCodec, Encode) {
    struct Case {
        Rows rows;
        std::string bytes;
    };
    const Case cases[] = {
        {{}, "\xEF\xBB\xBF"},
        {{{"S", "Name"}, {"", "a"}}, "\xEF\xBB\xBFS,Name\r\n,a\r\n"},
        {{{"a,b", "say \"hi\"", "x\r\ny", "=1"}}, "\xEF\xBB\xBF\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\",=1\r\n"},
        {{{"", ""}, {}}, "\xEF\xBB\xBF,\r\n\r\n"},
        {{{"Süd"}}, "\xEF\xBB\xBFS\xC3\xBC" "d\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(EncodeCsv(c.rows), c.bytes);
}

// CR, LF and CR LF each end a line, and a final line end adds no row. A quote switches quoting on
// or off anywhere in a field. An unclosed quote keeps everything after it, line ends included.
TEST(CsvCodec, Parse) {
    struct Case {
        const char* name;
        std::string text;
        Rows rows;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"crlf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"lf and cr", "a\nb\rc", {{"a"}, {"b"}, {"c"}}},
        {"no final line end", "a,b", {{"a", "b"}}},
        {"empty fields", ",,\r\n", {{"", "", ""}}},
        {"empty line", "a\r\n\r\nb\r\n", {{"a"}, {""}, {"b"}}},
        {"quoted comma and quote", "\"a,b\",\"say \"\"hi\"\"\"\r\n", {{"a,b", "say \"hi\""}}},
        {"line end in quotes", "\"x\r\ny\",z\r\n", {{"x\r\ny", "z"}}},
        {"quote inside text", "ab\"c,d\"e\r\n", {{"abc,de"}}},
        {"unterminated quote", "\"abc\r\n", {{"abc\r\n"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCsv(c.text, 100), c.rows) << c.name;
    // The second argument limits the number of rows: 2 of 3 here.
    EXPECT_EQ(ParseCsv("1\r\n2\r\n3\r\n", 2), (Rows{{"1"}, {"2"}}));
    // The third argument limits the fields per row, and the fields past it are dropped.
    EXPECT_EQ(ParseCsv("a,b,c\r\nd\r\n", 10, 2), (Rows{{"a", "b"}, {"d"}}));
}

// Detection order: a byte-order mark means UTF-8, otherwise valid UTF-8, otherwise Windows-1252
// byte by byte. After a byte-order mark, an invalid sequence becomes U+FFFD (EF BF BD) instead of
// changing the encoding. Overlong and surrogate forms count as invalid, so without a mark they
// fall back to Windows-1252.
TEST(CsvCodec, Decode) {
    struct Case {
        std::string bytes;
        std::string text;
        CsvEncoding encoding;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "f\xC3\xBCr", "für", CsvEncoding::Utf8WithBom},
        {"f\xC3\xBCr", "für", CsvEncoding::Utf8},
        {"f\xFCr", "für", CsvEncoding::Windows1252},
        {"\x80 5", "€ 5", CsvEncoding::Windows1252},
        // A byte-order mark promises UTF-8; a broken sequence is not stored.
        {"\xEF\xBB\xBF" "f\xFCr", "f\xEF\xBF\xBDr", CsvEncoding::Utf8WithBom},
        {"\xE2\x86\x92", "→", CsvEncoding::Utf8},
        // Overlong and surrogate forms are not UTF-8.
        {"\xC0\xAF", "À¯", CsvEncoding::Windows1252},
        {"\xED\xA0\x80", "í\xC2\xA0€", CsvEncoding::Windows1252},
    };
    for (const Case& c : cases) {
        CsvEncoding encoding{};
        EXPECT_EQ(DecodeCsvText(c.bytes, &encoding), c.text);
        EXPECT_EQ(encoding, c.encoding);
    }
}

// A K2 station with a line in each table, with texts a CSV must quote.
constexpr std::string_view kStation =
    "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\nIdent=K2\r\n"
    "[Station]\r\nName=Pr\xFC" "fstand\r\nIpAddr=10.0.0.2\r\nIpMask=255.0.0.0\r\nIpRout=10.0.0.1\r\n"
    "MACAdr=000000000000\r\nEMailServerAdr=10.0.0.9\r\nGUI=0\r\nHTTP=1\r\nFTP=0\r\n"
    "[DNS]\r\nDHCP=0\r\nDNS=1\r\nHostName=Pr\xFC" "fstand\r\nDomainName=example.com\r\nDNSServer=10.0.0.53\r\n"
    "[TCP-Connections]\r\n"
    "C1=TCP\x7FPresse, links\x7F" "5\x7FPassive\x7FSend/Receive\x7FSOCKET\x7F" "2000\x7F" "0\x7F" "0.0.0.0\x7F"
    "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "0\x7F\r\n"
    "C2=UDP\x7F\"S\xFC" "d\"\x7F" "7\x7F" "Active\x7FSend/Receive\x7FSOCKET\x7F" "2001\x7F" "2002\x7F" "10.0.0.5\x7F"
    "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "1A\x7F\r\n"
    "[TP4-Connections]\r\nC1=TRANS\x7FName\x7F" "0\x7F" "Active\x7F" "Fetch\x7FNORMAL\x7F" "0\x7F" "0\x7F"
    "000000000000\x7F" "10\x7F" "0\x7F\r\n"
    "[SER-Connections]\r\nC1=\x7F" "9\x7F" "1\x7F" "3964R\x7F" "57600\x7F" "8\x7FNONE\x7F" "1,5\x7F" "200\x7F" "500\x7F"
    "10000\x7F" "3\x7F" "6\x7F" "0\x7F" "5000\x7F" "0\x7F\x7F" "03\x7F\r\n"
    "[EMail-Connections]\r\nC1=Alarm\x7F" "1\x7F" "example.com\x7Fstation@example.com\x7F"
    "engineer@example.com\x7F" "a=b; c\x7FMemotext...\x7F" "DB5\x7F\r\n"
    "[Lokal]\r\nAnzahlTcp=2\r\nAnzahlTP4=1\r\nAnzahlSer=1\r\nAnzahlEMail=1\r\n";

// Each test works on its own copy of kStation in a temporary folder.
class FlatTablesTest : public ::testing::Test {
protected:
    // fields_ holds the station's non-table fields and is passed to every Rewrite.
    void SetUp() override {
        path_ = dir_.path() / "press.prj";
        WriteBytes(path_, kStation);
        fields_ = *LoadStationView(*StationFile::Load(path_), "press");
    }
    // Restores German for the tests that switch language.
    void TearDown() override { SetLanguageOffset(kLanguageGerman); }

    // Loads the file again on each call, so it reflects the last Rewrite.
    FlatTables Flat() const { return LoadFlatGrids(*StationFile::Load(path_)); }
    // Import as the window does it: the tab's table replaced, then the
    // station rewritten from all four.
    void Rewrite(const FlatTables& tables) {
        // Each rewrite starts from fields_ as first loaded, not from the file as it stands.
        const WriteResult result = WriteStationFromFlatGrids(path_, fields_, tables);
        ASSERT_TRUE(result.ok()) << result.Message();
    }

    testing::TempDir dir_;
    std::filesystem::path path_;
    StationView fields_;
};

// The TCP table has a title row and two data rows. Data rows leave S empty and keep texts such as
// the quoted name "Süd" and the serial stop bits "1,5" unchanged. The serial line's empty name
// stays an empty cell.
TEST_F(FlatTablesTest, LoadFlatGridsOneFieldPerColumn) {
    const FlatTables flat = Flat();
    ASSERT_EQ(flat[0].size(), 3u);
    EXPECT_EQ(flat[0][0], (std::vector<std::string>{"S", "Protokoll", "Name", "Local ID", "A / P", "Service", "Typ",
                                                    "Lokaler Port", "Fremder Port", "Fremde IP-Adr", "Zeit",
                                                    "Block. Modus", "Nagle Alg.", "Keepalive", "Wiederholungen",
                                                    "Wiederholzeit", "ACK-Verz\u00F6gerung", "Device-ID"}));
    EXPECT_EQ(flat[0][2], (std::vector<std::string>{"", "UDP", "\"Süd\"", "7", "Active", "Send/Receive", "SOCKET",
                                                    "2001", "2002", "10.0.0.5", "10", "0", "0", "30", "3", "10",
                                                    "200", "1A"}));
    EXPECT_EQ(flat[2][1], (std::vector<std::string>{"", "", "9", "1", "3964R", "57600", "8", "NONE", "1,5", "200",
                                                    "500", "10000", "3", "6", "0", "5000", "0", "", "03"}));
    EXPECT_EQ(FlatTitles(ConnectionTable::Serial),
              (std::vector<std::string>{"S", "Name", "Local ID", "COM Port", "Service", "Baudrate", "Datenbits",
                                        "Parit\u00E4t", "Stoppbits", "ZVZ", "QVZ", "BWZ", "STX", "DBL",
                                        "Priorit\u00E4t", "RK512QVZ", "Device-ID", "Startzeichen", "Endezeichen"}));
    SetLanguageOffset(kLanguageEnglish);
    EXPECT_EQ(FlatTitles(ConnectionTable::Tcp),
              (std::vector<std::string>{"S", "Protocol", "Name", "Local ID", "A / P", "Service", "Type", "Local Port",
                                        "Remote Port", "Remote IP-Adr", "Time", "Block. Mode", "Nagle Alg.",
                                        "Keepalive", "Retrys", "Retry Time", "Delay ACK", "Device ID"}));
    EXPECT_EQ(FlatTitles(ConnectionTable::Serial),
              (std::vector<std::string>{"S", "Name", "Local ID", "COM Port", "Service", "Baudrate", "DataBits",
                                        "Parity", "StopBits", "ZVZ", "QVZ", "BWZ", "STX", "DBL", "Priority",
                                        "RK512QVZ", "Device ID", "Start Sign", "End Sign"}));
    EXPECT_EQ(FlatTitles(ConnectionTable::Tp4),
              (std::vector<std::string>{"S", "Protocol", "Name", "Local ID", "A / P", "Service", "Type", "Local TSAP",
                                        "Remote TSAP", "Remote MAC-Addr", "Time", "Device ID"}));
    EXPECT_EQ(FlatTitles(ConnectionTable::EMail),
              (std::vector<std::string>{"S", "Name", "Local ID", "Domain", "From", "To", "Subject", "Note Text",
                                        "Attachement"}));
}

// A missing count or a count of 0 gives one empty data row of 18 cells. A huge count is capped at
// 4096 rows, and the title row adds one more.
TEST_F(FlatTablesTest, CountsGiveRows) {
    struct Case {
        const char* counts;
        size_t data_rows;
    };
    const Case cases[] = {{"AnzahlTcp=0", 1}, {"", 1}, {"AnzahlTcp=3", 3}, {"AnzahlTcp=1000000", 4096}};
    for (const Case& c : cases) {
        const auto file = StationFile::Parse("[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\n" + std::string(c.counts));
        const FlatTables flat = LoadFlatGrids(file);
        EXPECT_EQ(flat[0].size(), c.data_rows + 1) << c.counts;
        EXPECT_EQ(flat[0].back(), std::vector<std::string>(18)) << c.counts;
    }
}

// A cancelled import rewrites the lines unchanged; the rewrite writes no
// [DNS] and keeps the empty serial Name.
TEST_F(FlatTablesTest, CancelRewritesLinesUnchanged) {
    // Rewriting unchanged tables twice must give the same bytes both times. The first rewrite
    // shows that the empty serial name and the original [DNS] keys survive.
    Rewrite(Flat());
    const std::string once = ReadBytes(path_);
    EXPECT_NE(once.find("[SER-Connections]\r\nC1=\x7F" "9\x7F"), std::string::npos);
    EXPECT_NE(once.find("[DNS]\r\nDHCP=0\r\nDNS=1\r\nHostName=Pr\xFC" "fstand\r\nDomainName=example.com\r\n"),
              std::string::npos);
    Rewrite(Flat());
    EXPECT_EQ(ReadBytes(path_), once);
}

// The first rewrite brings the file into the form a rewrite writes. After that, a CSV file round
// trip of any one table must change nothing: no text is cleaned, the imported table is equal to
// the exported one, and the bytes stay the same.
TEST_F(FlatTablesTest, ExportAndImportOfEachTableKeepTheFile) {
    Rewrite(Flat());
    const std::string before = ReadBytes(path_);
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const auto table = static_cast<ConnectionTable>(t);
        FlatTables flat = Flat();
        const auto csv = dir_.path() / "table.csv";
        ASSERT_TRUE(ExportCsvFile(csv, flat[t]).ok);
        const CsvImport imported = ImportCsvFile(csv, table);
        ASSERT_EQ(imported.status, CsvImport::Status::Ok) << t;
        EXPECT_EQ(imported.cleaned, 0);
        EXPECT_EQ(imported.table, flat[t]) << t;
        flat[t] = imported.table;
        Rewrite(flat);
        EXPECT_EQ(ReadBytes(path_), before) << t;
    }
}

// "a=b; c" is not quoted because it holds no comma, quote or line end. The titles are the German
// ones in UTF-8 after the byte-order mark.
TEST_F(FlatTablesTest, ExportedBytes) {
    const std::string csv = ExportCsv(Flat()[3]);
    EXPECT_EQ(csv,
              "\xEF\xBB\xBFS,Name,Local ID,Domain,Absender,Empf\xC3\xA4nger,Betreff,Nachricht,Anhang\r\n"
              ",Alarm,1,example.com,station@example.com,engineer@example.com,a=b; c,Memotext...,DB5\r\n");
}

// The row ",,zwei,6" has no protocol and is left out, so the two filled rows become C1 and C2 with
// no gap. AnzahlTcp becomes 2 and no C3 is written.
TEST_F(FlatTablesTest, ImportWritesConsecutiveKeysForFilledRows) {
    FlatTables flat = Flat();
    const CsvImport imported = ImportCsv(
        "S,Protokoll,Name,Local ID\r\n"
        ",TCP,eins,5\r\n"
        ",,zwei,6\r\n"
        ",UDP,drei,7,Passive,Send/Receive,SOCKET,1,2,10.0.0.1,10,0,0,30,3,10,200,0,zu viel\r\n",
        ConnectionTable::Tcp);
    ASSERT_EQ(imported.status, CsvImport::Status::Ok);
    flat[0] = imported.table;
    Rewrite(flat);
    const auto file = *StationFile::Load(path_);
    EXPECT_EQ(file.Read("Lokal", "AnzahlTcp", ""), "2");
    // Fewer columns leave the fields empty; more are dropped.
    EXPECT_EQ(file.Read("TCP-Connections", "C1", ""),
              "TCP\x7F" "eins\x7F" "5\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F");
    EXPECT_EQ(file.Read("TCP-Connections", "C2", ""),
              "UDP\x7F" "drei\x7F" "7\x7FPassive\x7FSend/Receive\x7FSOCKET\x7F" "1\x7F" "2\x7F" "10.0.0.1\x7F"
              "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "0\x7F");
    EXPECT_FALSE(file.Find("TCP-Connections", "C3"));
}

// Replacing the serial table leaves the other three tables' lines and the TCP count as they were.
// The serial line gets its four given fields followed by empty ones up to 18.
TEST_F(FlatTablesTest, ImportOnOneTabLeavesTheOthers) {
    Rewrite(Flat());
    const auto before = *StationFile::Load(path_);
    FlatTables flat = Flat();
    const CsvImport imported = ImportCsv("S,Name,Local ID,COM Port,Service\r\n,Waage,12,2,ASCII\r\n",
                                         ConnectionTable::Serial);
    ASSERT_EQ(imported.status, CsvImport::Status::Ok);
    flat[2] = imported.table;
    Rewrite(flat);
    const auto after = *StationFile::Load(path_);
    for (const std::string_view section : {"TCP-Connections", "TP4-Connections", "EMail-Connections"}) {
        EXPECT_EQ(after.Read(section, "C1", "-"), before.Read(section, "C1", "-")) << section;
    }
    EXPECT_EQ(after.Read("TCP-Connections", "C2", "-"), before.Read("TCP-Connections", "C2", "-"));
    EXPECT_EQ(after.Read("SER-Connections", "C1", ""),
              "Waage\x7F" "12\x7F" "2\x7F" "ASCII\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F");
    EXPECT_EQ(after.Read("Lokal", "AnzahlTcp", ""), "2");
}

// Three fields held line ends or FIELD_END, and `cleaned` counts those fields. The bytes are
// removed, not replaced, so "Zeile 1\nZeile 2" joins up. The columns the file lacks are filled up
// to 9 cells.
TEST(CsvImport, StripsLineForgingBytesAndCountsFields) {
    const CsvImport imported = ImportCsv(
        "S,Name,Local ID,Domain,Absender,Empf\u00E4nger,Betreff\r\n"
        ",\"a,b\",\"1\r\n\",\"x\x7Fy\",\"say \"\"hi\"\"\",to@example.com,\"Zeile 1\nZeile 2\"\r\n",
        ConnectionTable::EMail);
    ASSERT_EQ(imported.status, CsvImport::Status::Ok);
    EXPECT_EQ(imported.cleaned, 3);
    EXPECT_EQ(imported.table[1], (std::vector<std::string>{"", "a,b", "1", "xy", "say \"hi\"", "to@example.com",
                                                           "Zeile 1Zeile 2", "", ""}));
}

// The row and column are 1-based with the title line as row 1. In the second case the byte-order
// mark makes the invalid bytes U+FFFD, which Windows-1252 cannot hold, so column 3 of row 2 is
// refused.
TEST(CsvImport, RefusesTextTheCodePageLacks) {
    struct Case {
        std::string bytes;
        int row;
        int column;
    };
    const Case cases[] = {
        {"S,Name\r\n,ok\r\n,a\xE2\x86\x92" "b\r\n", 3, 2},
        {"\xEF\xBB\xBFS,Name,Local ID\r\n,x,\xE4\xF6\r\n", 2, 3},
    };
    for (const Case& c : cases) {
        const CsvImport imported = ImportCsv(c.bytes, ConnectionTable::EMail);
        EXPECT_EQ(imported.status, CsvImport::Status::NotStorable);
        EXPECT_EQ(imported.row, c.row);
        EXPECT_EQ(imported.column, c.column);
    }
    // Windows-1252 bytes read as such.
    const CsvImport ansi = ImportCsv("S,Name\r\n,f\xFCr\r\n", ConnectionTable::EMail);
    ASSERT_EQ(ansi.status, CsvImport::Status::Ok);
    EXPECT_EQ(ansi.table[1][1], "für");
}

// 5000 data lines are cut to 4096, and the title row makes 4097. A file one byte over kMaxCsvBytes
// is refused with its size reported, while a file of exactly kMaxCsvBytes is read.
TEST(CsvImport, BoundsRowsAndSize) {
    std::string many = "S,Protokoll\r\n";
    for (int i = 0; i < 5000; ++i) many += ",TCP\r\n";
    const CsvImport rows = ImportCsv(many, ConnectionTable::Tcp);
    ASSERT_EQ(rows.status, CsvImport::Status::Ok);
    EXPECT_EQ(rows.table.size(), 4097u);

    // A title line alone: the table without lines.
    const CsvImport titles = ImportCsv("S,Name\r\n", ConnectionTable::EMail);
    ASSERT_EQ(titles.status, CsvImport::Status::Ok);
    EXPECT_EQ(titles.table.size(), 2u);
    EXPECT_EQ(titles.table[1], std::vector<std::string>(9));

    testing::TempDir dir;
    const auto big = dir.path() / "big.csv";
    WriteBytes(big, std::string(kMaxCsvBytes + 1, 'a'));
    const CsvImport large = ImportCsvFile(big, ConnectionTable::Tcp);
    EXPECT_EQ(large.status, CsvImport::Status::TooLarge);
    EXPECT_EQ(large.size, kMaxCsvBytes + 1);
    std::string fits = "S,Protokoll\r\n";
    fits.resize(kMaxCsvBytes, 'a');
    EXPECT_EQ(ImportCsvFile(big, ConnectionTable::Tcp).status, CsvImport::Status::TooLarge);
    WriteBytes(big, fits);
    EXPECT_EQ(ImportCsvFile(big, ConnectionTable::Tcp).status, CsvImport::Status::Ok);

    // A FIFO would block a plain read forever.
    const auto fifo = dir.path() / "pipe.csv";
    // A FIFO must fail as ReadFailed instead of blocking. A missing file reports ENOENT through
    // error_number.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ImportCsvFile(fifo, ConnectionTable::Tcp).status, CsvImport::Status::ReadFailed);
    EXPECT_EQ(ImportCsvFile(dir.path() / "missing.csv", ConnectionTable::Tcp).error_number, ENOENT);
}

// The title line decides the separator and must name the table's columns.
TEST(CsvImport, TitleLinesSeparatorsAndQuotes) {
    struct Case {
        const char* what;
        std::string bytes;
        CsvImport::Status status;
        int row;     // refused: the line
        int column;  // not a title line: the column
        char separator;
        std::vector<std::string> first;  // Ok: data row 1, columns 0-3
    };
    using S = CsvImport::Status;
    // The title line's separator decides how the data is split, so "a;b" stays whole in a comma
    // file. Titles may differ in case, be English, or carry blanks, and the S title may be empty.
    // A title line may stop before the table's last column. NotTitleLine names the first column
    // that differs. An empty file therefore fails at column 2, since column 1 accepts an empty
    // title.
    const Case cases[] = {
        {"comma", "S,Protokoll,Name,Local ID\r\n,TCP,a;b,5\r\n", S::Ok, 0, 0, ',', {"", "TCP", "a;b", "5"}},
        {"semicolon", "S;Protokoll;Name;Local ID\r\n;TCP;\"a;b\";5\r\n", S::Ok, 0, 0, ';', {"", "TCP", "a;b", "5"}},
        {"tab", "S\tProtokoll\tName\r\n\tUDP\ta,b\r\n", S::Ok, 0, 0, '\t', {"", "UDP", "a,b", ""}},
        {"English, any case, no S", ",protocol,NAME\r\n,TCP,x\r\n", S::Ok, 0, 0, ',', {"", "TCP", "x", ""}},
        // As the German program wrote them before its fixed titles had German.
        {"German with English option titles",
         "S,Protokoll,Name,Local ID,A / P,Service,Typ,Lokaler Port,Fremder Port,Fremde IP-Adr,Time,Block. Mode,"
         "Nagle Alg.,Keepalive,Retrys,Retry Time,Delay ACK,Device-ID\r\n,TCP,x,5\r\n",
         S::Ok, 0, 0, ',', {"", "TCP", "x", "5"}},
        {"blanks around titles", " S , Protokoll \r\n,TCP\r\n", S::Ok, 0, 0, ',', {"", "TCP", "", ""}},
        {"another table", "S,Name,Local ID\r\n,x,1\r\n", S::NotTitleLine, 1, 2, ',', {}},
        {"no status column", "Protokoll,Name\r\nTCP,x\r\n", S::NotTitleLine, 1, 1, ',', {}},
        {"a title out of place", "S,Protokoll,Local ID\r\n", S::NotTitleLine, 1, 3, ',', {}},
        {"empty", "", S::NotTitleLine, 1, 2, ',', {}},
        {"quote never closed", "S,Protokoll,Name\r\n,TCP,\"x\r\n,TCP,y\r\n", S::UnclosedQuote, 2, 0, ',', {}},
        {"quote in the titles", "S,\"Protokoll,Name\r\n", S::UnclosedQuote, 1, 0, ',', {}},
        {"a quoted line end is no line", "S,Protokoll,Name\r\n,TCP,\"a\r\nb\"\r\n,\"\r\n", S::UnclosedQuote, 4, 0, ',', {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CsvImport imported = ImportCsv(c.bytes, ConnectionTable::Tcp);
        EXPECT_EQ(imported.status, c.status);
        if (c.status != S::Ok) {
            EXPECT_EQ(imported.row, c.row);
            if (c.status == S::NotTitleLine) { EXPECT_EQ(imported.column, c.column); }
            continue;
        }
        EXPECT_EQ(imported.separator, c.separator);
        ASSERT_GE(imported.table.size(), 2u);
        // Columns missing from a data line must come back as empty cells.
        EXPECT_EQ(std::vector<std::string>(imported.table[1].begin(), imported.table[1].begin() + 4), c.first);
    }
}

// The title refusal names the line, the column, the found and the expected title, and then the
// whole expected title line. The quote refusal names the line where the quote opened.
TEST(CsvImport, RefusalTexts) {
    const CsvImport wrong = ImportCsv("S,Name,Local ID\r\n", ConnectionTable::Tcp);
    EXPECT_EQ(ImportRefusalText(wrong, ConnectionTable::Tcp),
              "Datei abgelehnt: Zeile 1 ist nicht die Titelzeile der Tabelle TCP/IP (Spalte 2: \"Name\" statt "
              "\"Protokoll\"). Erwartet: S,Protokoll,Name,Local ID,A / P,Service,Typ,Lokaler Port,Fremder Port,"
              "Fremde IP-Adr,Zeit,Block. Modus,Nagle Alg.,Keepalive,Wiederholungen,Wiederholzeit,"
              "ACK-Verz\u00F6gerung,Device-ID");
    const CsvImport quote = ImportCsv("S,Protokoll\r\n,\"TCP\r\n", ConnectionTable::Tcp);
    EXPECT_EQ(ImportRefusalText(quote, ConnectionTable::Tcp),
              "Datei abgelehnt: das Anf\u00FChrungszeichen in Zeile 2 wird nie geschlossen");
}

}  // namespace
}  // namespace vanrix::qox
