#pragma once
// What a benchmark reads of its own process in /proc: the fields of a
// status file (threads, resident size) and the context switches of all its
// threads, to report what idle lines cost.
#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace vanrix::testing {

// The number after `key` ("Threads:", "VmRSS:" in kB, ...) in a /proc
// status file; 0 where the key is missing.
inline int64_t StatusValue(const std::string& file, const char* key) {
    std::ifstream f(file);
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return 0;
}

// Context switches of every thread of the process (each wake-up of a
// waiting thread is one).
inline int64_t Switches() {
    int64_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string file = std::string("/proc/self/task/") + e->d_name + "/status";
            n += StatusValue(file, "voluntary_ctxt_switches:") + StatusValue(file, "nonvoluntary_ctxt_switches:");
        }
        ::closedir(d);
    }
    return n;
}

}  // namespace vanrix::testing
