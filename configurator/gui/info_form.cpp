/*
 * A read-only dialog with two grids and a version text box. The grids are identification and
 * local, each with two columns, and they are addressed as (col, row). Values go into column 1 from
 * row 1 on; row 0 and column 0 are never written here. ShowIdent fills identification rows 1 to 5
 * plus the full version text, and ShowLocal fills local rows 1 to 3. Each time the window is
 * shown, the callback set with SetOnShow runs.
 */
#include "configurator/gui/info_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "configurator/core/online_module.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"

namespace vanrix::qox {
namespace {

// Every cell gets an empty item up front because SetCellText only changes existing items. The
// height is the row count times the default row height plus 4. For example, 6 rows of 30 px give
// 184 px.
QTableWidget* MakeGrid(QWidget* parent, int rows, const char* name) {
    auto* grid = Named(new QTableWidget(rows, 2, parent), name);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setColumnWidth(0, 150);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < 2; ++c) grid->setItem(r, c, new QTableWidgetItem);
    }
    grid->setFixedHeight(rows * grid->verticalHeader()->defaultSectionSize() + 4);
    return grid;
}

}  // namespace

TInfoForm::TInfoForm(QWidget* parent)
    : QDialog(parent),
      IdentGrid(MakeGrid(this, 6, "IdentGrid")),
      LocalGrid(MakeGrid(this, 4, "LocalGrid")),
      Version(Named(new QPlainTextEdit(this), "Version")),
      OK(Named(new QPushButton(QStringLiteral("OK"), this), "OK")) {
    setObjectName(QStringLiteral("TInfoForm"));
    setWindowTitle(QStringLiteral("Info"));
    resize(520, 430);
    Version->setReadOnly(true);
    Version->setFixedHeight(70);
    auto* body = new QVBoxLayout;
    body->addWidget(IdentGrid);
    body->addWidget(Version);
    body->addWidget(LocalGrid);
    LayOutDialog(this, body, {OK});
    connect(OK, &QPushButton::clicked, this, &QDialog::accept);
}

// The arguments are (col, row), the reverse of QTableWidget::item(row, col); a cell without an
// item gives an empty string.
QString TInfoForm::CellText(const QTableWidget* grid, int col, int row) {
    const QTableWidgetItem* item = grid->item(row, col);
    return item != nullptr ? item->text() : QString();
}

void TInfoForm::SetCellText(QTableWidget* grid, int col, int row, const QString& text) {
    if (QTableWidgetItem* item = grid->item(row, col)) item->setText(text);
}

void TInfoForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs after the base class has handled the show; with no callback set, showing does nothing
    // more.
    if (onShow_) onShow_();
}

void TInfoForm::ClearValues() {
    // Starting at row 1 leaves row 0 and every column 0 cell untouched.
    for (int r = 1; r < IdentGrid->rowCount(); ++r) SetCellText(IdentGrid, 1, r, {});
    for (int r = 1; r < LocalGrid->rowCount(); ++r) SetCellText(LocalGrid, 1, r, {});
    Version->clear();
}

void TInfoForm::ShowIdent(const IdentInfo& ident) {
    SetCellText(IdentGrid, 1, 1, Qs(ident.name));
    SetCellText(IdentGrid, 1, 2, Qs(ident.mac));
    SetCellText(IdentGrid, 1, 3, Qs(ident.ip));
    SetCellText(IdentGrid, 1, 4, Qs(ident.mask));
    // The grid cell shows only the first line of the version. For example, "2.1\nbuild 7" shows
    // "2.1", while Version below gets the whole text.
    SetCellText(IdentGrid, 1, 5, Qs(ident.version).section(QLatin1Char('\n'), 0, 0));
    Version->setPlainText(Qs(ident.version));
}

void TInfoForm::ShowLocal(const LocalIdent& local) {
    SetCellText(LocalGrid, 1, 1, Qs(local.user));
    SetCellText(LocalGrid, 1, 2, Qs(local.host));
    SetCellText(LocalGrid, 1, 3, Qs(local.ip));
}

}  // namespace vanrix::qox
