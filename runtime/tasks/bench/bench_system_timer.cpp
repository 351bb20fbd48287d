// The system timer on the real tick source: how late its passes wake
// (p50, p99, max in microseconds) and how many passes it runs against the
// 10 ms grid, scaled to 60 s. One run of a few seconds per benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/tasks/system_timer.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Steady = std::chrono::steady_clock;

// The real ticks, noting how late each sleep of the timer ends.
class MeasuredTicks final : public TickSource {
public:
    uint32_t NowMs() override { return RealTicks().NowMs(); }
    void SleepMs(uint32_t ms) override {
        const Steady::time_point due = Steady::now() + std::chrono::milliseconds(ms);
        RealTicks().SleepMs(ms);
        lateUs.push_back(std::chrono::duration<double, std::micro>(Steady::now() - due).count());
    }
    std::vector<double> lateUs;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_TimerLateness(benchmark::State& state) {
    const auto seconds = std::chrono::seconds(state.range(0));
    // Timers running as in a busy program: every eighth one.
    const bool busy = state.range(1) != 0;
    for (auto _ : state) {
        testing::ImageBuffer buffer;
        MeasuredTicks ticks;
        CycleWatchdog watchdog(ticks);
        SystemTimer timer({buffer.image(), ticks, watchdog, [] { return 100; }, {}, {}, {}, {}});
        if (busy) {
            for (uint32_t t = 0; t < layout::kTimerCount; t += 8) {
                const std::span<uint8_t> w = buffer.image().Area(ImageArea::TimerWords, 2 * t, 2);
                w[0] = 0xB0;  // running, base 10 s
                store_le32(buffer.image().Area(ImageArea::TimerRunDown, 4 * t, 4).data(), 0x7FFFFFFF);
            }
        }
        const uint32_t start = ticks.NowMs();
        std::thread loop([&] { timer.TickLoop(); });
        std::this_thread::sleep_for(seconds);
        timer.RequestStop();
        loop.join();
        const double elapsedMs = ticks.NowMs() - start;
        const double passes = static_cast<double>(ticks.lateUs.size());
        state.counters["late_p50_us"] = Percentile(ticks.lateUs, 0.50);
        state.counters["late_p99_us"] = Percentile(ticks.lateUs, 0.99);
        state.counters["late_max_us"] = Percentile(ticks.lateUs, 1.0);
        state.counters["passes_per_60s"] = passes * 60000.0 / elapsedMs;
        // Passes the grid had room for minus those that ran: late passes
        // that covered several periods at once.
        state.counters["grid_periods_merged"] = elapsedMs / SystemTimer::kPeriodMs - passes;
    }
}
BENCHMARK(BM_TimerLateness)->Args({2, 0})->Args({2, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

// One pass over 2048 timers, every eighth running.
void BM_TimerPass(benchmark::State& state) {
    testing::ImageBuffer buffer;
    ManualTickSource ticks;
    CycleWatchdog watchdog(ticks);
    SystemTimer timer({buffer.image(), ticks, watchdog, [] { return 100; }, {}, {}, {}, {}});
    for (uint32_t t = 0; t < layout::kTimerCount; t += 8) {
        buffer.image().Area(ImageArea::TimerWords, 2 * t, 2)[0] = 0xB0;
        store_le32(buffer.image().Area(ImageArea::TimerRunDown, 4 * t, 4).data(), 0x7FFFFFFF);
    }
    uint32_t now = 0;
    for (auto _ : state) timer.Pass(now += 10, 10);
}
BENCHMARK(BM_TimerPass);

}  // namespace
}  // namespace vanrix
