#include "runtime/base/globals.h"

#include <mutex>

namespace vanrix {
namespace {

// Plain pointer and a mutex of constant initialisation: nothing here depends
// on the order in which static objects of the library are constructed.
std::atomic<Globals*> gGlobals{nullptr};
std::mutex gGlobalsMutex;

}  // namespace

Globals& GetGlobals() {
    Globals* g = gGlobals.load(std::memory_order_acquire);
    if (g) return *g;
    std::lock_guard<std::mutex> lock(gGlobalsMutex);
    g = gGlobals.load(std::memory_order_relaxed);
    if (!g) {
        g = new Globals();
        gGlobals.store(g, std::memory_order_release);
    }
    return *g;
}

void ResetGlobals() {
    std::lock_guard<std::mutex> lock(gGlobalsMutex);
    delete gGlobals.exchange(nullptr, std::memory_order_acq_rel);
}

bool WaitForStart(const std::atomic<bool>& stop) {
    return GetGlobals().StartEvent.Wait(kInfinite, stop) && !stop.load();
}

void WakeStartWaiters() { GetGlobals().StartEvent.Interrupt(); }

}  // namespace vanrix
