// FETCH/WRITE lines on loopback: a partner's FETCH round trip (p50, p99)
// for 4, 240 and 1000 bytes over TCP (14) and RFC 1006 (16) with Nagle off
// and on; FETCH requests per second over 1, 10 and 50 lines at once, with
// the wait they cause others for DataLock; the
// threads, RSS and VSZ of 1 to 110 idle lines; and the time to stop them.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/connections/fetch_write.h"
#include "testing/free_port.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Takes the port in host order and converts it with htons, so callers pass plain numbers such as
// FreePort's; the address is always 127.0.0.1.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Loops because recv on a stream socket may return fewer bytes than asked. Returns false on a
// closed peer (0) or an error (-1), leaving out partly filled; with n of 0 it returns true without
// calling recv.
bool ReadAll(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Lines of one kind, each with a partner socket linked to it.
struct Lines {
    // setup is filled before any Add because each Add hands it to MakeConnection. Line i gets ids
    // 1+2i and 2+2i, so three lines use 1/2, 3/4 and 5/6 and never share an id.
    Lines(int count, int32_t code, bool nagle) {
        setup.registry = &registry;
        setup.states = &states;
        setup.statusLock = &statusLock;
        setup.log = [](const std::string&) {};
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        for (int i = 0; i < count; ++i) Add(code, nagle, 1 + 2 * i);
    }
    // Every stop request goes out before the first Stop call; the partner sockets are closed only
    // after every task has been stopped.
    ~Lines() {
        for (auto& c : connections) c->RequestStop();
        for (auto& c : connections) c->Stop();
        for (int fd : partners) ::close(fd);
    }
    // Registers the record, starts the line on id and links one partner socket to it. Returns only
    // once the state for id+1 reads 234; that wait has no time-out, so a line that never links
    // holds the benchmark here.
    void Add(int32_t code, bool nagle, int32_t id) {
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(code);
        record->flags = 0x01;
        record->nagle = nagle;
        int listenFd = -1;
        uint16_t port = 0;
        if (code == CONN_TYPE_SOCKET_FETCH_WRITE) {
            record->ap = 'P';
            // FreePort yields only a number and the line binds that port itself, which is why the
            // partner below must retry its connect until the line listens.
            port = static_cast<uint16_t>(testing::FreePort());
            record->localPort = htons(port);
        } else {
            // The RFC 1006 line sets up actively to a partner that confirms.
            record->ap = 'A';
            // Binding port 0 lets the kernel choose the port. getsockname returns it in network
            // order, and remotePort takes it as is, with no ntohs.
            listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = Loopback(0);
            ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::listen(listenFd, 1);
            socklen_t len = sizeof a;
            ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
            record->remotePort = a.sin_port;
        }
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        // The same entry goes under both id and id+1. The state polled at the end of Add is the
        // one for id+1.
        VcEntry entry{code, 0, record};
        registry.SetEntry(id, entry);
        registry.SetEntry(id + 1, entry);
        std::shared_ptr<ConnectionTask> c = MakeConnection(code, setup);
        c->Start(id);
        connections.push_back(c);
        int fd = -1;
        if (listenFd >= 0) {
            // Blocks until the line connects. The listener is then closed at once because each
            // line gets exactly one partner.
            fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            ::close(listenFd);
            uint8_t head[4];
            // The first four bytes carry the frame's total length in bytes 2 and 3, so the rest is
            // that length minus the four already read.
            ReadAll(fd, head, 4);
            Bytes rest(static_cast<size_t>(head[2] << 8 | head[3]) - 4);
            ReadAll(fd, rest.data(), rest.size());
            // The partner's confirmation, which the line must receive before it counts as linked.
            const uint8_t cc[] = {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
            ::send(fd, cc, sizeof cc, MSG_NOSIGNAL);
        } else {
            // 500 tries 2 ms apart allow about one second for the line to bind and listen on its
            // port.
            for (int tries = 0; tries < 500 && fd < 0; ++tries) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = Loopback(port);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                    ::close(fd);
                    fd = -1;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        }
        // Nagle is turned off on the partner side in every case. The nagle argument reaches only
        // the line's record, so the benchmark's nagle variation concerns the line's own sends.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // partners[k] belongs to connections[k]; Fetch relies on that index match.
        partners.push_back(fd);
        while (states.State(id + 1) != 234) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One FETCH of `bytes` from M 0 by partner `k` and its answer.
    bool Fetch(size_t k, uint16_t bytes, bool rfc, Bytes& buffer) {
        // Built once in RFC 1006 form: a 7-byte header ahead of the 16-byte FETCH header. The TCP
        // line gets only those last 16 bytes. The requested length goes big-endian at offset 12 of
        // that 16-byte part.
        uint8_t request[7 + 16] = {0x03, 0x00, 0x00, 23, 0x02, 0xF0, 0x80,
                                   0x53, 0x35, 0x10, 0x01, 0x03, 0x05, 0x03, 0x08, 2, 0, 0, 0, 0, 0, 0xFF, 0x02};
        store_be16(&request[7 + 12], bytes);
        const uint8_t* frame = rfc ? request : request + 7;
        const size_t length = rfc ? sizeof request : 16;
        if (::send(partners[k], frame, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return false;
        // A TCP answer is 16 header bytes plus the data, read in one go. The extra 64 bytes of
        // room are not used on that path.
        size_t want = 16u + bytes;
        buffer.resize(want + 64);
        if (!rfc) return ReadAll(partners[k], buffer.data(), want);
        // Each DT's payload is its 16-bit length field minus the 7 header bytes. Every DT is read
        // into the start of buffer, overwriting the one before, until a DT has the end bit set;
        // only the timing is used, not the contents.
        for (;;) {
            uint8_t head[7];
            if (!ReadAll(partners[k], head, 7)) return false;
            const size_t payload = static_cast<size_t>(head[2] << 8 | head[3]) - 7;
            if (!ReadAll(partners[k], buffer.data(), payload)) return false;
            if (head[6] & 0x80) return true;
        }
    }

    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1}, statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    ConnectionSetup setup;
    std::vector<std::shared_ptr<ConnectionTask>> connections;
    std::vector<int> partners;
};

// range(1) is the type code and also picks the framing; range(2) sets the line's Nagle flag. When
// an answer fails, the run stops with an error and the percentiles cover only the samples taken
// before it.
void BM_FetchRoundTrip(benchmark::State& state) {
    const auto bytes = static_cast<uint16_t>(state.range(0));
    const bool rfc = state.range(1) == CONN_TYPE_RFC_FETCH_WRITE;
    Lines lines(1, static_cast<int32_t>(state.range(1)), state.range(2) != 0);
    Bytes buffer;
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!lines.Fetch(0, bytes, rfc, buffer)) {
            state.SkipWithError("the line did not answer");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    // Read off the sorted samples: with 1000 samples, p50 is us[500] and p99 is us[990].
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
// 3 sizes × 2 types × 2 Nagle settings give 12 runs.
BENCHMARK(BM_FetchRoundTrip)
    ->ArgNames({"bytes", "type", "nagle"})
    ->ArgsProduct({{4, 240, 1000}, {CONN_TYPE_SOCKET_FETCH_WRITE, CONN_TYPE_RFC_FETCH_WRITE}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// Every partner FETCHes 4 bytes back to back on a thread of its own. What
// the lines' DataLock holds cost the rest of the runtime shows as the wait
// of a taker that comes every millisecond, as a cycle's transfer would.
void BM_FetchRequestsPerSecond(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    // Only TCP lines are used, and Nagle is off, so the rate reflects the lines and not send
    // coalescing.
    Lines lines(count, CONN_TYPE_SOCKET_FETCH_WRITE, false);
    int64_t total = 0;
    std::vector<double> waits;
    for (auto _ : state) {
        // Each iteration is one 200 ms window, and the counter is reset per window.
        std::atomic<int64_t> done{0};
        std::vector<std::thread> partners;
        const auto end = Clock::now() + std::chrono::milliseconds(200);
        // waits is written only by this thread and is read only after every join, so it needs no
        // lock of its own.
        partners.emplace_back([&] {
            while (Clock::now() < end) {
                const auto t0 = Clock::now();
                lines.dataLock.Wait(kInfinite);
                waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                lines.dataLock.Release();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Each partner thread drives only its own socket k, so no two threads share a socket. A
        // failed Fetch ends that thread before the window closes.
        for (int k = 0; k < count; ++k) {
            partners.emplace_back([&, k] {
                Bytes buffer;
                while (Clock::now() < end && lines.Fetch(static_cast<size_t>(k), 4, false, buffer)) ++done;
            });
        }
        // Joining all threads is required before done and waits are read.
        for (auto& t : partners) t.join();
        total += done.load();
    }
    // kIsRate divides the total requests by the run's time; with UseRealTime that is wall time,
    // including every 200 ms window.
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        state.counters["datalock_wait_us_p50"] = waits[waits.size() / 2];
        state.counters["datalock_wait_us_p99"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
        state.counters["datalock_wait_us_max"] = waits.back();
    }
}
BENCHMARK(BM_FetchRequestsPerSecond)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the number after the key on the first line that starts with it; rfind at position 0 is a
// prefix test. stoll skips the leading blanks and stops at " kB", so "VmRSS:   5120 kB" gives
// 5120. A missing key yields 0.
int64_t StatusValue(const char* key) {
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::string(key).size()));
    }
    return 0;
}

// Idle linked lines: what they cost, and how long they take to stop.
void BM_LinesFootprintAndStop(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    double threads = 0, rssKb = 0, vszKb = 0;
    for (auto _ : state) {
        // Building and linking the lines is kept out of the measured time. Only lines.reset(),
        // which runs the Lines destructor and stops every line, is timed.
        state.PauseTiming();
        const int64_t threads0 = StatusValue("Threads:");
        const int64_t rss0 = StatusValue("VmRSS:");
        const int64_t vsz0 = StatusValue("VmSize:");
        auto lines = std::make_unique<Lines>(count, CONN_TYPE_SOCKET_FETCH_WRITE, false);
        // These are differences against the counts taken just before construction. The reported
        // values come from the last of the three iterations.
        threads = static_cast<double>(StatusValue("Threads:") - threads0);
        rssKb = static_cast<double>(StatusValue("VmRSS:") - rss0);
        vszKb = static_cast<double>(StatusValue("VmSize:") - vsz0);
        state.ResumeTiming();
        lines.reset();
    }
    state.counters["threads"] = threads;
    state.counters["rss_kb"] = rssKb;
    state.counters["vsz_kb"] = vszKb;
}
// Iterations(3) keeps this short, because each iteration builds and links up to 110 lines one
// after another.
BENCHMARK(BM_LinesFootprintAndStop)->Arg(1)->Arg(10)->Arg(50)->Arg(110)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vanrix
