/*
 * Qt form of the prompt interface. Each call builds a modal QMessageBox, a message list form for
 * long texts, or a static QFileDialog, parented to the stored widget, and blocks until answered.
 * Button texts come from the language table with key letters, and a save path gains the default
 * suffix.
 */
#include "configurator/gui/user_prompts.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

#include "configurator/gui/form_parts.h"
#include "configurator/gui/lang.h"
#include "configurator/gui/message_list_form.h"

namespace vanrix::qox {
namespace {

QFileDialog::Options NoOptions() {
    return {};
}

QString StartPath(const FileRequest& request) {
    // Without a name the dialog starts in the folder; otherwise it starts on that file inside it.
    if (request.name.isEmpty()) return request.folder;
    return QDir(request.folder).filePath(request.name);
}

QString WithSuffix(const QString& path, const FileRequest& request) {
    // An empty path from a cancelled dialog, and a path that already has a suffix, pass unchanged:
    // with suffix "prj", "plant" becomes "plant.prj" and "plant.bak" stays.
    if (path.isEmpty() || request.defaultSuffix.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + request.defaultSuffix;
}

// The standard buttons say what they do in the program's language, with a
// key letter each as the menus have.
void NameButtons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, int> names[] = {
        {QMessageBox::Yes, text::kYes}, {QMessageBox::No, text::kNo}, {QMessageBox::Cancel, text::kCancel}};
    QList<QAbstractButton*> buttons;
    QStringList texts;
    for (const auto& [which, number] : names) {
        // button() is null for a standard button the box lacks, so only present ones are named; a
        // text is added only together with its button, keeping both lists in step.
        if (QAbstractButton* button = box.button(which)) {
            buttons.append(button);
            texts.append(Lang(number));
        }
    }
    const QStringList marked = WithMnemonics(texts);
    for (qsizetype i = 0; i < buttons.size(); ++i) buttons[i]->setText(marked[i]);
}

}  // namespace

void QtUserPrompts::message(MessageKind kind, const QString& caption, const QString& text) {
    // A long list goes to the list form, with a single Ok button.
    if (IsLongList(text)) {
        TMessageListForm form(kind, caption, text, TMessageListForm::Buttons::Ok, parent_);
        form.exec();
        return;
    }
    QMessageBox::Icon icon = QMessageBox::Information;
    if (kind == MessageKind::Warning) icon = QMessageBox::Warning;
    if (kind == MessageKind::Error) icon = QMessageBox::Critical;
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent_);
    box.setObjectName(QStringLiteral("MessageBox"));
    NameButtons(box);
    box.exec();
}

bool QtUserPrompts::ask(const QString& caption, const QString& text) {
    if (IsLongList(text)) {
        TMessageListForm form(MessageKind::Information, caption, text, TMessageListForm::Buttons::YesNo, parent_);
        return form.exec() == QDialog::Accepted;
    }
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent_);
    box.setObjectName(QStringLiteral("MessageBox"));
    // No is both the default and the Escape button, so neither Enter nor Escape alone answers Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    NameButtons(box);
    HoldFocusOnArrows(box.buttons());
    return box.exec() == QMessageBox::Yes;
}

int QtUserPrompts::choose(const QString& caption, const QString& text, const QStringList& buttons, int cancelIndex) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent_);
    box.setObjectName(QStringLiteral("MessageBox"));
    QList<QAbstractButton*> pressable;
    const QStringList names = WithMnemonics(buttons);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Only the cancel button gets RejectRole; every other button accepts.
        const auto role = i == cancelIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole;
        pressable.append(box.addButton(names[i], role));
    }
    HoldFocusOnArrows(pressable);
    // An out-of-range cancelIndex, such as -1, leaves the box without a default or escape button.
    if (cancelIndex >= 0 && cancelIndex < pressable.size()) {
        box.setDefaultButton(static_cast<QPushButton*>(pressable[cancelIndex]));
        box.setEscapeButton(pressable[cancelIndex]);
    }
    box.exec();
    const qsizetype pressed = pressable.indexOf(box.clickedButton());
    // A box closed without pressing a listed button gives -1 and so cancelIndex; with buttons
    // {Save, Discard, Cancel} and cancelIndex 2, Escape returns 2.
    return pressed >= 0 ? static_cast<int>(pressed) : cancelIndex;
}

QString QtUserPrompts::saveFile(const FileRequest& request) {
    return WithSuffix(QFileDialog::getSaveFileName(parent_, request.title, StartPath(request), request.filter, nullptr,
                                                   NoOptions()),
                      request);
}

QString QtUserPrompts::openFile(const FileRequest& request) {
    return QFileDialog::getOpenFileName(parent_, request.title, StartPath(request), request.filter, nullptr,
                                        NoOptions());
}

int QtUserPrompts::exec(QDialog& dialog) {
    return dialog.exec();
}

}  // namespace vanrix::qox
