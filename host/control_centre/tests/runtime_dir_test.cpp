/*
 * Checks how ChooseRuntimeDirectory picks a runtime directory from XDG_RUNTIME_DIR and TMPDIR. The
 * first test keeps an existing 0700 XDG directory and otherwise expects the chooser to create
 * tmp/mirtel-runtime-<euid>, export it as XDG_RUNTIME_DIR and give it mode 0700. The second
 * expects an empty path when that own path is a symlink or a 0777 directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/control_centre/runtime_dir.h"
#include "testing/temp_dir.h"

namespace vanrix::Mirtel {
namespace {

namespace fs = std::filesystem;

// What XDG_RUNTIME_DIR says before the choice.
enum class Given { kUnset, kPrivate, kShared, kMissing };

// Only the permission bits are compared, and a failed stat gives 0, so a missing path fails the
// 0700 check instead of aborting; stat follows links.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(RuntimeDirectory, KeepsAPrivateDirectoryAndMakesItsOwnOtherwise) {
    struct Case {
        Given given;
        bool chosen;
    } cases[] = {
        {Given::kUnset, true},
        {Given::kPrivate, false},
        {Given::kShared, true},
        {Given::kMissing, true},
    };
    testing::TempDir root;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.given));
        // Each case works in its own subfolder, such as root/2 for kShared, so no own directory
        // from an earlier case is there already.
        const fs::path tmp = root.path() / std::to_string(static_cast<int>(c.given));
        fs::create_directory(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const fs::path xdg = tmp / "xdg";
        switch (c.given) {
            case Given::kUnset: ::unsetenv("XDG_RUNTIME_DIR"); break;
            case Given::kPrivate: fs::create_directory(xdg); ::chmod(xdg.c_str(), 0700); break;
            case Given::kShared: fs::create_directory(xdg); ::chmod(xdg.c_str(), 0755); break;
            case Given::kMissing: break;
        }
        if (c.given != Given::kUnset) ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);

        const RuntimeDirChoice choice = ChooseRuntimeDirectory();
        const fs::path own = tmp / ("mirtel-runtime-" + std::to_string(::geteuid()));
        EXPECT_EQ(choice.chosen, c.chosen);
        EXPECT_EQ(choice.path, c.chosen ? own.string() : xdg.string());
        // Whichever path is chosen, even a kept one, is left in XDG_RUNTIME_DIR.
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), choice.path);
        EXPECT_EQ(ModeOf(choice.path), 0700u);
        // A second start finds its own directory again.
        if (c.chosen) { EXPECT_EQ(ChooseRuntimeDirectory().path, own.string()); }
        ::unsetenv("TMPDIR");
    }
}

TEST(RuntimeDirectory, NeverUsesItsPathWhenItIsNotAPrivateDirectory) {
    testing::TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    const fs::path own = tmp.path() / ("mirtel-runtime-" + std::to_string(::geteuid()));
    for (const bool asLink : {false, true}) {
        fs::remove_all(own);
        if (asLink) {
            fs::create_directory(tmp.path() / "elsewhere");
            ::chmod((tmp.path() / "elsewhere").c_str(), 0700);
            // The link target is private, so only the link itself can make the path unfit.
            fs::create_directory_symlink(tmp.path() / "elsewhere", own);
        } else {
            fs::create_directory(own);
            ::chmod(own.c_str(), 0777);
        }
        EXPECT_TRUE(ChooseRuntimeDirectory().path.empty()) << asLink;
    }
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vanrix::Mirtel
