// The start window and the main window as the program starts: sizes,
// caption, the buttons disabled until a station and a connection exist.
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QGuiApplication>
#include <QScreen>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <set>

#include "configurator/core/texts.h"
#include "configurator/gui/start_form.h"
#include "configurator/stationfile/station_record.h"
#include "configurator/gui/tests/gui_fixture.h"

namespace vanrix::qox::testing {
namespace {

using Windows = GuiTest;

TEST_F(Windows, TheMainWindowStartsWithoutAStation) {
    MakeForm();
    // The main window title must read exactly "QOX-PROJECT  V2.0  Build 0002", with the double
    // spaces.
    EXPECT_EQ(form_->windowTitle(), "QOX-PROJECT  V2.0  Build 0002");
    // 900 x 600, but never more than 90 % of the screen, in its middle.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // For example, on 1280 x 720 available, 90 % is 1152 x 648, so 900 x 600 stands. On 800 x 600
    // available it becomes 720 x 540, unless the minimum size hint is larger.
    const QSize expected = QSize(900, 600).boundedTo(available.size() * 0.9).expandedTo(form_->minimumSizeHint());
    EXPECT_EQ(form_->size(), expected) << available.width() << "x" << available.height();
    // Only the horizontal centre is compared.
    EXPECT_EQ(form_->geometry().center().x(), available.center().x());
    // Without a station, every action that needs a station or a connection is disabled, while
    // Connect stays available.
    for (const char* action : {"Save", "Print", "Status", "Info", "Upload", "Download", "Clr", "StatusVerbindungen"}) {
        EXPECT_FALSE(Find<QAction>(action)->isEnabled()) << action;
    }
    EXPECT_TRUE(Find<QAction>("Connect")->isEnabled());
    EXPECT_TRUE(Find<QTabWidget>("ConnectionsPageControl")->isHidden());
    EXPECT_TRUE(Find<QWidget>("StationPanel")->isHidden());
    const auto* folders = Find<QFileSystemModel>("DirModel");
    // DirNodePath leaves the root as "/" and adds a trailing '/' to any other folder.
    EXPECT_EQ(form_->DirNodePath(folders->index("/")), "/");
    EXPECT_EQ(form_->DirNodePath(folders->index(Q(Dir()))), Q(Dir()) + "/");
}

// The online buttons belong to the online panel but sit in the window's
// tool bar; a button missing from its bar cannot be reached at all.
TEST_F(Windows, EveryMenuAndToolBarHoldsItsEntriesInOrder) {
    MakeForm();
    const struct {
        const char* holder;
        std::vector<std::string> entries;  // "|": a separator
    } holders[] = {
        {"Datei", {"RiNeu", "KaNeu", "Speichern", "|", "Print", "Export", "Import", "|", "Beenden"}},
        {"Bearbeiten", {"Druckkopf"}},
        {"OnlineMenu", {"Connect", "Status", "Info", "Upload", "Download", "Clr", "StatusVerbindungen"}},
        {"Extras", {"Deutsch", "Englisch"}},
        {"HilfeMenuRoot", {"HilfeMenu", "Ueber"}},
        {"StationBar",
         {"Save", "Print", "|", "Connect", "Status", "Info", "Upload", "Download", "Clr", "StatusVerbindungen", "|",
          "Hilfe"}},
        {"ListViewMenu", {"RimtollNeu", "KalvosNeu", "ClrStation"}},
        {"ConnectBar", {"DefaultLine", "CopyLine", "PasteLine", "|", "Export", "Import"}},
    };
    for (const auto& holder : holders) {
        std::vector<std::string> entries;
        // actions() lists entries in the order they were added, and a separator counts as an entry
        // marked "|".
        for (const QAction* action : Find<QWidget>(holder.holder)->actions()) {
            entries.push_back(action->isSeparator() ? "|" : action->objectName().toStdString());
        }
        EXPECT_EQ(entries, holder.entries) << holder.holder;
    }
}

// Every menu and entry has a mnemonic of its own in both languages, and the
// functions of the tool buttons have shortcuts their hints name.
TEST_F(Windows, MenusHaveMnemonicsAndTheToolsShortcuts) {
    MakeForm();
    // Menu titles form one group and each menu's entries another; within a group, mnemonic letters
    // must differ regardless of case.
    for (const int language : {kLanguageGerman, kLanguageEnglish}) {
        SetLanguageOffset(language);
        form_->ApplyLanguage();
        std::vector<QMenu*> menus;
        QList<QAction*> titles;
        for (QAction* title : form_->menuBar()->actions()) {
            titles.append(title);
            menus.push_back(title->menu());
        }
        std::vector<QList<QAction*>> groups{titles};
        for (QMenu* menu : menus) groups.push_back(menu->actions());
        for (const QList<QAction*>& group : groups) {
            std::set<QChar> keys;
            for (const QAction* action : group) {
                if (action->isSeparator()) continue;
                const QString text = action->text();
                const qsizetype at = text.indexOf(QLatin1Char('&'));
                // ASSERT stops the test at the first text with no '&' followed by a letter.
                ASSERT_TRUE(at >= 0 && at + 1 < text.size()) << text.toStdString();
                // insert reports false when the letter is already taken in this group.
                EXPECT_TRUE(keys.insert(text[at + 1].toLower()).second) << text.toStdString();
            }
        }
    }
    // Back to German, because the German hint texts are checked below.
    SetLanguageOffset(kLanguageGerman);
    form_->ApplyLanguage();
    const struct {
        const char* action;
        const char* keys;
        const char* hint;  // the tool button that names the shortcut
        const char* german;  // the keys as the German hint names them
    } shortcuts[] = {
        {"Speichern", "Ctrl+S", "Save", "Strg+S"},
        {"Beenden", "Ctrl+Q", nullptr, nullptr},
        {"Print", "Ctrl+P", "Print", "Strg+P"},
        {"HilfeMenu", "F1", "Hilfe", "F1"},
        {"Connect", "Ctrl+R", "Connect", "Strg+R"},
        {"Status", "Ctrl+T", "Status", "Strg+T"},
        {"Info", "Ctrl+I", "Info", "Strg+I"},
        {"Upload", "Ctrl+U", "Upload", "Strg+U"},
        {"Download", "Ctrl+D", "Download", "Strg+D"},
        {"Clr", "Ctrl+Shift+X", "Clr", "Strg+Umschalt+X"},
        {"StatusVerbindungen", "Ctrl+L", "StatusVerbindungen", "Strg+L"},
        {"Export", "Ctrl+Shift+E", "Export", "Strg+Umschalt+E"},
        {"Import", "Ctrl+Shift+I", "Import", "Strg+Umschalt+I"},
    };
    // Key names come from Qt's German texts when they are installed.
    const bool german = QtGermanInstalled();
    for (const auto& s : shortcuts) {
        // The shortcut's string is compared against the English key names listed in the table.
        EXPECT_EQ(Find<QAction>(s.action)->shortcut().toString().toStdString(), s.keys) << s.action;
        if (s.hint != nullptr) {
            const QString keys = QString::fromUtf8(german ? s.german : s.keys);
            // The tool button's hint must end with the shortcut in parentheses.
            EXPECT_TRUE(Find<QAction>(s.hint)->toolTip().endsWith(QStringLiteral(" (") + keys + ")"))
                << Find<QAction>(s.hint)->toolTip().toStdString();
        }
    }
}

TEST_F(Windows, CtrlSSavesAndTheToolBarsTakeTheFocusWithTab) {
    MakeForm();
    OpenStation(StationType::K2);
    // The window is shown and made active so that the Ctrl+S key press reaches its shortcut.
    form_->show();
    QApplication::setActiveWindow(form_.get());
    QApplication::processEvents();
    form_->TcpDefaultLine(1);
    // The save path is queued for the save dialog that Ctrl+S may open.
    prompts_.SaveFile(Q(path_));
    QTest::keyClick(form_.get(), Qt::Key_S, Qt::ControlModifier);
    // One TCP line was added, so the saved station file must record one TCP connection.
    EXPECT_EQ(StationFile::Load(path_)->Read("Lokal", "AnzahlTcp", ""), "1");
    for (const char* bar : {"StationBar", "ConnectBar", "ListViewMenu"}) {
        for (QAction* action : Find<QToolBar>(bar)->actions()) {
            if (action->isSeparator()) continue;
            // Tool buttons take the focus by Tab only, not by clicking.
            EXPECT_EQ(Find<QToolBar>(bar)->widgetForAction(action)->focusPolicy(), Qt::TabFocus)
                << bar << " " << action->objectName().toStdString();
        }
    }
}

TEST_F(Windows, TheStartWindowClosesByTimerClickOrKeyButNotF7) {
    MakeForm();
    TStartForm& start = *Find<TStartForm>("TStartForm");
    // The start window has a fixed 303 x 251 size and stays above other windows.
    EXPECT_EQ(start.size(), QSize(303, 251));
    EXPECT_EQ(start.windowTitle(), "QOX-PROJECT  V2.0  Build 0002");
    EXPECT_TRUE(start.windowFlags() & Qt::WindowStaysOnTopHint);

    start.ShowAtStart();
    // Shown at start, it closes itself after 3000 ms.
    EXPECT_TRUE(start.Timer->isActive());
    EXPECT_EQ(start.Timer->interval(), 3000);
    // F7 leaves it open while Space closes it.
    QTest::keyClick(&start, Qt::Key_F7);
    EXPECT_TRUE(start.isVisible());
    QTest::keyClick(&start, Qt::Key_Space);
    EXPECT_FALSE(start.isVisible());

    // Shown again from the menu it stays until clicked.
    Find<QAction>("Ueber")->trigger();
    EXPECT_TRUE(start.isVisible());
    EXPECT_FALSE(start.Timer->isActive());
    // Shown from the menu, it has no timer running, and a click on its image closes it.
    QTest::mouseClick(start.Image, Qt::LeftButton);
    EXPECT_FALSE(start.isVisible());

    start.ShowAtStart();
    // A 1 ms interval makes the timer close the window well within the 1000 ms wait.
    start.Timer->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !start.isVisible(); }, 1000));
}

}  // namespace
}  // namespace vanrix::qox::testing
