/* A plug-in library for the plug-in tests: it records what the runtime
   passes to its entries, and the test reads the record back. */
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

struct PluginRecord {
    int systemCalls;
    int userCalls;
    void* systemBase;
    void* systemRuntime;
    void* userBase;
};

static struct PluginRecord record;

EXPORT int fnGetSysDll(void* workingAreaBase, void* runtimeSystem) {
    ++record.systemCalls;
    record.systemBase = workingAreaBase;
    record.systemRuntime = runtimeSystem;
    return 7;
}

EXPORT int fnGetUsrDll(void* workingAreaBase) {
    ++record.userCalls;
    record.userBase = workingAreaBase;
    return 9;
}

EXPORT void testPluginRecord(struct PluginRecord* out) {
    if (out != NULL) *out = record;
}
