// A row whose deciding field is empty is not written, but no row the
// window shows leaves the file or a download unasked: it is marked where it
// is edited and kept in the table, and a save or download that would leave
// it out names it and asks, "No" saving (and sending) nothing.
#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include "configurator/core/tests/scripted_server.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using script::Reply;
using script::ScriptedServer;
using script::Step;
using T = ConnectionTable;

#define O "\x7F"
const std::string kHead =
    "[Identifikation]\r\nVersion=QOX-PROJECT  V2.0  Build 0002\r\nIdent=K2\r\n"
    "[Station]\r\nName=Presse\r\nIpAddr=192.168.0.7\r\nIpMask=255.255.255.0\r\nIpRout=192.168.0.1\r\n"
    "MACAdr=000000000000\r\nEMailServerAdr=192.168.0.25\r\nGUI=0\r\nHTTP=0\r\nFTP=0\r\n"
    "[DNS]\r\nDHCP=0\r\nDNS=0\r\nHostName=Presse\r\nDomainName=\r\nDNSServer=\r\n";
const std::string kTcp =
    "[TCP-Connections]\r\nC1=TCP" O "Leitrechner" O "5" O "Passive" O "Send/Receive" O "SOCKET" O "2000" O "2000" O
    "192.168.0.10" O "10" O "0" O "0" O "30" O "3" O "10" O "200" O "0" O "\r\n";
const std::string kSerial =
    "[SER-Connections]\r\nC1=Waage" O "8" O "1" O "ASCII" O "9600" O "8" O "NONE" O "1" O "200" O "500" O "10000" O
    "3" O "6" O "0" O "5000" O "0" O O "03" O "\r\n";
const std::string kEMail =
    "[EMail-Connections]\r\nC1=Meldung" O "12" O "werk.example" O "presse@werk.example" O "leitstand@werk.example" O
    "Stoerung" O "Band steht" O "DB10" O "\r\n";
#undef O
std::string Counts(int tcp, int serial, int email) {
    return "[Lokal]\r\nAnzahlTcp=" + std::to_string(tcp) + "\r\nAnzahlTP4=0\r\nAnzahlSer=" + std::to_string(serial) +
           "\r\nAnzahlEMail=" + std::to_string(email) + "\r\n";
}
// Saved again whole, the station keeps this order of sections.
const std::string kStation = kHead + Counts(1, 1, 1) + kTcp + kSerial + kEMail;

const std::string kHeading =
    "Zeilen, die nicht in die Stationsdatei kommen, weil ein Pflichtfeld leer ist:\n";
const std::string kSaveQuestion =
    "\n\nOhne diese Zeilen speichern? Nein speichert nichts; die Zeilen bleiben markiert in der Tabelle, zum "
    "Erg\u00E4nzen.";
const std::string kDownloadQuestion =
    "\n\nOhne diese Zeilen speichern und zur Station laden? Nein speichert und l\u00E4dt nichts; die Zeilen bleiben "
    "markiert in der Tabelle, zum Erg\u00E4nzen.";

class LeftOutRows : public GuiTest {
protected:
    // The station, and a second one to turn to, in one project folder.
    void Open() {
        MainFormOptions options;
        options.timeouts = {std::chrono::milliseconds(3000), std::chrono::milliseconds(3000),
                            std::chrono::milliseconds(6000)};
        MakeForm(options);
        project_ = MakeProject();
        path_ = project_ / "station.prj";
        other_ = project_ / "other.prj";
        WriteBytes(path_, kStation);
        ASSERT_TRUE(CreateStationFile(other_, StationType::K2));
        OpenFolder(project_);
        SelectStation(path_);
        form_->show();
        QApplication::processEvents();
    }
    QTableView* View(T table) {
        return Find<QTableView>(table == T::Tcp ? "TcpGrid" : table == T::Serial ? "SerGrid" : "EMailGrid");
    }
    // Types into a cell as a user does: the cell's editor, then Enter.
    void TypeInto(T table, int col, int row, const QString& text) {
        QTableView* view = View(table);
        const QModelIndex cell = view->model()->index(row - 1, col);
        view->setCurrentIndex(cell);
        view->edit(cell);
        auto* edit = view->findChild<QLineEdit*>("CellEdit");
        ASSERT_NE(edit, nullptr);
        ASSERT_TRUE(edit->isVisible());
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        // The view commits and closes the editor once the key is handled;
        // the closed editor goes, so the next edit finds its own.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    fs::path other_;
};

// Each deciding field: the e-mail recipient cleared to be retyped, and a
// TCP or serial row filled column by column with its Protokoll or Service
// still missing.
TEST_F(LeftOutRows, AreMarkedKeptAndAskedAboutBeforeEverySaveAndDownload) {
    const struct {
        T table;
        int deciding;  // grid column
        std::function<void()> edit;
        std::string line;    // how the question names the row
        std::string mark;    // the empty cell's tool tip
        std::string saved;   // the file after "Yes"
    } cases[] = {
        {T::EMail, 5, [this] { TypeInto(T::EMail, 5, 1, QString()); },
         "EMAIL CLIENT 1 \"Meldung\" (Local ID 12): Empf\u00E4nger ist leer",
         "EMAIL CLIENT 1: Empf\u00E4nger ist leer, die Zeile kommt nicht in die Stationsdatei",
         kHead + Counts(1, 1, 0) + kTcp + kSerial},
        {T::Tcp, 1,
         [this] {
             View(T::Tcp)->setCurrentIndex(View(T::Tcp)->model()->index(0, 2));
             QTest::keyClick(View(T::Tcp), Qt::Key_Insert);
             TypeInto(T::Tcp, 2, 1, QStringLiteral("Bediengeraet"));
         },
         "TCP/IP 1 \"Bediengeraet\": Protokoll ist leer",
         "TCP/IP 1: Protokoll ist leer, die Zeile kommt nicht in die Stationsdatei", kStation},
        {T::Serial, 4,
         [this] {
             View(T::Serial)->setCurrentIndex(View(T::Serial)->model()->index(0, 1));
             QTest::keyClick(View(T::Serial), Qt::Key_Insert);
             TypeInto(T::Serial, 1, 1, QStringLiteral("Drucker"));
             TypeInto(T::Serial, 2, 1, QStringLiteral("20"));
         },
         "SERIELL 1 \"Drucker\" (Local ID 20): Service ist leer",
         "SERIELL 1: Service ist leer, die Zeile kommt nicht in die Stationsdatei", kStation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Open();
        prompts_.ClearCalls();
        ShowTab(c.table);
        c.edit();
        TextGrid* grid = form_->Grid(c.table);
        const QString name = grid->Cell(1 + (c.table == T::Tcp ? 1 : 0), 1);
        const auto marked = [&] {
            const QModelIndex cell = grid->index(0, c.deciding);
            EXPECT_EQ(grid->data(cell, Qt::ToolTipRole).toString().toStdString(), c.mark);
            EXPECT_TRUE(grid->data(cell, Qt::BackgroundRole).isValid());
            // Kept in the table with what it holds.
            EXPECT_EQ(grid->Cell(1 + (c.table == T::Tcp ? 1 : 0), 1), name);
        };
        marked();
        EXPECT_EQ(form_->statusBar()->currentMessage().toStdString(), c.mark);
        const std::string question = kHeading + c.line + kSaveQuestion;

        // The folder tree or list taking the focus neither saves nor asks.
        QFocusEvent enter(QEvent::FocusIn);
        QApplication::sendEvent(Find<QTreeWidget>("ListView"), &enter);
        EXPECT_EQ(ReadBytes(path_), kStation);

        // Turning to another station with the arrow key: one question; "No"
        // keeps file, station and row.
        auto* list = Find<QTreeWidget>("ListView");
        const bool otherAbove = list->indexOfTopLevelItem(Item(other_)) < list->indexOfTopLevelItem(Item(path_));
        prompts_.Ask(false);
        QTest::keyClick(list, otherAbove ? Qt::Key_Up : Qt::Key_Down);
        QApplication::processEvents();
        ASSERT_EQ(prompts_.Calls().size(), 1u);
        EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{Item(path_)});
        EXPECT_EQ(prompts_.Calls()[0].caption, "Speichern");
        EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), question);
        EXPECT_EQ(ReadBytes(path_), kStation);
        EXPECT_EQ(form_->CurrentPath(), path_);
        marked();
        // Ending the program: "No" keeps the window open.
        prompts_.Ask(false);
        EXPECT_FALSE(form_->FormCloseQuery());
        EXPECT_EQ(ReadBytes(path_), kStation);

        // A save with a sender asks before its file dialog; "Yes" leaves the
        // row out of the file and in the table.
        prompts_.ClearCalls();
        prompts_.Ask(true).SaveFile(Q(path_));
        ASSERT_TRUE(form_->SaveClick(true));
        EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), question);
        EXPECT_EQ(ReadBytes(path_), c.saved);
        marked();

        // A download asks again, whether the file holds the row or not.
        ScriptedServer server({Step::Receive(10 + c.saved.size()), Step::Send(Reply(0x61, 1, 2, 0, 0))});
        form_->SetOnlinePort(server.port());
        Find<THistoryBox>("RemoteAdrBox")->setEditText("127.0.0.1");
        Find<QAction>("Connect")->setChecked(true);
        form_->ConnectClick(true);
        ASSERT_TRUE(form_->IsConnected());
        prompts_.ClearCalls();
        prompts_.Ask(false);
        form_->DownloadClick();
        ASSERT_EQ(prompts_.Calls().size(), 1u);
        EXPECT_EQ(prompts_.Calls()[0].text.toStdString(), kHeading + c.line + kDownloadQuestion);
        prompts_.Ask(true).Ask(true).Message();
        form_->DownloadClick();
        ASSERT_EQ(prompts_.Calls().size(), 4u);
        EXPECT_EQ(prompts_.Calls()[2].text, "Remote \u00FCberschreiben ?");
        EXPECT_EQ(prompts_.Calls()[3].text, "Download abgeschlossen");
        Find<QAction>("Connect")->setChecked(false);
        form_->ConnectClick(false);
        EXPECT_EQ(server.Received().substr(10), c.saved);
        EXPECT_EQ(ReadBytes(path_), c.saved);
        marked();
        form_.reset();
        fs::remove_all(project_);
    }
}

// A changed row left out is asked about once at a download: its save does
// not ask again, and "Yes" writes and sends the station without it.
TEST_F(LeftOutRows, ADownloadAsksOnceForItsSave) {
    Open();
    ShowTab(T::EMail);
    TypeInto(T::EMail, 5, 1, QString());
    const std::string saved = kHead + Counts(1, 1, 0) + kTcp + kSerial;
    ScriptedServer server({Step::Receive(10 + saved.size()), Step::Send(Reply(0x61, 1, 2, 0, 0))});
    form_->SetOnlinePort(server.port());
    Find<THistoryBox>("RemoteAdrBox")->setEditText("127.0.0.1");
    Find<QAction>("Connect")->setChecked(true);
    form_->ConnectClick(true);
    prompts_.Ask(true).Ask(true).Message();
    form_->DownloadClick();
    EXPECT_EQ(prompts_.Calls().back().text, "Download abgeschlossen");
    Find<QAction>("Connect")->setChecked(false);
    form_->ConnectClick(false);
    EXPECT_EQ(server.Received().substr(10), saved);
    EXPECT_EQ(ReadBytes(path_), saved);
    // The agreement was for that download: a later change asks again.
    TypeInto(T::EMail, 6, 1, QStringLiteral("Band steht still"));
    prompts_.Ask(false);
    ASSERT_FALSE(form_->SaveClick(false));
    EXPECT_EQ(ReadBytes(path_), saved);
}

}  // namespace
}  // namespace vanrix::qox::testing
