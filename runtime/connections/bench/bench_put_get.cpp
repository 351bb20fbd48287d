// PUT/GET lines on loopback: this station's GET and PUT round trips
// (posted job to state 4, p50 and p99) for 4, 240 and 1000 bytes over TCP
// (17) and RFC 1006 (18), against a raw partner thread that answers at once.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/connections/put_get.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Loops over short reads. Returns false when the peer closes (0) or on an error (-1).
bool ReadAll(int fd, uint8_t* out, size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// A single send: true only when the kernel took the whole buffer at once. A partial send counts as
// failure and is not retried.
bool SendAll(int fd, const Bytes& b) { return ::send(fd, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size()); }

// One RFC 1006 message: DTs up to the end bit.
bool ReadDtMessage(int fd, Bytes& out) {
    // Appends each DT's payload (length field minus 7) to out until the DT with the end bit set. A
    // stream that ends early returns false with out partly filled.
    out.clear();
    for (;;) {
        uint8_t h[7];
        if (!ReadAll(fd, h, 7)) return false;
        const size_t n = static_cast<size_t>(h[2] << 8 | h[3]) - 7;
        const size_t at = out.size();
        out.resize(at + n);
        if (!ReadAll(fd, out.data() + at, n)) return false;
        if (h[6] & 0x80) return true;
    }
}

// A message as DTs of at most 512 bytes, the end bit on the last.
Bytes Dt(const Bytes& payload) {
    // The payload is cut into pieces of at most 505 bytes; with the 7-byte header, each DT is at
    // most 512. For example, 1011 bytes give DTs carrying 505, 505 and 1 bytes, with the end bit
    // only on the last. The do-while still emits one empty DT with the end bit for an empty
    // payload.
    Bytes out;
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(505, payload.size() - at);
        const bool last = at + n == payload.size();
        out.insert(out.end(), {0x03, 0x00, static_cast<uint8_t>((n + 7) >> 8), static_cast<uint8_t>(n + 7), 0x02, 0xF0,
                               static_cast<uint8_t>(last ? 0x80 : 0x00)});
        out.insert(out.end(), payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < payload.size());
    return out;
}

// A type 17 partner: reads answer with data, writes answer with the header.
void Partner17(int fd) {
    // 70000 bytes exceed any 16-bit length (at most 65535), so neither a write's data nor a read's
    // answer can run past the buffer.
    Bytes data(70000, 0x5A);
    for (;;) {
        uint8_t h[16];
        if (!ReadAll(fd, h, 16)) return;
        // The length comes from offset 6 for a read request and from offset 14 otherwise.
        const uint16_t n = h[0] == kPutGetRead ? load_be16(&h[6]) : load_be16(&h[14]);
        Bytes answer(h, h + 16);
        // The answer echoes the 16-byte request header with byte 0 cleared. A write answer also
        // clears bytes 6 and 7 and carries no data.
        answer[0] = 0;
        if (h[0] == kPutGetWrite) {
            if (!ReadAll(fd, data.data(), n)) return;
            answer[6] = answer[7] = 0;
        } else {
            answer.insert(answer.end(), data.begin(), data.begin() + n);
        }
        if (!SendAll(fd, answer)) return;
    }
}

// A type 18 partner in bytes (flags word not 0).
void Partner18(int fd) {
    Bytes request;
    Bytes data(70000, 0x5A);
    for (;;) {
        // A request shorter than 16 bytes ends the partner thread.
        if (!ReadDtMessage(fd, request) || request.size() < 16) return;
        const bool write = request[5] == 0x03;
        // A fixed prefix whose sixth byte follows the request kind. Request bytes 11 to 15 follow
        // it, and a read also gets as many data bytes as request bytes 12 and 13 give.
        Bytes answer{0x53, 0x35, 0x10, 0x01, 0x03, static_cast<uint8_t>(write ? 0x04 : 0x06), 0x0F, 0x03, 0x00,
                     0xFF, 0x07};
        answer.insert(answer.end(), request.begin() + 11, request.begin() + 16);
        if (!write) answer.insert(answer.end(), data.begin(), data.begin() + load_be16(&request[12]));
        if (!SendAll(fd, Dt(answer))) return;
    }
}

struct Line {
    // Always an active line to a one-shot listener here. After accept, the RFC 1006 line gets the
    // confirmation it waits for, and then the partner thread takes over the socket.
    explicit Line(int32_t code) {
        setup.registry = &registry;
        setup.states = &states;
        setup.statusLock = &statusLock;
        setup.log = [](const std::string&) {};
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        const int listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd, 1);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(code);
        record->ap = 'A';
        record->flags = 0x0100;
        record->remotePort = a.sin_port;
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        VcEntry entry{code, 0, record};
        registry.SetEntry(1, entry);
        registry.SetEntry(2, entry);
        connection = MakeConnection(code, setup);
        connection->Start(1);
        fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listenFd);
        if (code == CONN_TYPE_RFC_PUT_GET) {
            uint8_t head[4];
            ReadAll(fd, head, 4);
            Bytes rest(static_cast<size_t>(head[2] << 8 | head[3]) - 4);
            ReadAll(fd, rest.data(), rest.size());
            SendAll(fd, {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00});
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // From here on, only the partner thread reads and writes fd; the destructor unblocks it
        // with shutdown.
        partner = std::thread(code == CONN_TYPE_SOCKET_PUT_GET ? Partner17 : Partner18, fd);
        // Waits up to 10 s for state 8. If it never comes, the constructor still returns, and the
        // first RoundTrip reports the failure.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (states.State(1) != 8 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The connection stops first. shutdown then makes the partner's blocking read return 0 so join
    // can finish, and fd is closed only after the join, so the thread never touches a closed
    // descriptor.
    ~Line() {
        connection->Stop();
        ::shutdown(fd, SHUT_RDWR);
        partner.join();
        ::close(fd);
    }

    // One GET or PUT of M 0 to the partner's M 0, `bytes` long; false when
    // it did not end done within 5 s.
    bool RoundTrip(bool put, uint16_t bytes) {
        // Takes a free job message from the connection's pool; without one, the round trip fails
        // at once.
        MailItem item;
        if (connection->Pool().Receive(item, 5000) != kMailOk) return false;
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = put ? kCommandWrite : kCommandFetch;
        job->job.id = 1;
        // Two 8-byte address blocks, each carrying the length at its offsets 6 to 7. All 16 bytes
        // go at the start of the job data; addressBlock gets the first 8 bytes for a PUT and the
        // last 8 for a GET.
        uint8_t blocks[16] = {0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
        store_be16(&blocks[6], bytes);
        store_be16(&blocks[14], bytes);
        std::memcpy(job->Data().data(), blocks, 16);
        std::memcpy(job->addressBlock.data(), put ? blocks : blocks + 8, 8);
        // State 2 is set before the job is posted, so the poll below cannot mistake the 4 left by
        // the previous round trip for this job's end.
        states.SetState(1, 2);
        connection->ChannelMailbox(10).Send(std::move(job));
        const auto end = Clock::now() + std::chrono::seconds(5);
        // Polls with yield rather than sleep so sleep granularity does not add to the measured
        // time. Any state other than 2 ends the wait, and only 4 counts as done.
        while (states.State(1) == 2) {
            if (Clock::now() > end) return false;
            std::this_thread::yield();
        }
        return states.State(1) == 4;
    }

    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1};
    Semaphore statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    ConnectionSetup setup;
    std::shared_ptr<ConnectionTask> connection;
    int fd = -1;
    std::thread partner;
};

// Each sample runs from taking the pool message to the state change. A job that does not end done
// stops the run with an error, and the statistics cover only the samples before it.
void BM_PutGetRoundTrip(benchmark::State& state) {
    const auto bytes = static_cast<uint16_t>(state.range(0));
    const auto code = static_cast<int32_t>(state.range(1));
    const bool put = state.range(2) != 0;
    Line line(code);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!line.RoundTrip(put, bytes)) {
            state.SkipWithError("the job did not end done");
            break;
        }
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    // kIsRate with UseRealTime divides the sample count by the run's wall time.
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}
// 3 sizes × 2 types × GET or PUT give 12 runs.
BENCHMARK(BM_PutGetRoundTrip)
    ->ArgNames({"bytes", "type", "put"})
    ->ArgsProduct({{4, 240, 1000}, {CONN_TYPE_SOCKET_PUT_GET, CONN_TYPE_RFC_PUT_GET}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vanrix
