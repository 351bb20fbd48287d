#pragma once
// The left of the window: the folder tree, and the station list of the
// project folder chosen in it with its tool bar. The browser knows which
// station file is the current one; what choosing, creating or deleting a
// station does to the rest of the window is the window's business, so the
// browser only reports those wishes.
#include <QString>
#include <QTreeWidgetItem>
#include <QWidget>
#include <filesystem>

#include "configurator/gui/user_prompts.h"
#include "configurator/stationfile/station_record.h"

class QAction;
class QFileSystemModel;
class QModelIndex;
class QSplitter;
class QToolBar;
class QTreeView;
class QTreeWidget;

namespace vanrix::qox {

class ProjectBrowser : public QWidget {
    Q_OBJECT
public:
    explicit ProjectBrowser(QWidget* parent = nullptr);

    void ApplyLanguage();

    // --- the folder tree
    // The Linux form of the drive list: one root "/".
    void BuildDriveTree();
    QString DirNodePath(const QModelIndex& node) const;
    // Selects a folder of the tree as a click would.
    void SelectFolder(const QString& folder);
    const QString& CurrentFolder() const { return currentFolder_; }
    // `folder` becomes the current folder; the list shows its stations when
    // it is a project folder (one with the marker file).
    void OpenFolder(const QString& folder);
    // Lists every station file of `folder`, marker file or not.
    void ScanStationFolder(const std::filesystem::path& folder);
    // The file dialog's request for a new station file in the current folder.
    FileRequest NewStationRequest() const;

    // --- the current station: its file, its caption and its list item
    // (none while the file is not listed)
    const std::filesystem::path& CurrentPath() const { return currentPath_; }
    const QString& CurrentName() const { return currentName_; }
    QTreeWidgetItem* CurrentItem() const { return currentItem_; }
    // The station of `item` becomes the current one.
    void SetCurrent(QTreeWidgetItem* item);
    void SetCurrentFile(const std::filesystem::path& path, const QString& name);
    void SetCurrentItem(QTreeWidgetItem* item) { currentItem_ = item; }
    // No file is current.
    void ForgetCurrent();

    // --- the station list
    static std::filesystem::path ItemPath(const QTreeWidgetItem* item);
    QTreeWidgetItem* FindItem(const std::filesystem::path& path) const;
    QTreeWidgetItem* AddItem(const QString& caption, const std::filesystem::path& path, StationType type);
    // The item of `path`, added with `caption` and the icon of `type` when
    // the file is not listed yet.
    QTreeWidgetItem* FindOrAddItem(const std::filesystem::path& path, const QString& caption, StationType type);
    // The item's icon shows `type`.
    void ShowType(QTreeWidgetItem* item, StationType type);
    // The selected item, else the one with the keyboard focus.
    QTreeWidgetItem* ChosenItem() const;
    // Selects `item` as a click would, which reports it as chosen.
    void SelectItem(QTreeWidgetItem* item);
    // Selects `item` without reporting it.
    void SelectQuietly(QTreeWidgetItem* item);
    // `item` gets the keyboard focus and nothing is selected, unreported.
    void FocusWithoutSelection(QTreeWidgetItem* item);
    void FocusList();
    // Removes the item of a deleted file. The item that takes its place, the
    // next for the first and the previous else; none when the list is empty.
    QTreeWidgetItem* RemoveItem(QTreeWidgetItem* item);

signals:
    void folderChosen(const QString& folder);
    void stationChosen(QTreeWidgetItem* item);
    void newStationRequested(StationType type);
    void deleteRequested();
    // The tree (help context 13) or the list (14) got the focus.
    void entered(int helpContext);
    void listWidthChanged(int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ListItems(const std::filesystem::path& folder, bool requireMarker);

    QSplitter* LeftSplitter;
    QTreeView* DirTree;
    QFileSystemModel* DirModel;
    QToolBar* ListViewMenu;
    QAction* RimtollNeu;
    QAction* KalvosNeu;
    QAction* ClrStation;
    QTreeWidget* ListView;

    QString currentFolder_;
    std::filesystem::path currentPath_;
    QString currentName_;
    QTreeWidgetItem* currentItem_ = nullptr;
};

}  // namespace vanrix::qox
