// CSV export and import of the visible table through the window: round
// trips leave the station file's bytes, imports rewrite only their table,
// refuse what cannot be stored and count what was cleaned.
#include <QAction>
#include <QTabWidget>

#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/ansi_codec.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using T = ConnectionTable;

// These are the TCP table's 18 German titles, ending in CR LF. The S column is not stored, so each
// stored line carries the other 17 fields, each followed by 0x7F.
const std::string kTcpTitles =
    "S,Protokoll,Name,Local ID,A / P,Service,Typ,Lokaler Port,Fremder Port,Fremde IP-Adr,Zeit,Block. Modus,"
    "Nagle Alg.,Keepalive,Wiederholungen,Wiederholzeit,ACK-Verz\u00F6gerung,Device-ID\r\n";

class CsvUi : public GuiTest {
protected:
    // Sets up a K2 station with two TCP lines, one serial line and one e-mail line. The first TCP
    // name holds a comma and quotes, and the e-mail cell holds '='. This exercises CSV quoting.
    // With the title row, the TCP grid has three rows.
    void Open() {
        MakeForm();
        OpenStation(StationType::K2);
        form_->TcpDefaultLine(1);
        form_->Grid(T::Tcp)->SetCell(2, 1, "S\u00FCd, \"Halle\"");
        form_->Grid(T::Tcp)->SetRowCount(3);
        form_->TcpDefaultLine(2);
        form_->Grid(T::Tcp)->SetCell(3, 2, "5");
        form_->SerDefaultLine(1);
        form_->EMailDefaultLine(1);
        form_->Grid(T::EMail)->SetCell(6, 1, "a=b");
        ASSERT_TRUE(form_->SaveClick(false));
        // A second save settles the order of the sections.
        prompts_.SaveFile(Q(path_));
        ASSERT_TRUE(form_->SaveClick(true));
        // Clearing makes Calls()[0] the test's own first prompt.
        prompts_.ClearCalls();
    }
    // `fewer`: the import leaves fewer lines, which is asked (and agreed) first.
    void Import(const std::string& csv, bool message = false, bool fewer = false) {
        WriteBytes(Dir() / "in.csv", csv);
        prompts_.OpenFile(Q(Dir() / "in.csv"));
        // Answers are queued in the order the window asks for them: first the question about fewer
        // lines, then the message.
        if (fewer) prompts_.Ask(true);
        if (message) prompts_.Message();
        form_->ImportClick();
    }
    std::string Line(const char* section, const char* key) {
        return StationFile::Load(path_)->Read(section, key, "<none>");
    }

};

TEST_F(CsvUi, ExportAndReimportOfEachTableLeavesTheFileBytes) {
    Open();
    // The H1 table is not part of the CSV round trip.
    for (const T table : {T::Tcp, T::Serial, T::EMail}) {
        SCOPED_TRACE(static_cast<int>(table));
        ShowTab(table);
        const std::string before = ReadBytes(path_);
        prompts_.SaveFile(Q(Dir() / "out.csv"));
        form_->ExportClick();
        prompts_.OpenFile(Q(Dir() / "out.csv"));
        form_->ImportClick();
        EXPECT_EQ(ReadBytes(path_), before);
    }
    // Calls()[0] is the first export's save dialog, and Calls()[1] is the first import's open
    // dialog.
    EXPECT_EQ(prompts_.Calls()[0].request.title, "CSV-Export");
    EXPECT_EQ(prompts_.Calls()[0].request.defaultSuffix, "csv");
    EXPECT_EQ(prompts_.Calls()[0].request.filter, "Excel-Datei (*.csv)");
    EXPECT_EQ(prompts_.Calls()[0].request.name, "");
    EXPECT_EQ(prompts_.Calls()[1].request.title, "CSV-Import");
}

TEST_F(CsvUi, TheExportIsUtf8WithAByteOrderMarkAndQuotesWhereNeeded) {
    Open();
    prompts_.SaveFile(Q(Dir() / "out.csv"));
    form_->ExportClick();
    const std::string csv = ReadBytes(Dir() / "out.csv");
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(csv.substr(3, kTcpTitles.size()), kTcpTitles);
    // A field with a comma or quote is wrapped in quotes, and its own quotes are doubled. The 1
    // and Passive come from the default line.
    EXPECT_NE(csv.find(",TCP,\"S\xC3\xBC" "d, \"\"Halle\"\"\",1,Passive,"), std::string::npos) << csv;
}

TEST_F(CsvUi, AnImportRewritesOnlyItsTableWithoutGaps) {
    Open();
    const std::string serial = Line("SER-Connections", "C1");
    const std::string email = Line("EMail-Connections", "C1");
    // The line with no protocol is dropped, and "Drei" moves up to C2 without a gap. The result
    // still has two lines, as before, so no question is asked.
    Import(kTcpTitles +
           ",UDP,Eins,7,Active,Send/Receive,SOCKET,1,2,10.0.0.1,10,0,0,30,3,10,200,0\r\n"
           ",,Leer,8\r\n"
           ",TCP,Drei,9\r\n");
    EXPECT_EQ(Line("Lokal", "AnzahlTcp"), "2");
    EXPECT_EQ(Line("TCP-Connections", "C1"),
              "UDP\x7F" "Eins\x7F" "7\x7F" "Active\x7FSend/Receive\x7FSOCKET\x7F" "1\x7F" "2\x7F" "10.0.0.1\x7F"
              "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F" "0\x7F");
    // Fewer columns leave the missing fields empty.
    EXPECT_EQ(Line("TCP-Connections", "C2"), "TCP\x7F" "Drei\x7F" "9\x7F" + std::string(14, '\x7F'));
    EXPECT_EQ(Line("SER-Connections", "C1"), serial);
    EXPECT_EQ(Line("EMail-Connections", "C1"), email);
    EXPECT_EQ(form_->Grid(T::Tcp)->Cell(2, 2), "Drei");
    EXPECT_EQ(form_->Grid(T::Tcp)->RowCount(), 3);
}

TEST_F(CsvUi, FieldsAreCleanedAndCountedAndMoreColumnsDropped) {
    Open();
    // The input has 18 columns before "extra". Two fields are cleaned: the quoted CR LF is removed
    // from the name, and the 0x7F is removed from "a\x7Fb". The import leaves one line where there
    // were two, so the question is asked and agreed.
    Import(kTcpTitles + ",TCP,\"Zwei\r\nZeilen\",3,\"a\x7F" "b\",,,,,,,,,,,,,0,extra\r\n", true, true);
    EXPECT_EQ(prompts_.Messages().back().toStdString(), "2 Felder bereinigt (0x7F, CR und LF entfernt)");
    EXPECT_EQ(Line("TCP-Connections", "C1"),
              "TCP\x7FZweiZeilen\x7F" "3\x7F" "ab\x7F" + std::string(12, '\x7F') + "0\x7F");
}

TEST_F(CsvUi, DecodingByteOrderMarkUtf8AndWindows1252) {
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "f\xC3\xBCr"},
        {"plain UTF-8", "f\xC3\xBCr"},
        {"Windows-1252", "f\xFCr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        const std::string bom = c.name.starts_with("\xEF\xBB\xBF") ? "\xEF\xBB\xBF" : "";
        const std::string name = c.name.substr(bom.size());
        // The whole file in one encoding, its titles too.
        const std::string titles = name == "f\xFCr" ? *Utf8ToAnsi(kTcpTitles) : kTcpTitles;
        Import(bom + titles + ",TCP," + name + ",3\r\n", false, true);
        // All three inputs store the same Windows-1252 bytes and show the same grid text.
        EXPECT_EQ(Line("TCP-Connections", "C1").substr(0, 8), "TCP\x7F" "f\xFCr\x7F");
        EXPECT_EQ(form_->Grid(T::Tcp)->Cell(2, 1), "f\u00FCr");
        // Dropping the window and the project lets the next Open build both afresh.
        form_.reset();
        fs::remove_all(project_);
    }
}

TEST_F(CsvUi, ACharacterThatCannotBeStoredRefusesTheFile) {
    Open();
    const std::string before = ReadBytes(path_);
    Import(kTcpTitles + ",TCP,Pfeil \xE2\x86\x92,3\r\n", true);
    EXPECT_EQ(prompts_.Messages().back().toStdString(),
              "Datei abgelehnt: das Zeichen in Zeile 2, Spalte 3 ist nicht speicherbar");
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(CsvUi, ACancelledImportRewritesTheLinesUnchanged) {
    Open();
    const std::string before = ReadBytes(path_);
    // An empty name is what a cancelled open dialog returns.
    prompts_.OpenFile(QString());
    form_->ImportClick();
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(CsvUi, TheImportWritesEmptyNamesAsTheyAre) {
    Open();
    ShowTab(T::Serial);
    Import("S,Name,Local ID,COM Port,Service\r\n,,3,1,ASCII\r\n");
    // The S column is not stored, so the empty name is the first field.
    EXPECT_EQ(Line("SER-Connections", "C1").substr(0, 10), "\x7F" "3\x7F" "1\x7F" "ASCII");
    EXPECT_EQ(form_->Grid(T::Serial)->Cell(1, 1), "");
}

// What a spreadsheet or a slip of the hand makes of a CSV file: each is
// refused with a message naming the line, and the station file keeps its bytes.
TEST_F(CsvUi, FilesThatAreNotThisTablesCsvAreRefusedAndChangeNothing) {
    // The length is given explicitly because the bytes contain NULs. The first byte is not valid
    // UTF-8, and the expected message shows it read as Windows-1252.
    const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01", 20) + "\x08\x06\0\0\0\x1F\x15\xC4\x89";
    const struct {
        const char* what;
        std::string csv;
        const char* message;
    } cases[] = {
        {"a PNG renamed", png,
         "Datei abgelehnt: Zeile 1 ist nicht die Titelzeile der Tabelle TCP/IP (Spalte 1: \"\u2030PNG\" statt "
         "\"S\")."},
        {"the serial table's file", "S;Name;Local ID;COM Port;Service\r\n;Waage;12;2;ASCII\r\n",
         "Datei abgelehnt: Zeile 1 ist nicht die Titelzeile der Tabelle TCP/IP (Spalte 2: \"Name\" statt "
         "\"Protokoll\")."},
        {"an empty file", "", "Datei abgelehnt: Zeile 1 ist nicht die Titelzeile der Tabelle TCP/IP (Spalte 2: \"\" statt \"Protokoll\")."},
        {"a quote never closed", kTcpTitles + ",TCP,\"Halle 3,5\r\n,UDP,B,7\r\n",
         "Datei abgelehnt: das Anf\u00FChrungszeichen in Zeile 2 wird nie geschlossen"},
    };
    // Each refusal leaves both the file and the grid unchanged, so every case is checked against
    // the same starting state.
    Open();
    const std::string before = ReadBytes(path_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Import(c.csv, true);
        const std::string shown = prompts_.Messages().back().toStdString();
        // Only the expected beginning of the message is compared; anything after it is ignored.
        EXPECT_EQ(shown.substr(0, std::string(c.message).size()), c.message) << shown;
        EXPECT_EQ(ReadBytes(path_), before);
        EXPECT_EQ(form_->Grid(T::Tcp)->RowCount(), 3);
    }
}

TEST_F(CsvUi, ASemicolonFileImportsLikeItsCommaTwin) {
    const std::string comma = kTcpTitles + ",UDP,Eins,7,Active,Send/Receive,SOCKET,1,2,10.0.0.1,10,0,0,30,3,10,200,0\r\n"
                                           ",TCP,\"a;b\",9\r\n";
    std::string semicolon = comma;
    // The swap also turns the quoted "a;b" into "a,b", which is why the expected C2 differs
    // between the two runs.
    for (char& c : semicolon) c = c == ',' ? ';' : c == ';' ? ',' : c;
    std::string results[2];
    for (int i = 0; i < 2; ++i) {
        Open();
        Import(i == 0 ? comma : semicolon);
        results[i] = ReadBytes(path_);
        EXPECT_EQ(Line("TCP-Connections", "C2").substr(0, 9), i == 0 ? "TCP\x7F" "a;b\x7F" "9" : "TCP\x7F" "a,b\x7F" "9");
        form_.reset();
        fs::remove_all(project_);
    }
    ASSERT_FALSE(results[0].empty());
    // The first line has no separator inside a field, so both runs must store it identically.
    EXPECT_NE(results[0].find("C1=UDP\x7F" "Eins\x7F" "7\x7F" "Active"), std::string::npos);
    EXPECT_NE(results[1].find("C1=UDP\x7F" "Eins\x7F" "7\x7F" "Active"), std::string::npos);
}

TEST_F(CsvUi, AnImportThatDropsLinesAsksFirstAndNoKeepsThem) {
    Open();
    const std::string before = ReadBytes(path_);
    WriteBytes(Dir() / "in.csv", kTcpTitles + ",TCP,Einzige,9\r\n");
    // Answering no must leave the file untouched. The text shows the two current lines against the
    // one the import would leave.
    prompts_.OpenFile(Q(Dir() / "in.csv")).Ask(false);
    form_->ImportClick();
    EXPECT_EQ(prompts_.Calls().back().text.toStdString(),
              "Die Tabelle TCP/IP hat 2 Zeilen, nach dem Import h\u00E4tte sie 1. Zeilen ersetzen?");
    EXPECT_EQ(ReadBytes(path_), before);

    prompts_.OpenFile(Q(Dir() / "in.csv")).Ask(true);
    form_->ImportClick();
    // The same import, agreed this time, leaves a single TCP line.
    EXPECT_EQ(Line("Lokal", "AnzahlTcp"), "1");
}

}  // namespace
}  // namespace vanrix::qox::testing
