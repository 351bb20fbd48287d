// VcRegistry::GetEntry while another thread keeps rewriting entries: the
// price of reading an entry whole.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "runtime/endpoints/vc_registry.h"

namespace vanrix {
namespace {

// Arg 0: no writer; 1: a writer cycling the read id; 2: a writer on another id.
void BM_VcRegistryGetEntry(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    VcRegistry registry;
    auto first = std::make_shared<VcRecord>();
    auto second = std::make_shared<VcRecord>();
    auto third = std::make_shared<VcRecord>();
    registry.SetEntry(101, VcEntry{CONN_TYPE_SOCKET_SEND_RECEIVE, 0, first});
    // The writer on another id shares no record with the reader.
    std::shared_ptr<VcRecord> a = mode == 1 ? first : second;
    std::shared_ptr<VcRecord> b = mode == 1 ? second : third;
    std::atomic<bool> quit{false};
    std::thread writer;
    if (mode != 0) {
        const int32_t target = mode == 1 ? 101 : 103;
        writer = std::thread([&, target] {
            bool flip = false;
            while (!quit.load(std::memory_order_relaxed)) {
                registry.SetEntry(target, VcEntry{CONN_TYPE_SOCKET_SEND_RECEIVE, 0, flip ? a : b});
                flip = !flip;
            }
        });
    }
    VcEntry out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.GetEntry(101, out));
        benchmark::DoNotOptimize(out.record.get());
    }
    quit = true;
    if (writer.joinable()) writer.join();
}
BENCHMARK(BM_VcRegistryGetEntry)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace vanrix
