// Five partner couplings on loopback: station A couples actively with five
// serving couplings of station B behind B's listener. What one output
// refresh costs OB1 at minimum cycle times of 0, 10 and 50 ms (wall time,
// and OB1's own CPU time, which a woken thread taking the core does not
// count), the exchanges per second and the age of A's outputs in B's
// inputs; and the
// wake-ups per second and memory of five couplings whose partners cannot
// be reached.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/connections/coupling_connection.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/image_buffer.h"
#include "testing/process_counters.h"

namespace vanrix {
namespace {

using testing::StatusValue;
using testing::Switches;
using Clock = std::chrono::steady_clock;
constexpr int32_t kWindow = 64;

class OpenGate final : public CycleGate {
public:
    bool Enter(const std::atomic<bool>& cancel) override { return !cancel.load(); }
    void Leave() override {}
    void Interrupt() override {}
};

// One station: its image, its registry and its couplings' parameters.
struct Station {
    explicit Station(uint16_t partnerPort) {
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        o.gate = &gate;
        o.partners = partners.get();
        image = std::make_shared<ImageUser>(buffer.image(), o);
        setup.connection.registry = &registry;
        setup.connection.statusLock = &statusLock;
        setup.connection.image = image;
        setup.connection.log = [](const std::string&) {};
        setup.config = [this] { return std::shared_ptr<const StationConfig>(config); };
        setup.partnerPort = partnerPort;
    }
    ~Station() { couplings.clear(); }

    void Couple(int index, const XxcpuRecord& record) {
        config->xxcpu[static_cast<size_t>(index + 1)] = record;
        couplings.push_back(std::make_unique<PartnerCoupling>(setup, partners));
        couplings.back()->Start(235 + 2 * index, index);
    }

    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1};
    Semaphore statusLock{1, 1};
    OpenGate gate;
    VcRegistry registry;
    ConnectionStateTable states;
    std::shared_ptr<CouplingPartners> partners = std::make_shared<CouplingPartners>();
    std::shared_ptr<ImageUser> image;
    std::shared_ptr<StationConfig> config = std::make_shared<StationConfig>(StationConfig::Defaults(kRetentivityKeep));
    CouplingSetup setup;
    std::vector<std::unique_ptr<PartnerCoupling>> couplings;
};

XxcpuRecord Record(uint32_t partner, int32_t mode, IoWindow i, IoWindow o, IoWindow pii, IoWindow pio) {
    XxcpuRecord r;
    r.present = 1;
    r.INET_set = partner != 0 ? 1 : 0;
    r.INET = partner;
    r.MODE = mode;
    r.I = i;
    r.O = o;
    r.PII = pii;
    r.PIO = pio;
    return r;
}

// CPU time of the calling thread: what the refresh itself spent, without
// the time a woken thread held the core.
double ThreadCpuUs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

uint32_t MicrosSince(Clock::time_point t0) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
}

// A's refresh with five active couplings (MODE 1, 64-byte windows at
// distinct offsets) against B's five serving ones; range(0) is MZ in ms.
void BM_FiveCouplingsRefresh(benchmark::State& state) {
    const auto mz = std::chrono::milliseconds(state.range(0));
    const uint32_t self = htonl(INADDR_LOOPBACK);
    Station b(kCouplingPort);
    ListenerSetup l;
    l.registry = &b.registry;
    Semaphore registryLock{1, 1};
    l.registryLock = &registryLock;
    l.waitForStart = [](const std::atomic<bool>&) { return true; };
    l.bindAddress = INADDR_LOOPBACK;
    l.log = [](const std::string&) {};
    IsoListener listener(std::move(l));
    listener.Start(0);
    while (listener.BoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int k = 0; k < PartnerIo::kPartners; ++k) b.Couple(k, Record(self, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}));
    Station a(listener.BoundPort());
    for (int k = 0; k < PartnerIo::kPartners; ++k) {
        const int32_t at = k * kWindow;
        a.Couple(k, Record(self, 1, {at, kWindow}, {at, kWindow}, {at, kWindow}, {at, kWindow}));
    }
    // Every link up and exchanging before the clock runs.
    const auto t0 = Clock::now();
    std::span<uint8_t> q = a.buffer.image().Area(ImageArea::Outputs);
    std::span<uint8_t> bIn = b.buffer.image().Area(ImageArea::Inputs);
    for (;;) {
        store_be32(q.data(), MicrosSince(t0));
        a.image->TransferOutputs();
        if (load_be32(bIn.data()) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int64_t served0 = 0;
    for (auto& c : b.couplings) served0 += c->Task()->Status().Read();
    double ageSum = 0;
    double cpuSum = 0;
    int64_t samples = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        for (int k = 0; k < PartnerIo::kPartners; ++k) store_be32(q.data() + k * kWindow, MicrosSince(t0));
        const double c0 = ThreadCpuUs();
        const auto r0 = Clock::now();
        benchmark::DoNotOptimize(a.image->TransferOutputs());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - r0).count());
        cpuSum += ThreadCpuUs() - c0;
        ageSum += static_cast<double>(MicrosSince(t0) - load_be32(bIn.data()));
        ++samples;
        if (mz.count() > 0) std::this_thread::sleep_for(mz);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    int64_t served = 0;
    for (auto& c : b.couplings) served += c->Task()->Status().Read();
    // Each exchange is one WRITE and one FETCH served by B.
    state.counters["exchanges_per_s"] = static_cast<double>(served - served0) / 2 / seconds;
    state.counters["image_age_us"] = samples > 0 ? ageSum / static_cast<double>(samples) : 0;
    state.counters["refresh_cpu_us"] = samples > 0 ? cpuSum / static_cast<double>(samples) : 0;
    a.couplings.clear();
    b.couplings.clear();
    listener.Stop();
}
// Fixed counts: a refresh of a few microseconds would otherwise take
// thousands of cycles of 10 or 50 ms to fill the minimum time.
BENCHMARK(BM_FiveCouplingsRefresh)->Arg(0)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FiveCouplingsRefresh)->Arg(10)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FiveCouplingsRefresh)->Arg(50)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Five active couplings whose partner refuses every connect: the back-off
// grows to 30 s, so they should cost next to nothing.
void BM_FiveUnreachablePartners(benchmark::State& state) {
    // A port nobody listens on: bound, never listening.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    double rssKb = 0, wakeups = 0;
    for (auto _ : state) {
        Station a(ntohs(addr.sin_port));
        // The couplings' own memory: the station's image is not theirs.
        const int64_t rss0 = StatusValue("/proc/self/status", "VmRSS:");
        for (int k = 0; k < PartnerIo::kPartners; ++k)
            a.Couple(k, Record(htonl(INADDR_LOOPBACK), 0, {0, 16}, {0, 16}, {0, 16}, {0, 16}));
        // Past the first attempts, then one second counted.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        rssKb = static_cast<double>(StatusValue("/proc/self/status", "VmRSS:") - rss0);
        const int64_t before = Switches();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        wakeups = static_cast<double>(Switches() - before - 1);
    }
    ::close(holder);
    state.counters["rss_kb"] = rssKb;
    state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_FiveUnreachablePartners)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vanrix
