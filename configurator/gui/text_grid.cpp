/*
 * A string table model in which cells_ row 0 holds the horizontal header and grid rows 1 and up
 * are model rows 0 and up, so every model index is shifted by one against the grid's own row
 * numbers. Cell and SetCell take the column first, then the grid row, and quietly ignore indices
 * out of range. Edits from a view come through setData into SetCell, which emits either a header
 * change or a data change. An optional check_ callback marks problem cells in columns after 0 with
 * colours and a tooltip.
 */
#include "configurator/gui/text_grid.h"

#include <QColor>

#include <algorithm>

namespace vanrix::qox {
namespace {

QStringList EmptyRow(int cols) {
    QStringList row;
    for (int c = 0; c < cols; ++c) row.append(QString());
    return row;
}

}  // namespace

// Starts with the header and one empty data line; column 0 begins read-only.
TextGrid::TextGrid(int colCount, QObject* parent)
    : QAbstractTableModel(parent),
      colCount_(colCount),
      cells_(2, EmptyRow(colCount)),
      editable_(static_cast<size_t>(colCount), true) {
    editable_[0] = false;
}

void TextGrid::SetRowCount(int rows) {
    // The header row always remains. Growing from 2 to 5 rows inserts model rows 1 to 3 (grid rows
    // 2 to 4); shrinking from 5 to 2 removes that same range.
    rows = std::max(rows, 1);
    const int now = RowCount();
    if (rows == now) return;
    if (rows > now) {
        beginInsertRows({}, now - 1, rows - 2);
        cells_.resize(static_cast<size_t>(rows), EmptyRow(colCount_));
        endInsertRows();
    } else {
        beginRemoveRows({}, rows - 1, now - 2);
        cells_.resize(static_cast<size_t>(rows));
        endRemoveRows();
    }
}

QString TextGrid::Cell(int col, int row) const {
    if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return {};
    return cells_[static_cast<size_t>(row)][col];
}

void TextGrid::SetCell(int col, int row, const QString& text) {
    if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_) return;
    QString& cell = cells_[static_cast<size_t>(row)][col];
    // Unchanged text emits no signal.
    if (cell == text) return;
    cell = text;
    // Row 0 is the header, which views learn about through headerDataChanged rather than
    // dataChanged.
    if (row == 0) {
        emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
        const QModelIndex at = index(row - 1, col);
        emit dataChanged(at, at);
    }
}

QStringList TextGrid::RowCells(int row) const {
    // Out of range gives colCount-1 empty strings, the same length as a real row without column 0.
    if (row < 0 || row >= RowCount()) return EmptyRow(colCount_ - 1);
    return cells_[static_cast<size_t>(row)].mid(1);
}

void TextGrid::InsertRow(int row) {
    // Clamped to 1..RowCount, so the header cannot be displaced and a row that is too large
    // appends. Grid row r becomes model row r-1.
    row = std::clamp(row, 1, RowCount());
    beginInsertRows({}, row - 1, row - 1);
    cells_.insert(cells_.begin() + row, EmptyRow(colCount_));
    endInsertRows();
}

void TextGrid::DeleteRow(int row) {
    // The header row and rows out of range are ignored.
    if (row < 1 || row >= RowCount()) return;
    beginRemoveRows({}, row - 1, row - 1);
    cells_.erase(cells_.begin() + row);
    endRemoveRows();
}

void TextGrid::ClearData(int firstCol) {
    // A negative firstCol counts as 0, and the header row is never cleared.
    for (size_t r = 1; r < cells_.size(); ++r) {
        for (int c = std::max(firstCol, 0); c < colCount_; ++c) cells_[r][c].clear();
    }
    // One signal covers the whole data block, sent only when there are data rows.
    if (RowCount() > 1) emit dataChanged(index(0, 0), index(RowCount() - 2, colCount_ - 1));
}

void TextGrid::SetEditable(int col, bool editable) {
    if (col >= 0 && col < colCount_) editable_[static_cast<size_t>(col)] = editable;
}

int TextGrid::rowCount(const QModelIndex& parent) const {
    // The header row is not a model row.
    return parent.isValid() ? 0 : RowCount() - 1;
}

int TextGrid::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : colCount_;
}

QVariant TextGrid::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return Cell(index.column(), index.row() + 1);
    if ((role == Qt::ToolTipRole || role == Qt::ForegroundRole || role == Qt::BackgroundRole) && check_ &&
        index.column() > 0) {
        // check_ takes the column and the grid row; an empty result means the cell is fine.
        const QString problem = check_(index.column(), index.row() + 1);
        if (problem.isEmpty()) return {};
        if (role == Qt::ToolTipRole) return problem;
        return role == Qt::ForegroundRole ? QColor(176, 0, 0) : QColor(255, 224, 224);
    }
    return {};
}

bool TextGrid::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    // Returns true even for unchanged text, in which case SetCell sends no signal.
    SetCell(index.column(), index.row() + 1, value.toString());
    return true;
}

QVariant TextGrid::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return Cell(section, 0);
    // Vertical headers number the data lines from 1.
    return section + 1;
}

Qt::ItemFlags TextGrid::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_[static_cast<size_t>(index.column())]) flags |= Qt::ItemIsEditable;
    return flags;
}

}  // namespace vanrix::qox
