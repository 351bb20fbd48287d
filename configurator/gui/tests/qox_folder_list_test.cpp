// The project folder and the station list: which files are listed, and
// creating, saving and deleting stations through the window.
#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;

// Tests the project folder and station list of the main form: which files in a folder appear as
// stations, what selecting one shows, and how new, save-as and delete keep the disk and the list
// in step. Each test builds a form through the GuiTest fixture, creates station files with
// MakeStation or raw bytes, and opens a folder. It then scripts answers to file dialogs, questions
// and messages on prompts_ before calling the form's click handlers. Captions reads the list's
// first column in list order, and the second column holds each item's full path.
std::vector<std::string> Captions(const TMainForm& form) {
    const auto* list = FindNamed<QTreeWidget>(form, "ListView");
    std::vector<std::string> captions;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        captions.push_back(list->topLevelItem(i)->text(0).toStdString());
    }
    return captions;
}

// Creates a station file of the given type and, for a non-empty name, writes that name into the
// station section and saves again. An ASSERT in a void helper only returns from the helper, so the
// calling test goes on after a failure here.
void MakeStation(const fs::path& path, StationType type, const std::string& name = {}) {
    ASSERT_TRUE(CreateStationFile(path, type));
    if (!name.empty()) {
        auto file = StationFile::Load(path);
        ASSERT_TRUE(file);
        file->Write(kSectionStation, "Name", name);
        ASSERT_TRUE(file->Save(path));
    }
}

using FolderAndList = GuiTest;

// Only files that load as stations are listed: junk text and a lowercase ident are left out, and
// so are a fifo, a two-megabyte file and a directory with the suffix.
TEST_F(FolderAndList, ListsOnlyStationFilesOfAProjectFolderWithoutBlocking) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "k2.prj", StationType::K2);
    MakeStation(project / "rimtoll.prj", StationType::Rimtoll);
    MakeStation(project / "a.b.prj", StationType::K2);
    WriteBytes(project / "junk.prj", "not a station\r\n");
    WriteBytes(project / "lower.prj", "[Identifikation]\r\nIdent=k2\r\n");
    // Opening a fifo for reading blocks until a writer appears, so the listing must not wait on
    // it.
    ASSERT_EQ(::mkfifo((project / "fifo.prj").c_str(), 0600), 0);
    std::string big(2 * 1024 * 1024, 'x');
    // The file starts with a valid header but is two megabytes long.
    big.replace(0, 30, "[Identifikation]\r\nIdent=K2\r\n\r\n");
    WriteBytes(project / "big.prj", big);
    fs::create_directory(project / "x.prj");

    OpenFolder(project);
    // a.b.prj shows as "a", so the caption ends at the first dot.
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"a", "k2", "rimtoll"}));
    // Folder paths carry a trailing slash in both the status panel and CurrentFolder.
    EXPECT_EQ(Find<QLabel>("StatusPanel0")->text(), Q(project) + "/");
    EXPECT_EQ(form_->CurrentFolder(), Q(project) + "/");
    EXPECT_EQ(Item(project / "a.b.prj")->text(1), Q(project / "a.b.prj"));
}

// The engineer goes on where the last session ended; a folder gone since
// leaves the program without one.
TEST_F(FolderAndList, TheNextStartShowsTheFolderOfTheLastOne) {
    MakeForm();
    const std::filesystem::path project = MakeProject();
    ASSERT_TRUE(CreateStationFile(project / "presse.prj", StationType::K2));
    OpenFolder(project);
    // Closing the form keeps its folder for the next form that is built.
    form_->close();
    form_.reset();

    MakeForm();
    EXPECT_EQ(form_->CurrentFolder(), Q(project) + "/");
    EXPECT_NE(Item(project / "presse.prj"), nullptr);
    form_->close();
    form_.reset();

    // With the folder removed, the next form starts with no current folder.
    std::filesystem::remove_all(project);
    MakeForm();
    EXPECT_EQ(form_->CurrentFolder(), "");
}

// A folder without the project marker lists nothing even when it holds stations. An empty project
// lists nothing and keeps the tabs hidden.
TEST_F(FolderAndList, FolderWithoutMarkerOrStationsShowsAnEmptyList) {
    MakeForm();
    const fs::path plain = Dir() / "plain";
    fs::create_directory(plain);
    MakeStation(plain / "k2.prj", StationType::K2);
    OpenFolder(plain);
    EXPECT_TRUE(Captions(*form_).empty());

    const fs::path empty = MakeProject("empty");
    OpenFolder(empty);
    EXPECT_TRUE(Captions(*form_).empty());
    EXPECT_TRUE(Find<QTabWidget>("ConnectionsPageControl")->isHidden());
}

TEST_F(FolderAndList, SelectingAStationShowsItsPanelsAndTitle) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "halle.prj", StationType::K2, "Halle 3");
    OpenFolder(project);
    SelectStation(project / "halle.prj");
    EXPECT_FALSE(Find<QTabWidget>("ConnectionsPageControl")->isHidden());
    EXPECT_FALSE(Find<QWidget>("StationPanel")->isHidden());
    EXPECT_TRUE(Find<QAction>("Save")->isEnabled());
    EXPECT_TRUE(Find<QAction>("Print")->isEnabled());
    // The title uses the file stem, while the Name field shows the name stored in the file.
    EXPECT_EQ(Find<QLabel>("StationTitle")->text(), " Station  - halle");
    EXPECT_EQ(Find<QLineEdit>("Name")->text(), "Halle 3");
    EXPECT_EQ(form_->CurrentPath(), project / "halle.prj");
}

TEST_F(FolderAndList, SaveUnderANewNameListsTheSameFolderAgainButNotAnother) {
    MakeForm();
    const fs::path project = MakeProject();
    const fs::path other = MakeProject("other");
    MakeStation(project / "one.prj", StationType::K2);
    OpenFolder(project);
    SelectStation(project / "one.prj");

    prompts_.SaveFile(Q(other / "elsewhere.prj"));
    // SaveClick(true) asks for a file name. Saving into another folder leaves the list showing the
    // current folder.
    form_->SaveClick(true);
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(fs::exists(other / "elsewhere.prj"));

    // The current file now lies in "other"; saving beside it lists "other".
    prompts_.SaveFile(Q(other / "two.prj"));
    form_->SaveClick(true);
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"elsewhere", "two"}));
    // The first dialog started in the folder of the station shown, with that file's full path as
    // the name and prj as the suffix.
    EXPECT_EQ(prompts_.Calls()[0].request.folder, Q(project) + "/");
    EXPECT_EQ(prompts_.Calls()[0].request.defaultSuffix, "prj");
    EXPECT_EQ(prompts_.Calls()[0].request.name, Q(project / "one.prj"));

    // Cancelled: nothing happens.
    prompts_.SaveFile(QString());
    // A cancelled dialog still returns true and leaves the current path as it was.
    EXPECT_TRUE(form_->SaveClick(true));
    EXPECT_EQ(form_->CurrentPath(), other / "two.prj");
}

TEST_F(FolderAndList, DeletingTheFirstFocusesTheNextAndTheLastHidesThePanels) {
    MakeForm();
    const fs::path project = MakeProject();
    for (const char* name : {"a.prj", "b.prj", "c.prj"}) MakeStation(project / name, StationType::K2);
    OpenFolder(project);
    SelectStation(project / "a.prj");

    // No keeps the file, and that question is recorded as call 0.
    prompts_.Ask(false);
    form_->ClrStationClick();
    EXPECT_TRUE(fs::exists(project / "a.prj"));

    prompts_.Ask(true);
    form_->ClrStationClick();
    EXPECT_FALSE(fs::exists(project / "a.prj"));
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"b", "c"}));
    // After the first station is deleted, the next one in the list becomes current.
    EXPECT_EQ(Find<QTreeWidget>("ListView")->currentItem()->text(0), "b");
    EXPECT_EQ(form_->CurrentPath(), project / "b.prj");
    EXPECT_EQ(prompts_.Calls()[1].caption, "L\u00F6schen");
    EXPECT_EQ(prompts_.Calls()[1].text, "Station l\u00F6schen ?");

    // Ask returns the script so answers chain, and two Yes answers delete b and c.
    prompts_.Ask(true).Ask(true);
    form_->ClrStationClick();
    form_->ClrStationClick();
    EXPECT_TRUE(Captions(*form_).empty());
    EXPECT_TRUE(Find<QTabWidget>("ConnectionsPageControl")->isHidden());
    EXPECT_TRUE(Find<QWidget>("StationPanel")->isHidden());
    EXPECT_TRUE(Find<QLabel>("StationTitle")->text().isEmpty());
    EXPECT_FALSE(Find<QAction>("StatusVerbindungen")->isEnabled());
    EXPECT_FALSE(fs::exists(project / "c.prj"));
}

TEST_F(FolderAndList, AFailedDeletionShowsTheSystemTextAndKeepsTheItem) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "a.prj", StationType::K2);
    OpenFolder(project);
    SelectStation(project / "a.prj");
    // A non-empty directory in the file's place cannot be removed, as root too.
    fs::remove(project / "a.prj");
    fs::create_directories(project / "a.prj" / "inside");

    // Yes to the question, then a message whose text comes from the system. The list keeps the
    // item.
    prompts_.Ask(true).Message();
    form_->ClrStationClick();
    ASSERT_EQ(prompts_.Calls().size(), 2u);
    EXPECT_EQ(prompts_.Calls()[1].caption, "L\u00F6schen");
    EXPECT_FALSE(prompts_.Calls()[1].text.isEmpty());
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"a"}));
}

TEST_F(FolderAndList, NewStationStartsAsACopyOfTheStationShownWithTheNewType) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "k2.prj", StationType::K2, "Presse");
    OpenFolder(project);
    SelectStation(project / "k2.prj");
    form_->TcpDefaultLine(1);

    prompts_.SaveFile(Q(project / "neu.prj"));
    // The new file is written with only its Rimtoll ident at first.
    form_->RimtollNeuClick();
    EXPECT_EQ(ReadBytes(project / "neu.prj"), "[Identifikation]\r\nIdent=Rimtoll\r\n");
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"k2", "neu"}));
    EXPECT_EQ(prompts_.Calls()[0].request.title, "Neue Station");
    EXPECT_EQ(prompts_.Calls()[0].request.filter, " Station  (*.prj)");

    // Selecting the new station shows the previous station's name and TCP line under the Rimtoll
    // type, and the file on disk then holds the copied TCP line.
    SelectStation(project / "neu.prj");
    EXPECT_EQ(form_->CurrentType(), StationType::Rimtoll);
    EXPECT_EQ(Find<QLineEdit>("Name")->text(), "Presse");
    EXPECT_EQ(form_->Grid(ConnectionTable::Tcp)->Cell(1, 1), "TCP");
    const auto* tabs = Find<QTabWidget>("ConnectionsPageControl");
    EXPECT_FALSE(tabs->isTabVisible(2));
    EXPECT_TRUE(tabs->isTabVisible(1));
    const auto saved = StationFile::Load(project / "neu.prj");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Read("Identifikation", "Ident", ""), "Rimtoll");
    EXPECT_EQ(saved->Read("TCP-Connections", "C1", "").substr(0, 4), "TCP\x7F");
}

TEST_F(FolderAndList, NewStationOverAnExistingFileAsksFirst) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "old.prj", StationType::K2, "Alt");
    const std::string before = ReadBytes(project / "old.prj");
    OpenFolder(project);

    // The chosen name already exists, so the overwrite question follows, and No leaves the bytes
    // unchanged.
    prompts_.SaveFile(Q(project / "old.prj")).Ask(false);
    form_->KalvosNeuClick();
    EXPECT_EQ(ReadBytes(project / "old.prj"), before);
    EXPECT_EQ(prompts_.Calls()[1].caption, "\u00DCberschreiben");
    EXPECT_EQ(prompts_.Calls()[1].text, "Station existiert bereits, \u00FCberschreiben ?");

    prompts_.SaveFile(Q(project / "old.prj")).Ask(true);
    form_->KalvosNeuClick();
    // Yes replaces the file with a fresh K2 header that carries the version line.
    EXPECT_EQ(ReadBytes(project / "old.prj"),
              "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\nIdent=K2\r\n");
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"old"}));
}

TEST_F(FolderAndList, ItemsAreFoundByPathNotByCaption) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "a.b.prj", StationType::K2, "Erste");
    const std::string first = ReadBytes(project / "a.b.prj");
    OpenFolder(project);

    prompts_.SaveFile(Q(project / "a.c.prj"));
    form_->KalvosNeuClick();
    // Both files show as "a", so the save must go to a.c.prj, the current file, and not to the
    // first item whose caption matches.
    EXPECT_EQ(Captions(*form_), (std::vector<std::string>{"a", "a"}));
    Find<QLineEdit>("Name")->setText("Zweite");
    EXPECT_TRUE(form_->SaveClick(false));
    EXPECT_EQ(ReadBytes(project / "a.b.prj"), first);
    EXPECT_EQ(StationFile::Load(project / "a.c.prj")->Read("Station", "Name", ""), "Zweite");
}

TEST_F(FolderAndList, AFailedSaveNamesThePathAndAnImplicitFailureShowsOnce) {
    MakeForm();
    const fs::path project = MakeProject();
    MakeStation(project / "a.prj", StationType::K2);
    OpenFolder(project);
    SelectStation(project / "a.prj");
    fs::remove(project / "a.prj");
    fs::create_directories(project / "a.prj" / "inside");
    // Only an edited station is saved; the file it came from is gone, which
    // the window asks about each time (0: overwrite).
    Find<QLineEdit>("Name")->setText("Neu");

    // Choose(0) answers the overwrite choice on each save. Only one message is scripted, and the
    // second implicit failure must not show another.
    prompts_.Choose(0).Message().Choose(0);
    EXPECT_FALSE(form_->SaveClick(false));
    EXPECT_FALSE(form_->SaveClick(false));
    ASSERT_EQ(prompts_.Messages().size(), 1u);
    // The reason in the program's language too.
    EXPECT_EQ(prompts_.Messages()[0],
              "Fehler bei Datei schreiben " + Q(project / "a.prj") +
                  "\ndie Stationsdatei konnte nicht gespeichert werden");

    // An explicit save-as to the same path shows its failure again, which makes two messages.
    prompts_.SaveFile(Q(project / "a.prj")).Choose(0).Message();
    EXPECT_FALSE(form_->SaveClick(true));
    EXPECT_EQ(prompts_.Messages().size(), 2u);
    // Removes the directory tree left in the file's place.
    fs::remove_all(project / "a.prj");
}

}  // namespace
}  // namespace vanrix::qox::testing
