#include "runtime/system/exports.h"

#include <chrono>
#include <exception>
#include <string>

#include "platform/thread.h"
#include "runtime/base/version.h"

namespace vanrix {

RuntimeExports::~RuntimeExports() {
    std::unique_lock<std::shared_mutex> lock(guard_);
    if (runtime_) (void)runtime_.release();
}

int RuntimeExports::Startup(const VanrixLogReceiver* receiver) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    {
        std::shared_lock<std::shared_mutex> lock(guard_);
        if (runtime_) return kStartAgain;
    }
    if (receiver != nullptr && receiver->line != nullptr) {
        // Standard output keeps every line; the host hears them as well.
        LogSink replaced = SetLogSink([host = *receiver](const std::string& line) {
            WriteStandardOutput(line);
            host.line(host.context, line.c_str());
        });
        // After a start that made no runtime, the sink replaced is the
        // earlier receiver's: the one to restore stays the one before it.
        if (!receiving_) previousSink_ = std::move(replaced);
        receiving_ = true;
    }
    std::unique_ptr<RuntimeSystem> created;
    try {
        created = std::make_unique<RuntimeSystem>(provider_());
    } catch (const std::exception& e) {
        LogLine(std::string("Start-up: no system object: ") + e.what());
        return kStartNoSystemObject;
    }
    RuntimeSystem* rt = created.get();
    {
        std::unique_lock<std::shared_mutex> lock(guard_);
        runtime_ = std::move(created);
    }
    return rt->Start();
}

int RuntimeExports::Shutdown() {
    const auto begun = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    RuntimeSystem* rt = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(guard_);
        rt = runtime_.get();
    }
    if (!rt) {
        // A start that made no runtime may still have installed a receiver.
        StopReceiving();
        return 0;
    }
    try {
        rt->StopAll();
    } catch (...) {
        // Shut-down goes on: destruction stops and joins every thread.
    }
    std::unique_ptr<RuntimeSystem> old;
    {
        // Waits until no host call uses the runtime any more.
        std::unique_lock<std::shared_mutex> lock(guard_);
        old = std::move(runtime_);
    }
    old.reset();
    // One line tells a clean end from a crash, with the time the working
    // file's flush included.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
    LogLine("Shutdown: done in " + std::to_string(took.count()) + " ms");
    // Every runtime thread has ended: nothing logs for this runtime any more.
    StopReceiving();
    return 0;
}

void RuntimeExports::StopReceiving() {
    if (!receiving_) return;
    SetLogSink(std::move(previousSink_));
    previousSink_ = nullptr;
    receiving_ = false;
}

int RuntimeExports::GetSystemState() const {
    std::shared_lock<std::shared_mutex> lock(guard_);
    return runtime_ ? runtime_->GetSystemState() : STATE_FAULT;
}

void RuntimeExports::SetSystemState(int state) {
    std::shared_lock<std::shared_mutex> lock(guard_);
    if (runtime_) {
        runtime_->SetSystemState(state);
    } else {
        LogLine("fncSetSystemState(" + std::to_string(state) + ") ignored: the runtime does not run");
    }
}

RuntimeExports& ProcessExports() {
    static RuntimeExports exports([] {
        // Refused real-time scheduling and escaped exceptions of runtime
        // threads go to the runtime's log.
        Thread::SetLogger([](const std::string& line) { LogLine(line); });
        RuntimeOptions options;
        options.factories = DefaultServiceFactories();
        return options;
    });
    return exports;
}

}  // namespace vanrix

extern "C" {

int fncStartup(int kind, void* argument) {
    try {
        const auto* receiver =
            kind == vanrix::kStartupWithLogReceiver ? static_cast<const VanrixLogReceiver*>(argument) : nullptr;
        return vanrix::ProcessExports().Startup(receiver);
    } catch (...) {
        return vanrix::kStartException;
    }
}

int fncShutdown(void) {
    try {
        return vanrix::ProcessExports().Shutdown();
    } catch (...) {
        return 0;
    }
}

int fncGetSystemState(void) { return vanrix::ProcessExports().GetSystemState(); }

void fncSetSystemState(int state) {
    try {
        vanrix::ProcessExports().SetSystemState(state);
    } catch (...) {
    }
}

const char* fncGetVersion(void) { return vanrix::kVersionText; }

}  // extern "C"
