// The onboard refresh of one cycle on the default windows (outputs 0-127
// to the module, no inputs moved), with the execution token and IoLock
// taken as the OB1 task takes them: us_per_cycle for the input and the
// output refresh together. Compare with bench_cycle's empty cycle.
#include <benchmark/benchmark.h>

#include "runtime/cpu/execution_token.h"
#include "runtime/fieldio/onboard_module.h"
#include "runtime/tasks/image_user.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

void BM_OnboardRefresh(benchmark::State& state) {
    testing::ImageBuffer buffer;
    Semaphore ioLock(1, 1);
    OnboardModuleSetup setup;
    setup.ioLock = &ioLock;
    setup.imageBase = buffer.base();
    OnboardModule module(std::move(setup));
    module.ResetEnableMaps();
    ImageUserOptions options;
    options.onboard = &module;
    options.ioLock = &ioLock;
    ImageUser io(buffer.image(), options);
    ExecutionToken token;
    for (auto _ : state) {
        token.Acquire();
        benchmark::DoNotOptimize(io.TransferInputs());
        token.Release();
        token.Acquire();
        benchmark::DoNotOptimize(io.TransferOutputs());
        token.Release();
    }
    state.counters["us_per_cycle"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OnboardRefresh)->MeasureProcessCPUTime();

}  // namespace
}  // namespace vanrix
