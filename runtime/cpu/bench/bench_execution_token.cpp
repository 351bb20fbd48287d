// The execution token under OB tasks.
//
// BM_DispatchUnderToken: ns per dispatched NOP of an OB run by its task
// (token taken and returned around every execution), minus a BE-only
// block measured the same way: compare with bench_dispatch's Nops. With
// `rival` a higher OB takes the token every 100 us, so the loop's hand-over
// bit is in use and the figure includes the hand-overs.
// BM_HandOverLatency: from a higher task asking for the token to its first
// instruction, while a lower OB runs an endless loop (p50, p99 in us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/tasks/ob_task.h"
#include "testing/block_builder.h"
#include "testing/cpu_harness.h"
#include "testing/standin_handlers.h"

namespace vanrix {
namespace {

using Steady = std::chrono::steady_clock;

constexpr uint16_t kStamp = 0xFE06;  // notes the time of its execution, next
std::atomic<int64_t> gStampNs{0};

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count(); }

void Stamp(CpuContext& cpu) {
    gStampNs.store(NowNs(), std::memory_order_release);
    cpu.ip += 1;
}

struct TaskBench {
    TaskBench()
        : table(testing::standin::StandInTable({{DispatchIndex(0xFE, 0x06), Stamp}})), h(*table, 121) {}

    ObTask& Task(int ob) {
        auto& t = tasks[static_cast<size_t>(ob)];
        if (!t) {
            t = std::make_unique<ObTask>(ObTaskSetup{ob, CpuSetup{h.runtime, h.store, h.table, h.functions}, {}, nullptr});
            t->Context()->Initialize();
        }
        return *t;
    }
    void Install(uint16_t number, const testing::Mc7Encoder& code) {
        h.store.InstallBlock(BLOCK_OB, number, testing::BlockBuilder(BLOCK_OB, number).Body(code.Code()).Build());
    }
    void Run(int ob, uint16_t number) {
        CpuContext& cpu = *Task(ob).Context();
        cpu.ResetRegisters();
        cpu.ExecuteOb(h.store.LookupBlock(BLOCK_OB, number));
    }
    double NsPerRun(int ob, uint16_t number, int runs) {
        const auto start = Steady::now();
        for (int i = 0; i < runs; ++i) Run(ob, number);
        return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / runs;
    }
    ~TaskBench() {
        for (auto& t : tasks)
            if (t) t->Stop();
    }

    std::unique_ptr<const DispatchTable> table;
    testing::CpuHarness h;
    std::array<std::unique_ptr<ObTask>, 128> tasks{};
};

constexpr int kNops = 1024;

void BM_DispatchUnderToken(benchmark::State& state) {
    const bool rival = state.range(0) != 0;
    TaskBench b;
    testing::Mc7Encoder nops;
    for (int i = 0; i < kNops; ++i) nops.NOP0();
    b.Install(1, nops.BE());
    b.Install(2, testing::Mc7Encoder().BE());
    b.Install(35, testing::Mc7Encoder().BE());
    b.NsPerRun(1, 2, 10000);
    const double baseline = b.NsPerRun(1, 2, 200000);

    std::atomic<bool> done{false};
    std::atomic<int> rivalRuns{0};
    std::thread high;
    if (rival) {
        b.Task(35);
        high = std::thread([&] {
            while (!done.load(std::memory_order_relaxed)) {
                b.Run(35, 35);
                ++rivalRuns;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
    }
    const auto start = Steady::now();
    for (auto _ : state) {
        b.Run(1, 1);
        benchmark::DoNotOptimize(b.Task(1).Context()->accu1);
    }
    const double perRun =
        std::chrono::duration<double, std::nano>(Steady::now() - start).count() / double(state.iterations());
    done = true;
    if (high.joinable()) high.join();
    state.counters["ns_per_instruction"] = (perRun - baseline) / kNops;
    state.counters["rival_runs"] = rivalRuns.load();
    state.SetItemsProcessed(int64_t(state.iterations()) * kNops);
}
BENCHMARK(BM_DispatchUnderToken)->Arg(0)->Arg(1);

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_HandOverLatency(benchmark::State& state) {
    TaskBench b;
    // OB1: NOP, jump back one word: it runs until it is stopped.
    b.Install(1, testing::Mc7Encoder().NOP0().raw(0x2DFF).BE());
    b.Install(35, testing::Mc7Encoder().raw(kStamp).BE());
    b.Task(35);
    std::thread low([&] { b.Run(1, 1); });
    while (!b.h.runtime.Token().HeldByOb()) std::this_thread::yield();
    std::vector<double> latencyUs;
    for (auto _ : state) {
        const int64_t asked = NowNs();
        b.Run(35, 35);
        latencyUs.push_back(double(gStampNs.load(std::memory_order_acquire) - asked) / 1000.0);
    }
    b.Task(1).Context()->SetRunFlags(kRunShutDown);
    low.join();
    state.counters["handover_p50_us"] = Percentile(latencyUs, 0.50);
    state.counters["handover_p99_us"] = Percentile(latencyUs, 0.99);
}
BENCHMARK(BM_HandOverLatency)->Iterations(2000)->UseRealTime();

}  // namespace
}  // namespace vanrix
