#pragma once
// Outcome of a file write the window reports (923 and the path, then this).
#include <string>

namespace vanrix::qox {

struct FileResult {
    bool ok = true;
    int error_number = 0;  // errno of the failed call, 0 when the failure was no system error
    // For the message box after the path: the program's own reasons in the
    // current language, a system error as the system words it.
    std::string reason;

    static FileResult Failed(int error_number, std::string reason) { return {false, error_number, std::move(reason)}; }
};

}  // namespace vanrix::qox
