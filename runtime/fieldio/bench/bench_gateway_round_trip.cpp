// One board message through the fieldbus gateway and back over loopback:
// the client's send, the post, the send thread, a board that answers at
// once, the receive thread's poll (10 ms steps), the collect and the reply.
// p50_ms and p99_ms of the round trips; 10-30 ms is the design, set by the
// receive thread's polling, not a speed figure to beat.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "runtime/fieldio/tests/gateway_rig.h"

namespace vanrix {
namespace {

void BM_GatewayRoundTrip(benchmark::State& state) {
    testing::GatewayRig rig(1);
    testing::GatewayClient client(rig.port);
    const std::vector<uint8_t> request = testing::Message(1, 2, 16);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client.Send(request);
        const std::vector<uint8_t> reply = client.Receive(kGatewayAnswer);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (reply.size() != kGatewayAnswer || reply[0] != 1) {
            state.SkipWithError("no answer");
            break;
        }
    }
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK(BM_GatewayRoundTrip)->Iterations(100)->UseRealTime();

}  // namespace
}  // namespace vanrix
