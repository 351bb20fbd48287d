// TMainForm: the folder tree, the station list, and creating, saving and
// deleting station files.
#include <QAction>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "configurator/core/checks.h"
#include "configurator/core/project_folder.h"
#include "configurator/gui/artwork.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_grid.h"

namespace vanrix::qox {
namespace {

// The item's full path is kept as text under this role in column 0, so lookups and deletes work
// from the stored path and never from the caption shown.
constexpr int kPathRole = Qt::UserRole;

// A null item gives an empty path, which matches no station path that is set.
std::filesystem::path ItemPath(const QTreeWidgetItem* item) {
    return item != nullptr ? ToPath(item->data(0, kPathRole).toString()) : std::filesystem::path();
}

// Compares the lexically normalised forms, so "dir/./a.prj" and "dir/a.prj" match. The disk is not
// consulted, so a symlink and its target count as different paths.
bool SamePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

// Makes the file-system model start at "/", shows the model's invisible root as the tree's root,
// and opens "/" one level.
void TMainForm::BuildDriveTree() {
    // The Linux form of the drive list: one root "/".
    DirModel->setRootPath(QStringLiteral("/"));
    DirTree->setRootIndex(QModelIndex());
    DirTree->expand(DirModel->index(QStringLiteral("/")));
}

// Always ends the path with a slash: "/home/x" becomes "/home/x/", and "/" stays "/". The folder
// strings that reach DirTreeChange and CurrentFolder therefore end in '/'.
QString TMainForm::DirNodePath(const QModelIndex& node) const {
    QString path = DirModel->filePath(node);
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// An unknown folder does nothing. When the folder is already current, setting the index again
// would change nothing, so DirTreeChange is called directly to save and list again.
void TMainForm::SelectFolder(const QString& folder) {
    const QModelIndex index = DirModel->index(folder);
    if (!index.isValid()) return;
    if (index == DirTree->currentIndex()) {
        DirTreeChange(DirNodePath(index));
        return;
    }
    DirTree->setCurrentIndex(index);
    DirTree->scrollTo(index);
}

// The implicit save must run first, while currentPath_ still names the station shown. Clearing the
// path first would turn the save into a no-op and lose the edits.
void TMainForm::DirTreeChange(const QString& folder) {
    SaveClick(false);
    StatusPanel0->setText(folder);
    currentFolder_ = folder;
    // The station shown belongs to the previous folder.
    currentPath_.clear();
    currentItem_ = nullptr;
    // The panels, Save, Print and the status toggle stay off until a station is chosen from the
    // new list.
    SetStationPanelsVisible(false);
    Save->setEnabled(false);
    Print->setEnabled(false);
    StatusVerbindungen->setEnabled(false);
    StationTitle->clear();
    // True routes the listing through ListProjectFolder; ScanStationFolder passes false and goes
    // through the core ScanStationFolder instead.
    ListItems(ToPath(folder), true);
}

void TMainForm::ScanStationFolder(const std::filesystem::path& folder) {
    ListItems(folder, false);
}

// Signals are blocked while the list is rebuilt, so clearing and filling it emits no selection
// changes.
void TMainForm::ListItems(const std::filesystem::path& folder, bool requireMarker) {
    const QSignalBlocker blocker(ListView);
    ListView->clear();
    // clear() deletes the items, so the pointer to the old one would dangle.
    currentItem_ = nullptr;
    const std::vector<StationItem> items = requireMarker ? ListProjectFolder(folder) : qox::ScanStationFolder(folder);
    for (const StationItem& item : items) AddItem(Qs(item.caption), item.path, item.type);
    // After a rescan, for example after a save, the station still shown is found by its path and
    // made current again; it stays null when its file is no longer listed.
    if (!currentPath_.empty()) {
        currentItem_ = FindItem(currentPath_);
        if (currentItem_ != nullptr) ListView->setCurrentItem(currentItem_);
    }
}

// A linear scan of the top-level items by their stored path; returns null when none matches.
QTreeWidgetItem* TMainForm::FindItem(const std::filesystem::path& path) const {
    for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView->topLevelItem(i);
        if (SamePath(ItemPath(item), path)) return item;
    }
    return nullptr;
}

// The item is added at the end of ListView, with the caption in column 0 and the path in column 1.
// Icon 0 marks a K2 station and icon 1 any other type.
QTreeWidgetItem* TMainForm::AddItem(const QString& caption, const std::filesystem::path& path, StationType type) {
    auto* item = new QTreeWidgetItem(ListView);
    item->setText(0, caption);
    item->setText(1, PathText(path));
    item->setIcon(0, StationTypeIcon(type == StationType::K2 ? 0 : 1));
    item->setData(0, kPathRole, PathText(path));
    return item;
}

// The file request shared by NewStation and UploadClick: it starts in the current folder with the
// default suffix "prj".
FileRequest TMainForm::NewStationRequest() const {
    return {QStringLiteral("Neue Station"), currentFolder_, QStringLiteral("prj"), QStringLiteral(" Station  (*.prj)"),
            QString()};
}

// The previous station is saved before currentPath_ is replaced; otherwise its fields would be
// written into the newly chosen file. Resetting saveFailureShown_ lets a failure on the new
// station be reported again. The grids are emptied before LoadStation fills them.
void TMainForm::ListViewSelectItem(QTreeWidgetItem* item) {
    SaveClick(false);
    if (item == nullptr) return;
    SetStationPanelsVisible(true);
    StatusVerbindungen->setEnabled(connected_);
    Save->setEnabled(true);
    Print->setEnabled(true);
    StationTitle->setStyleSheet(QStringLiteral("color: blue;"));
    ListViewMenu->setEnabled(true);
    StationBar->setEnabled(true);
    currentItem_ = item;
    currentName_ = item->text(0);
    currentPath_ = ItemPath(item);
    StationTitle->setText(Lang(445) + QStringLiteral(" - ") + currentName_);
    saveFailureShown_ = false;
    ClearGrids();
    LoadStation(item);
    ConnectionsPageControlChange();
    UpdateConnectionCounter();
}

// Returns false only when a write failed. A cancelled file dialog, or an implicit save with no
// station shown, returns true although nothing was written. An explicit save always reports a
// failure; an implicit one reports it at most once, through ImplicitSaveFailed.
bool TMainForm::SaveClick(bool withSender) {
    // The old path decides below whether the list must be scanned again.
    const std::filesystem::path previous = currentPath_;
    if (withSender) {
        const QString chosen = prompts_.saveFile({QStringLiteral("Save"), currentFolder_, QStringLiteral("prj"),
                                                  QStringLiteral("Project File (*.prj)"), PathText(currentPath_)});
        if (chosen.isEmpty()) return true;
        currentPath_ = ToPath(chosen);
        currentName_ = Qs(StationCaption(currentPath_));
    } else if (currentPath_.empty()) {
        return true;
    }
    const std::filesystem::path folder = currentPath_.parent_path();
    // The folder gets its marker file before the station is written.
    if (!HasMarkerFile(folder)) WriteMarkerFile(folder);

    const StationView view = CollectView();
    // Local-ID warnings come only with an explicit save, so focus changes stay silent.
    if (withSender) ShowLocalIdWarnings(view);
    const WriteResult result = SaveStationView(currentPath_, view);
    if (!result.ok()) {
        if (withSender) {
            ShowWriteFailure(prompts_, currentPath_, result);
        } else {
            ImplicitSaveFailed(currentPath_, result);
        }
        return false;
    }
    saveFailureShown_ = false;
    if (withSender) {
        ShowSaveWarnings(view, result);
        // The list is scanned again only when the new file lies in the same folder as the old one.
        // A file saved elsewhere is not listed, so FindItem then leaves currentItem_ null.
        if (SamePath(previous.parent_path(), folder)) ScanStationFolder(folder);
        currentItem_ = FindItem(currentPath_);
    }
    return true;
}

bool TMainForm::ImplicitSaveFailed(const std::filesystem::path& path, const WriteResult& result) {
    // Shown once: the message box takes the focus, and the focus change
    // would save and fail again.
    if (saveFailureShown_) return false;
    saveFailureShown_ = true;
    // The timer stops before the modal box appears, so status polling does not go on behind it.
    // The return value tells whether the message was shown.
    StatusTimer->stop();
    ShowWriteFailure(prompts_, path, result);
    return true;
}

// The written file is loaded back to locate the long values. Nothing is shown when there are none
// or when the file cannot be read.
void TMainForm::ShowSaveWarnings(const StationView&, const WriteResult& result) {
    if (result.long_values.empty()) return;
    const auto file = StationFile::Load(currentPath_);
    if (!file) return;
    const std::string text = LongLinesText(LongLinesOf(*file, result.long_values));
    if (!text.empty()) prompts_.message(MessageKind::Warning, WarningCaption(), Qs(text));
}

void TMainForm::ShowLocalIdWarnings(const StationView& view) {
    const std::string text = LocalIdWarningText(CheckLocalIds(view));
    if (!text.empty()) prompts_.message(MessageKind::Warning, WarningCaption(), Qs(text));
}

void TMainForm::RimtollNeuClick() {
    NewStation(StationType::Rimtoll);
}

void TMainForm::KalvosNeuClick() {
    NewStation(StationType::K2);
}

// K2 always rewrites the folder's marker file; other types write it only when it is missing. An
// item already listed for that path is reused, and its icon is set to the new type.
void TMainForm::NewStation(StationType type) {
    SaveClick(false);
    const QString chosen = prompts_.saveFile(NewStationRequest());
    if (chosen.isEmpty()) return;
    const std::filesystem::path path = ToPath(chosen);
    std::error_code error;
    // "Yes" deletes nothing: the new file replaces the old one in one rename.
    if (std::filesystem::exists(path, error) && !prompts_.ask(Lang(448), Lang(447))) return;
    const std::filesystem::path folder = path.parent_path();
    if (type == StationType::K2 || !HasMarkerFile(folder)) WriteMarkerFile(folder);
    if (!CreateStationFile(path, type)) {
        ShowWriteFailure(prompts_, path, WriteResult{.error = WriteError::StoreFailed});
        return;
    }
    currentType_ = type;
    const QString caption = Qs(StationCaption(path));
    QTreeWidgetItem* item = FindItem(path);
    if (item == nullptr) item = AddItem(caption, path, type);
    item->setIcon(0, StationTypeIcon(type == StationType::K2 ? 0 : 1));
    currentName_ = caption;
    currentPath_ = path;
    currentItem_ = item;
    saveFailureShown_ = false;
    // The new item gets the focus, not the selection: the fields keep what
    // they show, so the next save writes them into the new file.
    const QSignalBlocker blocker(ListView);
    ListView->clearSelection();
    // NoUpdate makes the item current while the selection stays empty; the blocker keeps this from
    // emitting selection signals.
    ListView->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    ListView->setFocus();
}

void TMainForm::ClrStationClick() {
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    // The first selected item is preferred; otherwise the current one is used.
    QTreeWidgetItem* item = !selected.isEmpty() ? selected.first() : ListView->currentItem();
    if (item == nullptr) return;
    if (!prompts_.ask(Lang(451), Lang(452))) return;
    ClearGrids();
    // The item is made current without signals so that DeleteStation, which picks the item the
    // same way, finds this one.
    if (item != currentItem_) {
        const QSignalBlocker blocker(ListView);
        ListView->setCurrentItem(item);
    }
    DeleteStation();
}

// A file that is already absent counts as removed. When removal fails, the error text is shown and
// the list stays unchanged. When the deleted file was the station shown, its path is cleared, so
// no later implicit save writes it again.
void TMainForm::DeleteStation() {
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    QTreeWidgetItem* item = !selected.isEmpty() ? selected.first() : ListView->currentItem();
    if (item == nullptr) return;
    const std::filesystem::path path = ItemPath(item);
    std::error_code error;
    if (std::filesystem::exists(path, error) && !std::filesystem::remove(path, error)) {
        prompts_.message(MessageKind::Error, Lang(451), Qs(error.message()));
        return;
    }
    if (SamePath(path, currentPath_)) {
        currentPath_.clear();
        currentItem_ = nullptr;
    }
    const int index = ListView->indexOfTopLevelItem(item);
    // The item before the deleted one is chosen; when the first is deleted, the next one is.
    // Example: deleting index 2 of 3 chooses index 1, and deleting index 0 chooses index 1. With a
    // single item this is null, but the count then drops to zero and the branch below returns
    // first.
    QTreeWidgetItem* chosen = index == 0 ? ListView->topLevelItem(1) : ListView->topLevelItem(index - 1);
    {
        const QSignalBlocker blocker(ListView);
        delete item;
    }
    if (ListView->topLevelItemCount() == 0) {
        StationTitle->clear();
        StationTitle->setStyleSheet(QString());
        // Each grid is cut to two rows and cleared, so no rows of the deleted station remain.
        for (TextGrid* grid : grids_) {
            grid->SetRowCount(2);
            grid->ClearData(0);
        }
        SetStationPanelsVisible(false);
        StatusVerbindungen->setEnabled(false);
        Save->setEnabled(false);
        Print->setEnabled(false);
        return;
    }
    {
        const QSignalBlocker blocker(ListView);
        ListView->setCurrentItem(chosen);
        chosen->setSelected(true);
    }
    ListView->setFocus();
    // Called directly because the signals were blocked above. It saves the station still shown, if
    // any, and loads the chosen one.
    ListViewSelectItem(chosen);
}

}  // namespace vanrix::qox
