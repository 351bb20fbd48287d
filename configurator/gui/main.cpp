// qoxproject: the configuration program. Its settings file "QOXProject.ini"
// lives beside the program.
#include <QApplication>
#include <QDir>

#include "configurator/core/settings.h"
#include "configurator/gui/main_form.h"
#include "configurator/gui/user_prompts.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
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
