#include "runtime/s7server/transport/s7_server_hub.h"

#include "runtime/s7server/transport/s7_session.h"

namespace vanrix {

void S7ServerHub::Attach(int slot, S7Session* session) {
    if (slot < 0 || slot >= kS7SessionSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_[static_cast<size_t>(slot)] = session;
}

void S7ServerHub::Detach(int slot, S7Session* session) {
    if (slot < 0 || slot >= kS7SessionSlots) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_[static_cast<size_t>(slot)] == session) sessions_[static_cast<size_t>(slot)] = nullptr;
}

template <class F>
void S7ServerHub::ForEachBusy(F&& f) {
    // Held while the sessions are called, so none is detached and destroyed
    // meanwhile; the calls never wait.
    std::lock_guard<std::mutex> lock(mutex_);
    for (S7Session* session : sessions_) {
        if (session != nullptr && session->Busy()) f(session->Engine());
    }
}

void S7ServerHub::RunCycleJobs(int trigger) {
    ForEachBusy([trigger](S7ServerEngine& engine) { engine.RunCycleJobs(trigger); });
}

void S7ServerHub::NotifyStateChange(int32_t state) {
    ForEachBusy([state](S7ServerEngine& engine) { engine.NotifyStateChange(state); });
}

}  // namespace vanrix
