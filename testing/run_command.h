#pragma once
// Runs a shell command line for the end-to-end tests and collects what it
// printed.
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <sstream>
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

// A script's "RESULT key=value" lines as key -> value.
inline std::map<std::string, std::string> ResultLines(const std::string& out) {
    std::map<std::string, std::string> r;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("RESULT ", 0) != 0) continue;
        const size_t eq = l.find('=');
        r[l.substr(7, eq - 7)] = l.substr(eq + 1);
    }
    return r;
}

}  // namespace vanrix::testing
