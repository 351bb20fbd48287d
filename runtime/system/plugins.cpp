/*
 * Opens the two plug-in libraries of one directory and calls their entries. Load runs under the
 * mutex. On its first call only, it checks the directory and each file with stat and Refusal, and
 * opens the files that pass into system_ and user_. Every call then looks up both entries and logs
 * what they return. Unload, which the destructor also runs, closes both libraries under the same
 * mutex, so a close never overlaps a Load that is inside an entry.
 */
#include "runtime/system/plugins.h"

#include <sys/stat.h>

namespace vanrix {
namespace {

using SystemEntry = int (*)(void* workingAreaBase, void* runtimeSystem);
using UserEntry = int (*)(void* workingAreaBase);

// Code that others may change is never run.
const char* Refusal(const struct stat& st, bool directory) {
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return directory ? "not a directory" : "not a file";
    // Owner write bits are allowed: mode 0755 passes, while 0775 and 0757 are refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
    return nullptr;
}

}  // namespace

PluginSet::PluginSet(std::string directory, Log log) : directory_(std::move(directory)), log_(std::move(log)) {}

PluginSet::~PluginSet() { Unload(); }

void PluginSet::OpenChecked(const char* file, DynamicLibrary& library) {
    const std::string path = directory_ + "/" + file;
    struct stat st {};
    // Any stat failure counts as no plug-in and logs nothing.
    if (::stat(path.c_str(), &st) != 0) return;  // no such plug-in
    if (const char* why = Refusal(st, false)) {
        log_("Plug-in " + path + " refused: " + why);
        return;
    }
    if (!library.Open(path)) log_("Plug-in " + path + " not loaded: " + library.Error());
}

int PluginSet::Load(void* workingAreaBase, void* runtimeSystem) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (directory_.empty()) return 0;
    if (!opened_) {
        // Set before the checks, so a missing or refused directory is not checked again; later
        // calls go straight to the entry lookups.
        opened_ = true;
        struct stat st {};
        if (::stat(directory_.c_str(), &st) != 0) {
            log_("Plug-in directory " + directory_ + " not found");
            return 0;
        }
        if (const char* why = Refusal(st, true)) {
            log_("Plug-in directory " + directory_ + " refused: " + why);
            return 0;
        }
        OpenChecked(kSystemPluginFile, system_);
        OpenChecked(kUserPluginFile, user_);
    }
    if (auto entry = reinterpret_cast<SystemEntry>(system_.Symbol(kSystemPluginEntry))) {
        log_(std::string(kSystemPluginEntry) + ": " + std::to_string(entry(workingAreaBase, runtimeSystem)));
    }
    if (auto entry = reinterpret_cast<UserEntry>(user_.Symbol(kUserPluginEntry))) {
        log_(std::string(kUserPluginEntry) + ": " + std::to_string(entry(workingAreaBase)));
    }
    return 0;
}

void PluginSet::Unload() {
    std::lock_guard<std::mutex> lock(mutex_);
    system_.Close();
    user_.Close();
}

bool PluginSet::SystemLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return system_.IsOpen();
}

bool PluginSet::UserLoaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return user_.IsOpen();
}

}  // namespace vanrix
