// Clock::ReadTime per call: the local time of the host, the offset, the
// encoding and ClockLock; with a manual wall clock the host's part drops out.
#include <benchmark/benchmark.h>

#include "runtime/tasks/plc_clock.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

void BM_ReadTime(benchmark::State& state) {
    const bool host = state.range(0) != 0;
    testing::ImageBuffer buffer;
    ManualWallClock manual({2026, 12, 13, 10, 20, 30, 456, 0});
    Semaphore tickLock{1, 1}, clockLock{1, 1};
    Clock clock(ClockSetup{buffer.image(), host ? RealWall() : static_cast<WallClock&>(manual), RealTicks(), nullptr,
                           &tickLock, &clockLock, nullptr, nullptr});
    for (auto _ : state) benchmark::DoNotOptimize(clock.ReadTime());
}
BENCHMARK(BM_ReadTime)->ArgName("host_clock")->Arg(1)->Arg(0);

// The runtime's time source, through which diagnostic entries read it.
void BM_ReadTimeThroughTheRelay(benchmark::State& state) {
    testing::ImageBuffer buffer;
    Semaphore tickLock{1, 1}, clockLock{1, 1};
    PlcTimeRelay relay(RealWall(), &clockLock);
    Clock clock(ClockSetup{buffer.image(), RealWall(), RealTicks(), nullptr, &tickLock, &clockLock, nullptr, &relay});
    for (auto _ : state) benchmark::DoNotOptimize(relay.ReadTime());
}
BENCHMARK(BM_ReadTimeThroughTheRelay);

}  // namespace
}  // namespace vanrix
