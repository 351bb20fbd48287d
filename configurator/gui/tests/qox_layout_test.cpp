// The window on a small screen with 150 % scaling (1280 x 900 pixels, so
// 853 x 600 of Qt's units): it fits, the tab bar stays put when the tabs
// change, columns fit their contents and the message line has margins.
#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>

#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox::testing {
namespace {

using T = ConnectionTable;

class Layout : public GuiTest {
protected:
    void SetUp() override {
        // Before the application exists: one screen of 1280 x 900 pixels.
        const auto config = Dir() / "screen.json";
        WriteBytes(config,
                   R"({"screens":[{"name":"small","x":0,"y":0,"width":1280,"height":900,)"
                   R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str());
        qputenv("QT_SCALE_FACTOR", "1.5");
        GuiTest::SetUp();
    }
};

TEST_F(Layout, TheWindowFitsA1280By900ScreenAt150Percent) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry().size(), QSize(853, 600));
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
