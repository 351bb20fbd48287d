#pragma once
// A table of text cells addressed as the connection editors address them:
// (column, row), row 0 the titles and column 0 the status column. The Qt
// model shows rows 1 and following; row 0 becomes the header. The flat
// tables of the CSV exchange are the same model without a view.
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace vanrix::qox {

class TextGrid : public QAbstractTableModel {
    Q_OBJECT
public:
    TextGrid(int colCount, QObject* parent = nullptr);

    int ColCount() const { return colCount_; }
    // Rows including the title row.
    int RowCount() const { return static_cast<int>(cells_.size()); }
    void SetRowCount(int rows);

    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    // Cells of one grid row from column 1 on.
    QStringList RowCells(int row) const;

    // An empty row before `row` (1 .. RowCount()).
    void InsertRow(int row);
    void DeleteRow(int row);
    // Empties every cell of rows 1 and following from `firstCol` on.
    void ClearData(int firstCol = 0);

    // Columns a cell editor may change; the others change only through code.
    void SetEditable(int col, bool editable);

    // What is wrong with the cell (col, row), empty when nothing: such a cell
    // is drawn red and the text is its tool tip.
    using CellCheck = std::function<QString(int col, int row)>;
    void SetCellCheck(CellCheck check) { check_ = std::move(check); }
    QString CellProblem(int col, int row) const { return check_ ? check_(col, row) : QString(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int colCount_;
    std::vector<QStringList> cells_;
    std::vector<bool> editable_;
    CellCheck check_;
};

}  // namespace vanrix::qox
