/*
 * Keeps the fake runtime's settings and call log in one function-local static Control, reached
 * through The(), so the tests' setters and the fake exports' getters see the same object. Reset
 * replaces it with a default-constructed Control, whose member initialisers are the defaults the
 * header lists.
 */
#include <algorithm>
#include <optional>

#include "host/tests/fake_runtime.h"

namespace vanrix::testing::fake_runtime {

namespace {

struct Control {
    int state = 4;
    std::optional<std::string> version = "Fake runtime 1.0";
    std::vector<std::string> removed;
    bool throwing = false;
    std::vector<std::string> calls;
    void* receiverContext = nullptr;
    void (*receiverLine)(void*, const char*) = nullptr;
    std::vector<std::string> startLines;
};

Control& The() {
    static Control control;
    return control;
}

}  // namespace

void Reset() { The() = Control{}; }
void SetState(int state) { The().state = state; }
int State() { return The().state; }

void SetVersion(const char* text) {
    The().version = text ? std::optional<std::string>(text) : std::nullopt;
}

const char* Version() { return The().version ? The().version->c_str() : nullptr; }

// Duplicates are kept, but RestoreExport erases every copy, so one restore undoes several
// removals.
void RemoveExport(const std::string& name) { The().removed.push_back(name); }

void RestoreExport(const std::string& name) { std::erase(The().removed, name); }

bool HasExport(const char* name) {
    const auto& removed = The().removed;
    // An export is present as long as its name is not in the removed list.
    return std::find(removed.begin(), removed.end(), name) == removed.end();
}

void KeepLogReceiver(void* context, void (*line)(void*, const char*)) {
    The().receiverContext = context;
    The().receiverLine = line;
}

void LogLine(const char* text) {
    // Without a receiver, that is before fncStartup or after fncShutdown, the line is dropped.
    if (The().receiverLine != nullptr) The().receiverLine(The().receiverContext, text);
}

void SetStartLines(const std::vector<std::string>& lines) { The().startLines = lines; }
std::vector<std::string> StartLines() { return The().startLines; }

void SetThrowing(bool throwing) { The().throwing = throwing; }
bool Throwing() { return The().throwing; }
void Record(const std::string& entry) { The().calls.push_back(entry); }
std::vector<std::string> Calls() { return The().calls; }

}  // namespace vanrix::testing::fake_runtime
