#include "configurator/gui/user_prompts.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace vanrix::qox {
namespace {

QFileDialog::Options NoOptions() {
    return {};
}

QString StartPath(const FileRequest& request) {
    if (request.name.isEmpty()) return request.folder;
    return QDir(request.folder).filePath(request.name);
}

QString WithSuffix(const QString& path, const FileRequest& request) {
    if (path.isEmpty() || request.defaultSuffix.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
    return path + QLatin1Char('.') + request.defaultSuffix;
}

}  // namespace

void QtUserPrompts::message(MessageKind kind, const QString& caption, const QString& text) {
    switch (kind) {
        case MessageKind::Information: QMessageBox::information(parent_, caption, text); break;
        case MessageKind::Warning: QMessageBox::warning(parent_, caption, text); break;
        case MessageKind::Error: QMessageBox::critical(parent_, caption, text); break;
    }
}

bool QtUserPrompts::ask(const QString& caption, const QString& text) {
    return QMessageBox::question(parent_, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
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
