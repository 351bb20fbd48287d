#pragma once
// Qt support of the host tests: the shared application object, a catcher
// of modal message boxes and a look through a scrolling text area.
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

#include "testing/qt/qt_test_support.h"

class QPlainTextEdit;

namespace vanrix::testing {

// What a modal message box showed.
struct ShownMessage {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// While it lives, closes every modal message box as soon as it opens and
// records what the box showed, so code that shows one does not block a test.
class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    const std::vector<ShownMessage>& shown() const { return shown_; }

private:
    QTimer poll_;
    std::vector<ShownMessage> shown_;
};

// True when `area` holds a paragraph beginning with `start` and the whole of
// it (on as many rows as it wraps to) can be scrolled into the area's view;
// leaves the area scrolled there.
bool CanBeShownWhole(QPlainTextEdit& area, const QString& start);

}  // namespace vanrix::testing
