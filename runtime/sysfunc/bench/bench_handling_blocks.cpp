// The call cost of SFC 244 "SR" (per_call, in seconds), over OB 1 with 100 calls:
// a status refresh (RLO 0), a SEND handed to a connection that is done at
// once (RLO 1), and the mailbox path of an interface without a mailbox
// (16#71). The connection is a fake that keeps no job, so the figures are
// the handling block's own work: resolving six parameters, the registry
// look-up under the job-status lock, the area check and the post.
#include <benchmark/benchmark.h>

#include <memory>

#include "runtime/endpoints/connection_jobs.h"
#include "runtime/image/memory_layout.h"
#include "runtime/instructions/installers.h"
#include "runtime/sysfunc/registrar.h"
#include "runtime/tasks/cycle_host.h"
#include "testing/cpu_harness.h"
#include "testing/mc7_encoder.h"

namespace vanrix {
namespace {

using testing::Mc7Encoder;
constexpr int kCalls = 100;

// A connection whose every job is done the moment it is posted.
class DoneAtOnce final : public Endpoint, public JobChannels {
public:
    explicit DoneAtOnce(ConnectionStateTable& states) : states_(states) {}
    int32_t TypeCode() const override { return CONN_TYPE_SOCKET_SEND_RECEIVE; }
    void Stop() override {}
    JobChannels* Jobs() override { return this; }
    std::unique_ptr<Message> TakeJobMessage() override { return std::move(spare_); }
    void ReturnJobMessage(std::unique_ptr<Message> message) override { spare_ = std::move(message); }
    void PostJob(std::unique_ptr<Message> message, const JobPost& post) override {
        spare_ = std::move(message);
        states_.SetState(post.id, 4);
    }
    void PostAbort(int32_t) override {}

private:
    ConnectionStateTable& states_;
    std::unique_ptr<Message> spare_ = std::make_unique<Message>();
};

class JobHost final : public CycleHost {
public:
    explicit JobHost(const ConnectionJobs& jobs) : jobs_(jobs) {}
    const ConnectionJobs* Jobs() override { return &jobs_; }

private:
    const ConnectionJobs& jobs_;
};

void BM_HandlingBlockCall(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    testing::CpuHarness h(ProductionDispatchTable());
    h.functions = ProductionSystemFunctions();
    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    Event sendPulse{true, false}, receivePulse{true, false};
    ConnectionJobs jobs{&registry, &states, &statusLock, &sendPulse, &receivePulse, nullptr};
    JobHost host(jobs);
    h.owner.cycleHost = &host;
    auto connection = std::make_shared<DoneAtOnce>(states);
    auto record = std::make_shared<VcRecord>();
    record->SetTypeCode(CONN_TYPE_SOCKET_SEND_RECEIVE);
    record->SetEndpoint(connection);
    registry.SetEntry(1, VcEntry{CONN_TYPE_SOCKET_SEND_RECEIVE, 0, record});
    registry.SetEntry(2, VcEntry{CONN_TYPE_SOCKET_SEND_RECEIVE, 0, record});
    states.SetState(1, 8);

    // MW 0 interface, MW 2 job 1, MB 4 'S', the result at MB 6; the data ANY
    // (M 100, 10 bytes) at L 20 and the status ANY (MD 200) at L 30, built
    // once as OB 1 starts.
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    const uint16_t interfaceNumber = variant == 2 ? 5 : 1000;
    const uint8_t head[] = {static_cast<uint8_t>(interfaceNumber >> 8), static_cast<uint8_t>(interfaceNumber), 0, 1,
                            'S'};
    const uint8_t data[] = {0x10, 0x02, 0x00, 0x0A, 0x00, 0x00, 0x83, 0x00, 0x03, 0x20};
    const uint8_t status[] = {0x10, 0x02, 0x00, 0x04, 0x00, 0x00, 0x83, 0x00, 0x06, 0x40};
    std::span<uint8_t> m = h.image.Area(ImageArea::BitMemory, 0, 64);
    std::copy(std::begin(head), std::end(head), m.begin());
    std::copy(std::begin(data), std::end(data), m.begin() + 20);
    std::copy(std::begin(status), std::end(status), m.begin() + 30);
    Mc7Encoder code;
    for (uint16_t at = 20; at < 40; at += 4) code.L(testing::mc7::MD(at)).T(testing::mc7::LD(at));
    for (int k = 0; k < kCalls; ++k) {
        if (variant == 0) code.CLR();
        else code.SET();
        code.CALL_SFC(244, Mc7Encoder::ParamList()
                               .Pointer(p(0x83, 0))
                               .Pointer(p(0x83, 2))
                               .Pointer(p(0x83, 4))
                               .Pointer(p(0x87, 20))
                               .Pointer(p(0x83, 6))
                               .Pointer(p(0x87, 30)));
    }
    h.InstallCode(BLOCK_OB, 1, code.BE(), 40);
    h.RunOb(1);
    if (h.image.Area(ImageArea::BitMemory, 6, 1)[0] != (variant == 2 ? 0x71 : 0x00)) {
        state.SkipWithError("the call did not do what it measures");
        return;
    }
    for (auto _ : state) h.RunOb(1);
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCalls,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HandlingBlockCall)->ArgName("refresh0_post1_mailbox2")->DenseRange(0, 2);

}  // namespace
}  // namespace vanrix
