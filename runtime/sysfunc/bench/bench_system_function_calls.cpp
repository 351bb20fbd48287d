// The call cost of the timer and clock blocks beside bench_memory_functions'
// BLKMOVE and RDSYSST (ns per call over the same OB without the calls;
// compare bench_block_calls' SfcCall for the bare call), and the heap
// allocations of warm cycles that call every registered SFC and SFB: the
// counter new_calls should read 0.
#include <atomic>
#include <cstdlib>
#include <new>

#include "testing/ob_bench.h"
#include "testing/sysfunc_workload.h"

namespace {

std::atomic<uint64_t> gNewCalls{0};

void* Allocate(std::size_t n) {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every allocation of the process counts.
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    gNewCalls.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vanrix {
namespace {

using testing::SysfuncWorkload;

void Measure(benchmark::State& state, SysfuncWorkload w) {
    testing::MeasureWorkload(state, w, testing::InstallSysfuncWorkload, testing::kSysfuncCopies, "ns_per_call");
}

void BM_Ton(benchmark::State& state) { Measure(state, SysfuncWorkload::kTon); }
BENCHMARK(BM_Ton);

void BM_ReadClock(benchmark::State& state) { Measure(state, SysfuncWorkload::kReadClock); }
BENCHMARK(BM_ReadClock);

// 10,000 cycles after 100 warm ones; each iteration counts its own.
void BM_AllocationsOverWarmCycles(benchmark::State& state) {
    testing::CpuHarness h(ProductionDispatchTable());
    testing::InstallEveryBlockCall(h);
    for (int i = 0; i < 100; ++i) h.RunOb(1);
    uint64_t calls = 0;
    for (auto _ : state) {
        const uint64_t before = gNewCalls.load(std::memory_order_relaxed);
        for (int i = 0; i < 10'000; ++i) h.RunOb(1);
        calls = gNewCalls.load(std::memory_order_relaxed) - before;
    }
    state.counters["new_calls"] = double(calls);
    if (h.image.Load(layout::kSnapshotMarker) != 0) state.SkipWithError("the cycle faulted");
}
BENCHMARK(BM_AllocationsOverWarmCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanrix
