// qoxproject: the configuration program. Its settings file "QOXProject.ini"
// lives beside the program.
#include <QApplication>
#include <QDir>
#include <cstdio>
#include <cstring>

#include "configurator/core/settings.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/user_prompts.h"
#include "platform/display/display_fallback.h"

namespace {

// Qt's own "-platform" argument chooses a platform as QT_QPA_PLATFORM does.
bool PlatformArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a display Qt aborts with a core dump; a window program needs a
    // desktop, so say so and end.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !PlatformArgument(argc, argv)) {
        std::fputs("qoxproject: no display: it needs a desktop session (DISPLAY or WAYLAND_DISPLAY); "
                   "for scripted use set QT_QPA_PLATFORM=offscreen\n",
                   stderr);
        return 1;
    }
    // A display that is named but cannot be opened: one line, as without one,
    // instead of Qt's plugin messages and an abort.
    vanrix::DisplayFallback display(argc, argv);
    QApplication application(argc, argv);
    if (display.Finish()) {
        std::fprintf(stderr,
                     "qoxproject: cannot open display %s: it needs a desktop session it can reach; for scripted "
                     "use set QT_QPA_PLATFORM=offscreen\n",
                     qPrintable(display.Display()));
        return 1;
    }
    vanrix::qox::QtUserPrompts prompts;
    vanrix::qox::MainFormOptions options;
    options.settingsPath = std::filesystem::path(QDir(QApplication::applicationDirPath()).filePath(
                                                     QString::fromStdString(std::string(vanrix::qox::kSettingsFileName)))
                                                     .toStdString());
    vanrix::qox::TMainForm form(prompts, options);
    prompts.setParent(&form);
    form.FormShow();
    form.show();
    form.ShowStartForm();
    return QApplication::exec();
}
