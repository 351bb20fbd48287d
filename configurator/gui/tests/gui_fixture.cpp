/*
 * Provides file helpers for the window tests and the GuiTest fixture they share. SetUp makes sure
 * an application exists and switches the texts to German. Every other helper works on the window,
 * so MakeForm has to run before OpenFolder, Item, SelectStation, OpenStation, ShowTab or Find. All
 * files live under the fixture's temporary directory. TearDown checks that the scripted prompts
 * were used up, then hides and destroys the window.
 */
#include "configurator/gui/tests/gui_fixture.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <QTabWidget>
#include <QTreeWidget>
#include <fstream>
#include <sstream>

#include "configurator/core/texts.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode keeps CR LF and any other bytes exactly as given, and trunc replaces whatever
    // the file held before.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

QString Q(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

bool QtGermanInstalled() {
    // The translator is temporary. Loading succeeds only if the file is present in Qt's
    // translations directory.
    return QTranslator().load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void GuiTest::SetUp() {
    EnsureApplication();
    // All expected texts in the tests are the German ones, so this must run before any window is
    // made.
    SetLanguageOffset(kLanguageGerman);
}

void GuiTest::TearDown() {
    prompts_.VerifyDone();
    if (form_) {
        // Ending the window saves; the tests script only what they test.
        form_->hide();
        form_.reset();
    }
}

TMainForm& GuiTest::MakeForm(MainFormOptions options) {
    // Unless a test names its own, the settings file lives in the temporary directory.
    if (options.settingsPath.empty()) options.settingsPath = Settings();
    // The start form is switched off whatever the caller passed.
    options.showStartForm = false;
    form_ = std::make_unique<TMainForm>(prompts_, options);
    // FormShow is called directly, standing in for the window being shown.
    form_->FormShow();
    return *form_;
}

std::filesystem::path GuiTest::MakeProject(const std::string& name) {
    const std::filesystem::path folder = dir_.path() / name;
    std::filesystem::create_directories(folder);
    // The marker is what makes the folder count as a project.
    WriteMarkerFile(folder);
    return folder;
}

void GuiTest::OpenFolder(const std::filesystem::path& folder) {
    form_->SelectFolder(Q(folder));
}

QTreeWidgetItem* GuiTest::Item(const std::filesystem::path& path) {
    const QTreeWidget* list = Find<QTreeWidget>("ListView");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        // Column 1 holds the full path text. The match is exact on Q(path), so the path must be
        // spelled as the list shows it. Returns nullptr when no item matches.
        if (item->text(1) == Q(path)) return item;
    }
    return nullptr;
}

void GuiTest::OpenStation(StationType type, const std::string& bytes) {
    project_ = MakeProject();
    path_ = project_ / "station.prj";
    // A failed ASSERT in a void helper returns only from OpenStation; the test itself goes on.
    ASSERT_TRUE(CreateStationFile(path_, type));
    // Given bytes overwrite the freshly created file completely.
    if (!bytes.empty()) WriteBytes(path_, bytes);
    OpenFolder(project_);
    SelectStation(path_);
}

void GuiTest::ShowTab(ConnectionTable table) {
    const char* sheets[] = {"TcpSheet", "H1TabSheet", "SerialTabSheet", "EMailSheet"};
    // The sheet names are indexed by the enum's integer value, so their order must follow
    // ConnectionTable's.
    Find<QTabWidget>("ConnectionsPageControl")->setCurrentWidget(Find<QWidget>(sheets[static_cast<int>(table)]));
}

void GuiTest::SelectStation(const std::filesystem::path& path) {
    QTreeWidgetItem* item = Item(path);
    // On failure the path is printed, and only SelectStation returns.
    ASSERT_NE(item, nullptr) << path;
    QTreeWidget* list = Find<QTreeWidget>("ListView");
    // Clearing first leaves exactly this one item selected, as a single click would.
    list->clearSelection();
    list->setCurrentItem(item);
    item->setSelected(true);
}

}  // namespace vanrix::qox::testing
