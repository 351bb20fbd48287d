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
        if (!route.gate->Enter(stopping)) return;
        inGate_ = true;
    }
    DataLock().Wait(kInfinite);
    dataLocked_ = true;
    if (route.token != nullptr) {
        tokenHeld_ = route.token->Acquire();
        if (!tokenHeld_) return;
    }
    granted_ = true;
}

S7MemoryAccess::~S7MemoryAccess() {
    if (tokenHeld_) route_.token->Release();
    if (dataLocked_) DataLock().Release();
    if (inGate_) route_.gate->Leave();
}

Semaphore& S7MemoryAccess::DataLock() const {
    return route_.dataLock != nullptr ? *route_.dataLock : GetGlobals().DataLock;
}

}  // namespace vanrix
