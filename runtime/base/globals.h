#pragma once
// The process-wide locks and events of the runtime.
//
// One object holds them all. It is built on first use, never by the order of
// static initialisation, and shut-down resets it, so that a runtime started
// again in the same process (with or without unloading the library) begins
// with every lock free and every event unsignalled.
#include <atomic>

#include "platform/sync.h"

namespace vanrix {

class Globals {
public:
    Globals() = default;
    Globals(const Globals&) = delete;
    Globals& operator=(const Globals&) = delete;

    // Block-directory changes take the first three in exactly this order and
    // release them in the reverse order.
    Semaphore DirectoryLock{1, 1};
    Semaphore TickLock{1, 1};
    Semaphore DataLock{1, 1};
    // The configured-connection lists of the registry.
    Semaphore RegistryLock{1, 1};
    // Every write of a job status word.
    Semaphore StatusLock{1, 1};
    // Reading the PLC clock.
    Semaphore ClockLock{1, 1};
    // Word and double-word accesses to the onboard module buffers.
    Semaphore IoLock{1, 1};

    // Manual-reset events, created unsignalled.
    Event StartEvent{true, false};
    Event CycleEndEvent{true, false};
    Event ReadPointEvent{true, false};
    Event WritePointEvent{true, false};
    Event BlockReadEvent{true, false};
    Event BlockWriteEvent{true, false};
};

// The process's globals, built on first use.
Globals& GetGlobals();
// Destroys the globals; the next use builds them anew. Only called when no
// thread of the runtime is left (end of shut-down).
void ResetGlobals();

// The one wait for the start of the runtime. Returns true once StartEvent is
// set, false as soon as `stop` is true; a thread that gets false ends
// without doing any work. Whoever sets `stop` calls WakeStartWaiters().
bool WaitForStart(const std::atomic<bool>& stop);
void WakeStartWaiters();

}  // namespace vanrix
