#include "host/tests/gui_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace vanrix::testing {

namespace {

// Ends the application after the last test, before exit handlers tear down
// the statics Qt's destructors still use.
class ApplicationEnvironment : public ::testing::Environment {
public:
    explicit ApplicationEnvironment(QApplication* application) : application_(application) {}
    void TearDown() override { delete application_; }

private:
    QApplication* application_;
};

}  // namespace

void EnsureApplication() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "host_test";
    static char* argv[] = {name, nullptr};
    auto* application = new QApplication(argc, argv);
    application->setQuitOnLastWindowClosed(false);
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment(application));
}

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
