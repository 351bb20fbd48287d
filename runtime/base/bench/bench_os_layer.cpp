// Event::Pulse: what a pulse costs the pulsing thread, and how long its
// waiters take to wake, with 0, 4 and 16 threads waiting.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// Each iteration waits until every waiter is blocked, times only the Pulse call as the manual
// iteration time, then waits until all waiters have recorded their wake, so no pulse meets a
// waiter still busy with the previous one.
void BM_EventPulse(benchmark::State& state) {
    const int waiters = static_cast<int>(state.range(0));
    Event event;  // manual reset
    std::atomic<bool> quit{false};
    std::atomic<int64_t> pulsedAt{0};  // steady-clock ns of the current pulse
    std::atomic<int> woken{0};
    std::vector<std::vector<double>> latencies(waiters);
    std::vector<std::thread> threads;
    for (int w = 0; w < waiters; ++w)
        threads.emplace_back([&, w] {
            // At most 65536 samples per thread, reserved up front so that recording never
            // reallocates; later wakes are still counted in woken.
            latencies[w].reserve(1 << 16);
            while (true) {
                event.Wait(kInfinite);
                // The final Set after quit is the only wake that ends the loop without a sample.
                if (quit.load()) return;
                const int64_t now = Clock::now().time_since_epoch().count();
                if (latencies[w].size() < latencies[w].capacity())
                    latencies[w].push_back(double(now - pulsedAt.load()));
                woken.fetch_add(1);
            }
        });

    int64_t expectedWakes = 0;
    for (auto _ : state) {
        while (event.Waiters() < waiters) std::this_thread::yield();
        const auto start = Clock::now();
        pulsedAt.store(start.time_since_epoch().count());
        event.Pulse();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        expectedWakes += waiters;
        while (woken.load() < expectedWakes) std::this_thread::yield();
    }
    // Stored before Set, so every thread woken by this manual-reset event sees it and returns.
    quit = true;
    event.Set();
    for (auto& t : threads) t.join();

    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    // With 0 waiters there are no samples and no wake counters; with 1000 samples p50 is index 500
    // and p99 index 990.
    if (!all.empty()) {
        std::sort(all.begin(), all.end());
        state.counters["wake_p50_ns"] = all[all.size() / 2];
        state.counters["wake_p99_ns"] = all[all.size() * 99 / 100];
    }
}
BENCHMARK(BM_EventPulse)->Arg(0)->Arg(4)->Arg(16)->UseManualTime();

}  // namespace
}  // namespace vanrix
