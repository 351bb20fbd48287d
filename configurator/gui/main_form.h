#pragma once
// TMainForm: the one window of the configuration program. Left the folder
// tree and the station list of the project folder, right the station's
// tool bar, remote address, address fields and the four connection tables.
// The window drives the maintenance client through OnlineView.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "configurator/core/online_module.h"
#include "configurator/core/settings.h"
#include "configurator/core/station_view.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/stationfile/station_record.h"

class QAction;
class QCheckBox;
class QComboBox;
class QModelIndex;
class QFileSystemModel;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace vanrix::qox {

class GridDelegate;
class TDNSForm;
class TDruckkopfForm;
class TInfoForm;
class TQuerForm;
class TSerialParaForm;
class TSerialTimeForm;
class TStartForm;
class TTcpOptionenForm;
class TextGrid;
class THistoryBox;
class UserPrompts;

struct MainFormOptions {
    std::filesystem::path settingsPath;  // "QOXProject.ini" beside the program
    uint16_t port = kMaintenancePort;
    OnlineTimeouts timeouts;
    int statusInterval = 1000;  // ms between status polls
    bool showStartForm = true;
};

class TMainForm : public QMainWindow, public OnlineView {
    Q_OBJECT
public:
    TMainForm(UserPrompts& prompts, MainFormOptions options, QWidget* parent = nullptr);
    ~TMainForm() override;

    // --- 11.102: window, folder and station list
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void BeendenClick();
    void UeberClick();
    // `withSender`: the tool button or menu (save under a new name); false:
    // the implicit save to the current path. True when nothing failed.
    bool SaveClick(bool withSender);
    void RimtollNeuClick();
    void KalvosNeuClick();
    void ListViewSelectItem(QTreeWidgetItem* item);
    void ClrStationClick();
    void DeleteStation();
    void DirTreeChange(const QString& folder);
    void ScanStationFolder(const std::filesystem::path& folder);
    void BuildDriveTree();
    QString DirNodePath(const QModelIndex& node) const;
    // Selects a folder of the tree as a click would.
    void SelectFolder(const QString& folder);
    void HilfeClick();
    void HilfeMenuClick();
    void DeutschClick();
    void EnglischClick();
    void PrintClick();
    void DruckkopfClick();
    void ApplyLanguage();
    void LoadSettings();
    FileResult SaveSettings();

    // --- 11.103: station fields and tables
    void LoadStation(QTreeWidgetItem* item);
    void SetupRimtollStation();
    void SetupK2Station();
    void ClearGrids();
    void ConnectionsPageControlChange();
    void DefaultLineClick();
    void TcpDefaultLine(int row);
    void TP4DefaultLine(int row);
    void SerDefaultLine(int row);
    void EMailDefaultLine(int row);
    void CopyLineClick();
    void CopyLineToBuffer(TextGrid* grid, int row, int colCount);
    void PasteLineClick();
    void PasteLineFromBuffer(TextGrid* grid, int row, int colCount);
    // Asks 453; true when the row was deleted.
    bool DeleteGridRow(ConnectionTable table, int row);
    void InsertGridRow(ConnectionTable table, int row);
    void TcpGridButtonClick(int col, int row);
    void SerGridButtonClick(int col, int row);
    void IPAdrBoxDropDown(THistoryBox* box);
    void DNSaktivClick();
    void DNSParaClick();

    // --- 11.104
    void ExportClick();
    void ImportClick();
    void LoadFlatGrids();
    bool WriteStationFromFlatGrids();

    // --- 11.105
    void ConnectClick(bool down);
    void StatusClick();
    void InfoClick();
    void UploadClick();
    void DownloadClick();
    void ClrClick();
    void StatusVerbindungenClick(bool down);
    void StatusTimerTick();
    void InfoFormShow();

    void OnlineConnected() override;
    void OnlineError(int code) override;
    void ShowStationState(int state) override;
    void ShowIdent(const IdentInfo& ident) override;
    void UploadReceived(std::span<const uint8_t> data, int result) override;
    void DownloadDone(int result) override;
    void ClearDone(int result) override;
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) override;

    // --- state, for the report and the tests
    const std::filesystem::path& CurrentPath() const { return currentPath_; }
    QString CurrentName() const { return currentName_; }
    StationType CurrentType() const { return currentType_; }
    const QString& CurrentFolder() const { return currentFolder_; }
    bool IsConnected() const { return connected_; }
    bool StatusDisplayOn() const;
    int HelpContext() const { return helpContext_; }
    ConnectionTable VisibleTable() const;
    TextGrid* Grid(ConnectionTable table) const;
    QTableView* GridView(ConnectionTable table) const;
    TextGrid* FlatGrid(ConnectionTable table) const;
    StationView CollectView() const;
    TQuerForm* QuerForm() const { return QuerForm_.get(); }
    TOnlineModule& OnlineModule() { return *OnlineModule_; }
    // Another maintenance port for the next connection (tests, whose
    // stations listen on free ports); ignored while connected.
    void SetOnlinePort(uint16_t port);
    const Settings& CurrentSettings() const { return settings_; }

    // Menu
    QMenu* Datei;
    QAction* RiNeu;
    QAction* KaNeu;
    QAction* Speichern;
    QAction* Beenden;
    QMenu* Bearbeiten;
    QAction* Druckkopf;
    QMenu* Extras;
    QAction* Deutsch;
    QAction* Englisch;
    QMenu* HilfeMenuRoot;
    QAction* HilfeMenu;
    QAction* Ueber;

    // Left panel
    QSplitter* LeftRightSplitter;
    QSplitter* LeftSplitter;
    QSplitter* RightSplitter;
    QTreeView* DirTree;
    QFileSystemModel* DirModel;
    QToolBar* ListViewMenu;
    QAction* RimtollNeu;
    QAction* KalvosNeu;
    QAction* ClrStation;
    QTreeWidget* ListView;

    // Right panel
    QToolBar* StationBar;
    QAction* Save;
    QAction* Print;
    QAction* Connect;
    QAction* Status;
    QAction* Info;
    QAction* Upload;
    QAction* Download;
    QAction* Clr;
    QAction* StatusVerbindungen;
    QAction* Hilfe;
    QGroupBox* RemotePanel;
    QLabel* RemoteAdrLabel;
    THistoryBox* RemoteAdrBox;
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
    QLabel* StationMessage;
    QLabel* StationTitle;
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
    QLabel* StatusPanel0;
    QLabel* StatusPanel1;
    QTimer* StatusTimer;
    QStringList CopyGrid;

    // Windows of the program
    std::unique_ptr<TDruckkopfForm> DruckkopfForm;
    std::unique_ptr<TInfoForm> InfoForm;
    std::unique_ptr<TTcpOptionenForm> TcpOptionenForm;
    std::unique_ptr<TSerialParaForm> SerialParaForm;
    std::unique_ptr<TSerialTimeForm> SerialTimeForm;
    std::unique_ptr<TDNSForm> DNSForm;
    std::unique_ptr<TStartForm> StartForm;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    void BuildLeftPanel();
    QWidget* BuildRightPanel();
    QWidget* BuildStationPanel();
    void BuildGrids();
    void ConnectHandlers();
    void SetStationPanelsVisible(bool visible);
    void ShowStationFields(const StationView& view, bool withName);
    void FillGrids(const StationView& view);
    QTreeWidgetItem* FindItem(const std::filesystem::path& path) const;
    QTreeWidgetItem* AddItem(const QString& caption, const std::filesystem::path& path, StationType type);
    void ListItems(const std::filesystem::path& folder, bool requireMarker);
    void NewStation(StationType type);
    bool ImplicitSaveFailed(const std::filesystem::path& path, const WriteResult& result);
    void ShowSaveWarnings(const StationView& view, const WriteResult& result);
    void ShowLocalIdWarnings(const StationView& view);
    void UpdateConnectionCounter();
    void SetGridStatusColumns(bool on);
    void EndStatusDisplay();
    void SetOnlineButtons(bool enabled);
    void SetMessage(const QString& text, const QColor& colour);
    bool RefuseOffline();
    void EditGroupedCell(ConnectionTable table, int col, int row);
    FileRequest NewStationRequest() const;
    void SetHelpContext(int context) { helpContext_ = context; }

    UserPrompts& prompts_;
    MainFormOptions options_;
    Settings settings_;
    std::unique_ptr<TQuerForm> QuerForm_;
    std::unique_ptr<TOnlineModule> OnlineModule_;
    std::array<TextGrid*, kConnectionTableCount> grids_{};
    std::array<QTableView*, kConnectionTableCount> views_{};
    std::array<GridDelegate*, kConnectionTableCount> delegates_{};
    std::array<TextGrid*, kConnectionTableCount> flats_{};

    std::filesystem::path currentPath_;
    QString currentName_;
    StationType currentType_ = StationType::K2;
    QTreeWidgetItem* currentItem_ = nullptr;
    QString currentFolder_;
    std::filesystem::path uploadTarget_;
    bool connected_ = false;
    bool pasting_ = false;
    bool saveFailureShown_ = false;
    int busy_ = 0;
    int helpContext_ = 0;
    bool closing_ = false;
};

}  // namespace vanrix::qox
