// Debugging beside a running program, the whole runtime in process on
// loopback (real OB tasks; OB 1 copies MW 10 to MW 12): the read latency of
// a second session while a breakpoint holds OB 1 in HOLD, and the period of
// the pushes a cyclic monitor job and a block-status job send (paced at
// about 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/s7server/tests/raw_debug_client.h"
#include "runtime/system/runtime_system.h"
#include "testing/block_builder.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/runtime_doubles.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

using Clock = std::chrono::steady_clock;

class DebugRuntime {
public:
    DebugRuntime() : port_(static_cast<uint16_t>(FreePort())) {
        WriteImageFile(dir_.path(), ImageFixture{});
        RuntimeOptions o;
        o.log = [](const std::string&) {};
        o.dataDir = dir_.path();
        o.environment = Environment({{"VANRIX_S7_PORT", std::to_string(port_)},
                                     {"VANRIX_MAINT_PORT", std::to_string(FreePort())},
                                     {"VANRIX_GATEWAY_PORT", std::to_string(FreePort())}});
        o.factories = DefaultServiceFactories();
        rt_ = std::make_unique<RuntimeSystem>(std::move(o));
        if (rt_->Start() != 0) return;
        for (int i = 0; i < 500; ++i) {
            RawS7Client probe;
            if (probe.Connect(port_) && rt_->GetSystemState() == 8) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        RawS7Client loader;
        const Bytes ob1 = BlockBuilder(BLOCK_OB, 1).Body(Mc7Encoder().L_MW(10).T_MW(12).BE().Code()).Build();
        ok_ = rt_->GetSystemState() == 8 && loader.Open(port_) && loader.Download("_0800001P", ob1);
    }
    ~DebugRuntime() {
        if (rt_) rt_->StopAll();
    }
    bool Ok() const { return ok_; }
    uint16_t Port() const { return port_; }
    int32_t State() const { return rt_->GetSystemState(); }

private:
    uint16_t port_;
    TempDir dir_;
    std::unique_ptr<RuntimeSystem> rt_;
    bool ok_ = false;
};

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// One read of MW 10 per iteration from a second session while a breakpoint
// at OB 1 address 4 holds the CPU.
void BM_ReadWhileHeld(benchmark::State& state) {
    DebugRuntime rt;
    RawDebugClient tool(rt.Port());
    RawS7Client reader;
    if (!rt.Ok() || !tool.Opened() || !reader.Open(rt.Port())) {
        state.SkipWithError("the runtime or its sessions did not start");
        return;
    }
    const uint8_t entry = SequenceOf(tool.Ask(RawDebugClient::SetBreakpoint(0x0038, 1, 4)));
    tool.Ask(RawDebugClient::Pairs(0x0E, {0x0A, entry}));
    for (int i = 0; i < 500 && rt.State() != 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (entry == 0 || rt.State() != 10) {
        state.SkipWithError("the breakpoint did not hold the CPU");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto sent = Clock::now();
        if (ReadMw(reader, 10) < 0) {
            state.SkipWithError("a read failed while held");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["held"] = rt.State() == 10 ? 1 : 0;
}
BENCHMARK(BM_ReadWhileHeld)->UseRealTime();

// One push per iteration. Argument 0: a monitor job of MW 10 in mode 2 at
// the cycle end (trigger 3); 1: block status of OB 1's two instructions,
// activated again after each push.
void BM_PushPeriod(benchmark::State& state) {
    DebugRuntime rt;
    RawDebugClient tool(rt.Port());
    if (!rt.Ok() || !tool.Opened()) {
        state.SkipWithError("the runtime or its session did not start");
        return;
    }
    const bool status = state.range(0) == 1;
    Bytes job;
    if (status) {
        Bytes p(36, 0);
        p[29] = 0x38;  // OB 1 from address 0: line 0 and one listed line
        p[31] = 1;
        p[35] = 2;
        p.insert(p.end(), {0x00, 0x01, 0x00, 0x01});
        job = RawDebugClient::Request(0x01, p);
    } else {
        job = RawDebugClient::VariableJob(0x02, 1, 2, 3, 10);
    }
    const Bytes answer = tool.Ask(job);
    const uint8_t slot = SequenceOf(answer);
    if (ErrorOf(answer) != 0 || slot == 0) {
        state.SkipWithError("the job was refused");
        return;
    }
    // A block-status job pushes once per activation: the tool activates it
    // again as each push arrives, as a tool watching a block does.
    const Bytes activate = RawDebugClient::Pairs(0x0E, {static_cast<uint8_t>(status ? 0x01 : 0x02), slot});
    tool.Ask(activate);
    if (tool.NextPush(5000).empty()) {
        state.SkipWithError("no first push");
        return;
    }
    std::vector<double> periods;
    auto last = Clock::now();
    for (auto _ : state) {
        if (status) tool.Ask(activate);
        if (tool.NextPush(5000).empty()) {
            state.SkipWithError("the pushes stopped");
            break;
        }
        const auto now = Clock::now();
        periods.push_back(std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    state.counters["period_p50_ms"] = Percentile(periods, 0.50);
    state.counters["period_max_ms"] = periods.empty() ? 0 : *std::max_element(periods.begin(), periods.end());
}
BENCHMARK(BM_PushPeriod)->Arg(0)->Arg(1)->ArgName("block_status")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vanrix::testing
