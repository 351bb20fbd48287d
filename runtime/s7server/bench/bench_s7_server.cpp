// The S7 server under load on loopback: the whole runtime in process (real
// OB tasks, an empty OB1), raw clients on 1 and 5 sessions. Reads per second
// and p50/p99 latency at pipelining depths 1 and 8 for 2-byte and 462-byte
// reads, with MZ = 0 and MZ = 5 ms; beside each figure OB1's last and
// longest cycle; the gate's constants; download and upload of 64 KiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/image/memory_layout.h"
#include "runtime/s7server/bench/s7_read_bench.h"
#include "runtime/s7server/engine/access_gate.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/system/runtime_system.h"
#include "testing/block_builder.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// One runtime at a time, started for the minimum cycle time asked for.
class BenchRuntime {
public:
    static BenchRuntime& For(int mz) {
        static std::mutex mutex;
        static std::unique_ptr<BenchRuntime> current;
        std::lock_guard<std::mutex> lock(mutex);
        if (!current || current->mz_ != mz) {
            current.reset();
            current = std::make_unique<BenchRuntime>(mz);
        }
        return *current;
    }

    explicit BenchRuntime(int mz) : mz_(mz), port_(static_cast<uint16_t>(FreePort())) {
        // The default program and parameters, with this minimum cycle time.
        ImageFixture fixture;
        for (std::string& line : fixture.parameterLines) {
            const size_t at = line.find("MZ 10");
            if (at != std::string::npos) line.replace(at, 5, "MZ " + std::to_string(mz));
        }
        WriteImageFile(dir_.path(), fixture);
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir_.path();
        o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(port_)},
                                     {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                     {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
        o.factories = DefaultServiceFactories();
        rt_ = std::make_unique<RuntimeSystem>(std::move(o));
        ok_ = rt_->Start() == 0;
        // Up once the listener takes connections and OB1 runs.
        for (int i = 0; ok_ && i < 500; ++i) {
            RawS7Client probe;
            if (probe.Connect(port_) && rt_->GetSystemState() == 8) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ok_ = false;
    }
    ~BenchRuntime() {
        if (rt_) rt_->StopAll();
    }

    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }
    // OB1's last and longest cycle in ms, from the image's cycle words.
    void CycleCounters(benchmark::State& state) const {
        const MemoryImage image = rt_->Image();
        state.counters["ob1_last_ms"] = image.Load(layout::kCycleTimeLast);
        state.counters["ob1_longest_ms"] = image.Load(layout::kCycleTimeLongest);
    }

private:
    int mz_;
    uint16_t port_;
    TempDir dir_;
    std::unique_ptr<RuntimeSystem> rt_;
    bool ok_ = false;
};

// A session; the sessions of the previous run may take a moment to see
// their clients leave.
bool OpenSession(RawS7Client& client, uint16_t port) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (client.Open(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Arguments: MZ, pipelining depth, bytes per read. Threads are sessions.
void BM_Reads(benchmark::State& state) {
    const int mz = static_cast<int>(state.range(0));
    const int depth = static_cast<int>(state.range(1));
    const auto bytes = static_cast<uint16_t>(state.range(2));
    BenchRuntime& rt = BenchRuntime::For(mz);
    if (!rt.Ok()) {
        state.SkipWithError("the runtime did not start with the S7 server");
        return;
    }
    RawS7Client client;
    if (!OpenSession(client, rt.Port())) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> latencies;
    int64_t reads = 0;
    if (!TimePipelinedReads(state, client, depth, bytes, latencies, reads)) return;
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
    // Counters add up over the threads: a session's latency is their mean.
    state.counters["p50_ms"] = benchmark::Counter(Percentile(latencies, 0.50), benchmark::Counter::kAvgThreads);
    state.counters["p99_ms"] = benchmark::Counter(Percentile(latencies, 0.99), benchmark::Counter::kAvgThreads);
    if (state.thread_index() == 0) rt.CycleCounters(state);
}

void ReadArguments(benchmark::internal::Benchmark* b) {
    for (int mz : {0, 5})
        for (int depth : {1, 8})
            for (int bytes : {2, 462}) b->Args({mz, depth, bytes});
}
BENCHMARK(BM_Reads)->Apply(ReadArguments)->ArgNames({"mz", "depth", "bytes"})->Threads(1)->UseRealTime();
BENCHMARK(BM_Reads)->Apply(ReadArguments)->ArgNames({"mz", "depth", "bytes"})->Threads(5)->UseRealTime();

// The gate's constants, reported once.
void BM_GateConstants(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(GateLimits{});
    const GateLimits limits;
    state.counters["gate_idle_us"] = static_cast<double>(limits.idle.count());
    state.counters["gate_budget_us"] = static_cast<double>(limits.budget.count());
}
BENCHMARK(BM_GateConstants);

// A 64 KiB DB: 65,444 data bytes plus header, interface and trailer.
Bytes Db64k() {
    Bytes data(65536 - 92);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
    return BlockBuilder(BLOCK_DB, 42).Attributes(0x00, 0x01, 0x08).Body(data).Interface(Bytes(20, 0)).Build();
}

void BM_Download64KiB(benchmark::State& state) {
    BenchRuntime& rt = BenchRuntime::For(0);
    RawS7Client client;
    if (!rt.Ok() || !OpenSession(client, rt.Port())) {
        state.SkipWithError("no session");
        return;
    }
    const Bytes image = Db64k();
    for (auto _ : state)
        if (!client.Download("_0A00042P", image)) state.SkipWithError("download refused");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_Download64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload64KiB(benchmark::State& state) {
    BenchRuntime& rt = BenchRuntime::For(0);
    RawS7Client client;
    if (!rt.Ok() || !OpenSession(client, rt.Port()) || !client.Download("_0A00042P", Db64k())) {
        state.SkipWithError("no session or no block");
        return;
    }
    for (auto _ : state)
        if (!client.Upload("_0A00042A")) state.SkipWithError("upload refused");
    state.SetBytesProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Upload64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vanrix::testing
