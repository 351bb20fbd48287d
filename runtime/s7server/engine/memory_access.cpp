#include "runtime/s7server/engine/memory_access.h"

#include "runtime/base/globals.h"

namespace vanrix {

S7MemoryAccess::S7MemoryAccess(const S7MemoryRoute& route) : route_(route) {
    const std::atomic<bool>& stopping = *route.stopping;
    if ((route.flags & kWaitHandlingBlock) != 0 && route.handlingBlockEvent != nullptr) {
        route.handlingBlockEvent->Wait(kInfinite, stopping);
        if (stopping.load(std::memory_order_acquire)) return;
    }
    if ((route.flags & kWaitCycleGate) != 0 && route.gate != nullptr) {
        // In the gate only with DataLock held, so OB1 closing it waits for
        // the job holding the lock, never for a queue behind it. A claim is
        // refused at most once: the next opening owes the job its place.
        for (;;) {
            GatePass pass;
            if (!route.gate->Pass(stopping, pass)) return;
            DataLock().Wait(kInfinite);
            if (route.gate->Claim(pass)) break;
            DataLock().Release();
        }
        inGate_ = true;
    } else {
        DataLock().Wait(kInfinite);
    }
    dataLocked_ = true;
    if (route.token != nullptr) {
        tokenHeld_ = route.token->Acquire();
        if (!tokenHeld_) return;
    }
    granted_ = true;
}

S7MemoryAccess::~S7MemoryAccess() {
    if (tokenHeld_) route_.token->Release();
    // Out of the gate before DataLock goes to the next job: OB1 closing the
    // gate then waits for at most the one job that holds the lock.
    if (inGate_) route_.gate->Leave();
    if (dataLocked_) DataLock().Release();
}

Semaphore& S7MemoryAccess::DataLock() const {
    return route_.dataLock != nullptr ? *route_.dataLock : GetGlobals().DataLock;
}

}  // namespace vanrix
