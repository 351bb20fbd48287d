// SEND/RECEIVE lines on loopback: SEND and RECEIVE jobs per second and
// MB/s for 100 bytes and 16 KB of bit memory (both pool messages in
// flight, as a program that starts the next job once one is done); the
// wake-ups per second of idle lines, linked and trying unreachable
// partners; the time from a partner's RST to the next link; and the jobs
// per second beside an OB 1 stand-in that holds the execution token, with
// the cycle time the transfers leave it.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connections/connection_task.h"
#include "runtime/cpu/execution_token.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kSend = 0x81;
constexpr uint8_t kReceive = 0x82;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening loopback socket on a port of the kernel's choice.
int ListenAny(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 128);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int AcceptWithin(int listenFd, int ms) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void WaitUntil(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Active TCP SEND/RECEIVE lines of one heap image, each to a port given.
struct Lines {
    explicit Lines(ExecutionToken* token = nullptr) {
        setup.registry = &registry;
        setup.states = &states;
        setup.statusLock = &statusLock;
        setup.log = [](const std::string&) {};
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        o.token = token;
        setup.image = std::make_shared<ImageUser>(buffer.image(), o);
    }
    ~Lines() {
        for (auto& c : connections) c->RequestStop();
        for (auto& c : connections) c->Stop();
    }
    ConnectionTask& Add(uint16_t remotePort) {
        const auto id = static_cast<int32_t>(1 + 2 * connections.size());
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(CONN_TYPE_SOCKET_SEND_RECEIVE);
        record->ap = 'A';
        record->remotePort = htons(remotePort);
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        record->socketType = 1;
        VcEntry entry{CONN_TYPE_SOCKET_SEND_RECEIVE, 0, record};
        registry.SetEntry(id, entry);
        registry.SetEntry(id + 1, entry);
        registry.AddTcpVc(record);
        connections.push_back(MakeConnection(CONN_TYPE_SOCKET_SEND_RECEIVE, setup));
        connections.back()->Start(id);
        return *connections.back();
    }
    // A job from the pool for `bytes` of bit memory from byte 0; false
    // when no message came home within 10 s.
    static bool Post(ConnectionTask& c, uint8_t command, uint16_t bytes) {
        MailItem item;
        if (c.Pool().Receive(item, 10000) != kMailOk) return false;
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = command;
        job->job.id = c.Id(command == kSend ? 10 : 11);
        job->job.offset = 0;
        job->job.length = 0;
        job->addressBlock = {0, 2, 0, 0, 0, 0, static_cast<uint8_t>(bytes >> 8), static_cast<uint8_t>(bytes)};
        job->replyMailbox = &c.Pool();
        c.ChannelMailbox(command == kSend ? 10 : 11).Send(std::move(job));
        return true;
    }

    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1}, statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    ConnectionSetup setup;
    std::vector<std::shared_ptr<ConnectionTask>> connections;
};

// OB 1 as the transfers meet it: the execution token held for 500 us of
// each cycle of at least 1 ms. Its cycle times, in microseconds.
class Ob1StandIn {
public:
    explicit Ob1StandIn(ExecutionToken& token) : token_(token), thread_([this] { Run(); }) {}
    ~Ob1StandIn() { Cycles(); }
    std::vector<double> Cycles() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return cycles_;
    }

private:
    void Run() {
        while (!done_.load()) {
            const auto start = Clock::now();
            if (!token_.Acquire()) return;
            while (Clock::now() - start < std::chrono::microseconds(500)) {
            }
            token_.Release();
            std::this_thread::sleep_until(start + std::chrono::milliseconds(1));
            cycles_.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }

    ExecutionToken& token_;
    std::atomic<bool> done_{false};
    std::vector<double> cycles_;
    std::thread thread_;
};

// One line and its partner: the partner drains what SENDs bring, or feeds
// what RECEIVEs take, on a thread of its own; with `ob1`, every transfer
// also waits for the token an OB 1 stand-in holds for half of its cycle.
void BM_SendReceiveJobs(benchmark::State& state) {
    const uint8_t command = state.range(0) == 0 ? kSend : kReceive;
    const auto bytes = static_cast<uint16_t>(state.range(1));
    const bool withOb1 = state.range(2) != 0;
    uint16_t port = 0;
    const int listenFd = ListenAny(port);
    ExecutionToken token;
    Lines lines(withOb1 ? &token : nullptr);
    std::optional<Ob1StandIn> ob1;
    if (withOb1) ob1.emplace(token);
    ConnectionTask& c = lines.Add(port);
    const int fd = AcceptWithin(listenFd, 10000);
    ::close(listenFd);
    WaitUntil([&] { return lines.states.State(1) == 8 && lines.states.State(2) == 9; });
    std::atomic<bool> done{false};
    std::thread partner([&] {
        std::vector<uint8_t> chunk(65536, 0x5A);
        while (!done.load()) {
            pollfd p{fd, static_cast<short>(command == kSend ? POLLIN : POLLOUT), 0};
            if (::poll(&p, 1, 20) != 1) continue;
            if (command == kSend) {
                if (::recv(fd, chunk.data(), chunk.size(), 0) <= 0) break;
            } else if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
                break;
            }
        }
    });
    int64_t jobs = 0;
    for (auto _ : state) {
        if (!Lines::Post(c, command, bytes)) {
            state.SkipWithError("no job came home");
            break;
        }
        ++jobs;
    }
    // The last two jobs home again.
    for (int k = 0; k < 2; ++k) {
        MailItem item;
        if (c.Pool().Receive(item, 10000) == kMailOk) c.Pool().Send(std::move(item.message));
    }
    done = true;
    ::shutdown(fd, SHUT_RDWR);
    partner.join();
    ::close(fd);
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(jobs), benchmark::Counter::kIsRate);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(jobs) * bytes / 1e6, benchmark::Counter::kIsRate);
    if (ob1) {
        std::vector<double> cycles = ob1->Cycles();
        if (!cycles.empty()) {
            std::sort(cycles.begin(), cycles.end());
            double sum = 0;
            for (double c : cycles) sum += c;
            state.counters["ob1_cycle_us_mean"] = sum / static_cast<double>(cycles.size());
            state.counters["ob1_cycle_us_p99"] = cycles[std::min(cycles.size() - 1, cycles.size() * 99 / 100)];
            state.counters["ob1_cycle_us_max"] = cycles.back();
        }
    }
}
BENCHMARK(BM_SendReceiveJobs)
    ->ArgNames({"receive", "bytes", "ob1"})
    ->ArgsProduct({{0, 1}, {100, 16384}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

int64_t ContextSwitches() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Context switches of the whole process per second while `count` lines
// idle: linked to a partner that sends nothing, or set up again and again
// against a port where nobody listens (their back-off growing to 30 s).
void BM_IdleWakeUps(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    const bool linked = state.range(1) != 0;
    uint16_t port = 0;
    const int listenFd = ListenAny(port);
    if (!linked) ::close(listenFd);
    Lines lines;
    std::vector<int> partners;
    for (int k = 0; k < count; ++k) {
        lines.Add(port);
        if (linked) partners.push_back(AcceptWithin(listenFd, 10000));
    }
    if (linked) {
        ::close(listenFd);
        WaitUntil([&] { return lines.states.State(2 * count - 1) == 8; });
    }
    // The first set-ups and their short back-offs are over.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double perSecond = 0;
    for (auto _ : state) {
        const int64_t before = ContextSwitches();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        perSecond = static_cast<double>(ContextSwitches() - before - 1) / s;
    }
    state.counters["wakeups_per_s"] = perSecond;
    for (int fd : partners) ::close(fd);
}
BENCHMARK(BM_IdleWakeUps)
    ->ArgNames({"lines", "linked"})
    ->Args({10, 1})
    ->Args({100, 0})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// An active line whose partner ends the link with a RST: the time until
// the line's next connection arrives and both channels serve again.
void BM_RelinkAfterReset(benchmark::State& state) {
    uint16_t port = 0;
    const int listenFd = ListenAny(port);
    Lines lines;
    lines.Add(port);
    int fd = AcceptWithin(listenFd, 10000);
    WaitUntil([&] { return lines.states.State(1) == 8 && lines.states.State(2) == 9; });
    for (auto _ : state) {
        // A RECEIVE in hand keeps the line reading, so the reset is seen
        // at once.
        state.PauseTiming();
        Lines::Post(*lines.connections[0], kReceive, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.ResumeTiming();
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        fd = AcceptWithin(listenFd, 10000);
        if (fd < 0) {
            state.SkipWithError("no new link");
            break;
        }
        // Both channels serve: a RECEIVE posted now is read, not sent home.
        WaitUntil([&] { return lines.states.State(1) == 8 && lines.states.State(2) == 9; });
    }
    if (fd >= 0) ::close(fd);
    ::close(listenFd);
}
BENCHMARK(BM_RelinkAfterReset)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanrix
