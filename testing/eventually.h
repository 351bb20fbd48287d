#pragma once
// Waits for a condition another thread brings about: polls every
// millisecond, false once `limit` of real time has passed (a loaded machine
// is slow, never that slow).
#include <chrono>
#include <thread>

namespace vanrix::testing {

template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vanrix::testing
