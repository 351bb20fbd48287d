// qoxproject started where there is no display: one line that says what it
// needs, exit status 1, and no window system touched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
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

}  // namespace
