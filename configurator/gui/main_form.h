#pragma once
// TMainForm: the one window of the configuration program. It keeps the
// menus, the station tool bar, the status bar and the splitter between the
// project browser (folder tree and station list) on the left and, on the
// right, the online panel above the station editor (address fields and the
// four connection tables). Creating, choosing, saving and deleting a station
// involve all three, so those stay here; the handlers that belong to one of
// them forward to it under their old names.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "configurator/core/online_module.h"
#include "configurator/core/settings.h"
#include "configurator/core/station_view.h"
#include "configurator/gui/online_panel.h"
#include "configurator/gui/project_browser.h"
#include "configurator/gui/station_editor.h"
#include "configurator/gui/user_prompts.h"
#include "configurator/stationfile/station_record.h"

class QAction;
class QLabel;
class QMenu;
class QModelIndex;
class QSplitter;
class QTableView;
class QToolBar;
class QTreeWidgetItem;

namespace vanrix::qox {

class StatusText;
class TDruckkopfForm;
class TQuerForm;
class TStartForm;
class TextGrid;
class THistoryBox;

struct MainFormOptions {
    std::filesystem::path settingsPath;  // "QOXProject.ini" beside the program
    // The maintenance port; 0: from VANRIX_MAINT_PORT, else [Online] Port.
    uint16_t port = 0;
    OnlineTimeouts timeouts;
    int statusInterval = 1000;  // ms between status polls
    bool showStartForm = true;
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    TMainForm(UserPrompts& prompts, MainFormOptions options, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The start window as the program starts: it closes by itself.
    void ShowStartForm();

    // --- window, settings, languages and help
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void BeendenClick();
    void UeberClick();
    void HilfeClick();
    void HilfeMenuClick();
    void DeutschClick();
    void EnglischClick();
    void PrintClick();
    void DruckkopfClick();
    void ApplyLanguage();
    void LoadSettings();
    FileResult SaveSettings();

    // --- station files, across the browser and the editor
    // `withSender`: the tool button or menu (save under a new name); false:
    // the implicit save to the current path. True when nothing failed.
    bool SaveClick(bool withSender);
    void RimtollNeuClick();
    void KalvosNeuClick();
    void ListViewSelectItem(QTreeWidgetItem* item);
    void ClrStationClick();
    void DeleteStation();
    void DirTreeChange(const QString& folder);

    // --- the project browser's
    void ScanStationFolder(const std::filesystem::path& folder) { browser_->ScanStationFolder(folder); }
    void BuildDriveTree() { browser_->BuildDriveTree(); }
    QString DirNodePath(const QModelIndex& node) const { return browser_->DirNodePath(node); }
    // Selects a folder of the tree as a click would.
    void SelectFolder(const QString& folder) { browser_->SelectFolder(folder); }

    // --- the station editor's
    void LoadStation(QTreeWidgetItem* item) { editor_->LoadStation(item); }
    void SetupRimtollStation() { editor_->SetupRimtollStation(); }
    void SetupK2Station() { editor_->SetupK2Station(); }
    void ClearGrids() { editor_->ClearGrids(); }
    void ConnectionsPageControlChange() { editor_->ConnectionsPageControlChange(); }
    void DefaultLineClick() { editor_->DefaultLineClick(); }
    void TcpDefaultLine(int row) { editor_->TcpDefaultLine(row); }
    void TP4DefaultLine(int row) { editor_->TP4DefaultLine(row); }
    void SerDefaultLine(int row) { editor_->SerDefaultLine(row); }
    void EMailDefaultLine(int row) { editor_->EMailDefaultLine(row); }
    void CopyLineClick() { editor_->CopyLineClick(); }
    void CopyLineToBuffer(TextGrid* grid, int row, int colCount) { editor_->CopyLineToBuffer(grid, row, colCount); }
    void PasteLineClick() { editor_->PasteLineClick(); }
    void PasteLineFromBuffer(TextGrid* grid, int row, int colCount) {
        editor_->PasteLineFromBuffer(grid, row, colCount);
    }
    // Asks 453; true when the row was deleted.
    bool DeleteGridRow(ConnectionTable table, int row) { return editor_->DeleteGridRow(table, row); }
    void InsertGridRow(ConnectionTable table, int row) { editor_->InsertGridRow(table, row); }
    void TcpGridButtonClick(int col, int row) { editor_->TcpGridButtonClick(col, row); }
    void SerGridButtonClick(int col, int row) { editor_->SerGridButtonClick(col, row); }
    void IPAdrBoxDropDown(THistoryBox* box) { editor_->IPAdrBoxDropDown(box); }
    void DNSaktivClick() { editor_->DNSaktivClick(); }
    void DNSParaClick() { editor_->DNSParaClick(); }
    void ExportClick() { editor_->ExportClick(); }
    void ImportClick() { editor_->ImportClick(); }
    void LoadFlatGrids() { editor_->LoadFlatGrids(); }
    bool WriteStationFromFlatGrids() { return editor_->WriteStationFromFlatGrids(); }

    // --- the online panel's
    void ConnectClick(bool down) { online_->ConnectClick(down); }
    void StatusClick() { online_->StatusClick(); }
    void InfoClick() { online_->InfoClick(); }
    void UploadClick() { online_->UploadClick(); }
    void DownloadClick() { online_->DownloadClick(); }
    void ClrClick() { online_->ClrClick(); }
    void StatusVerbindungenClick(bool down) { online_->StatusVerbindungenClick(down); }
    void StatusTimerTick() { online_->StatusTimerTick(); }
    void InfoFormShow() { online_->InfoFormShow(); }
    void OnlineConnected() { online_->OnlineConnected(); }
    void OnlineError(int code) { online_->OnlineError(code); }
    void ShowStationState(int state) { online_->ShowStationState(state); }
    void ShowIdent(const IdentInfo& ident) { online_->ShowIdent(ident); }
    void UploadReceived(std::span<const uint8_t> data, int result) { online_->UploadReceived(data, result); }
    void DownloadDone(int result) { online_->DownloadDone(result); }
    void ClearDone(int result) { online_->ClearDone(result); }
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) {
        online_->ConnStatusReceived(records, result);
    }

    // --- state, for the report and the tests
    const std::filesystem::path& CurrentPath() const { return browser_->CurrentPath(); }
    QString CurrentName() const { return browser_->CurrentName(); }
    StationType CurrentType() const { return editor_->CurrentType(); }
    const QString& CurrentFolder() const { return browser_->CurrentFolder(); }
    bool IsConnected() const { return online_->IsConnected(); }
    bool StatusDisplayOn() const { return online_->StatusDisplayOn(); }
    int HelpContext() const { return helpContext_; }
    ConnectionTable VisibleTable() const { return editor_->VisibleTable(); }
    TextGrid* Grid(ConnectionTable table) const { return editor_->Grid(table); }
    QTableView* GridView(ConnectionTable table) const { return editor_->GridView(table); }
    TextGrid* FlatGrid(ConnectionTable table) const { return editor_->FlatGrid(table); }
    const QStringList& CopyGrid() const { return editor_->CopyGrid(); }
    StationView CollectView() const { return editor_->CollectView(); }
    TQuerForm* QuerForm() const { return QuerForm_.get(); }
    TOnlineModule& OnlineModule() { return online_->OnlineModule(); }
    // Another maintenance port for the next connection (tests, whose
    // stations listen on free ports); ignored while connected.
    void SetOnlinePort(uint16_t port) { online_->SetOnlinePort(port); }
    const Settings& CurrentSettings() const { return settings_; }
    // The station shown differs from what its file held when loaded or saved.
    bool StationModified() const { return editor_->IsModified(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenu();
    QWidget* BuildRightPanel();
    void ConnectHandlers();
    void NewStation(StationType type);
    bool ImplicitSaveFailed(const std::filesystem::path& path, const WriteResult& result);
    // Asks before rows shown are left out of the file; true when none are,
    // the user agreed, or a download asked already.
    bool AgreeToLeftOutRows();
    // The save when the folder tree or station list takes the focus.
    void SaveOnFocus();
    enum class DiskAnswer { Overwrite, Reloaded, Cancel };
    // Asks what to do about a station file another program changed.
    DiskAnswer AskAboutChangedFile(const std::filesystem::path& path);
    void ReloadStation();
    void ShowCountCorrections();
    void ApplyMnemonics();
    void PlaceWindow();
    void ShowSaveWarnings(const WriteResult& result);
    void UpdateConnectionCounter();
    void SetHelpContext(int context) { helpContext_ = context; }

    UserPrompts& prompts_;
    MainFormOptions options_;
    Settings settings_;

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
    QMenu* OnlineMenu;

    QSplitter* LeftRightSplitter;
    ProjectBrowser* browser_;
    StationEditor* editor_;
    OnlinePanel* online_;
    QToolBar* StationBar;
    QAction* Save;
    QAction* Print;
    QAction* Hilfe;
    QLabel* StationTitle;
    StatusText* StatusPanel0;
    StatusText* StatusPanel1;

    // Windows of the program
    std::unique_ptr<TQuerForm> QuerForm_;
    std::unique_ptr<TDruckkopfForm> DruckkopfForm;
    std::unique_ptr<TStartForm> StartForm;

    bool saveFailureShown_ = false;
    // The last save was cancelled at the question about a changed file or
    // about rows left out.
    bool saveCancelled_ = false;
    // A station choice was refused so; the list is set back meanwhile.
    bool selectionRefused_ = false;
    int helpContext_ = 0;
    bool closing_ = false;
};

}  // namespace vanrix::qox
