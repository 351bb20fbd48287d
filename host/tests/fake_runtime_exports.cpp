// A fake runtime library with the five exports. FAKE_RUNTIME_NAME is the
// library's name ("Vanrix", ...), recorded with every call.
//
// The exports are GNU indirect functions: dlsym runs their resolver at every
// lookup, so a test can withdraw an export between two calls and see whether
// the caller looks it up again.
#include <stdexcept>
#include <string>

#include "host/tests/fake_runtime.h"
#include "runtime/system/host_log.h"

namespace fake = vanrix::testing::fake_runtime;

namespace {

std::string Entry(const std::string& call) { return std::string(FAKE_RUNTIME_NAME) + " " + call; }

void ThrowIfAsked() {
    if (fake::Throwing()) throw std::runtime_error("fake runtime failure");
}

int Startup(int flags, void* argument) {
    fake::Record(Entry("fncStartup(" + std::to_string(flags) + ", " + (argument ? "pointer" : "null") + ")"));
    if (flags == vanrix::kStartupWithLogReceiver && argument != nullptr) {
        const auto* receiver = static_cast<const VanrixLogReceiver*>(argument);
        fake::KeepLogReceiver(receiver->context, receiver->line);
        for (const std::string& line : fake::StartLines()) fake::LogLine(line.c_str());
    }
    ThrowIfAsked();
    return 0;
}

int Shutdown() {
    fake::KeepLogReceiver(nullptr, nullptr);
    fake::Record(Entry("fncShutdown"));
    ThrowIfAsked();
    return 0;
}

int GetSystemState() {
    fake::Record(Entry("fncGetSystemState"));
    ThrowIfAsked();
    return fake::State();
}

void SetSystemState(int state) {
    fake::Record(Entry("fncSetSystemState(" + std::to_string(state) + ")"));
    ThrowIfAsked();
}

const char* GetVersion() {
    fake::Record(Entry("fncGetVersion"));
    ThrowIfAsked();
    return fake::Version();
}

__attribute__((constructor)) void Loaded() { fake::Record(Entry("loaded")); }
__attribute__((destructor)) void Unloaded() { fake::Record(Entry("unloaded")); }

}  // namespace

// The resolvers stay hidden (the default visibility of the tree).
extern "C" {

// Each resolver returns its export's own pointer type, as GCC checks.
using StartupFn = int (*)(int, void*);
using IntFn = int (*)();
using SetStateFn = void (*)(int);
using VersionFn = const char* (*)();

StartupFn ResolveStartup() { return fake::HasExport("fncStartup") ? &Startup : nullptr; }
IntFn ResolveShutdown() { return fake::HasExport("fncShutdown") ? &Shutdown : nullptr; }
IntFn ResolveGetSystemState() { return fake::HasExport("fncGetSystemState") ? &GetSystemState : nullptr; }
SetStateFn ResolveSetSystemState() { return fake::HasExport("fncSetSystemState") ? &SetSystemState : nullptr; }
VersionFn ResolveGetVersion() { return fake::HasExport("fncGetVersion") ? &GetVersion : nullptr; }

__attribute__((visibility("default"), ifunc("ResolveStartup"))) int fncStartup(int, void*);
__attribute__((visibility("default"), ifunc("ResolveShutdown"))) int fncShutdown();
__attribute__((visibility("default"), ifunc("ResolveGetSystemState"))) int fncGetSystemState();
__attribute__((visibility("default"), ifunc("ResolveSetSystemState"))) void fncSetSystemState(int);
__attribute__((visibility("default"), ifunc("ResolveGetVersion"))) const char* fncGetVersion();

}  // extern "C"
