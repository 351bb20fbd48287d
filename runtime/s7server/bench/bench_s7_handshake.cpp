// What a well-behaved client pays to get in: TCP connect, connection
// request and confirm, and setup communication, against the listener and
// sessions in process on loopback. Side by side: per_peer:16, where one
// peer may hold every handshake slot (the listener before it had a share
// per peer), and per_peer:4, the share the runtime uses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/s7server/tests/server_rig.h"

namespace vanrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

void BM_ConnectAndSetup(benchmark::State& state) {
    ServerRigOptions options;
    options.listenerLimits.perPeerHandshakes = static_cast<size_t>(state.range(0));
    ServerRig rig(options);
    if (rig.Port() == 0) {
        state.SkipWithError("the listener did not start");
        return;
    }
    for (auto _ : state) {
        RawS7Client client;
        const auto start = Clock::now();
        const bool in = client.Connect(rig.Port()) && client.Handshake() && client.Setup() == 480;
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!in) {
            state.SkipWithError("no session");
            return;
        }
        // Outside the measured time: the session sees its client leave.
        client.Close();
        while (rig.BusySessions() != 0) std::this_thread::yield();
    }
}
BENCHMARK(BM_ConnectAndSetup)->ArgName("per_peer")->Arg(16)->Arg(4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanrix::testing
