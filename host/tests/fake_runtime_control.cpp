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

void RemoveExport(const std::string& name) { The().removed.push_back(name); }

void RestoreExport(const std::string& name) { std::erase(The().removed, name); }

bool HasExport(const char* name) {
    const auto& removed = The().removed;
    return std::find(removed.begin(), removed.end(), name) == removed.end();
}

void SetThrowing(bool throwing) { The().throwing = throwing; }
bool Throwing() { return The().throwing; }
void Record(const std::string& entry) { The().calls.push_back(entry); }
std::vector<std::string> Calls() { return The().calls; }

}  // namespace vanrix::testing::fake_runtime
