// TMainForm: the station fields and the four connection tables.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>

#include "configurator/gui/dns_form.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/history_box.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {
namespace {

// Writes `cells` left to right along one row, starting at `firstCol`. For example, `firstCol` 1
// with three cells fills columns 1, 2 and 3. `SetCell` takes the column before the row.
void FillRow(TextGrid* grid, int row, int firstCol, const QStringList& cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) grid->SetCell(firstCol + static_cast<int>(i), row, cells[i]);
}

// Sets only the text in the box's edit field. It adds nothing to the box's list of entries.
void SetBox(THistoryBox* box, const std::string& text) {
    box->setEditText(Qs(text));
}

// Returns what the edit field shows, whether typed or picked from the list.
std::string BoxText(const THistoryBox* box) {
    return box->currentText().toStdString();
}

}  // namespace

// Gathers the address fields, the check boxes, the DNS dialog's two values and every connection
// table into one `StationView`. `FillGrids` and `ShowStationFields` read the same shape back. Row
// 0 and column 0 of each grid are left out, so a table's data starts at cell (1,1). The default
// TCP line's column 0 is therefore never collected.
StationView TMainForm::CollectView() const {
    StationView view;
    view.type = currentType_;
    view.name = Name->text().toStdString();
    view.ip_addr = BoxText(IPAdrBox);
    view.ip_mask = BoxText(SubnetBox);
    view.ip_rout = BoxText(GatewayBox);
    view.mac_adr = BoxText(MacAdrBox);
    view.email_server_adr = BoxText(EMailServerAdrBox);
    view.gui = GUIaktiv->isChecked();
    view.http = HTTPaktiv->isChecked();
    view.ftp = FTPaktiv->isChecked();
    view.dhcp = DHCPaktiv->isChecked();
    view.dns = DNSaktiv->isChecked();
    view.domain_name = DNSForm->DomainName->text().toStdString();
    view.dns_server = DNSForm->DNSServer->text().toStdString();
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const TextGrid* grid = grids_[t];
        std::vector<GridRow>& rows = view.grids[t];
        // Row 0 is not collected, so a grid of R rows gives R-1 data rows.
        rows.reserve(static_cast<size_t>(grid->RowCount() - 1));
        for (int r = 1; r < grid->RowCount(); ++r) {
            GridRow row;
            row.reserve(static_cast<size_t>(grid->ColCount() - 1));
            // Cells run from column 1, so a grid of 12 columns gives 11 strings per row.
            for (int c = 1; c < grid->ColCount(); ++c) row.push_back(grid->Cell(c, r).toStdString());
            rows.push_back(std::move(row));
        }
    }
    return view;
}

// Reads the file at `currentPath_`. If the file cannot be loaded or turned into a view, the form
// stays exactly as it was. The caption comes from the tree item's first column, or from
// `currentName_` when there is no item. Without an item the Name field keeps its text. The station
// type is stored before the type-specific setup runs, and the grids are filled last.
void TMainForm::LoadStation(QTreeWidgetItem* item) {
    const auto file = StationFile::Load(currentPath_);
    if (!file) return;
    const std::string caption = item != nullptr ? item->text(0).toStdString() : currentName_.toStdString();
    const auto view = LoadStationView(*file, caption);
    if (!view) return;
    ShowStationFields(*view, item != nullptr);
    // `ConnectionsPageControlChange` reads `currentType_`, so it must hold the loaded type before
    // any table is shown.
    currentType_ = view->type;
    if (currentType_ == StationType::Rimtoll) {
        SetupRimtollStation();
    } else {
        SetupK2Station();
    }
    // The grids are filled after the delegates have been given the station type by the setup call
    // above.
    FillGrids(*view);
}

// Copies the view's text fields and check boxes into the widgets. The Name field is overwritten
// only when `withName` is set.
void TMainForm::ShowStationFields(const StationView& view, bool withName) {
    if (withName) Name->setText(Qs(view.name));
    SetBox(IPAdrBox, view.ip_addr);
    SetBox(SubnetBox, view.ip_mask);
    SetBox(GatewayBox, view.ip_rout);
    SetBox(EMailServerAdrBox, view.email_server_adr);
    SetBox(MacAdrBox, view.mac_adr);
    GUIaktiv->setChecked(view.gui);
    HTTPaktiv->setChecked(view.http);
    FTPaktiv->setChecked(view.ftp);
    DHCPaktiv->setChecked(view.dhcp);
    DNSaktiv->setChecked(view.dns);
    // The DNS dialog's values follow the station, so that a save never
    // writes another station's (or no) domain and server.
    DNSForm->DomainName->setText(Qs(view.domain_name));
    DNSForm->DNSServer->setText(Qs(view.dns_server));
}

// Gives each grid one row per data row plus the header row, and never fewer than 2 rows, so an
// empty table still has one blank line. For example, 3 rows in the view give RowCount 4, and 0
// rows give 2. Values beyond the grid's width are dropped: with ColCount 12, only values 0 to 10
// are stored, into columns 1 to 11. In `ListViewSelectItem` and `ReloadStation`, `ClearGrids` runs
// before `LoadStation`.
void TMainForm::FillGrids(const StationView& view) {
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        TextGrid* grid = grids_[t];
        const std::vector<GridRow>& rows = view.grids[t];
        grid->SetRowCount(std::max<int>(2, static_cast<int>(rows.size()) + 1));
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < rows[r].size() && c + 1 < static_cast<size_t>(grid->ColCount()); ++c) {
                grid->SetCell(static_cast<int>(c) + 1, static_cast<int>(r) + 1, Qs(rows[r][c]));
            }
        }
    }
}

// The connection grids are cleared with argument 0 and the flats with argument 1.
void TMainForm::ClearGrids() {
    for (TextGrid* grid : grids_) grid->ClearData(0);
    for (TextGrid* flat : flats_) flat->ClearData(1);
}

// For a Rimtoll station, shows the H1 tab and hides the serial tab. It hides the IP, subnet, MAC
// and gateway boxes, the DHCP and DNS check boxes and the DNS parameter button. Every grid
// delegate is then switched to the Rimtoll type.
void TMainForm::SetupRimtollStation() {
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(H1TabSheet), true);
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(SerialTabSheet), false);
    for (QWidget* field : std::initializer_list<QWidget*>{IPAdrBox, SubnetBox, MacAdrBox, GatewayBox, DHCPaktiv,
                                                         DNSaktiv, DNSPara}) {
        field->hide();
    }
    for (GridDelegate* delegate : delegates_) delegate->SetStationType(StationType::Rimtoll);
}

// For a K2 station, shows the serial tab instead of H1 and shows the IP fields and the DHCP and
// DNS check boxes. The DNS parameter button appears only while DNS is checked, and the MAC box
// stays hidden. The delegates are switched to K2.
void TMainForm::SetupK2Station() {
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(H1TabSheet), false);
    ConnectionsPageControl->setTabVisible(ConnectionsPageControl->indexOf(SerialTabSheet), true);
    for (QWidget* field : std::initializer_list<QWidget*>{IPAdrBox, GatewayBox, SubnetBox, DHCPaktiv, DNSaktiv}) {
        field->show();
    }
    DNSPara->setVisible(DNSaktiv->isChecked());
    MacAdrBox->hide();
    for (GridDelegate* delegate : delegates_) delegate->SetStationType(StationType::K2);
}

// Hides every address field first, then shows only those that belong to the visible table. TCP and
// e-mail show their fields only for K2, while TP4 shows the station address label and the MAC box
// for either type. The serial table shows none of them.
void TMainForm::ConnectionsPageControlChange() {
    for (QWidget* field : std::initializer_list<QWidget*>{
             StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox, GatewayLabel, GatewayBox, MacAdrBox, ServerAdrLabel,
             EMailServerAdrBox, DHCPaktiv, DNSaktiv, DNSPara}) {
        field->hide();
    }
    const bool k2 = currentType_ == StationType::K2;
    switch (VisibleTable()) {
        case ConnectionTable::Tcp:
            if (!k2) break;
            for (QWidget* field : std::initializer_list<QWidget*>{StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox,
                                                                 GatewayLabel, GatewayBox, DHCPaktiv, DNSaktiv}) {
                field->show();
            }
            // The DNS parameter button follows the check box instead of being shown
            // unconditionally.
            DNSPara->setVisible(DNSaktiv->isChecked());
            break;
        case ConnectionTable::Tp4:
            StationAdrLabel->show();
            MacAdrBox->show();
            break;
        case ConnectionTable::EMail:
            if (!k2) break;
            for (QWidget* field : std::initializer_list<QWidget*>{StationAdrLabel, IPAdrBox, SubnetLabel, SubnetBox,
                                                                 GatewayLabel, GatewayBox, ServerAdrLabel,
                                                                 EMailServerAdrBox}) {
                field->show();
            }
            break;
        case ConnectionTable::Serial: break;
    }
}

// Grid row = view row + 1, because the view's row 0 is grid row 1. With no current cell, the
// default goes into grid row 1.
void TMainForm::DefaultLineClick() {
    const ConnectionTable table = VisibleTable();
    QTableView* view = GridView(table);
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() + 1 : 1;
    switch (table) {
        case ConnectionTable::Tcp: TcpDefaultLine(row); break;
        case ConnectionTable::Tp4: TP4DefaultLine(row); break;
        case ConnectionTable::Serial: SerDefaultLine(row); break;
        case ConnectionTable::EMail: EMailDefaultLine(row); break;
    }
    // Puts the cursor back on the row just filled; model row = grid row - 1.
    view->setCurrentIndex(view->model()->index(row - 1, 1));
    view->viewport()->update();
}

// Fills a TCP row: column 0 gets "0", columns 1 to 9 the listed defaults, column 10 seven option
// values joined into one grouped cell, and column 11 "0".
void TMainForm::TcpDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::Tcp);
    grid->SetCell(0, row, QStringLiteral("0"));
    FillRow(grid, row, 1,
            TextList({"TCP", "Name", "0", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0"}));
    // Column 10 is the grouped cell that `EditGroupedCell` edits with the TCP options dialog.
    grid->SetCell(10, row, JoinGroupedCell(TextList({"10", "0", "0", "30", "3", "10", "200"})));
    grid->SetCell(11, row, QStringLiteral("0"));
}

// Fills TP4 columns 1 to 11 with the listed defaults.
void TMainForm::TP4DefaultLine(int row) {
    FillRow(Grid(ConnectionTable::Tp4), row, 1,
            TextList({"TRANS", "Name", "0", "Active", "Fetch", "NORMAL", "0", "0", "000000000000", "10", "0"}));
}

// Fills a serial row: columns 1 to 4 plain values, column 5 the grouped line parameters and column
// 6 the grouped timings. Columns 5 and 6 are the two cells `EditGroupedCell` opens dialogs for.
// Columns 7 to 9 get "0", an empty cell and "03".
void TMainForm::SerDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::Serial);
    FillRow(grid, row, 1, TextList({"Name", "0", "1", "ASCII"}));
    grid->SetCell(5, row, JoinGroupedCell(TextList({"57600", "8", "NONE", "1"})));
    grid->SetCell(6, row, JoinGroupedCell(TextList({"200", "500", "10000", "3", "6", "0", "5000"})));
    FillRow(grid, row, 7, TextList({"0", "", "03"}));
}

void TMainForm::EMailDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::EMail);
    grid->SetCell(1, row, QStringLiteral("Name"));
    // The number is the grid row itself: row 3 gets "3".
    grid->SetCell(2, row, QString::number(row));
    FillRow(grid, row, 3,
            TextList({"example.com", "station@example.com", "engineer@example.com", "Text...", "Memotext..."}));
}

// Same row mapping as `DefaultLineClick`: no current cell copies grid row 1.
void TMainForm::CopyLineClick() {
    const ConnectionTable table = VisibleTable();
    const QTableView* view = GridView(table);
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() + 1 : 1;
    CopyLineToBuffer(Grid(table), row, Grid(table)->ColCount());
}

// Replaces the buffer with columns 1 up to `colCount` - 1 of the row, and stops at 20 cells.
// Column 0 is never copied. For example, ColCount 12 gives 11 buffer cells, and ColCount 30 gives
// 20.
void TMainForm::CopyLineToBuffer(TextGrid* grid, int row, int colCount) {
    CopyGrid.clear();
    for (int c = 1; c < colCount && CopyGrid.size() < 20; ++c) CopyGrid.append(grid->Cell(c, row));
}

void TMainForm::PasteLineClick() {
    const ConnectionTable table = VisibleTable();
    QTableView* view = GridView(table);
    const int row = view->currentIndex().isValid() ? view->currentIndex().row() + 1 : 1;
    PasteLineFromBuffer(Grid(table), row, Grid(table)->ColCount());
    view->viewport()->update();
}

// `pasting_` is true only while the cells are written. Buffer cell i goes to column i + 1. Columns
// beyond the buffer, or beyond `colCount`, keep what the row already had. The connection counter
// is updated once, after the paste.
void TMainForm::PasteLineFromBuffer(TextGrid* grid, int row, int colCount) {
    pasting_ = true;
    // Above 100 rows the buffer overwrites the current row.
    if (grid->RowCount() <= 100) grid->InsertRow(row);
    for (int c = 1; c < colCount && c - 1 < CopyGrid.size(); ++c) grid->SetCell(c, row, CopyGrid[c - 1]);
    pasting_ = false;
    UpdateConnectionCounter();
}

void TMainForm::InsertGridRow(ConnectionTable table, int row) {
    Grid(table)->InsertRow(row);
    UpdateConnectionCounter();
}

// Refuses the header row and rows outside the grid, then asks for confirmation. It returns true
// only when a row was actually deleted.
bool TMainForm::DeleteGridRow(ConnectionTable table, int row) {
    TextGrid* grid = Grid(table);
    if (row < 1 || row >= grid->RowCount()) return false;
    // `TcpGridCanDeleteRow`
    if (!prompts_.ask(Lang(451), Lang(453))) return false;
    grid->DeleteRow(row);
    // Deleting the last data row keeps one blank line, the same minimum `FillGrids` sets.
    if (grid->RowCount() < 2) grid->SetRowCount(2);
    UpdateConnectionCounter();
    return true;
}

// Exactly three grouped cells have an option dialog: TCP column 10, serial column 5 and serial
// column 6. Any other cell returns without doing anything. The dialog is prepared with the grid
// and cell, placed 100 pixels right of and below the window, and run through `prompts_`.
void TMainForm::EditGroupedCell(ConnectionTable table, int col, int row) {
    TOptionForm* form = nullptr;
    if (table == ConnectionTable::Tcp && col == 10) form = TcpOptionenForm.get();
    if (table == ConnectionTable::Serial && col == 5) form = SerialParaForm.get();
    if (table == ConnectionTable::Serial && col == 6) form = SerialTimeForm.get();
    if (form == nullptr) return;
    form->Prepare(Grid(table), col, row);
    form->move(pos() + QPoint(100, 100));
    prompts_.exec(*form);
}

void TMainForm::TcpGridButtonClick(int col, int row) {
    EditGroupedCell(ConnectionTable::Tcp, col, row);
}

void TMainForm::SerGridButtonClick(int col, int row) {
    EditGroupedCell(ConnectionTable::Serial, col, row);
}

void TMainForm::IPAdrBoxDropDown(THistoryBox* box) {
    box->DropDown();
}

// The DNS box must itself be visible within the address sheet. Because Rimtoll hides the box,
// checking it there never shows the DNS parameter button.
void TMainForm::DNSaktivClick() {
    DNSPara->setVisible(DNSaktiv->isChecked() && DNSaktiv->isVisibleTo(AdressenSheet));
}

void TMainForm::DNSParaClick() {
    // The DNS dialog's fields have a help context of their own.
    SetHelpContext(41);
    // The dialog gets the name as currently typed and the current station path before it runs.
    DNSForm->Prepare(Name->text(), currentPath_);
    prompts_.exec(*DNSForm);
}

}  // namespace vanrix::qox
