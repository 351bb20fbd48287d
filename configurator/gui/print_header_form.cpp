/*
 * Edits the three print header lines: project, editor and topic. OK writes them to the settings
 * file given at construction. Cancel reloads the stored header, which discards any unsaved edits
 * before the dialog closes.
 */
#include "configurator/gui/print_header_form.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "configurator/core/settings.h"
#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/station_io.h"
#include "configurator/gui/text_input.h"

namespace vanrix::qox {

TDruckkopfForm::TDruckkopfForm(UserPrompts& prompts, std::filesystem::path settingsPath, QWidget* parent)
    : QDialog(parent),
      ProjektLabel(Named(new QLabel(this), "ProjektLabel")),
      BearbeiterLabel(Named(new QLabel(this), "BearbeiterLabel")),
      ThemaLabel(Named(new QLabel(this), "ThemaLabel")),
      Projekt(Named(new QLineEdit(this), "Projekt")),
      Bearbeiter(Named(new QLineEdit(this), "Bearbeiter")),
      Thema(Named(new QLineEdit(this), "Thema")),
      BOK(Named(new QPushButton(QStringLiteral("OK"), this), "BOK")),
      BAbbrechen(Named(new QPushButton(Lang(text::kCancel), this), "BAbbrechen")),
      prompts_(prompts),
      settingsPath_(std::move(settingsPath)) {
    setObjectName(QStringLiteral("TDruckkopfForm"));
    auto* grid = new QGridLayout;
    // This order fixes the on-screen rows, which differ from PrintHeader's field order.
    const std::pair<QLabel*, QLineEdit*> rows[] = {
        {ProjektLabel, Projekt}, {BearbeiterLabel, Bearbeiter}, {ThemaLabel, Thema}};
    int line = 0;
    for (const auto& [label, edit] : rows) {
        RefuseUnstorable(edit);
        edit->setMinimumWidth(260);
        label->setBuddy(edit);
        grid->addWidget(label, line, 0);
        grid->addWidget(edit, line, 1);
        ++line;
    }
    LayOutDialog(this, grid, {BOK, BAbbrechen});
    connect(BOK, &QPushButton::clicked, this, &TDruckkopfForm::BOKClick);
    connect(BAbbrechen, &QPushButton::clicked, this, &TDruckkopfForm::BAbbrechenClick);
}

// The order is thema, bearbeiter, projekt, matching PrintHeader's fields rather than the rows on
// screen.
PrintHeader TDruckkopfForm::Header() const {
    return {Thema->text().toStdString(), Bearbeiter->text().toStdString(), Projekt->text().toStdString()};
}

void TDruckkopfForm::SetHeader(const PrintHeader& header) {
    Thema->setText(Qs(header.thema));
    Bearbeiter->setText(Qs(header.bearbeiter));
    Projekt->setText(Qs(header.projekt));
}

void TDruckkopfForm::BOKClick() {
    const FileResult result = SavePrintHeader(settingsPath_, Header());
    // A failed write is reported, yet the dialog is still accepted and keeps the entered text.
    if (!result.ok) ShowWriteFailure(prompts_, settingsPath_, result);
    accept();
}

void TDruckkopfForm::BAbbrechenClick() {
    // Restores the fields from the stored settings, so the next time the dialog is shown it does
    // not still hold the discarded edits.
    SetHeader(LoadSettings(settingsPath_).print);
    reject();
}

}  // namespace vanrix::qox
