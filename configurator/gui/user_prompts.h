#pragma once
// Every message box, question, file dialog and modal window of the
// configuration program goes through one UserPrompts object. The program
// uses the Qt form; the tests inject a scripted one, which is what lets
// them drive the whole program headless.
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace vanrix::qox {

enum class MessageKind { Information, Warning, Error };

struct FileRequest {
    QString title;
    QString folder;
    QString defaultSuffix;
    QString filter;  // Qt form: "Project File (*.prj)"
    QString name;
};

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    virtual void message(MessageKind kind, const QString& caption, const QString& text) = 0;
    // Yes/No question; true for Yes. No is the default.
    virtual bool ask(const QString& caption, const QString& text) = 0;
    // A question with buttons of its own; the index of the one pressed, or
    // `cancelIndex` when the box is closed otherwise (also its default).
    virtual int choose(const QString& caption, const QString& text, const QStringList& buttons, int cancelIndex) = 0;
    // The chosen path; empty when cancelled.
    virtual QString saveFile(const FileRequest& request) = 0;
    virtual QString openFile(const FileRequest& request) = 0;
    // Shows the dialog modally; its result (QDialog::Accepted or Rejected).
    virtual int exec(QDialog& dialog) = 0;
};

// QMessageBox, QFileDialog and QDialog::exec.
class QtUserPrompts : public UserPrompts {
public:
    explicit QtUserPrompts(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }

    void message(MessageKind kind, const QString& caption, const QString& text) override;
    bool ask(const QString& caption, const QString& text) override;
    int choose(const QString& caption, const QString& text, const QStringList& buttons, int cancelIndex) override;
    QString saveFile(const FileRequest& request) override;
    QString openFile(const FileRequest& request) override;
    int exec(QDialog& dialog) override;

private:
    QWidget* parent_;
};

}  // namespace vanrix::qox
