// The OB1 free cycle with an empty OB1 on the real tick source: cycle time
// (min, mean, p99, max between OB1 starts), the longest stay at the gate and
// of it the longest wait at a close for jobs to get in or leave, OB1's
// longest late wake-up in the gate, the claims the gate refused, and the
// share of one CPU that the cycle's thread takes, at MZ 0 and MZ 10,
// without and with in-process S7 clients (1 or 5) that read 200 bytes
// through the cycle gate as fast as they can. MZ bounds
// OB1's CPU use: the cycle sleeps out the rest of each minimum cycle time;
// the clients must neither starve nor delay OB1.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "runtime/image/image_holder.h"
#include "runtime/s7server/engine/memory_access.h"
#include "runtime/s7server/transport/s7_server_hub.h"
#include "runtime/tasks/ob1_cycle.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/image_buffer.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// OB1's starts, written by the cycle's thread.
std::atomic<int64_t> gStarts{0};
std::atomic<int64_t> gLastStartNs{0};

void MarkStart(CpuContext& cpu) {
    cpu.ip += 1;
    gLastStartNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    gStarts.fetch_add(1, std::memory_order_release);
}

// The hub's gate, timed: how long OB1's thread stays at each opening, pause
// included, tells the gate's share of a long cycle from the machine's.
class TimedGate : public OnlineSessions {
public:
    void Gate(TickSource& ticks, uint32_t pauseMs) override {
        const auto t0 = Clock::now();
        hub.Gate(ticks, pauseMs);
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
        if (us > longestUs.load(std::memory_order_relaxed)) longestUs.store(us, std::memory_order_relaxed);
    }

    S7ServerHub hub;
    std::atomic<int64_t> longestUs{0};
};

class BenchHost : public CycleHost {
public:
    explicit BenchHost(int32_t mz) {
        config_ = StationConfig::Defaults(2);
        config_.sdp.MZ = mz;
        config_.sdp.WD = 1000;
    }
    std::shared_ptr<const StationConfig> Parameters() override {
        return std::make_shared<const StationConfig>(config_);
    }
    ImageUserOptions IoOptions() override {
        ImageUserOptions o;
        o.readPointEvent = &readPoint_;
        o.writePointEvent = &writePoint_;
        return o;
    }
    OnlineSessions& Sessions() override { return timed; }

    TimedGate timed;
    S7ServerHub& hub = timed.hub;

private:
    StationConfig config_;
    Event readPoint_, writePoint_;
};

double ThreadCpuSeconds(pthread_t thread) {
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_EmptyOb1Cycle(benchmark::State& state) {
    static const std::unique_ptr<const DispatchTable> table =
        testing::standin::StandInTable({{DispatchIndex(0xFE, 0x01), MarkStart}});
    testing::ImageBuffer buffer;
    Semaphore directoryLock{1, 1}, tickLock{1, 1}, dataLock{1, 1};
    BlockStore store(buffer.image(), BlockStoreOptions{{&directoryLock, &tickLock, &dataLock}, &RealTicks(), nullptr, {}});
    CpuRuntime runtime(RealTicks());
    SystemFunctions functions;
    testing::TestCpuOwner owner(1);
    CpuContext cpu(owner, CpuSetup{runtime, store, *table, functions, nullptr});
    if (cpu.Initialize() != 0) {
        state.SkipWithError("context not initialised");
        return;
    }
    BenchHost host(static_cast<int32_t>(state.range(0)));
    Ob1Cycle ob1(cpu, &host);
    testing::Mc7Encoder code;
    code.raw(0xFE01).BE();
    store.InstallBlock(BLOCK_OB, 1, testing::BlockBuilder(BLOCK_OB, 1).Body(code.Code()).Build());
    buffer.image().StoreStateWord(STATE_RUN);

    gStarts = 0;
    std::thread cycle([&] { ob1.FreeCycle(); });
    // Past the start-up and the first cycle.
    while (gStarts.load() < 2) std::this_thread::yield();

    // Clients: 200 bytes of M per read, as an S7 read copies them.
    std::atomic<bool> stopping{false};
    std::atomic<int64_t> reads{0};
    const ImageHolder holder(buffer.image().Base());
    const S7MemoryRoute route{&holder, kWaitCycleGate, &host.hub.AccessGateRef(), nullptr, &dataLock, &runtime.Token(),
                              &stopping};
    std::vector<std::thread> clients;
    for (int64_t k = 0; k < state.range(1); ++k) {
        clients.emplace_back([&] {
            std::array<uint8_t, 200> copy{};
            while (!stopping.load(std::memory_order_relaxed)) {
                S7MemoryRead read(route);
                const bool granted = read.Run([&](const MemoryImage& image) {
                    const std::span<uint8_t> m = image.Bytes(layout::kBitMemory.offset, copy.size());
                    std::copy(m.begin(), m.end(), copy.begin());
                    benchmark::DoNotOptimize(copy);
                });
                if (!granted) break;
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }

    std::vector<double> intervals;
    host.timed.longestUs = 0;
    const auto wall0 = Clock::now();
    const double cpu0 = ThreadCpuSeconds(cycle.native_handle());
    for (auto _ : state) {
        const int64_t seen = gStarts.load(std::memory_order_acquire);
        const int64_t before = gLastStartNs.load(std::memory_order_relaxed);
        while (gStarts.load(std::memory_order_acquire) == seen) std::this_thread::yield();
        intervals.push_back(double(gLastStartNs.load(std::memory_order_relaxed) - before) / 1000.0);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double busy = ThreadCpuSeconds(cycle.native_handle()) - cpu0;
    const int64_t served = reads.load();
    stopping = true;
    host.hub.AccessGateRef().Interrupt();
    for (std::thread& c : clients) c.join();
    cpu.StopLoops();
    cycle.join();

    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        double sum = 0;
        for (double v : intervals) sum += v;
        state.counters["cycle_min_us"] = intervals.front();
        state.counters["cycle_avg_us"] = sum / static_cast<double>(intervals.size());
        state.counters["cycle_p99_us"] = intervals[intervals.size() * 99 / 100];
        state.counters["cycle_max_us"] = intervals.back();
    }
    state.counters["gate_max_us"] = static_cast<double>(host.timed.longestUs.load());
    // Of a stay, OB1's wait at the close for jobs to get in or leave.
    const AccessGate& gate = host.hub.AccessGateRef();
    state.counters["close_max_us"] = static_cast<double>(gate.LongestCloseWait().count());
    // And how late OB1 held the gate again after its pause or a timed look
    // while open: its thread's wake-up (the machine's, as without clients)
    // plus any wait for the gate's mutex.
    state.counters["wake_late_max_us"] = static_cast<double>(gate.LongestLateWake().count());
    state.counters["refused_per_s"] = wall > 0 ? static_cast<double>(gate.Refusals()) / wall : 0;
    state.counters["cpu_share_pct"] = wall > 0 ? 100.0 * busy / wall : 0;
    state.counters["reads_per_s"] = wall > 0 ? static_cast<double>(served) / wall : 0;
}
BENCHMARK(BM_EmptyOb1Cycle)
    ->ArgNames({"mz", "clients"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 5})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({10, 5})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vanrix
