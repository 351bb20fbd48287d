#pragma once
// The two plug-in libraries of the runtime. They are off unless
// VANRIX_PLUGIN_DIR names a directory; from there the runtime loads
// "SYSDLL.so" and "USRDLL.so" and calls their C entries
//
//   int fnGetSysDll(void* workingAreaBase, void* runtimeSystem);
//   int fnGetUsrDll(void* workingAreaBase);
//
// when OB1 starts, at every station restart and when the image is restored.
// A directory or library file that the group or others may write is
// refused with a log line. The libraries are opened once per start of the
// runtime; later loads only call the entries again. Results are logged and
// not used. The libraries are closed only after shut-down has joined every
// runtime thread (the owner's destruction).
#include <functional>
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace vanrix {

inline constexpr char kSystemPluginFile[] = "SYSDLL.so";
inline constexpr char kUserPluginFile[] = "USRDLL.so";
inline constexpr char kSystemPluginEntry[] = "fnGetSysDll";
inline constexpr char kUserPluginEntry[] = "fnGetUsrDll";

class PluginSet {
public:
    using Log = std::function<void(const std::string&)>;

    // `directory` empty: no plug-ins.
    PluginSet(std::string directory, Log log);
    // Closes the libraries.
    ~PluginSet();
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // Opens the libraries on the first call, then calls the entries that
    // exist. 0; a missing library or entry is no error. Any thread.
    int Load(void* workingAreaBase, void* runtimeSystem);
    // Closes both libraries (only once no thread may run their code).
    void Unload();

    bool SystemLoaded() const;
    bool UserLoaded() const;

private:
    // Opens directory_/file when neither the directory nor the file may be
    // written by group or others.
    void OpenChecked(const char* file, DynamicLibrary& library);

    const std::string directory_;
    const Log log_;
    mutable std::mutex mutex_;
    bool opened_ = false;
    DynamicLibrary system_;
    DynamicLibrary user_;
};

}  // namespace vanrix
