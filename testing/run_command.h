#pragma once
// Runs a shell command line for the end-to-end tests and collects what it
// printed.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace vanrix::testing {

// Runs a command line; its standard output and exit code.
inline std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"", -1};
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p)) out.append(chunk, n);
    const int status = ::pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace vanrix::testing
