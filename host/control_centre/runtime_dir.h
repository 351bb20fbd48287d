#pragma once
// The per-user runtime directory of the control centre (its lock lives
// there). Qt complains on standard error when XDG_RUNTIME_DIR is missing or
// not private, as under a service manager or a root shell; mirtel picks a
// private one itself before Qt looks.
#include <string>

namespace vanrix::Mirtel {

struct RuntimeDirChoice {
    std::string path;   // empty: none could be made (Qt decides)
    bool chosen = false;  // true: not the caller's XDG_RUNTIME_DIR
};

// XDG_RUNTIME_DIR when it names a directory of this user with mode 0700;
// otherwise "<tmp>/mirtel-runtime-<uid>", created with mode 0700 (a path
// that another user owns, or that is not a private directory, is never
// used). Sets XDG_RUNTIME_DIR to the result.
RuntimeDirChoice ChooseRuntimeDirectory();

}  // namespace vanrix::Mirtel
