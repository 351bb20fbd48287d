// The station fields and the four connection-table editors: tabs and
// address fields per station type, drop-down lists, default lines, copy and
// paste, row keys, the option and DNS dialogs, history boxes and column 0.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "configurator/gui/dns_form.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/tests/gui_fixture.h"
#include "configurator/gui/text_grid.h"
#include "configurator/stationfile/station_record.h"

namespace vanrix::qox::testing {
namespace {

namespace fs = std::filesystem;
using T = ConnectionTable;

// Exercises the station form's connection-table editors through a fixture derived from GuiTest.
// Each test builds a form, opens a station of a given type, then drives widgets, actions or form
// slots and checks TextGrid cells, delegate lists or the recorded prompts. Editors adds helpers
// that reach a table's TextGrid and its GridDelegate by ConnectionTable value, while Shown and
// TabsShown take a snapshot of which address fields and which of the four tabs are visible.
// Answers to dialogs and questions are scripted on prompts_ before the action that raises them,
// and prompts_ records each call's caption and text. Tests that loop over cases reset form_ at the
// end of each case, so the next Open builds a fresh form.
class Editors : public GuiTest {
protected:
    // Builds a new form and then opens a station of the given type in it, so it is called once per
    // form and form_ is reset before the next call.
    void Open(StationType type) {
        MakeForm();
        OpenStation(type);
    }
    TextGrid* Cells(T table) { return form_->Grid(table); }
    // qobject_cast gives null if the view's delegate is not a GridDelegate, and the tests
    // dereference the result directly.
    GridDelegate* Delegate(T table) { return qobject_cast<GridDelegate*>(form_->GridView(table)->itemDelegate()); }

};

// Returns the names of the station fields that are not hidden, in the fixed order of the array
// below rather than layout order, so comparing with an expected vector also checks that order.
// isHidden reports an explicit hide, not whether the window is on screen, so this works on a form
// that was never shown.
std::vector<std::string> Shown(const TMainForm& form) {
    const char* fields[] = {"StationAdrLabel", "IPAdrBox",       "SubnetLabel",    "SubnetBox",
                            "GatewayLabel",    "GatewayBox",     "MacAdrBox",      "ServerAdrLabel",
                            "EMailServerAdrBox", "DHCPaktiv",    "DNSaktiv",       "DNSPara"};
    std::vector<std::string> shown;
    for (const char* name : fields) {
        if (!FindNamed<QWidget>(form, name)->isHidden()) shown.push_back(name);
    }
    return shown;
}

// Reads the per-tab visibility flag of tabs 0 to 3 of ConnectionsPageControl, which does not
// depend on which tab is current.
std::vector<bool> TabsShown(const TMainForm& form) {
    const auto* tabs = FindNamed<QTabWidget>(form, "ConnectionsPageControl");
    std::vector<bool> shown;
    for (int i = 0; i < 4; ++i) shown.push_back(tabs->isTabVisible(i));
    return shown;
}

// Each case opens a fresh station and checks the tab set for its type: K2 hides tab index 1 and
// Rimtoll hides index 2. It then switches to one tab and compares the address fields that are
// visible there.
TEST_F(Editors, TabsAndAddressFieldsFollowTheStationTypeAndTab) {
    const std::vector<std::string> k2Addresses = {"StationAdrLabel", "IPAdrBox", "SubnetLabel", "SubnetBox",
                                                  "GatewayLabel", "GatewayBox"};
    struct Case {
        StationType type;
        T tab;
        std::vector<std::string> shown;
    } cases[] = {
        {StationType::K2, T::Tcp,
         {"StationAdrLabel", "IPAdrBox", "SubnetLabel", "SubnetBox", "GatewayLabel", "GatewayBox", "DHCPaktiv",
          "DNSaktiv"}},
        {StationType::K2, T::Serial, {}},
        {StationType::K2, T::EMail,
         {"StationAdrLabel", "IPAdrBox", "SubnetLabel", "SubnetBox", "GatewayLabel", "GatewayBox", "ServerAdrLabel",
          "EMailServerAdrBox"}},
        {StationType::Rimtoll, T::Tcp, {}},
        {StationType::Rimtoll, T::Tp4, {"StationAdrLabel", "MacAdrBox"}},
        {StationType::Rimtoll, T::EMail, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tab));
        Open(c.type);
        EXPECT_EQ(TabsShown(*form_), c.type == StationType::K2 ? (std::vector<bool>{true, false, true, true})
                                                               : (std::vector<bool>{true, true, false, true}));
        ShowTab(c.tab);
        EXPECT_EQ(Shown(*form_), c.shown);
        // Drops the form so the next case starts from a newly built one with its own visibility
        // state.
        form_.reset();
    }
}

// click() toggles the check box and emits its signals as a user click would, so the button's
// visibility follows each toggle.
TEST_F(Editors, TheDnsButtonFollowsItsCheckBox) {
    Open(StationType::K2);
    ShowTab(T::Tcp);
    auto* button = Find<QPushButton>("DNSPara");
    auto* box = Find<QCheckBox>("DNSaktiv");
    EXPECT_TRUE(button->isHidden());
    box->click();
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(button->isHidden());
    box->click();
    EXPECT_TRUE(button->isHidden());
}

// Compares the whole map from column index to drop-down entries held by each table's delegate. A
// column missing from the map has no list, and the e-mail tables expect an empty map. The same TCP
// table gets different lists for K2 and Rimtoll, so the lists depend on the station type.
TEST_F(Editors, DropDownListsPerColumnAndStationType) {
    // Builds a QStringList from Latin-1 literals so the entries compare equal to the delegate's
    // QString lists.
    auto L = [](std::initializer_list<const char*> items) {
        QStringList list;
        for (const char* item : items) list.append(QString::fromLatin1(item));
        return list;
    };
    struct Case {
        T table;
        StationType type;
        std::map<int, QStringList> lists;
    } cases[] = {
        {T::Tcp, StationType::K2,
         {{1, L({"TCP", "UDP"})},
          {4, L({"Active", "Passive"})},
          {5, L({"Send/Receive", "Fetch/Write S5", "Fetch/Write S7", "Put/Get S7", "S7 Verbindung"})},
          {6, L({"SOCKET", "RFC1006"})}}},
        {T::Tcp, StationType::Rimtoll,
         {{1, L({"TCP"})}, {4, L({"Active"})}, {5, L({"Fetch", "Write"})}, {6, L({"NORMAL", "IPK"})}}},
        {T::Tp4, StationType::Rimtoll,
         {{1, L({"TRANS", "DATA"})}, {4, L({"Active"})}, {5, L({"Fetch", "Write"})}, {6, L({"NORMAL", "IPK"})}}},
        {T::Serial, StationType::K2, {{4, L({"ASCII", "STX/ETX", "3964", "3964R", "RK512", "RK512R", "AS511"})}}},
        {T::EMail, StationType::K2, {}},
        {T::EMail, StationType::Rimtoll, {}},
    };
    for (const Case& c : cases) {
        Open(c.type);
        EXPECT_EQ(Delegate(c.table)->Lists(), c.lists) << static_cast<int>(c.table);
        form_.reset();
    }
}

// ISO is not one of the TCP protocol column's entries, yet the editor shows it and writes it back
// unchanged until the user picks a list entry.
TEST_F(Editors, AValueOutsideTheListIsShownAndKeptUntilAnotherIsPicked) {
    Open(StationType::K2);
    Cells(T::Tcp)->SetCell(1, 1, "ISO");
    auto* view = Find<QTableView>("TcpGrid");
    const QModelIndex cell = view->model()->index(0, 1);
    view->setCurrentIndex(cell);
    view->edit(cell);
    auto* box = view->findChild<QComboBox*>("CellList");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->currentText(), "ISO");
    // Three items: the two list entries plus the out-of-list value. Index 1 later yields UDP, so
    // TCP and UDP come first and ISO follows them.
    EXPECT_EQ(box->count(), 3);
    view->closePersistentEditor(cell);
    // The box still shows ISO, so writing back an untouched out-of-list value keeps it.
    view->itemDelegate()->setModelData(box, view->model(), cell);
    EXPECT_EQ(Cells(T::Tcp)->Cell(1, 1), "ISO");
    box->setCurrentIndex(1);
    view->itemDelegate()->setModelData(box, view->model(), cell);
    EXPECT_EQ(Cells(T::Tcp)->Cell(1, 1), "UDP");
    // An empty cell offers the list alone; the first key down picks "TCP".
    Cells(T::Tcp)->SetCell(1, 1, "");
    // Loading the editor from the now empty cell leaves no item selected (index -1), so nothing is
    // chosen until a key or a click picks one.
    view->itemDelegate()->setEditorData(box, cell);
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentIndex(), -1);
    // Key_Down from index -1 moves to index 0, the first list entry.
    QTest::keyClick(box, Qt::Key_Down);
    view->itemDelegate()->setModelData(box, view->model(), cell);
    EXPECT_EQ(Cells(T::Tcp)->Cell(1, 1), "TCP");
}

// For each table, DB7 is first put in the last column of row 1, then the DefaultLine action fills
// that row and the whole row is read back. The last column keeps DB7 only in the e-mail table and
// is overwritten in the others. Rimtoll's TCP line matches K2's, and column 0 is "0" only in the
// TCP rows.
TEST_F(Editors, DefaultLinesWriteTheirLiterals) {
    // o is the separator that joins grouped values in one cell, and each group ends with it, so a
    // seven-value group holds seven separators.
    const QString o = QString(QChar(0x7F));
    struct Case {
        StationType type;
        T table;
        QStringList cells;  // columns 0 and following
    } cases[] = {
        {StationType::K2, T::Tcp,
         {"0", "TCP", "Name", "1", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0",
          "10" + o + "0" + o + "0" + o + "30" + o + "3" + o + "10" + o + "200" + o, "0"}},
        {StationType::Rimtoll, T::Tcp,
         {"0", "TCP", "Name", "1", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0",
          "10" + o + "0" + o + "0" + o + "30" + o + "3" + o + "10" + o + "200" + o, "0"}},
        {StationType::Rimtoll, T::Tp4,
         {"", "TRANS", "Name", "0", "Active", "Fetch", "NORMAL", "0", "0", "000000000000", "10", "0"}},
        {StationType::K2, T::Serial,
         {"", "Name", "1", "1", "ASCII", "57600" + o + "8" + o + "NONE" + o + "1" + o,
          "200" + o + "500" + o + "10000" + o + "3" + o + "6" + o + "0" + o + "5000" + o, "0", "", "03"}},
        {StationType::K2, T::EMail,
         {"", "Name", "1", "example.com", "station@example.com", "engineer@example.com", "Text...", "Memotext...",
          "DB7"}},
    };
    for (const Case& c : cases) {
        Open(c.type);
        ShowTab(c.table);
        // Grid row 1 is the first connection row and maps to model row 0, as the view indices in
        // the other tests show.
        Cells(c.table)->SetCell(Cells(c.table)->ColCount() - 1, 1, "DB7");
        Find<QAction>("DefaultLine")->trigger();
        QStringList row;
        for (int col = 0; col < Cells(c.table)->ColCount(); ++col) row.append(Cells(c.table)->Cell(col, 1));
        EXPECT_EQ(row, c.cells) << static_cast<int>(c.table);
        // After the default line is written, the current cell stays in model column 1.
        EXPECT_EQ(form_->GridView(c.table)->currentIndex().column(), 1);
        form_.reset();
    }
}

// A Local ID of 0 or one another line takes would make the station skip
// the line: "D" takes the next free one (TCP and serial lines take two ids).
TEST_F(Editors, DefaultLinesTakeTheNextFreeLocalId) {
    // The id column is 3 for TCP and 2 for serial and e-mail.
    Open(StationType::K2);
    Cells(T::Tcp)->SetRowCount(3);
    Cells(T::EMail)->SetRowCount(4);
    form_->TcpDefaultLine(1);
    form_->TcpDefaultLine(2);
    form_->SerDefaultLine(1);
    form_->EMailDefaultLine(3);
    // Worked: TCP row 1 takes ids 1 and 2, TCP row 2 takes 3 and 4, serial row 1 takes 5 and 6, so
    // e-mail row 3 gets 7.
    EXPECT_EQ(Cells(T::Tcp)->Cell(3, 1), "1");
    EXPECT_EQ(Cells(T::Tcp)->Cell(3, 2), "3");
    EXPECT_EQ(Cells(T::Serial)->Cell(2, 1), "5");
    EXPECT_EQ(Cells(T::EMail)->Cell(2, 3), "7");
    // Again on a filled row: its own id is free for it.
    form_->TcpDefaultLine(1);
    EXPECT_EQ(Cells(T::Tcp)->Cell(3, 1), "1");
    // Moving TCP row 1 to id 8 frees 1 and 2, so serial row 1 drops from 5 to 1, the lowest free
    // id.
    Cells(T::Tcp)->SetCell(3, 1, "8");
    form_->SerDefaultLine(1);
    EXPECT_EQ(Cells(T::Serial)->Cell(2, 1), "1");
}

// Copy takes the current row, and paste inserts above the current row while the table holds 100
// rows. Once it holds 101 rows, paste overwrites the current row instead.
TEST_F(Editors, PasteInsertsUpTo100RowsAndOverwritesAbove) {
    Open(StationType::K2);
    TextGrid* tcp = Cells(T::Tcp);
    form_->TcpDefaultLine(1);
    tcp->SetCell(2, 1, "Quelle");
    auto* view = Find<QTableView>("TcpGrid");
    auto* paste = Find<QAction>("PasteLine");
    view->setCurrentIndex(view->model()->index(0, 1));
    Find<QAction>("CopyLine")->trigger();
    // Eleven values: every column except status column 0 of the twelve.
    ASSERT_EQ(form_->CopyGrid().size(), 11);

    tcp->SetRowCount(100);
    tcp->SetCell(2, 50, "Ziel");
    view->setCurrentIndex(view->model()->index(49, 1));
    // Grid row 50 is model row 49. At 100 rows the paste inserts, so the copied line becomes row
    // 50 and Ziel moves down to row 51.
    paste->trigger();
    EXPECT_EQ(tcp->RowCount(), 101);
    EXPECT_EQ(tcp->Cell(2, 50), "Quelle");
    EXPECT_EQ(tcp->Cell(2, 51), "Ziel");

    view->setCurrentIndex(view->model()->index(50, 1));
    // At 101 rows the paste overwrites row 51 in place without adding a row, so Ziel is replaced
    // and row 52 stays empty.
    paste->trigger();
    EXPECT_EQ(tcp->RowCount(), 101);
    EXPECT_EQ(tcp->Cell(2, 51), "Quelle");
    EXPECT_EQ(tcp->Cell(1, 52), "");
}

// Insert adds an empty row at the cursor and pushes the line down. Delete first asks a question
// that names the table, the row, the name and the Local ID, and removes the row only on Yes.
TEST_F(Editors, InsertAndDeleteKeysChangeRowsAfterTheQuestion) {
    Open(StationType::K2);
    TextGrid* tcp = Cells(T::Tcp);
    form_->TcpDefaultLine(1);
    auto* view = Find<QTableView>("TcpGrid");
    view->setCurrentIndex(view->model()->index(0, 2));
    QTest::keyClick(view, Qt::Key_Insert);
    EXPECT_EQ(tcp->RowCount(), 3);
    EXPECT_EQ(tcp->Cell(1, 1), "");
    EXPECT_EQ(tcp->Cell(1, 2), "TCP");
    // Typing goes on in the new row, not in the line moved down.
    EXPECT_EQ(view->currentIndex(), view->model()->index(0, 2));

    view->setCurrentIndex(view->model()->index(1, 2));
    // A scripted No must leave all three rows in place.
    prompts_.Ask(false);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(tcp->RowCount(), 3);
    EXPECT_EQ(prompts_.Calls().back().caption, "L\u00F6schen");
    // The question names the line: the key may have been meant for one cell.
    EXPECT_EQ(prompts_.Calls().back().text, "Verbindung l\u00F6schen ?\nTCP/IP 2 \"Name\" (Local ID 1)");

    prompts_.Ask(true);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(tcp->RowCount(), 2);
    // Deleting row 2 removes the moved default line, so the empty inserted row 1 remains.
    EXPECT_EQ(tcp->Cell(1, 1), "");
}

// One option dialog per grouped column. col is the grid column whose button opens dialog, and
// defaults are what the dialog shows for a cell of ten characters or fewer. cell holds grouped
// values that split into split, and typed is entered before OK.
struct DialogCase {
    T table;
    int col;
    const char* dialog;
    QStringList defaults;
    QString cell;  // more than 10 characters: split
    QStringList split;
    QStringList typed;  // fields the test types, for OK
};

TEST_F(Editors, OptionDialogsShowDefaultsOrTheSplitCellAndWriteOnOk) {
    const QString o = QString(QChar(0x7F));
    const DialogCase cases[] = {
        {T::Tcp, 10, "TTcpOptionenForm", {"10", "0", "0", "30", "3", "10", "200"},
         "11" + o + "1" + o + "1" + o + "31" + o + "4" + o + "12" + o + "201" + o,
         {"11", "1", "1", "31", "4", "12", "201"},
         {"9", "1", "0", "60", "5", "20", "100"}},
        {T::Serial, 5, "TSerialParaForm", {"57600", "8", "NONE", "1"},
         "9600" + o + "7" + o + "Even" + o + "2" + o, {"9600", "7", "Even", "2"},
         {"19200", "8", "Odd", "1,5"}},
        {T::Serial, 6, "TSerialTimeForm", {"200", "500", "10000", "3", "6", "0", "5000"},
         "1" + o + "2" + o + "3" + o + "4" + o + "5" + o + "6" + o + "7" + o, {"1", "2", "3", "4", "5", "6", "7"},
         {"210", "510", "10010", "2", "5", "1", "4000"}},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.dialog);
        Open(StationType::K2);
        TextGrid* grid = Cells(c.table);
        // Routes a button click to the TCP or the serial handler, the two tables with option
        // columns here.
        auto click = [&](int col, int row) {
            c.table == T::Tcp ? form_->TcpGridButtonClick(col, row) : form_->SerGridButtonClick(col, row);
        };
        // Ten characters or less: the defaults.
        grid->SetCell(c.col, 1, "1234567890");
        // Exec scripts the next modal dialog. This callback checks its name and defaults and
        // closes it with Cancel, after which the cell must be unchanged.
        prompts_.Exec([&](QDialog& dialog) {
            EXPECT_EQ(dialog.objectName(), c.dialog);
            EXPECT_EQ(static_cast<TOptionForm&>(dialog).Values(), c.defaults);
            QTest::mouseClick(static_cast<TOptionForm&>(dialog).Cancel, Qt::LeftButton);
        });
        click(c.col, 1);
        EXPECT_EQ(grid->Cell(c.col, 1), "1234567890");

        grid->SetCell(c.col, 1, c.cell);
        prompts_.Exec([&](QDialog& dialog) {
            auto& form = static_cast<TOptionForm&>(dialog);
            EXPECT_EQ(form.Values(), c.split);
            form.SetValues(c.typed);
            QTest::mouseClick(form.OK, Qt::LeftButton);
        });
        click(c.col, 1);
        // OK writes the typed values joined by o with one trailing o. For the TCP case the cell
        // becomes 9o1o0o60o5o20o100o.
        EXPECT_EQ(grid->Cell(c.col, 1), c.typed.join(o) + o);
        // The prompt records the dialog's object name as its caption.
        EXPECT_EQ(prompts_.Calls().back().caption, c.dialog);
        form_.reset();
    }
}

// ButtonRect places a 50 by 18 button in TCP column 10 and a 60-wide one in serial column 5. A
// click at the button's centre in the viewport opens the TCP options dialog.
TEST_F(Editors, TheOptionButtonIsClickedInItsCell) {
    Open(StationType::K2);
    form_->resize(900, 600);
    form_->show();
    auto* view = Find<QTableView>("TcpGrid");
    form_->TcpDefaultLine(1);
    // Lets the shown window lay out, so visualRect returns a real rectangle for the cell.
    QApplication::processEvents();
    const QRect cell = view->visualRect(view->model()->index(0, 10));
    ASSERT_TRUE(cell.isValid());
    const QRect button = Delegate(T::Tcp)->ButtonRect(cell, 10);
    EXPECT_EQ(button.width(), 50);
    EXPECT_EQ(button.height(), 18);
    EXPECT_EQ(Delegate(T::Serial)->ButtonRect(cell, 5).width(), 60);
    // Answers the dialog the click opens without a callback, and the call is recorded for the
    // caption check below.
    prompts_.Exec();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, button.center());
    EXPECT_EQ(prompts_.Calls().back().caption, "TTcpOptionenForm");
}

// The DNS dialog shows the Name field as a disabled host name and reads the domain and server from
// the station file on disk. On OK it writes all three back to that file.
TEST_F(Editors, TheDnsDialogReadsAndWritesTheCurrentFile) {
    Open(StationType::K2);
    auto file = StationFile::Load(path_);
    file->Write("DNS", "DomainName", "werk.example");
    file->Write("DNS", "DNSServer", "10.0.0.53");
    ASSERT_TRUE(file->Save(path_));
    // Name is changed only in the form, not saved, yet the dialog shows it and writes it as
    // HostName.
    Find<QLineEdit>("Name")->setText("Presse 7");

    prompts_.Exec([](QDialog& dialog) {
        auto& dns = static_cast<TDNSForm&>(dialog);
        EXPECT_EQ(dns.HostName->text(), "Presse 7");
        EXPECT_FALSE(dns.HostName->isEnabled());
        EXPECT_EQ(dns.DomainName->text(), "werk.example");
        EXPECT_EQ(dns.DNSServer->text(), "10.0.0.53");
        dns.DNSServer->setText("10.0.0.54");
        QTest::mouseClick(dns.OK, Qt::LeftButton);
    });
    form_->DNSParaClick();
    const auto written = StationFile::Load(path_);
    EXPECT_EQ(written->Read("DNS", "HostName", ""), "Presse 7");
    EXPECT_EQ(written->Read("DNS", "DomainName", ""), "werk.example");
    EXPECT_EQ(written->Read("DNS", "DNSServer", ""), "10.0.0.54");

    // Without a current file the dialog writes nothing.
    prompts_.Ask(true);
    // A scripted Yes deletes the station, which leaves no current path, so the OK below must not
    // create the file again.
    form_->ClrStationClick();
    ASSERT_TRUE(form_->CurrentPath().empty());
    prompts_.Exec([](QDialog& dialog) {
        auto& dns = static_cast<TDNSForm&>(dialog);
        dns.DomainName->setText("x");
        QTest::mouseClick(dns.OK, Qt::LeftButton);
    });
    form_->DNSParaClick();
    EXPECT_FALSE(fs::exists(path_));
}

// Opening the drop-down adds the edit text unless it is already present. Activating an item
// remembers it, and an empty edit text at the next opening removes that item once.
TEST_F(Editors, HistoryBoxesAddTheTextAndDropTheLastChosenWhenEmpty) {
    Open(StationType::K2);
    auto* box = Find<THistoryBox>("IPAdrBox");
    box->clear();
    box->setEditText("10.0.0.1");
    form_->IPAdrBoxDropDown(box);
    box->setEditText("10.0.0.2");
    form_->IPAdrBoxDropDown(box);
    // A second opening with the same text adds no duplicate.
    form_->IPAdrBoxDropDown(box);
    ASSERT_EQ(box->count(), 2);
    EXPECT_EQ(box->itemText(0), "10.0.0.1");
    EXPECT_EQ(box->itemText(1), "10.0.0.2");

    // Emitting the signal directly marks item 0 as chosen without a user click.
    emit box->activated(0);
    box->setEditText(QString());
    form_->IPAdrBoxDropDown(box);
    ASSERT_EQ(box->count(), 1);
    EXPECT_EQ(box->itemText(0), "10.0.0.2");
    // The memory is cleared: a second empty opening deletes nothing.
    box->setEditText(QString());
    form_->IPAdrBoxDropDown(box);
    EXPECT_EQ(box->count(), 1);
}

// StatusIconIndex picks an icon from the table, the row's type cell and, when display is on, the
// status text in column 0. For example, TCP gives 0 when display is off or the status is 0, 1 for
// -1 and 2 for 3. TP4 rows ignore the status, and an empty type cell gives -1.
TEST_F(Editors, ColumnZeroShowsTheStatusIconOfEachRowKind) {
    struct Row {
        T table;
        int col;
        const char* text;
        int icons[4];  // display off, "     0", "     -1", "     3"
    } rows[] = {
        {T::Tcp, 1, "TCP", {0, 0, 1, 2}},    {T::Tcp, 1, "UDP", {0, 0, 1, 2}},     {T::Tp4, 1, "TRANS", {3, 3, 3, 3}},
        {T::Tp4, 1, "DATA", {4, 4, 4, 4}},   {T::Serial, 3, "1", {5, 5, 6, 7}},    {T::EMail, 2, "3", {8, 8, 9, 10}},
        {T::Tcp, 1, "", {-1, -1, -1, -1}},   {T::Serial, 3, "", {-1, -1, -1, -1}},
    };
    const char* status[] = {"     0", "     -1", "     3"};
    for (const Row& row : rows) {
        // A standalone grid of 12 columns, in which only row 1 is written.
        TextGrid grid(12);
        grid.SetCell(row.col, 1, row.text);
        EXPECT_EQ(StatusIconIndex(row.table, grid, 1, false), row.icons[0]) << row.text;
        for (int s = 0; s < 3; ++s) {
            // Status texts are padded to six characters, as in status below.
            grid.SetCell(0, 1, status[s]);
            EXPECT_EQ(StatusIconIndex(row.table, grid, 1, true), row.icons[s + 1]) << row.text << status[s];
        }
    }
}

// The grouped cells show their values, not the file's separator bytes.
TEST_F(Editors, GroupedCellsShowTheirValues) {
    // Separators become " / ", and a trailing one adds nothing. An empty value between two
    // separators shows as an empty slot, and a cell without a separator is left as it is. Each
    // literal is split after a \x7F because a following hex digit would otherwise become part of
    // the escape.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F"),
         QStringLiteral("10 / 0 / 0 / 30 / 3 / 10 / 200")},
        {QStringLiteral("9600\x7F" "8\x7F\x7F" "1,5\x7F"), QStringLiteral("9600 / 8 /  / 1,5")},
        {QStringLiteral("57600\x7F" "8"), QStringLiteral("57600 / 8")},
        {QStringLiteral("1234567890"), QStringLiteral("1234567890")},
        {QString(), QString()},
    };
    for (const auto& [cell, shown] : cases) EXPECT_EQ(GroupedCellDisplay(cell), shown) << cell.toStdString();
}

// Columns fit what they hold whenever it changes ("Send/Receive" from "D"
// in a column sized for "Service"), except those the user sized by hand.
TEST_F(Editors, ColumnsFitTheirContentsAsTheyChange) {
    Open(StationType::K2);
    form_->resize(1200, 600);
    form_->show();
    auto* view = Find<QTableView>("TcpGrid");
    QApplication::processEvents();
    // Column 2 is narrowed by hand to 30 pixels and must keep that width while the other columns
    // grow.
    view->horizontalHeader()->resizeSection(2, 30);
    view->setCurrentIndex(view->model()->index(0, 1));
    Find<QAction>("DefaultLine")->trigger();
    // A long address in column 9 must widen that column once the event loop has run.
    Cells(T::Tcp)->SetCell(9, 1, "192.168.100.200");
    QApplication::processEvents();
    for (int col = 1; col < Cells(T::Tcp)->ColCount(); ++col) {
        if (col == 2) continue;
        // Each column must be at least as wide as its widest cell and as its header.
        EXPECT_GE(view->columnWidth(col), static_cast<QAbstractItemView*>(view)->sizeHintForColumn(col)) << col;
        EXPECT_GE(view->columnWidth(col), view->horizontalHeader()->sectionSizeHint(col)) << col;
    }
    EXPECT_EQ(view->columnWidth(2), 30);
    // A bad option value is drawn beside the "..." button, not under it.
    Cells(T::Tcp)->SetCell(10, 1, QStringLiteral("abcdefgh\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F"));
    QApplication::processEvents();
    EXPECT_TRUE(Cells(T::Tcp)->data(Cells(T::Tcp)->index(0, 10), Qt::BackgroundRole).isValid());
    EXPECT_GE(view->columnWidth(10) - Delegate(T::Tcp)->ButtonWidth(10),
              view->fontMetrics().horizontalAdvance(QStringLiteral("abcdefgh / 0 / 0 / 30 / 3 / 10 / 200")));
    // A row the view does not show yet is measured too.
    Cells(T::Tcp)->SetRowCount(80);
    const QString longest = QStringLiteral("Fetch/Write S7 over a long way");
    Cells(T::Tcp)->SetCell(5, 79, longest);
    QApplication::processEvents();
    EXPECT_GT(view->columnWidth(5), view->fontMetrics().horizontalAdvance(longest));
}

// The status poll writes column 0 every second: a value being typed in the
// same row stays as typed.
TEST_F(Editors, AStatusUpdateLeavesAnOpenEditorAlone) {
    Open(StationType::K2);
    form_->TcpDefaultLine(1);
    auto* view = Find<QTableView>("TcpGrid");
    const QModelIndex cell = view->model()->index(0, 2);
    view->setCurrentIndex(cell);
    view->edit(cell);
    // The editor for a text column is found by its object name CellEdit.
    auto* edit = view->findChild<QLineEdit*>("CellEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText("Leitrech");
    // Changing column 0 and column 1 of the edited row must not reset the editor's text.
    Cells(T::Tcp)->SetCell(0, 1, "     3");
    Cells(T::Tcp)->SetCell(1, 1, "UDP");
    EXPECT_EQ(edit->text(), "Leitrech");
}

// Four grid rows hold three connections. With model row 1 current, the panel reads connection 2 of
// 3 followed by the station path.
TEST_F(Editors, StatusPanelOneCountsTheConnectionAndNamesTheFile) {
    Open(StationType::K2);
    Cells(T::Tcp)->SetRowCount(4);
    auto* view = Find<QTableView>("TcpGrid");
    view->setCurrentIndex(view->model()->index(1, 1));
    EXPECT_EQ(Find<QLabel>("StatusPanel1")->text(), "Verbindung 2 von 3 - " + Q(path_));
}

}  // namespace
}  // namespace vanrix::qox::testing
