// ProjectBrowser: the folder tree, the station list and the current station
// file.
#include "configurator/gui/project_browser.h"

#include <QAction>
#include <QEvent>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "configurator/core/project_folder.h"
#include "configurator/gui/artwork.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/station_io.h"

namespace vanrix::qox {
namespace {

// List items keep their file's path under this role in column 0; ItemPath and FindItem read it
// from there and not from the visible text of column 1.
constexpr int kPathRole = Qt::UserRole;

QIcon TypeIcon(StationType type) {
    // K2 stations get icon 0 and every other station type gets icon 1.
    return StationTypeIcon(type == StationType::K2 ? 0 : 1);
}

}  // namespace

// Builds the folder tree and the list panel and wires their signals; the tree shows nothing until
// BuildDriveTree, and the list shows nothing until OpenFolder or ScanStationFolder.
ProjectBrowser::ProjectBrowser(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProjectBrowser"));
    LeftSplitter = Named(new QSplitter(Qt::Vertical, this), "LeftSplitter");
    DirTree = Named(new QTreeView(LeftSplitter), "DirTree");
    DirModel = Named(new QFileSystemModel(this), "DirModel");
    // Only folders and drives are listed, without files and without "." and "..", so the tree
    // serves purely as a folder picker.
    DirModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    DirModel->setReadOnly(true);
    DirTree->setModel(DirModel);
    // All model columns except the name are hidden, leaving a single-column tree.
    for (int c = 1; c < DirModel->columnCount(); ++c) DirTree->hideColumn(c);
    DirTree->setHeaderHidden(true);

    auto* listPanel = Named(new QWidget(LeftSplitter), "ListPanel");
    ListViewMenu = Named(new QToolBar(listPanel), "ListViewMenu");
    ListViewMenu->setIconSize(QSize(24, 24));
    RimtollNeu = AddTool(ListViewMenu, "RimtollNeu", ToolImage::NewRimtoll);
    KalvosNeu = AddTool(ListViewMenu, "KalvosNeu", ToolImage::NewK2);
    ClrStation = AddTool(ListViewMenu, "ClrStation", ToolImage::ClearStation);
    TakeTabFocus(ListViewMenu);
    ListView = Named(new QTreeWidget(listPanel), "ListView");
    ListView->setColumnCount(2);
    ListView->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Name")});
    ListView->setColumnWidth(0, 80);
    ListView->setColumnWidth(1, 180);
    ListView->setRootIsDecorated(false);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setContextMenuPolicy(Qt::NoContextMenu);
    auto* listLayout = new QVBoxLayout(listPanel);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    listLayout->addWidget(ListViewMenu);
    listLayout->addWidget(ListView, 1);
    LeftSplitter->addWidget(DirTree);
    LeftSplitter->addWidget(listPanel);
    LeftSplitter->setSizes({300, 300});
    LeftSplitter->setChildrenCollapsible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(LeftSplitter);

    // The tool actions only report which station type is wanted; the window creates the file.
    connect(RimtollNeu, &QAction::triggered, this, [this] { emit newStationRequested(StationType::Rimtoll); });
    connect(KalvosNeu, &QAction::triggered, this, [this] { emit newStationRequested(StationType::K2); });
    connect(ClrStation, &QAction::triggered, this, &ProjectBrowser::deleteRequested);
    // In single selection the first selected item is the only one; an empty selection, such as the
    // one left after clearSelection, reports nothing.
    connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
        if (!selected.isEmpty()) emit stationChosen(selected.first());
    });
    // currentChanged fires for clicks, for keys and for setCurrentIndex in SelectFolder alike, so
    // a folder set in code is reported like a chosen one.
    connect(DirTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) emit folderChosen(DirNodePath(current));
            });
    // The model reads folders in the background: a folder chosen in code (the
    // last session's) comes into sight once its parents have been read.
    connect(DirModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        // Example: with current "/home/a/prj" and loaded "/home/a", the prefix matches and the
        // tree scrolls again, now that the node exists.
        const QString current = DirModel->filePath(DirTree->currentIndex());
        if (!loaded.isEmpty() && current.startsWith(loaded)) DirTree->scrollTo(DirTree->currentIndex());
    });
    // Both views are filtered for focus events, which give the help context, and the list also for
    // its keys.
    DirTree->installEventFilter(this);
    ListView->installEventFilter(this);
}

void ProjectBrowser::ApplyLanguage() {
    ListView->setHeaderLabels({Lang(606), Lang(602)});
    RimtollNeu->setToolTip(Lang(520));
    KalvosNeu->setToolTip(Lang(521));
    ClrStation->setToolTip(Lang(522));
}

bool ProjectBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // Focus in the tree gives help context 13; focus in the list gives 14.
        emit entered(watched == DirTree ? 13 : 14);
    } else if (event->type() == QEvent::KeyPress && watched == ListView &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        // Delete in the list is consumed and only reported; the window decides whether the file is
        // deleted.
        emit deleteRequested();
        return true;
    } else if (event->type() == QEvent::Resize && watched == ListView) {
        // ListViewResize
        emit listWidthChanged(ListView->width());
    }
    // Every other event, including the Resize that was reported, goes on to the base handling.
    return QWidget::eventFilter(watched, event);
}

void ProjectBrowser::BuildDriveTree() {
    // Setting the root path starts the model's background reading; the invalid root index makes
    // "/" itself the top node, which is then expanded.
    DirModel->setRootPath(QStringLiteral("/"));
    DirTree->setRootIndex(QModelIndex());
    DirTree->expand(DirModel->index(QStringLiteral("/")));
}

QString ProjectBrowser::DirNodePath(const QModelIndex& node) const {
    QString path = DirModel->filePath(node);
    // Every folder path ends with a slash: "/home/a" becomes "/home/a/", while "/" stays "/".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

void ProjectBrowser::SelectFolder(const QString& folder) {
    const QModelIndex index = DirModel->index(folder);
    // A path that gives no valid model index is ignored without any report.
    if (!index.isValid()) return;
    // When the folder is already current, setCurrentIndex would not fire currentChanged, so
    // folderChosen is emitted here and the folder is still reloaded.
    if (index == DirTree->currentIndex()) {
        emit folderChosen(DirNodePath(index));
        return;
    }
    DirTree->setCurrentIndex(index);
    // If the parents are still being read, this scroll may fall short; the directoryLoaded handler
    // repeats it.
    DirTree->scrollTo(index);
}

void ProjectBrowser::OpenFolder(const QString& folder) {
    // currentFolder_ is set even when the folder has no marker and the list stays empty;
    // NewStationRequest starts its dialog there.
    currentFolder_ = folder;
    ListItems(ToPath(folder), true);
}

void ProjectBrowser::ScanStationFolder(const std::filesystem::path& folder) {
    ListItems(folder, false);
}

void ProjectBrowser::ListItems(const std::filesystem::path& folder, bool requireMarker) {
    // Blocking the list's signals keeps clear() and setCurrentItem from emitting stationChosen
    // while the list is refilled.
    const QSignalBlocker blocker(ListView);
    ListView->clear();
    // clear() deletes every item, so the old pointer must not survive the refill.
    currentItem_ = nullptr;
    const std::vector<StationItem> items = requireMarker ? ListProjectFolder(folder) : qox::ScanStationFolder(folder);
    for (const StationItem& item : items) AddItem(Qs(item.caption), item.path, item.type);
    // If the current file is among the new items, its item becomes current again; otherwise
    // currentItem_ stays null while currentPath_ is kept.
    if (!currentPath_.empty()) {
        currentItem_ = FindItem(currentPath_);
        if (currentItem_ != nullptr) ListView->setCurrentItem(currentItem_);
    }
}

FileRequest ProjectBrowser::NewStationRequest() const {
    // The fields give the title, the start folder, the default suffix "prj", the filter and an
    // empty last entry.
    return {Lang(text::kNewStation), currentFolder_, QStringLiteral("prj"), QStringLiteral(" Station  (*.prj)"),
            QString()};
}

void ProjectBrowser::SetCurrent(QTreeWidgetItem* item) {
    currentItem_ = item;
    // Column 0 holds the caption beside the type icon; the path is read from the stored role.
    currentName_ = item->text(0);
    currentPath_ = ItemPath(item);
}

void ProjectBrowser::SetCurrentFile(const std::filesystem::path& path, const QString& name) {
    // currentItem_ is left unchanged here; a caller that lists the file sets it with
    // SetCurrentItem.
    currentPath_ = path;
    currentName_ = name;
}

void ProjectBrowser::ForgetCurrent() {
    // currentName_ keeps its old text; only the path and the item are dropped.
    currentPath_.clear();
    currentItem_ = nullptr;
}

std::filesystem::path ProjectBrowser::ItemPath(const QTreeWidgetItem* item) {
    // A null item gives an empty path, so the result of ChosenItem can be passed straight in.
    return item != nullptr ? ToPath(item->data(0, kPathRole).toString()) : std::filesystem::path();
}

QTreeWidgetItem* ProjectBrowser::FindItem(const std::filesystem::path& path) const {
    for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView->topLevelItem(i);
        // The search is linear and SamePath decides equality; the first matching item wins.
        if (SamePath(ItemPath(item), path)) return item;
    }
    return nullptr;
}

QTreeWidgetItem* ProjectBrowser::AddItem(const QString& caption, const std::filesystem::path& path, StationType type) {
    auto* item = new QTreeWidgetItem(ListView);
    item->setText(0, caption);
    item->setText(1, PathText(path));
    item->setIcon(0, TypeIcon(type));
    // The path is written both as the visible text of column 1 and under the role; lookups use
    // only the role.
    item->setData(0, kPathRole, PathText(path));
    return item;
}

QTreeWidgetItem* ProjectBrowser::FindOrAddItem(const std::filesystem::path& path, const QString& caption,
                                               StationType type) {
    QTreeWidgetItem* item = FindItem(path);
    // Looking the path up first keeps a file that is already listed from getting a second item.
    return item != nullptr ? item : AddItem(caption, path, type);
}

void ProjectBrowser::ShowType(QTreeWidgetItem* item, StationType type) {
    item->setIcon(0, TypeIcon(type));
}

QTreeWidgetItem* ProjectBrowser::ChosenItem() const {
    const QList<QTreeWidgetItem*> selected = ListView->selectedItems();
    // An item can be current without being selected, for example after FocusWithoutSelection; the
    // result is null when there is neither.
    return !selected.isEmpty() ? selected.first() : ListView->currentItem();
}

void ProjectBrowser::SelectItem(QTreeWidgetItem* item) {
    // Clearing first leaves only `item` selected; the signals stay open, so stationChosen is
    // emitted.
    ListView->clearSelection();
    ListView->setCurrentItem(item);
    item->setSelected(true);
}

void ProjectBrowser::SelectQuietly(QTreeWidgetItem* item) {
    const QSignalBlocker blocker(ListView);
    ListView->setCurrentItem(item);
    // In single selection this replaces the previous selection; the blocker keeps stationChosen
    // from being emitted.
    item->setSelected(true);
}

void ProjectBrowser::FocusWithoutSelection(QTreeWidgetItem* item) {
    const QSignalBlocker blocker(ListView);
    ListView->clearSelection();
    // NoUpdate moves the current item without selecting it, so ChosenItem still finds it.
    ListView->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    ListView->setFocus();
}

void ProjectBrowser::FocusList() {
    ListView->setFocus();
}

QTreeWidgetItem* ProjectBrowser::RemoveItem(QTreeWidgetItem* item) {
    const int index = ListView->indexOfTopLevelItem(item);
    // Example: with A, B, C, removing A gives B, removing C gives B and removing B gives A; for a
    // lone item, topLevelItem(1) is null.
    QTreeWidgetItem* next = index == 0 ? ListView->topLevelItem(1) : ListView->topLevelItem(index - 1);
    {
        const QSignalBlocker blocker(ListView);
        // Deleting a selected item changes the selection; the blocker keeps that change from
        // reporting a station as chosen.
        delete item;
    }
    // An empty list after the deletion gives null.
    return ListView->topLevelItemCount() > 0 ? next : nullptr;
}

}  // namespace vanrix::qox
