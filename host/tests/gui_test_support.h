#pragma once
// Qt support of the host tests: the shared application object and a catcher
// of modal message boxes.
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <vector>

#include "testing/qt/qt_test_support.h"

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

}  // namespace vanrix::testing
