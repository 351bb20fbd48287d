#pragma once
// The station shown: its address fields and extensions above, and below the
// four connection tables with their models, drop-down lists and "..."
// dialogs, default lines, copy and paste of a line, and the CSV exchange of
// the visible table. What a table's columns are and hold is said here
// (station_editor_tables.cpp) and in the core's StationView.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "configurator/core/online_module.h"
#include "configurator/core/station_view.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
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
    // The fields, the table tool bar and the tables; hidden without a station.
    void SetPanelsVisible(bool visible);
    bool PanelsVisible() const;

    // --- the station
    // From the current file; `item` null: the fields keep the name shown.
    void LoadStation(QTreeWidgetItem* item);
    StationView CollectView() const;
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
};

}  // namespace vanrix::qox
