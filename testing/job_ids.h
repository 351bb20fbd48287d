#pragma once
// A job id's state byte as a program's job call reads it, for tests that
// post a connection's own jobs themselves: bit 1 is set while the id is
// busy or has no link, and the call sets the byte to pending before the
// post. A busy id takes no second job, so a queued job never holds a pool
// message that the connection's frames need.
#include <chrono>
#include <cstdint>
#include <thread>

#include "runtime/endpoints/vc_registry.h"

namespace vanrix::testing {

inline constexpr uint8_t kJobIdBusy = 0x02;
inline constexpr uint8_t kJobIdPending = 2;

// Waits up to `limit` until `id` takes a job (a line just linked shows it
// a moment later); false when it never did.
inline bool WaitForFreeJobId(const ConnectionStateTable& states, int32_t id, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while ((states.State(id) & kJobIdBusy) != 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vanrix::testing
