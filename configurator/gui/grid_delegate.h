#pragma once
// The cell editors and drawing of one connection table: a drop-down list
// per column and station type, a "..." button in every data row of the
// grouped columns (edited only through their dialogs, their values shown
// parted by " / "), text fields that refuse what a line cannot hold, and column 0
// drawn as the row's status icon.
#include <QStyledItemDelegate>
#include <map>

#include "configurator/stationfile/station_record.h"

namespace vanrix::qox {

class TextGrid;

// What column 0 of a row shows: the icon of the connection image list, or
// -1 for none. `displayOn`: the connection-status display.
int StatusIconIndex(ConnectionTable table, const TextGrid& grid, int row, bool displayOn);

// The drop-down lists of a table by station type, columns 1-based.
std::map<int, QStringList> DropDownLists(ConnectionTable table, StationType type);

// How the grouped cells look: their values parted by " / ", never the
// separator bytes of the file.
QString GroupedCellDisplay(const QString& cell);

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    GridDelegate(ConnectionTable table, TextGrid* grid, QObject* parent);

    void SetStationType(StationType type);
    void SetStatusDisplay(bool on) { statusOn_ = on; }
    const std::map<int, QStringList>& Lists() const { return lists_; }
    // Width of the "..." button of a grouped column; 0 for other columns.
    int ButtonWidth(int col) const;
    // The button's rectangle within the cell rectangle.
    QRect ButtonRect(const QRect& cell, int col) const;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

signals:
    // Grid coordinates: row 1 is the first data row.
    void buttonClicked(int col, int row);

private:
    ConnectionTable table_;
    TextGrid* grid_;
    std::map<int, QStringList> lists_;
    bool statusOn_ = false;
};

}  // namespace vanrix::qox
