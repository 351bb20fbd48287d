/*
 * Item delegate for the connection tables' grid views, with the helpers it uses. Column 0 shows a
 * connection icon chosen by StatusIconIndex and, while the status display is on, the status text.
 * Columns that have a list from DropDownLists edit through a combo box. Grouped columns show their
 * fields joined with " / " beside a painted "..." button, whose click is emitted as buttonClicked;
 * they never open an editor. Other cells edit in a line edit that refuses text that cannot be
 * stored. TextGrid rows are 1-based and model rows 0-based, so each model row is raised by one for
 * grid lookups and the signal.
 */
#include "configurator/gui/grid_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "configurator/core/station_view.h"
#include "configurator/gui/artwork.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/text_grid.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {
namespace {

// Upper bound on the "..." button height; a lower cell shrinks the button to its own height.
constexpr int kButtonHeight = 18;

}  // namespace

// Example: a TCP row whose status is "-3" gives 0 + 1 = 1 (red) with the display on, and 0 (idle)
// with it off. A serial row with column 3 filled and status "2" gives 7. TRANS and DATA rows
// ignore the status, and an unknown or empty protocol gives -1 (no icon). Status text that is not
// a number counts as 0.
int StatusIconIndex(ConnectionTable table, const TextGrid& grid, int row, bool displayOn) {
    int first = -1;
    switch (table) {
        case ConnectionTable::Tcp:
        case ConnectionTable::Tp4: {
            const QString protocol = grid.Cell(1, row);
            if (protocol == QLatin1String("TCP") || protocol == QLatin1String("UDP")) first = 0;
            if (protocol == QLatin1String("TRANS")) return 3;
            if (protocol == QLatin1String("DATA")) return 4;
            break;
        }
        case ConnectionTable::Serial:
            if (!grid.Cell(3, row).isEmpty()) first = 5;
            break;
        case ConnectionTable::EMail:
            if (!grid.Cell(2, row).isEmpty()) first = 8;
            break;
    }
    if (first < 0) return -1;
    if (!displayOn) return first;
    const int status = grid.Cell(0, row).trimmed().toInt();
    if (status < 0) return first + 1;
    if (status > 0) return first + 2;
    return first;
}

// The keys are grid columns; a column without a list is edited as free text. Besides the table,
// only whether the type is K2 matters: other types get the Rimtoll lists.
std::map<int, QStringList> DropDownLists(ConnectionTable table, StationType type) {
    const bool k2 = type == StationType::K2;
    switch (table) {
        case ConnectionTable::Tcp:
            if (k2) {
                return {{1, TextList({"TCP", "UDP"})},
                        {4, TextList({"Active", "Passive"})},
                        {5, TextList({"Send/Receive", "Fetch/Write S5", "Fetch/Write S7", "Put/Get S7", "S7 Verbindung"})},
                        {6, TextList({"SOCKET", "RFC1006"})}};
            }
            return {{1, TextList({"TCP"})},
                    {4, TextList({"Active"})},
                    {5, TextList({"Fetch", "Write"})},
                    {6, TextList({"NORMAL", "IPK"})}};
        case ConnectionTable::Tp4:
            if (k2) return {};
            return {{1, TextList({"TRANS", "DATA"})},
                    {4, TextList({"Active"})},
                    {5, TextList({"Fetch", "Write"})},
                    {6, TextList({"NORMAL", "IPK"})}};
        case ConnectionTable::Serial:
            if (!k2) return {};
            return {{4, TextList({"ASCII", "STX/ETX", "3964", "3964R", "RK512", "RK512R", "AS511"})}};
        case ConnectionTable::EMail: return {};
    }
    return {};
}

// Example: "a<sep>b<sep>" splits into a, b and an empty piece; the empty piece is dropped, giving
// "a / b". An empty cell stays empty.
QString GroupedCellDisplay(const QString& cell) {
    // Each field is followed by FIELD_END; the text after the last is none.
    QStringList fields = cell.split(QChar(0x7F));
    if (fields.size() > 1 && fields.back().isEmpty()) fields.removeLast();
    return fields.join(QStringLiteral(" / "));
}

GridDelegate::GridDelegate(ConnectionTable table, TextGrid* grid, QObject* parent)
    : QStyledItemDelegate(parent), table_(table), grid_(grid) {
    // The K2 lists apply until SetStationType is called.
    SetStationType(StationType::K2);
}

void GridDelegate::SetStationType(StationType type) {
    lists_ = DropDownLists(table_, type);
}

// A width of 0 means "no button"; the other methods test this instead of asking about grouping
// again.
int GridDelegate::ButtonWidth(int col) const {
    if (col <= 0 || !IsGroupedColumn(table_, static_cast<size_t>(col))) return 0;
    return table_ == ConnectionTable::Serial ? 60 : 50;
}

QRect GridDelegate::ButtonRect(const QRect& cell, int col) const {
    const int width = ButtonWidth(col);
    if (width == 0) return {};
    const int height = std::min(kButtonHeight, cell.height());
    // The button sits at the cell's right edge, centred vertically. For a cell at x 0-99 and 24
    // high with width 50, it spans x 50-99 and y 3-20.
    return QRect(cell.right() - width + 1, cell.top() + (cell.height() - height) / 2, width, height);
}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int col = index.column();
    // A null editor keeps the view from opening any: the status column is never edited, and
    // grouped cells change only through their button.
    if (col == 0 || ButtonWidth(col) > 0) return nullptr;
    const auto list = lists_.find(col);
    if (list != lists_.end()) {
        auto* box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("CellList"));
        box->addItems(list->second);
        return box;
    }
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("CellEdit"));
    edit->setFrame(false);
    RefuseUnstorable(edit);
    return edit;
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // An empty cell opens without a choice: the first key down picks
        // the first value.
        if (value.isEmpty()) {
            // Setting -1 shows no selection, so an empty cell is not filled just by opening the
            // editor.
            box->setCurrentIndex(-1);
            return;
        }
        // A loaded value outside the list stays until another is picked.
        int at = box->findText(value, Qt::MatchExactly);
        if (at < 0) {
            // The unknown value goes only into this combo box; lists_ is unchanged, since each
            // edit builds a new box.
            box->addItem(value);
            at = box->count() - 1;
        }
        box->setCurrentIndex(at);
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(value);
}

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        model->setData(index, box->currentText(), Qt::EditRole);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        // Unstorable text is dropped, and the cell keeps its old value.
        if (IsStorableText(edit->text())) model->setData(index, edit->text(), Qt::EditRole);
    }
}

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (ButtonWidth(index.column()) == 0) return QStyledItemDelegate::sizeHint(option, index);
    // A grouped cell shows its values beside the "..." button.
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    shown.text = GroupedCellDisplay(shown.text);
    const QStyle* style = shown.widget != nullptr ? shown.widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &shown, QSize(), shown.widget);
    // The button's width is added so that a column sized to its contents fits both the text and
    // the button.
    size.rwidth() += ButtonWidth(index.column());
    return size;
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int col = index.column();
    const int row = index.row() + 1;
    if (col == 0) {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // The text is cleared so the base draw paints only the background and selection, leaving
        // room for the icon and status text.
        plain.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
        const int icon = StatusIconIndex(table_, *grid_, row, statusOn_);
        if (icon >= 0) {
            const QPixmap pixmap = ConnectionIcon(icon, 16);
            painter->drawPixmap(option.rect.left() + 2, option.rect.top() + (option.rect.height() - 16) / 2, pixmap);
        }
        if (statusOn_) {
            painter->save();
            painter->setPen(option.palette.color(QPalette::Text));
            painter->drawText(option.rect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              grid_->Cell(0, row));
            painter->restore();
        }
        if (option.state & QStyle::State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = option.rect.adjusted(1, 1, -1, -1);
            focus.palette = option.palette;
            QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
        return;
    }
    if (ButtonWidth(col) == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    shown.text = GroupedCellDisplay(shown.text);
    const QRect button = ButtonRect(option.rect, col);
    // The text area ends one pixel before the button, so the fields never run under it.
    shown.rect.setRight(button.left() - 1);
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &shown, painter, shown.widget);
    QStyleOptionButton push;
    push.rect = button;
    push.text = QStringLiteral("...");
    // The button is always drawn raised; it has no pressed look.
    push.state = QStyle::State_Enabled | QStyle::State_Raised;
    push.palette = option.palette;
    QApplication::style()->drawControl(QStyle::CE_PushButton, &push, painter, option.widget);
}

bool GridDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
    const int col = index.column();
    // Only a release inside the button counts. Returning true consumes it, so the view does not
    // also treat the click as the start of an edit; clicks elsewhere go to the base handling.
    if (ButtonWidth(col) > 0 && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (ButtonRect(option.rect, col).contains(mouse->position().toPoint())) {
            emit buttonClicked(col, index.row() + 1);
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace vanrix::qox
