#pragma once
// Control of the fake runtime libraries (libVanrix.so, libQuentral.so,
// libHaskel.so of the test tree). The fakes record every call they receive
// here, and read here the state, the version text and which exports are
// present; the control lives in its own shared library so it outlives the
// fakes that the controls under test load and unload.
#include <string>
#include <vector>

#define FAKE_RUNTIME_API __attribute__((visibility("default")))

namespace vanrix::testing::fake_runtime {

// Clears the call log; state 4, version "Fake runtime 1.0", every export
// present, no exceptions.
FAKE_RUNTIME_API void Reset();

FAKE_RUNTIME_API void SetState(int state);
FAKE_RUNTIME_API int State();
// Null makes fncGetVersion return null.
FAKE_RUNTIME_API void SetVersion(const char* text);
FAKE_RUNTIME_API const char* Version();

// A removed export is not found by dlsym until it is restored.
FAKE_RUNTIME_API void RemoveExport(const std::string& name);
FAKE_RUNTIME_API void RestoreExport(const std::string& name);
FAKE_RUNTIME_API bool HasExport(const char* name);

// Every export throws while set.
FAKE_RUNTIME_API void SetThrowing(bool throwing);
FAKE_RUNTIME_API bool Throwing();

// The log receiver the last fncStartup(1, receiver) handed over (forgotten
// by fncShutdown), and a line sent to it as the runtime's threads would;
// nothing without a receiver.
FAKE_RUNTIME_API void KeepLogReceiver(void* context, void (*line)(void*, const char*));
FAKE_RUNTIME_API void LogLine(const char* text);
// Lines fncStartup(1, receiver) sends to the receiver before it returns, as
// the runtime logs its start-up steps.
FAKE_RUNTIME_API void SetStartLines(const std::vector<std::string>& lines);
FAKE_RUNTIME_API std::vector<std::string> StartLines();

// Entries "<library> <call>", e.g. "Vanrix fncSetSystemState(4)", plus
// "<library> loaded" and "<library> unloaded".
FAKE_RUNTIME_API void Record(const std::string& entry);
FAKE_RUNTIME_API std::vector<std::string> Calls();

}  // namespace vanrix::testing::fake_runtime
