// Image file save and station restart over the test fixture, with
// the fsync of every save included. A stand-in OB task takes and returns
// its task lock in a loop the whole time; its longest wait for the lock is
// how long the operation held the tasks (reported as held_max_ms, and the
// mean over the iterations as held_avg_ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/blocks/image_files.h"
#include "runtime/blocks/tests/image_store_rig.h"

namespace vanrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A task that runs empty OBs back to back under its task lock and records
// its longest wait for the lock since the last Take().
class BusyTask {
public:
    explicit BusyTask(BlockStore& store) : store_(store) {
        store_.EnrolTaskLock(1, lock_);
        thread_ = std::thread([this] { Run(); });
    }
    ~BusyTask() {
        stop_ = true;
        thread_.join();
        store_.WithdrawTaskLock(1);
    }
    double TakeLongestWaitMs() { return longestNs_.exchange(0) / 1e6; }

private:
    void Run() {
        while (!stop_) {
            const auto t0 = Clock::now();
            lock_.Wait(kInfinite);
            const int64_t waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            lock_.Release();
            int64_t seen = longestNs_.load();
            while (waited > seen && !longestNs_.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::yield();
        }
    }
    BlockStore& store_;
    Semaphore lock_{1, 1};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> longestNs_{0};
    std::thread thread_;
};

// Runs `operation` once per iteration beside a busy task and reports how
// long the task waited for its lock at the most and on average.
template <typename Operation>
void MeasureHeld(benchmark::State& state, StoreRig& rig, Operation operation) {
    BusyTask task(*rig.store);
    double heldMax = 0, heldSum = 0;
    for (auto _ : state) {
        task.TakeLongestWaitMs();
        if (operation() != 0) state.SkipWithError("operation failed");
        const double held = task.TakeLongestWaitMs();
        heldMax = std::max(heldMax, held);
        heldSum += held;
    }
    state.counters["held_max_ms"] = heldMax;
    state.counters["held_avg_ms"] = benchmark::Counter(heldSum, benchmark::Counter::kAvgIterations);
}

void BM_SaveImageFile(benchmark::State& state) {
    StoreRig rig;
    rig.SetArea(BuildImage());
    MeasureHeld(state, rig, [&] { return rig.store->SaveImageFile(layout::kImageSize); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * layout::kImageSize);
}
BENCHMARK(BM_SaveImageFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RestartStation(benchmark::State& state) {
    StoreRig rig;
    WriteImageFile(rig.dir.path());
    MeasureHeld(state, rig, [&] { return rig.store->RestartStation({}); });
}
BENCHMARK(BM_RestartStation)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ValidateImage(benchmark::State& state) {
    const std::vector<uint8_t> image = BuildImage();
    for (auto _ : state) benchmark::DoNotOptimize(ValidateImage(image));
}
BENCHMARK(BM_ValidateImage)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanrix::testing
