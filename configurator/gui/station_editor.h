#pragma once
// The station shown: its address fields and extensions above, and below the
// four connection tables with their models, drop-down lists and "..."
// dialogs, default lines, copy and paste of a line, and the CSV exchange of
// the visible table. What a table's columns are and hold is said here
// (station_editor_tables.cpp) and in the core's StationView.
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <span>

#include "configurator/core/bounded_file.h"
#include "configurator/core/checks.h"
#include "configurator/core/online_module.h"
#include "configurator/core/station_view.h"
#include "configurator/core/value_checks.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QTreeWidgetItem;

namespace vanrix::qox {

class GridDelegate;
class ProjectBrowser;
class TDNSForm;
class TSerialParaForm;
class TSerialTimeForm;
class TTcpOptionenForm;
class TextGrid;
class THistoryBox;
class UserPrompts;

class StationEditor : public QWidget {
    Q_OBJECT
public:
    // The browser names the station file; `save` is the window's implicit
    // save, which the CSV exchange needs first. True when nothing failed.
    StationEditor(UserPrompts& prompts, const ProjectBrowser& browser, std::function<bool()> save,
                  QWidget* parent = nullptr);
    ~StationEditor() override;

    void ApplyLanguage();
    // Export and import, for the window's menu.
    QList<QAction*> ExchangeTools() const;
    // The fields, the table tool bar and the tables; hidden without a station.
    void SetPanelsVisible(bool visible);
    bool PanelsVisible() const;

    // --- the station
    // From the current file; `item` null: the fields keep the name shown.
    void LoadStation(QTreeWidgetItem* item);
    // The counts of the file last loaded that could not be read as they stand.
    const std::vector<CountCorrection>& CountCorrections() const { return corrections_; }
    StationView CollectView() const;
    // The station fields alone, without the tables.
    StationView CollectFields() const;

    // --- what was saved, and what is on disk
    // The station shown is what its file holds (just loaded or saved).
    void MarkSaved();
    // The station shown must be written at the next save (a new file).
    void MarkUnsaved();
    // Something was changed since the station was loaded or saved.
    bool IsModified() const;
    // Remembers the current file as it is on disk now.
    void RememberDisk();
    // Another program changed the current file since it was remembered.
    bool DiskChanged() const;

    // Every value of the station outside its format.
    std::vector<BadValue> BadValues() const { return CheckValues(CollectView()); }
    // Rows shown with content that a save leaves out (deciding field empty).
    std::vector<LeftOutRow> LeftOutRows() const { return FindLeftOutRows(CollectView()); }
    // The user agreed, for a download, that the rows now left out may be
    // left out: the save it makes does not ask again. Holds only while the
    // station shown stays as it is.
    void AgreeToLeaveOut(bool agreed);
    bool LeaveOutAgreed() const;
    QString StationName() const;
    StationType CurrentType() const { return currentType_; }
    // The type the next save writes; the tabs follow at the next load.
    void SetCurrentType(StationType type) { currentType_ = type; }
    void SetupRimtollStation();
    void SetupK2Station();
    // The address fields the visible tab and the station type use.
    void ConnectionsPageControlChange();
    void IPAdrBoxDropDown(THistoryBox* box);
    void DNSaktivClick();
    void DNSParaClick();

    // --- the tables
    ConnectionTable VisibleTable() const;
    TextGrid* Grid(ConnectionTable table) const;
    QTableView* GridView(ConnectionTable table) const;
    TextGrid* FlatGrid(ConnectionTable table) const;
    void ClearGrids();
    // Every table back to one empty row.
    void ResetGrids();
    // "Verbindung n von m": the current row of the visible table.
    QString ConnectionCounter() const;
    void DefaultLineClick();
    void TcpDefaultLine(int row);
    void TP4DefaultLine(int row);
    void SerDefaultLine(int row);
    void EMailDefaultLine(int row);
    void CopyLineClick();
    void CopyLineToBuffer(TextGrid* grid, int row, int colCount);
    void PasteLineClick();
    void PasteLineFromBuffer(TextGrid* grid, int row, int colCount);
    const QStringList& CopyGrid() const { return copyGrid_; }
    // The last bad value reported, named again in the current language;
    // empty when it is no longer bad or another station was loaded since.
    QString LastReport() const;
    // Asks 453; true when the row was deleted.
    bool DeleteGridRow(ConnectionTable table, int row);
    void InsertGridRow(ConnectionTable table, int row);
    void TcpGridButtonClick(int col, int row);
    void SerGridButtonClick(int col, int row);

    // --- the connection-status display in column 0 of the TCP, serial and
    // e-mail tables
    void SetStatusDisplay(bool on);
    void ShowConnectionStatus(std::span<const ConnectionStatusRecord> records);

    // --- CSV exchange of the visible table through the flat tables
    void ExportClick();
    void ImportClick();
    void LoadFlatGrids();
    bool WriteStationFromFlatGrids();

signals:
    void helpContextChanged(int context);
    // A value typed or chosen is outside its format; the text names it.
    void badValueEntered(const QString& text);
    // The visible table's current row or number of rows changed.
    void currentConnectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildStationPanel(QWidget* parent);
    QWidget* BuildTables();
    void BuildGrids();
    void ApplyTableLanguage();
    void ShowStationFields(const StationView& view, bool withName);
    void FillGrids(const StationView& view);
    // Grid row (1 on) of the view's current cell; 1 without one.
    int CurrentRow(ConnectionTable table) const;
    void EditGroupedCell(ConnectionTable table, int col, int row);
    // The cells of a grid row (1 on), column 1 first.
    GridRow RowOf(ConnectionTable table, int row) const;
    // The cell's problems as one text; empty when none.
    QString CellProblem(ConnectionTable table, int col, int row) const;
    // Reports a bad value of the cell as the status bar shows it.
    void ReportCell(ConnectionTable table, int col, int row);
    // What ReportCell names for the cell; empty when nothing is bad.
    QString CellReport(ConnectionTable table, int col, int row) const;
    // Emits the problem `report` names, when it names one, and keeps it for LastReport.
    void Report(std::function<QString()> report);
    // Marks the address fields' values red with a tool tip; reports the
    // field `reported` when it is bad.
    void MarkFields(QWidget* reported = nullptr);
    // The address field's bad value as a text; empty when it is good.
    QString FieldProblem(QWidget* field) const;
    QString FieldProblem(QWidget* field, const StationView& fields) const;
    // Columns fit their contents but those the user dragged.
    void SizeColumns();
    // Sizes the table's columns once the current changes are done.
    void SizeColumnsLater(size_t table);
    void SizePendingColumns();
    // The next free Local ID of the row as text.
    QString FreeLocalId(ConnectionTable table, int row) const;

    UserPrompts& prompts_;
    const ProjectBrowser& browser_;
    std::function<bool()> save_;

    QSplitter* RightSplitter;
    QWidget* StationPanel;
    QTabWidget* StationPageControl;
    QWidget* AdressenSheet;
    QWidget* ZV3Para;
    QLabel* NameLabel;
    QLineEdit* Name;
    QLabel* StationAdrLabel;
    THistoryBox* IPAdrBox;
    THistoryBox* MacAdrBox;
    QLabel* SubnetLabel;
    THistoryBox* SubnetBox;
    QLabel* GatewayLabel;
    THistoryBox* GatewayBox;
    QLabel* ServerAdrLabel;
    THistoryBox* EMailServerAdrBox;
    QCheckBox* DHCPaktiv;
    QCheckBox* DNSaktiv;
    QPushButton* DNSPara;
    QCheckBox* GUIaktiv;
    QCheckBox* HTTPaktiv;
    QCheckBox* FTPaktiv;
    QToolBar* ConnectBar;
    QAction* DefaultLine;
    QAction* CopyLine;
    QAction* PasteLine;
    QAction* Export;
    QAction* Import;
    QTabWidget* ConnectionsPageControl;
    QWidget* TcpSheet;
    QWidget* H1TabSheet;
    QWidget* SerialTabSheet;
    QWidget* EMailSheet;
    QTableView* TcpGrid;
    QTableView* TP4Grid;
    QTableView* SerGrid;
    QTableView* EMailGrid;

    std::unique_ptr<TTcpOptionenForm> TcpOptionenForm;
    std::unique_ptr<TSerialParaForm> SerialParaForm;
    std::unique_ptr<TSerialTimeForm> SerialTimeForm;
    std::unique_ptr<TDNSForm> DNSForm;

    std::array<TextGrid*, kConnectionTableCount> grids_{};
    std::array<QTableView*, kConnectionTableCount> views_{};
    std::array<GridDelegate*, kConnectionTableCount> delegates_{};
    std::array<TextGrid*, kConnectionTableCount> flats_{};
    std::array<int, kConnectionTableCount> helpContexts_{};
    QStringList copyGrid_;
    StationType currentType_ = StationType::K2;
    std::optional<StationView> saved_;
    std::optional<StationView> leaveOutAgreed_;
    QTimer* sizeTimer_ = nullptr;
    std::array<bool, kConnectionTableCount> sizePending_{};
    FileStamp disk_;
    std::vector<CountCorrection> corrections_;
    // Columns each table's user has sized by hand; the program's own
    // resizing is not the user's.
    std::array<std::vector<bool>, kConnectionTableCount> userSized_{};
    bool sizing_ = false;
    // Tool tips of the address fields before a problem is added.
    std::vector<std::pair<QWidget*, QString>> hints_;
    std::function<QString()> lastReport_;
};

}  // namespace vanrix::qox
