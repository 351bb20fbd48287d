#include "host/tests/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace vanrix::testing {

MessageBoxCatcher::MessageBoxCatcher() {
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown_.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        box->done(QMessageBox::Ok);
    });
    poll_.start();
}

}  // namespace vanrix::testing
