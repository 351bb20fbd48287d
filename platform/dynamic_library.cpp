/*
 * Wraps dlopen, dlsym and dlclose around one handle; Open closes any earlier library first, and
 * Symbol without a handle gives null.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace vanrix {

bool DynamicLibrary::Open(const std::string& name) {
    Close();
    handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        // The dynamic loader's text is kept for the caller to report.
        error_ = e ? e : "dlopen failed";
        return false;
    }
    error_.clear();
    return true;
}

void* DynamicLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

void DynamicLibrary::Close() {
    if (handle_) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
}

}  // namespace vanrix
