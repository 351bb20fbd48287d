// StationEditor: the four connection tables. Their tabs, models and views,
// column titles, default lines, copy and paste of a line, inserted and
// deleted rows, the "..." dialogs of the grouped columns and the
// connection-status column 0.
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

#include "configurator/core/checks.h"
#include "configurator/core/flat_tables.h"
#include "configurator/gui/artwork.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/grid_delegate.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/option_forms.h"
#include "configurator/gui/station_editor.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/user_prompts.h"

namespace vanrix::qox {
namespace {

// One row per table: its tab, the object names of its view, its model and
// its flat table, and its help context.
struct Sheet {
    ConnectionTable table;
    const char* sheet;
    const char* caption;
    const char* grid;
    const char* cells;
    const char* flat;
    int helpContext;
};
// Tabs are added in this order, and BuildGrids takes tab i and views_[i] for the same table. The
// rows must therefore follow the ConnectionTable values: Tcp, Tp4, Serial, EMail.
constexpr Sheet kSheets[] = {
    {ConnectionTable::Tcp, "TcpSheet", "TCP/IP", "TcpGrid", "TcpGridCells", "TcpGridUnpacked", 31},
    {ConnectionTable::Tp4, "H1TabSheet", "TP4", "TP4Grid", "TP4GridCells", "TP4GridUnpacked", 32},
    {ConnectionTable::Serial, "SerialTabSheet", "SERIAL", "SerGrid", "SerGridCells", "SerGridUnpacked", 33},
    {ConnectionTable::EMail, "EMailSheet", "EMAIL CLIENT", "EMailGrid", "EMailGridCells", "EMailGridUnpacked", 34},
};

// The tables the connection-status display fills.
constexpr ConnectionTable kStatusTables[] = {ConnectionTable::Tcp, ConnectionTable::Serial, ConnectionTable::EMail};

// Writes the language text of each (column, text number) pair into title row 0. Columns not listed
// keep the title they have.
void Titles(TextGrid* grid, std::initializer_list<std::pair<int, int>> columns) {
    for (const auto& [col, number] : columns) grid->SetCell(col, 0, Lang(number));
}

// Writes the cells into consecutive columns from `firstCol`; a first column of 1 and 9 cells fill
// columns 1 to 9.
void FillRow(TextGrid* grid, int row, int firstCol, const QStringList& cells) {
    for (qsizetype i = 0; i < cells.size(); ++i) grid->SetCell(firstCol + static_cast<int>(i), row, cells[i]);
}

}  // namespace

// The tool bar sits above the tab widget. BuildGrids adds its tabs to ConnectionsPageControl, so
// it must be created before BuildGrids runs. Stretch 1 gives the tables the remaining height.
QWidget* StationEditor::BuildTables() {
    auto* lower = Named(new QWidget(RightSplitter), "LowerPanel");
    ConnectBar = Named(new QToolBar(lower), "ConnectBar");
    DefaultLine = AddTextTool(ConnectBar, "DefaultLine", QStringLiteral("D"));
    CopyLine = AddTextTool(ConnectBar, "CopyLine", QString());
    PasteLine = AddTextTool(ConnectBar, "PasteLine", QString());
    ConnectBar->addSeparator();
    Export = AddTool(ConnectBar, "Export", ToolImage::Export);
    Import = AddTool(ConnectBar, "Import", ToolImage::Import);
    Export->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    Import->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    TakeTabFocus(ConnectBar);
    ConnectionsPageControl = Named(new QTabWidget(lower), "ConnectionsPageControl");
    BuildGrids();
    auto* layout = new QVBoxLayout(lower);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ConnectBar);
    layout->addWidget(ConnectionsPageControl, 1);
    return lower;
}

void StationEditor::BuildGrids() {
    // Single shot with interval 0: SizePendingColumns runs once control is back in the event loop,
    // so many changes in one step size the columns only once.
    sizeTimer_ = Named(new QTimer(this), "SizeTimer");
    sizeTimer_->setSingleShot(true);
    sizeTimer_->setInterval(0);
    connect(sizeTimer_, &QTimer::timeout, this, &StationEditor::SizePendingColumns);
    for (const Sheet& sheet : kSheets) {
        const auto t = static_cast<size_t>(sheet.table);
        auto* page = Named(new QWidget, sheet.sheet);
        // One column more than the table's own. Column 0 is the status column and the data starts
        // at column 1. The model's parent is the editor, not the page.
        auto* cells = Named(new TextGrid(static_cast<int>(GridColumnCount(sheet.table)) + 1, this), sheet.cells);
        auto* view = Named(new QTableView(page), sheet.grid);
        auto* delegate = new GridDelegate(sheet.table, cells, view);
        view->setModel(cells);
        view->setItemDelegate(delegate);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
        view->verticalHeader()->setDefaultSectionSize(20);
        view->horizontalHeader()->setDefaultSectionSize(90);
        view->horizontalHeader()->setMinimumSectionSize(16);
        view->setColumnWidth(0, 20);
        // A column with a "..." button is not typed into. Only its dialog changes the grouped
        // cell.
        for (int col = 1; col < cells->ColCount(); ++col) {
            if (delegate->ButtonWidth(col) > 0) cells->SetEditable(col, false);
        }
        // setColumnWidth also emits sectionResized. The sizing_ flag, set while the program sizes,
        // keeps those calls from counting as the user's. Column 0 is never counted.
        userSized_[t].assign(static_cast<size_t>(cells->ColCount()), false);
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this, t](int col) {
            if (!sizing_ && col > 0 && static_cast<size_t>(col) < userSized_[t].size()) userSized_[t][static_cast<size_t>(col)] = true;
        });
        cells->SetCellCheck([this, table = sheet.table](int col, int row) { return CellProblem(table, col, row); });
        // The model holds the typed value once the view has passed it on.
        connect(delegate, &QAbstractItemDelegate::commitData, this, [this, view, table = sheet.table] {
            // Model row r is grid row r + 1, because grid row 0 is the title row shown as the
            // header.
            const QModelIndex at = view->currentIndex();
            if (at.isValid()) ReportCell(table, at.column(), at.row() + 1);
        });
        view->installEventFilter(this);
        connect(delegate, &GridDelegate::buttonClicked, this, [this, table = sheet.table](int col, int row) {
            if (table == ConnectionTable::Tcp) {
                TcpGridButtonClick(col, row);
            } else {
                SerGridButtonClick(col, row);
            }
        });
        // The counter follows the current cell and the number of rows.
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { emit currentConnectionChanged(); });
        connect(cells, &QAbstractItemModel::rowsInserted, this, [this] { emit currentConnectionChanged(); });
        connect(cells, &QAbstractItemModel::rowsRemoved, this, [this] { emit currentConnectionChanged(); });
        // The marks of a row's cells depend on each other (a port is a TSAP
        // on an RFC1006 line; an empty deciding field keeps the row out).
        // Only the view is drawn again: a model signal for the whole row
        // would reset an editor open in it.
        connect(cells, &QAbstractItemModel::dataChanged, view->viewport(), qOverload<>(&QWidget::update));
        // A value typed, chosen, filled in or pasted is shown whole; the
        // status column 0 is no value.
        connect(cells, &QAbstractItemModel::dataChanged, this,
                [this, t](const QModelIndex&, const QModelIndex& bottomRight) {
                    // A change that reaches no further than column 0 is only the status display
                    // and sizes nothing.
                    if (bottomRight.column() >= 1) SizeColumnsLater(t);
                });
        // New rows and titles changed by a language switch can widen a column too.
        connect(cells, &QAbstractItemModel::rowsInserted, this, [this, t] { SizeColumnsLater(t); });
        connect(cells, &QAbstractItemModel::headerDataChanged, this, [this, t] { SizeColumnsLater(t); });
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        ConnectionsPageControl->addTab(page, QString::fromLatin1(sheet.caption));
        grids_[t] = cells;
        views_[t] = view;
        delegates_[t] = delegate;
        helpContexts_[t] = sheet.helpContext;
        // The flat table has no status column: it has FlatColumnCount columns from 0.
        // ApplyTableLanguage later writes FlatTitles over row 0 from column 0 on.
        flats_[t] = Named(new TextGrid(static_cast<int>(FlatColumnCount(sheet.table)), this), sheet.flat);
        flats_[t]->SetCell(0, 0, QStringLiteral("S"));
    }
    // Tab index i is the i-th row of kSheets.
    TcpSheet = ConnectionsPageControl->widget(0);
    H1TabSheet = ConnectionsPageControl->widget(1);
    SerialTabSheet = ConnectionsPageControl->widget(2);
    EMailSheet = ConnectionsPageControl->widget(3);
    TcpGrid = views_[0];
    TP4Grid = views_[1];
    SerGrid = views_[2];
    EMailGrid = views_[3];
    // The title that is the same in both languages.
    grids_[0]->SetCell(10, 0, QStringLiteral("Opt."));
}

QList<QAction*> StationEditor::ExchangeTools() const {
    // The menu gets the same actions as the tool bar, so text, shortcut and enabled state are
    // shared.
    return {Export, Import};
}

void StationEditor::ApplyTableLanguage() {
    Export->setText(Lang(text::kCsvExport) + QStringLiteral("..."));
    Import->setText(Lang(text::kCsvImport) + QStringLiteral("..."));
    SetHint(Export, Lang(text::kExcelExport));
    SetHint(Import, Lang(text::kExcelImport));
    // The letters are the first of "Kopieren" and "Einfügen", in English
    // of "Copy" and "Insert".
    CopyLine->setText(Lang(text::kCopyLineButton));
    PasteLine->setText(Lang(text::kPasteLineButton));
    DefaultLine->setToolTip(Lang(533));
    CopyLine->setToolTip(Lang(534));
    PasteLine->setToolTip(Lang(535));
    // TCP column 10 is not listed: its title "Opt." is set once in BuildGrids.
    Titles(grids_[0], {{1, 601}, {2, 602}, {3, 603}, {4, 604}, {5, 605}, {6, 606}, {7, 607}, {8, 608}, {9, 609},
                       {11, 611}});
    Titles(grids_[1], {{1, 601}, {2, 602}, {3, 603}, {4, 604}, {5, 605}, {6, 606}, {7, 621}, {8, 620}, {9, 622},
                       {10, 610}, {11, 611}});
    Titles(grids_[2], {{1, 602}, {2, 603}, {3, 632}, {4, 605}, {7, 611}, {8, text::kStartSign}, {9, text::kEndSign}});
    Titles(grids_[3], {{1, 602}, {2, 603}, {3, 640}, {4, 641}, {5, 642}, {6, 643}, {7, 644}, {8, 645}});
    // Only the serial tab's caption is translated; the other tabs keep the captions of kSheets.
    ConnectionsPageControl->setTabText(ConnectionsPageControl->indexOf(SerialTabSheet), Lang(630));
    // The flat titles in the current language become row 0 of an exported file.
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        const std::vector<std::string> titles = FlatTitles(static_cast<ConnectionTable>(t));
        for (size_t c = 0; c < titles.size(); ++c) flats_[t]->SetCell(static_cast<int>(c), 0, Qs(titles[c]));
    }
}

// Any other page counts as TCP, including none at all, because a null current widget matches none
// of the three sheets.
ConnectionTable StationEditor::VisibleTable() const {
    const QWidget* page = ConnectionsPageControl->currentWidget();
    if (page == H1TabSheet) return ConnectionTable::Tp4;
    if (page == SerialTabSheet) return ConnectionTable::Serial;
    if (page == EMailSheet) return ConnectionTable::EMail;
    return ConnectionTable::Tcp;
}

TextGrid* StationEditor::Grid(ConnectionTable table) const {
    return grids_[static_cast<size_t>(table)];
}

QTableView* StationEditor::GridView(ConnectionTable table) const {
    return views_[static_cast<size_t>(table)];
}

TextGrid* StationEditor::FlatGrid(ConnectionTable table) const {
    return flats_[static_cast<size_t>(table)];
}

int StationEditor::CurrentRow(ConnectionTable table) const {
    const QModelIndex current = GridView(table)->currentIndex();
    // Model row r is grid row r + 1. Without a current cell this is row 1, the first data row.
    return current.isValid() ? current.row() + 1 : 1;
}

QString StationEditor::ConnectionCounter() const {
    const ConnectionTable table = VisibleTable();
    // The title row is not counted. With 4 grid rows and the current cell on model row 1, this
    // gives row 2 of 3.
    return Qs(ConnectionCounterText(CurrentRow(table), Grid(table)->RowCount() - 1));
}

GridRow StationEditor::RowOf(ConnectionTable table, int row) const {
    const TextGrid* grid = Grid(table);
    GridRow cells;
    // Grid column 1 becomes index 0 of the row, so core positions are one less than grid columns.
    for (int c = 1; c < grid->ColCount(); ++c) cells.push_back(grid->Cell(c, row).toStdString());
    return cells;
}

QString StationEditor::CellProblem(ConnectionTable table, int col, int row) const {
    const GridRow cells = RowOf(table, row);
    // The empty cell that keeps the row out of the station file.
    if (static_cast<size_t>(col) == DecidingColumn(table) && IsLeftOut(table, cells)) {
        return Qs(LeftOutCellText(table, row));
    }
    QString text;
    // The DNS check box goes into the check, so the same cell can be judged differently with DNS
    // on or off. Each problem goes on a line of its own.
    for (const BadValue& bad : CheckCell(table, DNSaktiv->isChecked(), row, cells, static_cast<size_t>(col))) {
        if (!text.isEmpty()) text += QLatin1Char('\n');
        text += Qs(BadValueText(bad));
    }
    return text;
}

void StationEditor::ReportCell(ConnectionTable table, int col, int row) {
    // A function is kept, not a text, so LastReport can name the problem again in another
    // language, or find it gone.
    Report([this, table, col, row] { return CellReport(table, col, row); });
}

QString StationEditor::CellReport(ConnectionTable table, int col, int row) const {
    // The row may be gone by the time a language switch names it again.
    if (row >= Grid(table)->RowCount()) return {};
    const QString problem = CellProblem(table, col, row);
    // A row begun elsewhere than in its deciding field is reported too.
    return problem.isEmpty() ? CellProblem(table, static_cast<int>(DecidingColumn(table)), row) : problem;
}

void StationEditor::SizeColumnsLater(size_t table) {
    // Only the first request starts the timer. Later ones in the same step just mark their table
    // and are handled in the same pass.
    sizePending_[table] = true;
    if (!sizeTimer_->isActive()) sizeTimer_->start();
}

void StationEditor::SizeColumns() {
    // Sizes all four tables at once, without waiting for the event loop.
    sizePending_.fill(true);
    SizePendingColumns();
}

void StationEditor::SizePendingColumns() {
    // A queued timeout would only find nothing pending once this pass is done.
    sizeTimer_->stop();
    // Every setColumnWidth below emits sectionResized, which must not mark the column as sized by
    // the user.
    sizing_ = true;
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        if (!sizePending_[t]) continue;
        sizePending_[t] = false;
        QTableView* view = views_[t];
        const TextGrid* grid = grids_[t];
        // The view measures only the rows it shows; every row is measured
        // here, so scrolling meets no cut value either.
        const QFontMetrics metrics(view->font());
        // Room for the focus frame on both sides, one pixel more on each.
        const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
        for (int col = 1; col < grid->ColCount(); ++col) {
            if (userSized_[t][static_cast<size_t>(col)]) continue;
            // Grouped cells are measured by the text they display, and their width gets the "..."
            // button added.
            const bool grouped = delegates_[t]->ButtonWidth(col) > 0;
            int widest = 0;
            for (int row = 1; row < grid->RowCount(); ++row) {
                const QString cell = grid->Cell(col, row);
                widest = std::max(widest, metrics.horizontalAdvance(grouped ? GroupedCellDisplay(cell) : cell));
            }
            const int shown = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(col);
            const int title = view->horizontalHeader()->sectionSizeHint(col);
            // The largest of the measured text plus margin and button, the view's own hint and the
            // title's hint. For example, text 80, margin 6 and button 20 give 106 unless the title
            // or the hint is wider.
            view->setColumnWidth(col, std::max({widest + margin + delegates_[t]->ButtonWidth(col), shown, title}));
        }
    }
    sizing_ = false;
}

QString StationEditor::FreeLocalId(ConnectionTable table, int row) const {
    // The whole station is collected, so the ids of the other tables count as taken too.
    return QString::number(NextFreeLocalId(CollectView(), table, row));
}

void StationEditor::FillGrids(const StationView& view) {
    for (size_t t = 0; t < kConnectionTableCount; ++t) {
        TextGrid* grid = grids_[t];
        const std::vector<GridRow>& rows = view.grids[t];
        // View row r goes to grid row r + 1 and view column c to grid column c + 1. An empty table
        // still gets one empty data row, and cells past the grid's last column are dropped.
        grid->SetRowCount(std::max<int>(2, static_cast<int>(rows.size()) + 1));
        for (size_t r = 0; r < rows.size(); ++r) {
            for (size_t c = 0; c < rows[r].size() && c + 1 < static_cast<size_t>(grid->ColCount()); ++c) {
                grid->SetCell(static_cast<int>(c) + 1, static_cast<int>(r) + 1, Qs(rows[r][c]));
            }
        }
    }
}

void StationEditor::ClearGrids() {
    for (TextGrid* grid : grids_) grid->ClearData(0);
    for (TextGrid* flat : flats_) flat->ClearData(1);
}

void StationEditor::ResetGrids() {
    for (TextGrid* grid : grids_) {
        // Two rows: the title row and one empty data row. The flat grids are not touched.
        grid->SetRowCount(2);
        grid->ClearData(0);
    }
}

void StationEditor::DefaultLineClick() {
    const ConnectionTable table = VisibleTable();
    QTableView* view = GridView(table);
    const int row = CurrentRow(table);
    switch (table) {
        case ConnectionTable::Tcp: TcpDefaultLine(row); break;
        case ConnectionTable::Tp4: TP4DefaultLine(row); break;
        case ConnectionTable::Serial: SerDefaultLine(row); break;
        case ConnectionTable::EMail: EMailDefaultLine(row); break;
    }
    // The current cell goes to column 1 of the filled row, at model row row − 1.
    view->setCurrentIndex(view->model()->index(row - 1, 1));
    view->viewport()->update();
}

void StationEditor::TcpDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::Tcp);
    // A Local ID of 0 makes the station skip the line: the next free one.
    const QString id = FreeLocalId(ConnectionTable::Tcp, row);
    grid->SetCell(0, row, QStringLiteral("0"));
    FillRow(grid, row, 1,
            TextList({"TCP", "Name", "0", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0"}));
    grid->SetCell(3, row, id);
    // Column 10 is the grouped options cell that TcpOptionenForm edits: seven values joined into
    // one cell.
    grid->SetCell(10, row, JoinGroupedCell(TextList({"10", "0", "0", "30", "3", "10", "200"})));
    grid->SetCell(11, row, QStringLiteral("0"));
}

void StationEditor::TP4DefaultLine(int row) {
    // Unlike the TCP, serial and e-mail lines, the TP4 line gets no computed Local ID.
    FillRow(Grid(ConnectionTable::Tp4), row, 1,
            TextList({"TRANS", "Name", "0", "Active", "Fetch", "NORMAL", "0", "0", "000000000000", "10", "0"}));
}

void StationEditor::SerDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::Serial);
    const QString id = FreeLocalId(ConnectionTable::Serial, row);
    FillRow(grid, row, 1, TextList({"Name", "0", "1", "ASCII"}));
    // Column 2 is the serial Local ID, the one ShowConnectionStatus matches. It replaces the "0"
    // written just above.
    grid->SetCell(2, row, id);
    // The grouped cells of columns 5 and 6 are edited by SerialParaForm and SerialTimeForm.
    grid->SetCell(5, row, JoinGroupedCell(TextList({"57600", "8", "NONE", "1"})));
    grid->SetCell(6, row, JoinGroupedCell(TextList({"200", "500", "10000", "3", "6", "0", "5000"})));
    // Columns 7 to 9, the middle one left empty.
    FillRow(grid, row, 7, TextList({"0", "", "03"}));
}

void StationEditor::EMailDefaultLine(int row) {
    TextGrid* grid = Grid(ConnectionTable::EMail);
    // The row number could be an id a TCP or serial line takes.
    const QString id = FreeLocalId(ConnectionTable::EMail, row);
    grid->SetCell(1, row, QStringLiteral("Name"));
    grid->SetCell(2, row, id);
    FillRow(grid, row, 3,
            TextList({"example.com", "station@example.com", "engineer@example.com", "Text...", "Memotext..."}));
}

void StationEditor::CopyLineClick() {
    const ConnectionTable table = VisibleTable();
    CopyLineToBuffer(Grid(table), CurrentRow(table), Grid(table)->ColCount());
}

void StationEditor::CopyLineToBuffer(TextGrid* grid, int row, int colCount) {
    copyGrid_.clear();
    // Copies from column 1 on, at most 20 cells; the status column 0 is never copied. With 12
    // columns, 11 cells are kept.
    for (int c = 1; c < colCount && copyGrid_.size() < 20; ++c) copyGrid_.append(grid->Cell(c, row));
}

void StationEditor::PasteLineClick() {
    const ConnectionTable table = VisibleTable();
    PasteLineFromBuffer(Grid(table), CurrentRow(table), Grid(table)->ColCount());
    GridView(table)->viewport()->update();
}

void StationEditor::PasteLineFromBuffer(TextGrid* grid, int row, int colCount) {
    // Above 100 rows the buffer overwrites the current row.
    if (grid->RowCount() <= 100) grid->InsertRow(row);
    // Pastes by position as many cells as the buffer and the table both have. With an empty buffer
    // the inserted row stays empty.
    for (int c = 1; c < colCount && c - 1 < copyGrid_.size(); ++c) grid->SetCell(c, row, copyGrid_[c - 1]);
    emit currentConnectionChanged();
}

void StationEditor::InsertGridRow(ConnectionTable table, int row) {
    QTableView* view = GridView(table);
    // The column is kept, but never below 1, so the status column does not get the current cell.
    const int column = std::max(view->currentIndex().column(), 1);
    Grid(table)->InsertRow(row);
    // What is typed next goes into the new row, not into the line the
    // insertion moved down.
    view->setCurrentIndex(view->model()->index(row - 1, column));
    emit currentConnectionChanged();
}

bool StationEditor::DeleteGridRow(ConnectionTable table, int row) {
    TextGrid* grid = Grid(table);
    // Row 0 is the title row. Rows out of range return false without asking.
    if (row < 1 || row >= grid->RowCount()) return false;
    // `TcpGridCanDeleteRow`
    // The question names the line: the key was maybe meant for one cell.
    const QString line = Qs(RowLabel(table, row, RowOf(table, row)));
    if (!prompts_.ask(Lang(451), Lang(453) + QLatin1Char('\n') + line)) return false;
    grid->DeleteRow(row);
    // Deleting the only data row leaves one empty row, so a table never has fewer than two rows.
    if (grid->RowCount() < 2) grid->SetRowCount(2);
    emit currentConnectionChanged();
    return true;
}

void StationEditor::EditGroupedCell(ConnectionTable table, int col, int row) {
    // Only TCP column 10 and serial columns 5 and 6 have a dialog; any other cell opens nothing.
    // Prepare hands the dialog the grid and the cell, and after OK the cell is checked and
    // reported again.
    TOptionForm* form = nullptr;
    if (table == ConnectionTable::Tcp && col == 10) form = TcpOptionenForm.get();
    if (table == ConnectionTable::Serial && col == 5) form = SerialParaForm.get();
    if (table == ConnectionTable::Serial && col == 6) form = SerialTimeForm.get();
    if (form == nullptr) return;
    form->Prepare(Grid(table), col, row);
    form->move(window()->pos() + QPoint(100, 100));
    if (prompts_.exec(*form) == QDialog::Accepted) ReportCell(table, col, row);
}

void StationEditor::TcpGridButtonClick(int col, int row) {
    EditGroupedCell(ConnectionTable::Tcp, col, row);
}

void StationEditor::SerGridButtonClick(int col, int row) {
    EditGroupedCell(ConnectionTable::Serial, col, row);
}

void StationEditor::SetStatusDisplay(bool on) {
    for (const ConnectionTable table : kStatusTables) {
        // With the display on, column 0 gets a title and a width of 70; off, it is empty and 20
        // wide.
        Grid(table)->SetCell(0, 0, on ? Lang(600) : QString());
        GridView(table)->setColumnWidth(0, on ? 70 : 20);
        delegates_[static_cast<size_t>(table)]->SetStatusDisplay(on);
        GridView(table)->viewport()->update();
    }
}

void StationEditor::ShowConnectionStatus(std::span<const ConnectionStatusRecord> records) {
    StatusMatcher matcher;
    for (const ConnectionTable table : kStatusTables) {
        const TextGrid* grid = Grid(table);
        // The Local ID is column 3 in TCP and column 2 in the serial and e-mail tables. Entry i of
        // `ids` is grid row i + 1.
        const int idColumn = table == ConnectionTable::Tcp ? 3 : 2;
        std::vector<std::string> ids;
        ids.reserve(static_cast<size_t>(grid->RowCount()));
        for (int r = 1; r < grid->RowCount(); ++r) ids.push_back(grid->Cell(idColumn, r).toStdString());
        matcher.SetLocalIds(table, ids);
    }
    for (const StatusCell& cell : matcher.Match(records)) {
        // The matcher counts rows from 0, so its row r is grid row r + 1.
        Grid(cell.table)->SetCell(0, static_cast<int>(cell.row) + 1, Qs(cell.text));
    }
}

}  // namespace vanrix::qox
