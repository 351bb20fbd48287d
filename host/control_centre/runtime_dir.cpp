/*
 * Chooses a private per-user runtime directory and exports it as XDG_RUNTIME_DIR. The caller's
 * value is used if it passes the privacy check; otherwise a directory under TMPDIR or /tmp is made
 * or reused.
 */
#include "host/control_centre/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vanrix::Mirtel {
namespace {

// A directory (not a link to one) owned by this user that nobody else may
// enter.
bool IsPrivateDirectory(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
    // lstat means a symlink is never followed. The permission bits must equal 0700 exactly, so
    // 0750 is refused.
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

}  // namespace

RuntimeDirChoice ChooseRuntimeDirectory() {
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && IsPrivateDirectory(given)) return {given, false};

    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string own = base + "/mirtel-runtime-" + std::to_string(::geteuid());
    // EEXIST is accepted so that a directory from an earlier run is reused; the check below still
    // refuses it if it is not private.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!IsPrivateDirectory(own)) return {};
    ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    return {own, true};
}

}  // namespace vanrix::Mirtel
