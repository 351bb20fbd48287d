#pragma once
// The guards around the one runtime object that the five exported functions
// drive. The exports use one process-wide instance; tests build their own
// with in-process options.
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "runtime/system/host_log.h"
#include "runtime/system/runtime_system.h"

extern "C" {
// `kind` kStartupWithLogReceiver: `argument` is a VanrixLogReceiver
// (host_log.h); anything else: both are unused.
__attribute__((visibility("default"))) int fncStartup(int kind, void* argument);
__attribute__((visibility("default"))) int fncShutdown(void);
__attribute__((visibility("default"))) int fncGetSystemState(void);
__attribute__((visibility("default"))) void fncSetSystemState(int state);
__attribute__((visibility("default"))) const char* fncGetVersion(void);
}

namespace vanrix {

class RuntimeExports {
public:
    // Called once per start for the runtime's options.
    using OptionsProvider = std::function<RuntimeOptions()>;
    explicit RuntimeExports(OptionsProvider provider) : provider_(std::move(provider)) {}
    // A runtime that still runs when the process ends is left alone: its
    // threads may still use it.
    ~RuntimeExports();
    RuntimeExports(const RuntimeExports&) = delete;
    RuntimeExports& operator=(const RuntimeExports&) = delete;

    // 0 when the runtime runs; kStartAgain while a runtime exists (running
    // or faulted); otherwise the fatal start-up code, with state 13.
    // `receiver` (null: none) gets every log line of this runtime as well,
    // from its start until Shutdown returns.
    int Startup(const VanrixLogReceiver* receiver = nullptr);
    // Stops and destroys the runtime; the receiver hears nothing after it.
    // 0, also when there is none.
    int Shutdown();
    // The state word, or 13 while no working area is mapped.
    int GetSystemState() const;
    // 4, 6 and 7 while the runtime runs; anything else is ignored and logged.
    void SetSystemState(int state);

private:
    // Restores the sink a receiver replaced, if one did. Under lifecycle_.
    void StopReceiving();

    OptionsProvider provider_;
    std::mutex lifecycle_;             // Startup and Shutdown, one at a time
    mutable std::shared_mutex guard_;  // host calls hold it shared; replacing the runtime alone
    std::unique_ptr<RuntimeSystem> runtime_;
    // While a receiver's sink is installed: the sink it replaced. Under
    // lifecycle_.
    bool receiving_ = false;
    LogSink previousSink_;
};

// The instance behind the exported functions (built on first use).
RuntimeExports& ProcessExports();

}  // namespace vanrix
