// Re-reading the station file's TCP lines, as a download on port 7777
// does: the time ReadTcpConnections takes to stop 1 to 110 running lines
// and start them anew, and the CR-to-CC latency a port-102 client meets
// while it runs (the listener takes the registry lock the re-read holds).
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connections/station_connections.h"
#include "runtime/s7server/transport/connection_record.h"
#include "runtime/s7server/transport/iso_listener.h"
#include "testing/image_buffer.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using Clock = std::chrono::steady_clock;

// A free S7 server session that takes every confirmed socket and closes it.
class Session final : public IsoHandOver {
public:
    // Reports the type code the registry entry in Station carries, is never active or busy, and
    // lets every claim succeed with nothing to undo on release.
    int32_t TypeCode() const override { return CONN_TYPE_S7_SESSION; }
    bool Active() const override { return false; }
    bool Busy() const override { return false; }
    bool TryClaim() override { return true; }
    void Unclaim() override {}
    bool TakeSocket(int fd, uint8_t) override {
        ::close(fd);
        return true;
    }
    void PostStart() override {}
};

// Appends 0x7F after every field, the last one included: {"TCP", "L"} gives "TCP\x7FL\x7F", and an
// empty list gives an empty string.
std::string Fields(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

// Half the lines wait passively for an RFC 1006 partner, half set up
// actively to a loopback port nobody listens on and back off.
std::string StationText(int lines) {
    // The AnzahlTcp count equals the number of C entries the loop appends, one for each k from 1
    // to lines.
    std::string text = "[Identifikation]\nIdent=K2\n[Lokal]\nAnzahlTcp=" + std::to_string(lines) +
                       "\n[TCP-Connections]\n";
    // Line k gets the odd id 2k-1 (k = 3 gives "5"). Odd k make passive RFC1006 lines and even k
    // make active SOCKET lines, so lines = 1 gives one passive line and 110 gives 55 of each.
    for (int k = 1; k <= lines; ++k) {
        const std::string id = std::to_string(2 * k - 1);
        const std::string line =
            k % 2 == 1 ? Fields({"TCP", "L", id, "P", "SEND/RECEIVE", "RFC1006", "\"L" + id, "x0102", "127.0.0.1"})
                       : Fields({"TCP", "L", id, "A", "SEND/RECEIVE", "SOCKET", "0", "1", "127.0.0.1"});
        text += "C" + std::to_string(k) + "=" + line + "\n";
    }
    return text;
}

// Loops until all n bytes are in, and each poll waits up to ms afresh, so the total wait can pass
// ms when the data comes in pieces. It returns false on a poll timeout or error, an orderly close
// (recv 0) or a receive error, with out then partly filled.
bool ReadAll(int fd, uint8_t* out, size_t n, int ms) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1) return false;
        const ssize_t got = ::recv(fd, out, n, 0);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Milliseconds from a CR for the S7 server to its CC; -1 without one.
double ConfirmMs(uint16_t port) {
    static const uint8_t cr[] = {0x03, 0x00, 0x00, 0x16, 0x11, 0xE0, 0x00, 0x00, 0x00, 0x01, 0x00,
                                 0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The clock starts before connect, so the figure covers the TCP connect, the send and the wait
    // for the reply.
    const auto t0 = Clock::now();
    double ms = -1;
    uint8_t head[6];
    // The && chain stops at the first failing step and leaves ms at -1. Success needs at least six
    // reply bytes, each poll waiting up to 10 s, and 0xD0 in the sixth byte.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, cr, sizeof cr, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof cr) && ReadAll(fd, head, 6, 10000) &&
        head[5] == 0xD0) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    ::close(fd);
    return ms;
}

struct Station {
    // The profile is written first, then the reader is built, then the listener is started and its
    // port awaited. Only then does the first ReadTcpConnections run, so the lines are already
    // running when the timed re-reads begin and each re-read stops and restarts them.
    explicit Station(int lines) : profile(dir.path(), [](const std::string&) {}) {
        profile.Write(StationText(lines));
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        ConnectionSetup c;
        c.registry = &registry;
        c.states = &states;
        c.statusLock = &statusLock;
        c.image = std::make_shared<ImageUser>(buffer.image(), o);
        c.log = [](const std::string&) {};
        StationConnectionsSetup s;
        s.profile = &profile;
        // The same registryLock goes to the reader here and to the listener below; that shared
        // lock is where the client's CR meets the re-read.
        s.registryLock = &registryLock;
        s.connection = c;
        s.log = [](const std::string&) {};
        reader = std::make_unique<StationConnections>(std::move(s));

        auto record = std::make_shared<ConnectionRecord>();
        record->SetHandOver(std::make_shared<Session>());
        // Registers one session record under 225 with the same type code that Session reports.
        registry.SetEntry(225, VcEntry{CONN_TYPE_S7_SESSION, 225, record});
        ListenerSetup l;
        l.registry = &registry;
        l.registryLock = &registryLock;
        l.waitForStart = [](const std::atomic<bool>&) { return true; };
        l.bindAddress = INADDR_LOOPBACK;
        l.log = [](const std::string&) {};
        listener = std::make_unique<IsoListener>(std::move(l));
        // The wait loop has no limit: it sleeps a millisecond at a time until BoundPort is
        // nonzero.
        listener->Start(0);
        while (listener->BoundPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader->ReadTcpConnections();
    }
    // Stops the lines before the listener. Both unique_ptrs are declared last, so they are
    // destroyed before the registry, states, locks and profile they were given pointers to.
    ~Station() {
        reader->StopConnections();
        listener->Stop();
    }

    // dir is declared before profile because the profile's constructor takes dir.path(), and
    // members are built in declaration order.
    testing::TempDir dir;
    ProfileFile profile;
    testing::ImageBuffer buffer;
    Semaphore dataLock{1, 1}, statusLock{1, 1}, registryLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    std::unique_ptr<StationConnections> reader;
    std::unique_ptr<IsoListener> listener;
};

// Each iteration re-reads the file once (the time measured) while a
// client asks the port-102 listener for the S7 server.
void BM_ReReadAndConfirm(benchmark::State& state) {
    const auto lines = static_cast<int>(state.range(0));
    Station s(lines);
    std::vector<double> confirms;
    for (auto _ : state) {
        // The client spins on go, so its connect starts just as the re-read does and not while the
        // thread is still being created.
        std::atomic<bool> go{false};
        // ms is written by the client thread and read only after join, which orders the write
        // before the read.
        double ms = -1;
        std::thread client([&] {
            while (!go.load()) std::this_thread::yield();
            ms = ConfirmMs(s.listener->BoundPort());
        });
        const auto t0 = Clock::now();
        go = true;
        s.reader->ReadTcpConnections();
        // Only the re-read is recorded, not thread start or join; UseManualTime below makes this
        // the reported time.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        client.join();
        // A missing confirm ends the run; confirms from earlier iterations are still reported
        // below.
        if (ms < 0) {
            state.SkipWithError("no confirm");
            break;
        }
        confirms.push_back(ms);
    }
    if (confirms.empty()) return;
    // After sorting, index size/2 is the median for an odd count and the upper middle for an even
    // one: 4 values give index 2.
    std::sort(confirms.begin(), confirms.end());
    state.counters["cr_to_cc_ms_p50"] = confirms[confirms.size() / 2];
    state.counters["cr_to_cc_ms_max"] = confirms.back();
}
// Runs with 1, 10, 50 and 110 lines, reported in milliseconds.
BENCHMARK(BM_ReReadAndConfirm)
    ->ArgName("lines")
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->Arg(110)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanrix
