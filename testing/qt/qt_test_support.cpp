/*
 * Keeps one QApplication alive across all tests of a program and saves screenshots of windows.
 * EnsureApplication creates the application only when none exists and hands it to a gtest global
 * environment. That environment's TearDown deletes the application once the last test has run.
 */
#include "testing/qt/qt_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

namespace vanrix::testing {
namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    explicit ApplicationEnvironment(QApplication* application) : application_(application) {}
    // Runs after the last test, so the application dies before static destruction at exit.
    void TearDown() override { delete application_; }

private:
    QApplication* application_;
};

}  // namespace

void EnsureApplication() {
    if (QApplication::instance() != nullptr) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // These are static because QApplication keeps argc and argv by reference, so they must outlive
    // this call.
    static int argc = 1;
    static char name[] = "vanrix_gui_test";
    static char* argv[] = {name, nullptr};
    auto* application = new QApplication(argc, argv);
    // Without this, closing a test's last window would quit the application that later tests still
    // use.
    application->setQuitOnLastWindowClosed(false);
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment(application));
}

void SaveScreenshot(QWidget& window, const char* directory, const char* file) {
    window.show();
    // Lets the window process its show and paint events before grab() copies it.
    QApplication::processEvents();
    const QPixmap picture = window.grab();
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(directory)));
    const QString path = QDir(QString::fromLocal8Bit(directory)).filePath(QString::fromLatin1(file));
    ASSERT_TRUE(picture.save(path, "PNG")) << path.toStdString();
    // Reading the file back checks that the PNG on disk decodes to the size that was grabbed.
    EXPECT_EQ(QImage(path).size(), picture.size());
}

}  // namespace vanrix::testing
