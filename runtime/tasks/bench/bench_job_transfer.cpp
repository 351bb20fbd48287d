// Communication jobs against PLC memory: TransferJobData throughput for 1 KB
// and 16 KB jobs, and how long DataLock keeps everyone else out while a job
// copies (the waits of a thread that wants the lock while another thread
// transfers back to back).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/tasks/image_user.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// Holds one ImageUser over a fresh image buffer and a job record whose data points at the rig's
// own vector of the requested length.
struct JobRig {
    explicit JobRig(int32_t length) : data(static_cast<size_t>(length)) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        user = std::make_unique<ImageUser>(buffer.image(), o);
        // The record keeps a raw pointer into data, so the vector must never be resized once the
        // rig is built.
        record.data = data.data();
        record.capacity = data.size();
        record.length = length;
        record.area = kS5AreaBitMemory;
        record.statusKind = kStatusWordBitMemory;
        record.statusAddress = 16380;
    }
    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1}, statusLock{1, 1};
    std::unique_ptr<ImageUser> user;
    std::vector<uint8_t> data;
    JobRecord record;
};

void BM_TransferJobData(benchmark::State& state) {
    JobRig rig(static_cast<int32_t>(state.range(0)));
    // A nonzero second argument selects a write job; zero selects a read job.
    const int32_t direction = state.range(1) != 0 ? JOB_DIR_WRITE : JOB_DIR_READ;
    for (auto _ : state) {
        rig.user->TransferJobData(rig.record, direction, 0);
        benchmark::DoNotOptimize(rig.record.result);
    }
    // Only the last iteration's result is checked, so a refusal that happened earlier and then
    // cleared would pass unnoticed.
    if (rig.record.result != kJobResultDone) state.SkipWithError("the job was refused");
    // For example, 1000 iterations of a 16384-byte job give 16,384,000 bytes.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransferJobData)->Args({1024, 0})->Args({16384, 0})->Args({1024, 1})->Args({16384, 1});

// The main thread times how long it waits for dataLock while another thread runs read transfers
// back to back.
void BM_DataLockHeldByJobs(benchmark::State& state) {
    JobRig rig(static_cast<int32_t>(state.range(0)));
    std::atomic<bool> quit{false};
    std::thread jobs([&] {
        while (!quit.load(std::memory_order_relaxed)) rig.user->TransferJobData(rig.record, JOB_DIR_READ, 0);
    });
    std::vector<double> waits;
    waits.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.dataLock.Wait(kInfinite);
        const auto taken = Clock::now();
        rig.dataLock.Release();
        // Samples stop at the 65,536 reserved, so the timed loop never reallocates; iterations
        // past that still run but go unrecorded.
        if (waits.size() < waits.capacity())
            waits.push_back(std::chrono::duration<double, std::nano>(taken - start).count());
        // Let the job thread take the lock again.
        std::this_thread::yield();
    }
    // The job thread loops until quit is set, so it has to be set before the join.
    quit = true;
    jobs.join();
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        state.counters["wait_p50_ns"] = waits[waits.size() / 2];
        // With 1000 samples this reads index 990.
        state.counters["wait_p99_ns"] = waits[waits.size() * 99 / 100];
        state.counters["wait_max_ns"] = waits.back();
    }
}
// Real time is used because the main thread blocks on the lock, and CPU time would not count that
// wait.
BENCHMARK(BM_DataLockHeldByJobs)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace
}  // namespace vanrix
