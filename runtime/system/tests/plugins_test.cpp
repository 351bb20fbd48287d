// The plug-in libraries: off without a directory, the C entries with their
// arguments, the permission rule, one load per start and the unload.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/system/plugins.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

namespace fs = std::filesystem;

// Mirrors the fixture library's record field for field: testPluginRecord copies its whole struct
// into this one, so the order and types here must stay identical to the C declaration.
struct PluginRecord {
    int systemCalls;
    int userCalls;
    void* systemBase;
    void* systemRuntime;
    void* userBase;
};

// What the library at `path` recorded; all zero when it is not loaded.
PluginRecord RecordOf(const fs::path& path) {
    // Zero-initialised, so a library that is not loaded, or lacks the reader, reads back as all
    // zero counts and null pointers.
    PluginRecord r{};
    // RTLD_NOLOAD returns a handle only for a library already in the process and never loads it,
    // so the read sees the counters the plug-in set instead of a fresh copy at zero.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return r;
    using Read = void (*)(PluginRecord*);
    if (auto read = reinterpret_cast<Read>(::dlsym(handle, "testPluginRecord"))) read(&r);
    ::dlclose(handle);
    return r;
}

// Probes with RTLD_NOLOAD like RecordOf; the probe's own reference is closed again at once, so
// asking does not keep the library mapped.
bool Loaded(const fs::path& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}

class Plugins : public ::testing::Test {
protected:
    // A directory holding the test library as SYSDLL.so and USRDLL.so.
    fs::path Directory(mode_t dirMode = 0755, mode_t fileMode = 0755, bool system = true, bool user = true) {
        // The same test library is copied under both file names; the directory's mode is set last,
        // after its files are in place.
        const fs::path dir = temp.path() / "plugins";
        fs::create_directory(dir);
        if (system) Copy(dir / kSystemPluginFile, fileMode);
        if (user) Copy(dir / kUserPluginFile, fileMode);
        ::chmod(dir.c_str(), dirMode);
        return dir;
    }
    // copy_file refuses an existing target, which is why the permission table removes the
    // directory before each row.
    void Copy(const fs::path& to, mode_t mode) {
        fs::copy_file(VANRIX_TEST_PLUGIN, to);
        ::chmod(to.c_str(), mode);
    }
    PluginSet Set(const fs::path& dir) {
        // Every line the set logs is collected in the fixture's log for comparison.
        return PluginSet(dir.string(), [this](const std::string& line) { log.push_back(line); });
    }

    testing::TempDir temp;
    std::vector<std::string> log;
    // Only their addresses matter: the entries must receive exactly &base and &runtime.
    int base = 0, runtime = 0;
};

TEST_F(Plugins, NoneWithoutTheDirectory) {
    // An empty directory name turns plug-ins off without a log line, while a named directory that
    // does not exist logs exactly one line and still returns 0.
    PluginSet none("", [this](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(none.Load(&base, &runtime), 0);
    EXPECT_FALSE(none.SystemLoaded());
    EXPECT_FALSE(none.UserLoaded());
    EXPECT_TRUE(log.empty());

    PluginSet missing = Set(temp.path() / "nowhere");
    EXPECT_EQ(missing.Load(&base, &runtime), 0);
    EXPECT_FALSE(missing.SystemLoaded());
    EXPECT_EQ(log, (std::vector<std::string>{"Plug-in directory " + (temp.path() / "nowhere").string() + " not found"}));
}

TEST_F(Plugins, EntriesGetTheirArgumentsAndRepeatedLoadsDoNotReload) {
    const fs::path dir = Directory();
    {
        PluginSet set = Set(dir);
        EXPECT_EQ(set.Load(&base, &runtime), 0);
        ASSERT_TRUE(set.SystemLoaded());
        ASSERT_TRUE(set.UserLoaded());
        // The test expects each copy to keep its own record, so the system file shows one system
        // call and no user call, and the user file the reverse.
        const PluginRecord sys = RecordOf(dir / kSystemPluginFile);
        EXPECT_EQ(sys.systemCalls, 1);
        EXPECT_EQ(sys.userCalls, 0);
        EXPECT_EQ(sys.systemBase, &base);
        EXPECT_EQ(sys.systemRuntime, &runtime);
        const PluginRecord usr = RecordOf(dir / kUserPluginFile);
        EXPECT_EQ(usr.systemCalls, 0);
        EXPECT_EQ(usr.userCalls, 1);
        EXPECT_EQ(usr.userBase, &base);
        // Each entry's return value, 7 and 9, is logged under the entry's name.
        EXPECT_EQ(log, (std::vector<std::string>{"fnGetSysDll: 7", "fnGetUsrDll: 9"}));

        // A second load calls the entries again on the same libraries: a
        // reload would have started the counts anew.
        EXPECT_EQ(set.Load(&base, &runtime), 0);
        EXPECT_EQ(RecordOf(dir / kSystemPluginFile).systemCalls, 2);
        EXPECT_EQ(RecordOf(dir / kUserPluginFile).userCalls, 2);
    }
    // The owner's end closes them.
    EXPECT_FALSE(Loaded(dir / kSystemPluginFile));
    // Once the set goes out of scope, neither path is still loaded.
    EXPECT_FALSE(Loaded(dir / kUserPluginFile));
}

TEST_F(Plugins, WhatOthersMayWriteIsRefused) {
    struct Case {
        const char* what;
        mode_t dirMode;
        mode_t fileMode;
        bool loaded;
        const char* logLine;  // its end
    };
    const Case cases[] = {
        {"a world-writable directory", 0777, 0755, false, " refused: writable by group or others"},
        {"a group-writable directory", 0775, 0755, false, " refused: writable by group or others"},
        {"world-writable libraries", 0755, 0757, false, " refused: writable by group or others"},
        {"group-writable libraries", 0755, 0775, false, " refused: writable by group or others"},
        {"the owner's alone", 0700, 0500, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        // Clears the previous row's directory, since Directory copies into it again.
        fs::remove_all(temp.path() / "plugins");
        const fs::path dir = Directory(c.dirMode, c.fileMode);
        PluginSet set = Set(dir);
        set.Load(&base, &runtime);
        EXPECT_EQ(set.SystemLoaded(), c.loaded);
        EXPECT_EQ(set.UserLoaded(), c.loaded);
        if (!c.loaded) {
            ASSERT_FALSE(log.empty());
            const std::string& line = log.front();
            const std::string end = c.logLine;
            // Only the end of the line is compared because its start names the refused path.
            EXPECT_EQ(line.substr(line.size() - end.size()), end);
        }
        ::chmod(dir.c_str(), 0755);
    }
}

TEST_F(Plugins, OneLibraryAlone) {
    // Only USRDLL is present: the missing system library is skipped without a log line, and the
    // user entry still runs and logs 9.
    const fs::path dir = Directory(0755, 0755, false, true);
    PluginSet set = Set(dir);
    set.Load(&base, &runtime);
    EXPECT_FALSE(set.SystemLoaded());
    EXPECT_TRUE(set.UserLoaded());
    EXPECT_EQ(log, (std::vector<std::string>{"fnGetUsrDll: 9"}));
}

}  // namespace
}  // namespace vanrix
