#pragma once
// Qt support shared by the window tests of the host programs and the
// configuration program: the one application object of a test program and
// screenshots of windows.
#include <QWidget>

namespace vanrix::testing {

// Creates the application on first use (QT_QPA_PLATFORM defaults to
// offscreen) and deletes it after the last test, before exit handlers tear
// down the statics Qt's destructors still use.
void EnsureApplication();

// Shows `window` and saves its picture as `file` in `directory` (made when
// missing); the saved image must read back at the picture's size.
void SaveScreenshot(QWidget& window, const char* directory, const char* file);

}  // namespace vanrix::testing
