// Shifts, timers and counters on the production table, as the cycle code
// runs OB 1: 1,024 copies of one instruction (or group) and BE. The counter
// ns_per_instruction (thread CPU time) subtracts the block without the
// copies. The timer cases run twice: with the timer pass idle, and with
// passes running back to back on another thread, which contend for the
// timer lock.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "runtime/instructions/installers.h"
#include "runtime/tasks/system_timer.h"
#include "testing/count_workload.h"
#include "testing/ob_bench.h"

namespace vanrix {
namespace {

using testing::CountWorkload;
using testing::CpuHarness;

void BM_Count(benchmark::State& state, CountWorkload workload, bool passes) {
    CpuHarness base(ProductionDispatchTable());
    testing::InstallCountWorkload(base, workload, 0);
    CpuHarness h(ProductionDispatchTable());
    testing::InstallCountWorkload(h, workload, testing::kCountCopies);

    std::atomic<bool> done{false};
    std::thread passer;
    CycleWatchdog watchdog{h.ticks};
    SystemTimer timer{{h.image, h.ticks, watchdog, [] { return -1; }, {}, {}, {}, {}}};
    if (passes) {
        passer = std::thread([&] {
            while (!done.load(std::memory_order_relaxed)) timer.UpdateTimers(SystemTimer::kPeriodMs);
        });
    }
    testing::MeasurePerCopy(state, base, h, testing::kCountCopies, "ns_per_instruction");
    done = true;
    if (passer.joinable()) passer.join();
}

using W = CountWorkload;
BENCHMARK_CAPTURE(BM_Count, slw_3, W::kSlw3, false);
BENCHMARK_CAPTURE(BM_Count, sld_by_accu2, W::kSldByAccu2, false);
BENCHMARK_CAPTURE(BM_Count, rld_5, W::kRld5, false);
BENCHMARK_CAPTURE(BM_Count, rlda, W::kRlda, false);
BENCHMARK_CAPTURE(BM_Count, sp_running, W::kSpRunning, false);
BENCHMARK_CAPTURE(BM_Count, sp_start_clear, W::kSpStartClear, false);
BENCHMARK_CAPTURE(BM_Count, r_t, W::kResetTimer, false);
BENCHMARK_CAPTURE(BM_Count, sp_fb_ee, W::kSpNumberWord, false);
BENCHMARK_CAPTURE(BM_Count, sp_bf_3e, W::kSpMw, false);
BENCHMARK_CAPTURE(BM_Count, sp_running_passes, W::kSpRunning, true);
BENCHMARK_CAPTURE(BM_Count, sp_start_clear_passes, W::kSpStartClear, true);
BENCHMARK_CAPTURE(BM_Count, r_t_passes, W::kResetTimer, true);
BENCHMARK_CAPTURE(BM_Count, sp_fb_ee_passes, W::kSpNumberWord, true);
BENCHMARK_CAPTURE(BM_Count, sp_bf_3e_passes, W::kSpMw, true);
BENCHMARK_CAPTURE(BM_Count, cu_alternating, W::kCuAlternating, false);
BENCHMARK_CAPTURE(BM_Count, s_c, W::kSetCounter, false);
BENCHMARK_CAPTURE(BM_Count, cu_fb_fd, W::kCuNumberWord, false);

}  // namespace
}  // namespace vanrix
