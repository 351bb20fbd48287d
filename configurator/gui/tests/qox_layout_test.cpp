// The window on a small screen with 150 % scaling (1366 x 768 pixels, so
// 911 x 512 of Qt's units): it fits, with a station shown too, the tab bar
// stays put when the tabs change, columns fit their contents and the message
// line has margins.
#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/core/project_folder.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

using T = ConnectionTable;

class Layout : public GuiTest {
protected:
    void SetUp() override {
        // Before the application exists: one screen of 1366 x 768 pixels.
        const auto config = Dir() / "screen.json";
        WriteBytes(config,
                   R"({"screens":[{"name":"small","x":0,"y":0,"width":1366,"height":768,)"
                   R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
        qputenv("QT_SCALE_FACTOR", "1.5");
        GuiTest::SetUp();
    }
};

TEST_F(Layout, TheWindowFitsA1366By768ScreenAt150Percent) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry().size(), QSize(911, 512));
    MakeForm();
    form_->show();
    QApplication::processEvents();
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(form_->frameGeometry())) << form_->frameGeometry().width() << "x"
                                                           << form_->frameGeometry().height() << " min "
                                                           << form_->minimumSizeHint().width() << "x"
                                                           << form_->minimumSizeHint().height();
    EXPECT_LE(form_->width(), available.width() * 9 / 10);
    EXPECT_LE(form_->height(), available.height() * 9 / 10);
}

// The next start puts the window where this one was: the place written is
// that of the frame, which is what a start moves (the place inside it moved
// the window down by its title bar at each start).
TEST_F(Layout, TheNextStartPutsTheWindowWhereThisOneWas) {
    WriteBytes(Settings(), "[Window]\r\nGeometry=20,30,700,450\r\n");
    MakeForm();
    form_->show();
    QApplication::processEvents();
    const QRect first = form_->frameGeometry();
    ASSERT_NE(form_->geometry().topLeft(), first.topLeft()) << "the platform draws no frame";
    EXPECT_EQ(first.topLeft(), QPoint(20, 30));
    form_->close();
    form_.reset();

    MakeForm();
    form_->show();
    QApplication::processEvents();
    EXPECT_EQ(form_->frameGeometry(), first);
    EXPECT_EQ(form_->size(), QSize(700, 450));
}

// A station shown, deep in the folder tree: the window still fits the
// screen, and the status bar, which names the path, fits the window.
TEST_F(Layout, TheStatusBarFitsTheWindowWithALongPath) {
    MakeForm();
    const std::filesystem::path deep = Dir() / std::string(60, 'a') / std::string(60, 'b') / "Projekt Linie 3";
    std::filesystem::create_directories(deep);
    WriteMarkerFile(deep);
    const std::filesystem::path station = deep / "Presse mit langem Namen.prj";
    ASSERT_TRUE(CreateStationFile(station, StationType::K2));
    OpenFolder(deep);
    SelectStation(station);
    form_->show();
    QApplication::processEvents();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(available.contains(form_->frameGeometry()))
        << form_->frameGeometry().width() << "x" << form_->frameGeometry().height();
    const auto* bar = form_->statusBar();
    for (const char* panel : {"StatusPanel0", "StatusPanel1"}) {
        const auto* label = Find<QLabel>(panel);
        EXPECT_LE(label->mapTo(bar, QPoint(label->width(), 0)).x(), bar->width()) << panel;
    }
    EXPECT_EQ(Find<QLabel>("StatusPanel1")->text(), "Verbindung 1 von 1 - " + Q(station));
    EXPECT_EQ(Find<QLabel>("StatusPanel1")->toolTip(), Find<QLabel>("StatusPanel1")->text());
}

TEST_F(Layout, SwitchingTabsLeavesTheTabBarWhereItWas) {
    MakeForm();
    OpenStation(StationType::K2);
    form_->show();
    QApplication::processEvents();
    const auto* tabs = Find<QTabWidget>("ConnectionsPageControl");
    const auto place = [&] { return tabs->tabBar()->mapTo(form_.get(), QPoint(0, 0)); };
    const QPoint first = place();
    for (const T table : {T::Serial, T::EMail, T::Tcp, T::EMail}) {
        ShowTab(table);
        QApplication::processEvents();
        EXPECT_EQ(place(), first) << static_cast<int>(table);
    }
}

TEST_F(Layout, ColumnsFitTheirContentsAndKeepADraggedWidth) {
    MakeForm();
    OpenStation(StationType::K2);
    form_->TcpDefaultLine(1);
    form_->Grid(T::Tcp)->SetCell(2, 1, "Eine recht lange Verbindungsbezeichnung");
    ASSERT_TRUE(form_->SaveClick(false));
    auto* view = Find<QTableView>("TcpGrid");
    view->horizontalHeader()->resizeSection(4, 150);  // the user drags "A / P"
    SelectStation(path_);
    form_->show();
    QApplication::processEvents();
    const QFontMetrics metrics(view->font());
    EXPECT_GE(view->columnWidth(2), metrics.horizontalAdvance("Eine recht lange Verbindungsbezeichnung"));
    EXPECT_GE(view->columnWidth(9), metrics.horizontalAdvance("Fremde IP-Adr"));
    EXPECT_EQ(view->columnWidth(4), 150);
}

TEST_F(Layout, TheMessageLineHasTheStylesMargins) {
    MakeForm();
    const auto* message = Find<QLabel>("StationMessage");
    const int margin = message->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    EXPECT_GT(margin, 0);
    EXPECT_EQ(message->contentsMargins().left(), margin);
}

}  // namespace
}  // namespace vanrix::qox::testing
