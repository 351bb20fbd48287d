#pragma once
// What the block-change concurrency tests share: OB 1 run cycle after cycle
// on a thread of its own while the test downloads, removes and compresses
// blocks, and a test SFC that compares the pair of values just loaded.
#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/sync.h"
#include "testing/cpu/flow_rig.h"

namespace vanrix::testing {

// Compares the two values just loaded (ACCU2, ACCU1); a pair that differs,
// or a 0, counts in `differing`.
class PairCheck {
public:
    int32_t Run(SfcCall& call) const {
        const CpuContext& cpu = call.Cpu();
        if (cpu.accu1 != cpu.accu2 || cpu.accu1 == 0) differing.fetch_add(1, std::memory_order_relaxed);
        checks.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    mutable std::atomic<uint32_t> differing{0}, checks{0};
};

// OB 1 of a rig run cycle after cycle on a thread of its own, each cycle
// under the task lock as the cycle runs it, until Stop.
class CyclingOb1 {
public:
    explicit CyclingOb1(FlowRig& r)
        : thread_([this, &r] {
              while (!done_.load(std::memory_order_acquire)) {
                  {
                      SemaphoreGuard task(r.cpu.TaskLock());
                      r.h.RunOb(1);
                  }
                  cycles_.fetch_add(1, std::memory_order_relaxed);
                  std::this_thread::yield();
              }
          }) {}
    CyclingOb1(const CyclingOb1&) = delete;
    CyclingOb1& operator=(const CyclingOb1&) = delete;
    ~CyclingOb1() { Stop(); }

    uint32_t Cycles() const { return cycles_.load(std::memory_order_relaxed); }
    void Stop() {
        done_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<uint32_t> cycles_{0};
    std::thread thread_;  // last: it starts once the counters are there
};

}  // namespace vanrix::testing
