#pragma once
// Shared set-up of the window tests: the application (offscreen), a main
// window over a temporary settings file and project folder, and the
// scripted prompts every test answers through.
#include <gtest/gtest.h>

#include <QList>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "configurator/gui/main_form.h"
#include "configurator/gui/tests/scripted_prompts.h"
#include "testing/qt/qt_test_support.h"
#include "testing/temp_dir.h"

class QTreeWidgetItem;

namespace vanrix::qox::testing {

using vanrix::testing::EnsureApplication;

std::string ReadBytes(const std::filesystem::path& path);
// Qt's German texts (qtbase_de, Debian: qt6-translations-l10n) are installed.
bool QtGermanInstalled();
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
QString Q(const std::filesystem::path& path);

// A widget, action or model of `root` found by its object name, which is its
// member name. Exactly one object of the type must carry the name; anything
// else fails the test by name instead of crashing it.
template <typename T>
T* FindNamed(const QObject& root, const char* name) {
    const QList<T*> found = root.findChildren<T*>(QString::fromLatin1(name));
    if (found.size() != 1) {
        throw std::logic_error(std::to_string(found.size()) + " objects of type " + T::staticMetaObject.className() +
                               " named " + name);
    }
    return found.front();
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A main window; `port` for the online tests.
    TMainForm& MakeForm(MainFormOptions options = {});
    // A project folder under the temporary directory, marker included.
    std::filesystem::path MakeProject(const std::string& name = "project");
    // Shows the folder in the tree and list.
    void OpenFolder(const std::filesystem::path& folder);
    QTreeWidgetItem* Item(const std::filesystem::path& path);
    // Selects the station's list item as a click would.
    void SelectStation(const std::filesystem::path& path);
    // A project folder with the one station "station.prj" of `type` (or of
    // `bytes`), listed and selected in the window made before.
    void OpenStation(StationType type, const std::string& bytes = {});
    void ShowTab(ConnectionTable table);
    // FindNamed in the window made before.
    template <typename T>
    T* Find(const char* name) const {
        return FindNamed<T>(*form_, name);
    }
    std::filesystem::path Settings() const { return dir_.path() / "QOXProject.ini"; }
    const std::filesystem::path& Dir() const { return dir_.path(); }

    vanrix::testing::TempDir dir_;
    std::filesystem::path project_;  // OpenStation's folder and file
    std::filesystem::path path_;
    ScriptedPrompts prompts_;
    std::unique_ptr<TMainForm> form_;
};

}  // namespace vanrix::qox::testing
