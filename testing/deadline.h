#pragma once
// Runs a threaded scenario and aborts the test process when it does not end
// in time: a deadlock never returns, so a failed assertion could not report it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <utility>

namespace vanrix::testing {

template <typename F>
void WithinSeconds(int seconds, F&& body) {
    auto done = std::async(std::launch::async, std::forward<F>(body));
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "scenario did not end within %d s: deadlock\n", seconds);
        std::abort();
    }
    done.get();
}

}  // namespace vanrix::testing
