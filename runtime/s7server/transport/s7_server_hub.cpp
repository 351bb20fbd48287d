/*
 * Holds the five session slots the OB cycle reaches. Attach and Detach change them under the
 * mutex. The cycle's fan-out calls walk them under the same mutex and reach only busy sessions.
 * The per-instruction kernel lookups read the atomic slots without locking.
 */
#include "runtime/s7server/transport/s7_server_hub.h"

#include "runtime/s7server/transport/s7_session.h"

namespace vanrix {

void S7ServerHub::Attach(int slot, S7Session* session) {
    if (slot < 0 || slot >= kS7SessionSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[static_cast<size_t>(slot)].store(session, std::memory_order_release);
}

void S7ServerHub::Detach(int slot, S7Session* session) {
    if (slot < 0 || slot >= kS7SessionSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Clears the slot only if it still holds this session, so a late Detach cannot remove a
    // successor attached to the same slot.
    if (sessions_[static_cast<size_t>(slot)].load(std::memory_order_relaxed) == session)
        sessions_[static_cast<size_t>(slot)].store(nullptr, std::memory_order_release);
}

template <class F>
void S7ServerHub::ForEachBusy(F&& f) {
    // Held while the sessions are called, so none is detached and destroyed
    // meanwhile; the calls never wait.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::atomic<S7Session*>& slot : sessions_) {
        S7Session* session = slot.load(std::memory_order_acquire);
        if (session != nullptr && session->Busy()) f(session->Engine());
    }
}

void S7ServerHub::RunCycleJobs(int trigger) {
    ForEachBusy([trigger](S7ServerEngine& engine) { engine.RunCycleJobs(trigger); });
}

void S7ServerHub::NotifyStateChange(int32_t state) {
    ForEachBusy([state](S7ServerEngine& engine) { engine.NotifyStateChange(state); });
}

bool S7ServerHub::ActiveBreakpoint() {
    bool armed = false;
    ForEachBusy([&armed](S7ServerEngine& engine) {
        for (const BreakpointEntry& b : engine.Debug().breakpoints)
            armed = armed || (b.number.load(std::memory_order_acquire) != 0 && b.armed.load(std::memory_order_acquire) != 0);
    });
    return armed;
}

DebugRecords* S7ServerHub::OnlineRecords(int slot) {
    if (slot < 0 || slot >= kS7SessionSlots) return nullptr;
    // Lock-free: this acquire load pairs with the release store in Attach, so a session seen here
    // was fully published.
    S7Session* session = sessions_[static_cast<size_t>(slot)].load(std::memory_order_acquire);
    return session != nullptr && session->Busy() ? &session->Engine().Debug() : nullptr;
}

void S7ServerHub::BreakpointReached(int slot, int entry) {
    if (slot < 0 || slot >= kS7SessionSlots) return;
    // Unlike OnlineRecords, the session in the slot is notified whether or not it is busy.
    if (S7Session* session = sessions_[static_cast<size_t>(slot)].load(std::memory_order_acquire))
        session->Engine().NotifyBreakpoint(entry);
}

}  // namespace vanrix
