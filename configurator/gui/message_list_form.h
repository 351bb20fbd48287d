#pragma once
// A message or a Yes/No question whose text is a long list (Local ID
// warnings, the values that refuse a download, the lines a save leaves
// out): the list scrolls inside a window that fits the screen, so its
// buttons never leave it.
#include <QDialog>
#include <QString>

#include "configurator/gui/user_prompts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vanrix::qox {

// A text of more lines than a message box shows well.
bool IsLongList(const QString& text);

class TMessageListForm : public QDialog {
    Q_OBJECT
public:
    enum class Buttons { Ok, YesNo };
    // The first line of `text` is the heading above the list; a question's
    // last paragraph is the question below it.
    TMessageListForm(MessageKind kind, const QString& caption, const QString& text, Buttons buttons,
                     QWidget* parent = nullptr);

    QLabel* Heading;
    QPlainTextEdit* List;
    QLabel* Question;
    QPushButton* Yes = nullptr;
    QPushButton* No = nullptr;
    QPushButton* OK = nullptr;

private:
    void FitScreen();
};

}  // namespace vanrix::qox
