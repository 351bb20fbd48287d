#include "runtime/s7server/engine/memory_access.h"

#include "runtime/base/globals.h"

namespace vanrix {

S7MemoryAccess::S7MemoryAccess(const S7MemoryRoute& route) : route_(route) {
    const std::atomic<bool>& stopping = *route.stopping;
    if (!route.WaitForPulse()) return;
    if ((route.flags & kWaitCycleGate) != 0 && route.gate != nullptr) {
        // In the gate only with DataLock held, so OB1 closing it waits for
        // the job holding the lock, never for a queue behind it. A claim is
        // refused at most once: the next opening owes the job its place.
        for (;;) {
            GatePass pass;
            if (!route.gate->Pass(stopping, pass)) return;
            route_.DataLock().Wait(kInfinite);
            if (route.gate->Claim(pass)) break;
            route_.DataLock().Release();
        }
        inGate_ = true;
    } else {
        route_.DataLock().Wait(kInfinite);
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
    if (dataLocked_) route_.DataLock().Release();
}

Semaphore& S7MemoryRoute::DataLock() const {
    return dataLock != nullptr ? *dataLock : GetGlobals().DataLock;
}

bool S7MemoryRoute::WaitForPulse() const {
    if ((flags & kWaitHandlingBlock) == 0 || handlingBlockEvent == nullptr) return true;
    handlingBlockEvent->Wait(kInfinite, *stopping);
    return !stopping->load(std::memory_order_acquire);
}

bool S7MemoryRead::Begin() {
    const std::atomic<bool>& stopping = *route_.stopping;
    if (!waited_ && !route_.WaitForPulse()) return false;
    waited_ = true;
    const bool atGate = (route_.flags & kWaitCycleGate) != 0 && route_.gate != nullptr;
    for (;;) {
        if (atGate) {
            if (!route_.gate->PassToRead(stopping, again_)) return false;
            inGate_ = true;
        }
        route_.DataLock().Wait(kInfinite);
        if (route_.token != nullptr) {
            tokenHeld_ = route_.token->Acquire();
            if (!tokenHeld_) {
                Leave(false);
                return false;
            }
        }
        if (!atGate) return true;
        // Noted with the locks held: the copy starts now.
        sequence_ = route_.gate->ReadStart();
        if (AccessGate::IsOpenSequence(sequence_)) return true;
        // OB1 closed the gate while the reader waited for its locks.
        again_ = true;
        Leave(true);
    }
}

bool S7MemoryRead::End() {
    const bool valid = !inGate_ || route_.gate->ReadValid(sequence_);
    Leave(!valid);
    if (!valid) again_ = true;
    return valid;
}

void S7MemoryRead::Leave(bool discarded) {
    if (inGate_) route_.gate->EndRead(discarded);
    inGate_ = false;
    if (tokenHeld_) route_.token->Release();
    tokenHeld_ = false;
    route_.DataLock().Release();
}

}  // namespace vanrix
