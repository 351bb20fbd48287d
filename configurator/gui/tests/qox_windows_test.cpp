// The start window and the main window as the program starts: sizes,
// caption, the buttons disabled until a station and a connection exist.
#include <QAction>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "configurator/gui/start_form.h"
#include "configurator/gui/tests/gui_fixture.h"

namespace vanrix::qox::testing {
namespace {

using Windows = GuiTest;

TEST_F(Windows, TheMainWindowStartsWithoutAStation) {
    MakeForm();
    EXPECT_EQ(form_->windowTitle(), "QOX-PROJECT  V2.0  Build 0002");
    EXPECT_EQ(form_->size(), QSize(900, 600));
    EXPECT_EQ(form_->pos(), QPoint(0, 0));
    for (const char* action : {"Save", "Print", "Status", "Info", "Upload", "Download", "Clr", "StatusVerbindungen"}) {
        EXPECT_FALSE(Find<QAction>(action)->isEnabled()) << action;
    }
    EXPECT_TRUE(Find<QAction>("Connect")->isEnabled());
    EXPECT_TRUE(Find<QTabWidget>("ConnectionsPageControl")->isHidden());
    EXPECT_TRUE(Find<QWidget>("StationPanel")->isHidden());
    const auto* folders = Find<QFileSystemModel>("DirModel");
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
        {"Datei", {"RiNeu", "KaNeu", "Speichern", "|", "Beenden"}},
        {"Bearbeiten", {"Druckkopf"}},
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
        for (const QAction* action : Find<QWidget>(holder.holder)->actions()) {
            entries.push_back(action->isSeparator() ? "|" : action->objectName().toStdString());
        }
        EXPECT_EQ(entries, holder.entries) << holder.holder;
    }
}

TEST_F(Windows, TheStartWindowClosesByTimerClickOrKeyButNotF7) {
    MakeForm();
    TStartForm& start = *Find<TStartForm>("TStartForm");
    EXPECT_EQ(start.size(), QSize(303, 251));
    EXPECT_EQ(start.windowTitle(), "QOX-PROJECT  V2.0  Build 0002");
    EXPECT_TRUE(start.windowFlags() & Qt::WindowStaysOnTopHint);

    start.ShowAtStart();
    EXPECT_TRUE(start.Timer->isActive());
    EXPECT_EQ(start.Timer->interval(), 3000);
    QTest::keyClick(&start, Qt::Key_F7);
    EXPECT_TRUE(start.isVisible());
    QTest::keyClick(&start, Qt::Key_Space);
    EXPECT_FALSE(start.isVisible());

    // Shown again from the menu it stays until clicked.
    Find<QAction>("Ueber")->trigger();
    EXPECT_TRUE(start.isVisible());
    EXPECT_FALSE(start.Timer->isActive());
    QTest::mouseClick(start.Image, Qt::LeftButton);
    EXPECT_FALSE(start.isVisible());

    start.ShowAtStart();
    start.Timer->setInterval(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !start.isVisible(); }, 1000));
}

}  // namespace
}  // namespace vanrix::qox::testing
