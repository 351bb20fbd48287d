// Loading a station into the window and saving it back through the
// library: the golden K2 file typed in, repeated saves, counts and short
// option groups.
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTest>

#include "configurator/gui/history_box.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;

int CountLines(const std::string& bytes, const std::string& line) {
    int count = 0;
    for (size_t at = bytes.find(line); at != std::string::npos; at = bytes.find(line, at + 1)) {
        if (at == 0 || bytes[at - 1] == '\n') ++count;
    }
    return count;
}

std::vector<QStringList> AllCells(const TMainForm& form) {
    std::vector<QStringList> cells;
    for (const ConnectionTable table :
         {ConnectionTable::Tcp, ConnectionTable::Tp4, ConnectionTable::Serial, ConnectionTable::EMail}) {
        const TextGrid* grid = form.Grid(table);
        for (int r = 1; r < grid->RowCount(); ++r) cells.push_back(grid->RowCells(r));
    }
    return cells;
}

using LoadAndSave = GuiTest;

TEST_F(LoadAndSave, TheGoldenK2StationTypedInGivesItsBytes) {
    MakeForm();
    const fs::path project = MakeProject();
    OpenFolder(project);
    QTest::keyClicks(Find<QLineEdit>("Name"), "Halle3");
    for (const char* box : {"IPAdrBox", "SubnetBox", "GatewayBox", "EMailServerAdrBox"}) {
        QTest::keyClicks(Find<THistoryBox>(box)->lineEdit(), "0.0.0.0");
    }
    QTest::keyClicks(Find<THistoryBox>("MacAdrBox")->lineEdit(), "000000000000");
    form_->DefaultLineClick();

    prompts_.SaveFile(Q(project / "halle3.prj"));
    form_->KalvosNeuClick();
    ASSERT_TRUE(form_->SaveClick(false));
    // The golden file, but for the Local ID: "D" takes the first free one.
    std::string golden = ReadBytes(fs::path(QOX_STATIONFILE_TEST_DATA) / "new_k2_station.prj");
    const std::string zero = "Name\x7F" "0\x7FPassive";
    ASSERT_NE(golden.find(zero), std::string::npos);
    golden.replace(golden.find(zero), zero.size(), "Name\x7F" "1\x7FPassive");
    EXPECT_EQ(ReadBytes(project / "halle3.prj"), golden);
}

TEST_F(LoadAndSave, ASecondSaveKeepsEveryKeyOnceAndReloadsTheSameCells) {
    MakeForm();
    const fs::path project = MakeProject();
    ASSERT_TRUE(CreateStationFile(project / "a.prj", StationType::K2));
    ASSERT_TRUE(CreateStationFile(project / "b.prj", StationType::K2));
    OpenFolder(project);
    SelectStation(project / "a.prj");
    form_->TcpDefaultLine(1);
    form_->Grid(ConnectionTable::Tcp)->SetRowCount(3);
    form_->TcpDefaultLine(2);
    form_->Grid(ConnectionTable::Tcp)->SetCell(3, 2, "5");
    form_->SerDefaultLine(1);
    form_->EMailDefaultLine(1);
    form_->Grid(ConnectionTable::EMail)->SetCell(6, 1, "a=b");
    ASSERT_TRUE(form_->SaveClick(false));
    ASSERT_TRUE(form_->SaveClick(false));
    const std::string bytes = ReadBytes(project / "a.prj");
    for (const char* key : {"Ident=", "Name=", "IpAddr=", "HostName=", "C1=", "AnzahlTcp=", "AnzahlSer=", "AnzahlEMail=",
                            "[Station]", "[DNS]", "[Lokal]", "[TCP-Connections]"}) {
        EXPECT_EQ(CountLines(bytes, key), key == std::string("C1=") ? 3 : 1) << key;
    }
    EXPECT_EQ(CountLines(bytes, "C2="), 1);
    const auto cells = AllCells(*form_);

    SelectStation(project / "b.prj");
    SelectStation(project / "a.prj");
    EXPECT_EQ(AllCells(*form_), cells);
    EXPECT_EQ(form_->Grid(ConnectionTable::EMail)->Cell(6, 1), "a=b");
}

TEST_F(LoadAndSave, AZeroCountShowsOneEmptyRowAndIsWrittenAgain) {
    MakeForm();
    const fs::path project = MakeProject();
    WriteBytes(project / "zero.prj", "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=0\r\n");
    OpenFolder(project);
    SelectStation(project / "zero.prj");
    EXPECT_EQ(form_->Grid(ConnectionTable::Tcp)->RowCount(), 2);
    EXPECT_EQ(form_->Grid(ConnectionTable::Tcp)->RowCells(1).join(""), "");
    ASSERT_TRUE(form_->SaveClick(false));
    EXPECT_EQ(StationFile::Load(project / "zero.prj")->Read("Lokal", "AnzahlTcp", ""), "0");
}

TEST_F(LoadAndSave, AHostileCountReadsAs4096Rows) {
    MakeForm();
    const fs::path project = MakeProject();
    WriteBytes(project / "huge.prj", "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=1000000\r\n");
    OpenFolder(project);
    prompts_.Message();
    SelectStation(project / "huge.prj");
    EXPECT_EQ(form_->Grid(ConnectionTable::Tcp)->RowCount(), 4097);
    // Written only once the station is changed; the row changed has no
    // Protokoll, so the save asks before it leaves it out.
    form_->Grid(ConnectionTable::Tcp)->SetCell(2, 1, "x");
    prompts_.Ask(true);
    ASSERT_TRUE(form_->SaveClick(false));
    EXPECT_EQ(StationFile::Load(project / "huge.prj")->Read("Lokal", "AnzahlTcp", ""), "0");
}

// A damaged file is shown as read, with the corrected counts named, and
// stays as it is when another station is chosen or the window ends.
TEST_F(LoadAndSave, ADamagedFileIsNotRewrittenByLookingAtIt) {
    MakeForm();
    const fs::path project = MakeProject();
    const std::string damaged = std::string("[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlTcp=99999999999\r\n"
                                            "AnzahlSer=-3\r\nAnzahlEMail=zwei\r\n[TCP-Connections]\r\n"
                                            "C1=TCP\x7F\x01\x02\xFE\xFF\r\n") +
                                std::string("\0\x13garbage", 9);
    WriteBytes(project / "damaged.prj", damaged);
    ASSERT_TRUE(CreateStationFile(project / "other.prj", StationType::K2));
    OpenFolder(project);
    prompts_.Message();
    SelectStation(project / "damaged.prj");
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    EXPECT_EQ(prompts_.Messages()[0].toStdString(),
              "Z\u00E4hler der Stationsdatei korrigiert (die Datei bleibt, wie sie ist, bis die Station ge\u00E4ndert "
              "und gespeichert wird):\n"
              "[Lokal] AnzahlTcp=99999999999 gelesen als 1\n"
              "[Lokal] AnzahlSer=-3 gelesen als 0\n"
              "[Lokal] AnzahlEMail=zwei gelesen als 1");
    SelectStation(project / "other.prj");
    form_.reset();
    EXPECT_EQ(ReadBytes(project / "damaged.prj"), damaged);
}

TEST_F(LoadAndSave, SixOptionFieldsLoadWithOneSeparatorFewer) {
    MakeForm();
    const fs::path project = MakeProject();
    WriteBytes(project / "six.prj",
               "[Identifikation]\r\nIdent=K2\r\n[TCP-Connections]\r\n"
               "C1=TCP\x7FName\x7F" "5\x7FPassive\x7FSend/Receive\x7FSOCKET\x7F" "0\x7F" "0\x7F" "0.0.0.0\x7F"
               "11\x7F" "1\x7F" "0\x7F" "31\x7F" "4\x7F" "12\r\n[Lokal]\r\nAnzahlTcp=1\r\n");
    OpenFolder(project);
    SelectStation(project / "six.prj");
    TextGrid* tcp = form_->Grid(ConnectionTable::Tcp);
    EXPECT_EQ(tcp->Cell(10, 1), "11\x7F" "1\x7F" "0\x7F" "31\x7F" "4\x7F" "12\x7F");
    EXPECT_EQ(tcp->Cell(11, 1), "");

    prompts_.Exec([](QDialog& dialog) {
        auto& form = static_cast<TOptionForm&>(dialog);
        EXPECT_EQ(form.Values(), QStringList({"11", "1", "0", "31", "4", "12", ""}));
        QTest::mouseClick(form.Cancel, Qt::LeftButton);
    });
    form_->TcpGridButtonClick(10, 1);
}

// Two windows on one station file: one that changed nothing never writes;
// one with edits asks before it overwrites what the other saved, and
// "Reload" shows the other's file and drops its own edits.
TEST_F(LoadAndSave, TwoWindowsOnOneStationAskBeforeOverwriting) {
    MakeForm();
    OpenStation(StationType::K2);
    ASSERT_TRUE(CreateStationFile(project_ / "other.prj", StationType::K2));
    ScriptedPrompts promptsB;
    MainFormOptions options;
    options.settingsPath = Dir() / "B.ini";
    options.showStartForm = false;
    TMainForm b(promptsB, options);
    b.FormShow();
    b.SelectFolder(Q(project_));
    auto* listB = FindNamed<QTreeWidget>(b, "ListView");
    const auto selectB = [&](const fs::path& path) {
        for (int i = 0; i < listB->topLevelItemCount(); ++i) {
            if (listB->topLevelItem(i)->text(1) == Q(path)) {
                listB->clearSelection();
                listB->setCurrentItem(listB->topLevelItem(i));
                listB->topLevelItem(i)->setSelected(true);
            }
        }
    };
    selectB(path_);
    const auto stamp = fs::last_write_time(path_);
    const std::string untouched = ReadBytes(path_);

    // A edits and saves; B without edits turns to its tree, its list and
    // another station: the file keeps A's bytes and time.
    form_->TcpDefaultLine(1);
    ASSERT_TRUE(form_->SaveClick(false));
    const std::string saved = ReadBytes(path_);
    ASSERT_NE(saved, untouched);
    const auto savedStamp = fs::last_write_time(path_);
    FindNamed<QWidget>(b, "DirTree")->setFocus();
    listB->setFocus();
    selectB(project_ / "other.prj");
    selectB(path_);
    EXPECT_TRUE(b.SaveClick(false));
    EXPECT_EQ(fs::last_write_time(path_), savedStamp);
    EXPECT_EQ(ReadBytes(path_), saved);
    EXPECT_NE(savedStamp, stamp);

    // A saves again; B, with an edit of its own, asks: cancel keeps both.
    form_->Grid(ConnectionTable::Tcp)->SetCell(2, 1, "von A");
    ASSERT_TRUE(form_->SaveClick(false));
    const std::string fromA = ReadBytes(path_);
    FindNamed<QLineEdit>(b, "Name")->setText("von B");
    promptsB.Choose(2);
    EXPECT_FALSE(b.SaveClick(false));
    EXPECT_EQ(ReadBytes(path_), fromA);
    EXPECT_EQ(promptsB.Calls().back().kind, PromptCall::Kind::Choose);
    EXPECT_TRUE(promptsB.Calls().back().text.startsWith("Die Stationsdatei " + Q(path_) + " wurde seit dem Laden"));
    // Reload: A's station, B's edit gone, nothing written.
    promptsB.Choose(1);
    EXPECT_TRUE(b.SaveClick(false));
    EXPECT_EQ(ReadBytes(path_), fromA);
    EXPECT_EQ(b.Grid(ConnectionTable::Tcp)->Cell(2, 1), "von A");
    EXPECT_FALSE(b.StationModified());
    // Overwrite: B's edit is saved.
    form_->Grid(ConnectionTable::Tcp)->SetCell(2, 1, "wieder A");
    ASSERT_TRUE(form_->SaveClick(false));
    FindNamed<QLineEdit>(b, "Name")->setText("von B");
    promptsB.Choose(0);
    EXPECT_TRUE(b.SaveClick(false));
    EXPECT_EQ(StationFile::Load(path_)->Read("Station", "Name", ""), "von B");
    promptsB.VerifyDone();
}

// The folder tree or station list taking the focus saves only what needs
// no question: a question would take the focus, give it back when answered
// and be asked again, without end.
TEST_F(LoadAndSave, TheFocusSavesNothingThatWouldAsk) {
    MakeForm();
    OpenStation(StationType::K2);
    const auto enter = [this] {
        for (const char* control : {"ListView", "DirTree"}) {
            QFocusEvent focus(QEvent::FocusIn);
            QApplication::sendEvent(Find<QWidget>(control), &focus);
        }
    };
    // Another program changed the file: nothing asked, nothing written.
    Find<QLineEdit>("Name")->setText("Presse 7");
    const std::string changed = ReadBytes(path_) + "[Extra]\r\nX=1\r\n";
    WriteBytes(path_, changed);
    enter();
    EXPECT_EQ(ReadBytes(path_), changed);
    // A row that would be left out: the same.
    prompts_.Choose(0);
    ASSERT_TRUE(form_->SaveClick(false));
    form_->Grid(ConnectionTable::Tcp)->SetCell(2, 1, "ohne Protokoll");
    const std::string saved = ReadBytes(path_);
    enter();
    EXPECT_EQ(ReadBytes(path_), saved);
    // A change that needs no question is saved.
    form_->Grid(ConnectionTable::Tcp)->SetCell(2, 1, "");
    Find<QLineEdit>("Name")->setText("Presse 8");
    enter();
    EXPECT_EQ(StationFile::Load(path_)->Read("Station", "Name", ""), "Presse 8");
}

}  // namespace
}  // namespace vanrix::qox::testing
