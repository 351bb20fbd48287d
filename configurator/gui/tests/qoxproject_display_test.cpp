// qoxproject started where there is no display, or where the display named
// cannot be opened: one line that says what it needs, exit status 1.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Runs a command line; its output (standard output and error) and exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {"", -1};
    char chunk[512];
    while (const size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

TEST(QoxprojectDisplay, WithoutADisplayItSaysWhatItNeedsAndEnds) {
    const auto [out, status] =
        RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" QOXPROJECT_PATH "'");
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out,
              "qoxproject: no display: it needs a desktop session (DISPLAY or WAYLAND_DISPLAY); for scripted use set "
              "QT_QPA_PLATFORM=offscreen\n");
}

TEST(QoxprojectDisplay, EmptyVariablesCountAsUnset) {
    const auto [out, status] = RunCommand("env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= '" QOXPROJECT_PATH "'");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << out;
}

// A display number no X server of this machine serves.
std::string UnusedDisplay() {
    for (int n = 2001; n < 2100; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return ":2100";
}

// A stale DISPLAY (a service unit, an SSH session whose forwarding ended):
// Qt would print its plugin messages and abort with a core dump.
TEST(QoxprojectDisplay, ADisplayThatCannotBeOpenedIsNamedInOneLine) {
    const std::string display = UnusedDisplay();
    const auto [out, status] =
        RunCommand("env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=" + display + " '" QOXPROJECT_PATH "'");
    EXPECT_EQ(status, 1) << out;
    EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_NE(out.find("qoxproject: cannot open display " + display +
                       ": it needs a desktop session it can reach; for scripted use set QT_QPA_PLATFORM=offscreen\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("qt.qpa"), std::string::npos) << out;
}

}  // namespace
