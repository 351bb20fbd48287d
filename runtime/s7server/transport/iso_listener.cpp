#include "runtime/s7server/transport/iso_listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "runtime/base/globals.h"
#include "runtime/base/settings.h"
#include "runtime/endpoints/listening_port.h"
#include "runtime/endpoints/net_hooks.h"
#include "runtime/s7server/transport/connection_record.h"
#include "runtime/s7server/transport/iso_socket.h"

namespace vanrix {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kListenerPriority = -2;
// The listener takes every waiting connection at once and closes what the
// peer rules refuse, so a long queue costs only kernel memory; a short one
// would let a peer that floods connections fill it in front of everyone
// else (the kernel caps it at net.core.somaxconn).
constexpr int kBacklog = 4096;
// Connections taken from the queue per round, so that the requests of the
// handshakes held are read between rounds.
constexpr int kAcceptBurst = 64;
// While a request waits for a session that gives way, it looks again this
// often.
constexpr std::chrono::milliseconds kWaitRetry{10};
// Refused coupling requests are logged once a minute per address, for at
// most this many addresses at once.
constexpr std::chrono::seconds kRefusalLogEvery{60};
constexpr size_t kRefusalAddresses = 256;
// A request refused because every session is busy is logged at most this
// often, so a client retrying in a loop does not flood the console.
constexpr uint32_t kBusyLogEveryMs = 10000;

bool ConfiguredKind(int32_t type) {
    return type == CONN_TYPE_RFC_SEND_RECEIVE || type == CONN_TYPE_RFC_FETCH_WRITE || type == CONN_TYPE_RFC_PUT_GET ||
           type == CONN_TYPE_RFC_S7;
}

bool TakesSocketKind(int32_t type) {
    return ConfiguredKind(type) || type == CONN_TYPE_S7_SESSION || type == CONN_TYPE_COUPLING;
}

// A session's TSAP lengths against the request's: its fallback rule.
bool LengthsFit(const ConnectionRecord& record, const ConnectionRequest& cr) {
    return record.localTsap.length == cr.calledLength && record.remoteTsap.length == cr.callingLength;
}

}  // namespace

struct IsoListener::Handshake {
    int fd = -1;
    uint32_t peer = 0;  // IPv4 address, network order
    SteadyClock::time_point deadline;
    std::array<uint8_t, kMaxConnectionRequest> frame{};
    size_t have = 0;
    ConnectionRequest cr;
    bool parsed = false;
    bool evicted = false;  // a silent session was asked to give way for it
    bool couplingPassed = false;  // a coupling's TSAPs matched, not its partner
    size_t busySessions = 0;  // the sessions that fit it, all busy, at its refusal
};

IsoListener::IsoListener(ListenerSetup setup)
    : setup_(std::move(setup)),
      stopFd_(MakeWakeFd()),
      ticks_(setup_.ticks != nullptr ? setup_.ticks : &RealTicks()) {}

IsoListener::~IsoListener() {
    Stop();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void IsoListener::Log(const std::string& line) const {
    if (setup_.log) {
        setup_.log(line);
    } else {
        LogLine(line);
    }
}

Semaphore& IsoListener::RegistryLock() const {
    return setup_.registryLock != nullptr ? *setup_.registryLock : GetGlobals().RegistryLock;
}

int IsoListener::Start(uint16_t port) {
    if (setup_.networkState && setup_.networkState() < 0) return 0;
    if (thread_ || stop_.load()) return 0;
    port_ = port;
    thread_ = std::make_unique<BodyThread>("s7 listener", 0, kListenerPriority, [this] { return Run(); });
    if (!thread_->Created()) return -1;
    thread_->Resume();
    return 0;
}

int IsoListener::Stop() {
    stop_.store(true, std::memory_order_release);
    SignalWakeFd(stopFd_);
    WakeStartWaiters();
    if (thread_) thread_->Join();
    return 0;
}

int IsoListener::Listen() {
    ListeningPortSetup port;
    port.service = "S7 server";
    port.setting = kS7PortVariable;
    port.port = port_;
    port.bindAddress = setup_.bindAddress;
    port.backlog = kBacklog;
    port.nonBlocking = true;
    port.log = [this](const std::string& line) { Log(line); };
    const int fd = ListenUntilStopped(port, stopFd_, stop_);
    if (fd < 0) return -1;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        boundPort_.store(ntohs(address.sin_port), std::memory_order_release);
    }
    return fd;
}

int32_t IsoListener::Run() {
    const bool started = setup_.waitForStart ? setup_.waitForStart(stop_) : WaitForStart(stop_);
    if (!started || stop_.load(std::memory_order_acquire)) return 1;
    const int listenFd = Listen();
    if (listenFd < 0) return 1;

    Handshakes handshakes;
    std::vector<pollfd> fds;
    SteadyClock::time_point retryAt{};
    while (!stop_.load(std::memory_order_acquire)) {
        SteadyClock::time_point now = SteadyClock::now();
        // Also with every slot taken: a newcomer from another peer may take
        // the slot of the oldest silent handshake.
        const bool acceptNow = now >= retryAt;
        SteadyClock::time_point wake = acceptNow ? SteadyClock::time_point::max() : retryAt;
        fds.clear();
        fds.push_back({stopFd_, POLLIN, 0});
        fds.push_back({acceptNow ? listenFd : -1, POLLIN, 0});
        for (const auto& h : handshakes) {
            fds.push_back({h->parsed ? -1 : h->fd, POLLIN, 0});
            wake = std::min(wake, h->parsed ? now + kWaitRetry : h->deadline);
        }
        int timeoutMs = -1;
        if (wake != SteadyClock::time_point::max()) {
            timeoutMs = static_cast<int>(
                std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wake - now).count()));
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0 || stop_.load(std::memory_order_acquire)) break;

        // Requests first, so that the slots they free serve new peers.
        for (size_t k = 0; k < handshakes.size(); ++k) {
            Handshake& h = *handshakes[k];
            const bool readable = fds[k + 2].revents != 0;
            bool open = true;
            if (readable) open = Read(h);
            if (open && h.parsed) open = Dispatch(h);
            if (open && SteadyClock::now() >= h.deadline) {
                HardClose(h.fd);
                open = false;
            }
            if (!open) handshakes[k].reset();
        }
        std::erase_if(handshakes, [](const auto& h) { return h == nullptr; });
        openHandshakes_.store(handshakes.size(), std::memory_order_release);

        if (fds[1].revents != 0) AcceptWaiting(listenFd, handshakes, retryAt);
    }
    for (auto& h : handshakes) HardClose(h->fd);
    openHandshakes_.store(0, std::memory_order_release);
    ::close(listenFd);
    boundPort_.store(0, std::memory_order_release);
    return 1;
}

void IsoListener::AcceptWaiting(int listenFd, Handshakes& handshakes, SteadyClock::time_point& retryAt) {
    const size_t before = handshakes.size();
    for (int taken = 0; taken < kAcceptBurst; ++taken) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors and the like: the pause keeps a pending
            // connection from spinning the thread.
            if (errno != EAGAIN && errno != EWOULDBLOCK) retryAt = SteadyClock::now() + setup_.limits.acceptRetry;
            break;
        }
        accepted_.fetch_add(1, std::memory_order_acq_rel);
        if (!AcceptPeer(fd) || !Admit(peer.sin_addr.s_addr, handshakes) || ConfigureAccepted(fd) != 0) {
            HardClose(fd);
            continue;
        }
        auto h = std::make_unique<Handshake>();
        h->fd = fd;
        h->peer = peer.sin_addr.s_addr;
        h->deadline = SteadyClock::now() + setup_.limits.handshake;
        handshakes.push_back(std::move(h));
    }
    if (handshakes.size() != before) openHandshakes_.store(handshakes.size(), std::memory_order_release);
}

bool IsoListener::Admit(uint32_t peer, Handshakes& handshakes) {
    const auto own = static_cast<size_t>(
        std::count_if(handshakes.begin(), handshakes.end(), [peer](const auto& h) { return h->peer == peer; }));
    if (own >= setup_.limits.perPeerHandshakes) {
        turnedAway_.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    if (handshakes.size() < setup_.limits.maxHandshakes) return true;
    // Every slot is taken. A peer with a handshake of its own waits for it;
    // another takes the slot of the oldest that has not sent its request
    // yet (a request that came waits only for a session giving way).
    auto oldest = handshakes.end();
    if (own == 0) {
        for (auto it = handshakes.begin(); it != handshakes.end(); ++it) {
            if (!(*it)->parsed && (oldest == handshakes.end() || (*it)->deadline < (*oldest)->deadline)) oldest = it;
        }
    }
    turnedAway_.fetch_add(1, std::memory_order_acq_rel);
    if (oldest == handshakes.end()) return false;
    HardClose((*oldest)->fd);
    handshakes.erase(oldest);
    return true;
}

bool IsoListener::Read(Handshake& h) {
    for (;;) {
        // The TPKT header first, then exactly the length it names.
        size_t need = kTpktHeaderLength;
        if (h.have >= kTpktHeaderLength) {
            need = TpktLength(std::span<const uint8_t>(h.frame.data(), kTpktHeaderLength));
            if (need < kMinConnectionRequest || need > kMaxConnectionRequest) {
                HardClose(h.fd);
                return false;
            }
            if (h.have == need) break;
        }
        const ssize_t n = ::recv(h.fd, h.frame.data() + h.have, need - h.have, 0);
        if (n > 0) {
            h.have += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        HardClose(h.fd);
        return false;
    }
    if (!ParseConnectionRequest(std::span<const uint8_t>(h.frame.data(), h.have), h.cr)) {
        HardClose(h.fd);
        return false;
    }
    h.parsed = true;
    return true;
}

bool IsoListener::Dispatch(Handshake& h) {
    std::shared_ptr<IsoHandOver> endpoint;
    const Choice choice = Choose(h, endpoint);
    switch (choice) {
        case Choice::kWait:
            return true;
        case Choice::kNone:
        case Choice::kBusy:
            if (h.couplingPassed) LogCouplingRefusal(h.peer);
            if (choice == Choice::kBusy) LogBusyRefusal(h);
            HardClose(h.fd);
            return false;
        case Choice::kTaken:
            break;
    }
    std::array<uint8_t, kMaxConnectionConfirm> cc;
    const size_t n = WriteConnectionConfirm(h.cr, cc);
    if (::send(h.fd, cc.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
        endpoint->Unclaim();
        HardClose(h.fd);
        return false;
    }
    // The handshake lets go of the socket before the endpoint owns it, so
    // nothing here closes it later.
    int fd = h.fd;
    h.fd = -1;
    if (!endpoint->TakeSocket(fd, h.cr.tpduSizeCode)) {
        endpoint->Unclaim();
        HardClose(fd);
        return false;
    }
    endpoint->PostStart();
    return false;
}

void IsoListener::LogCouplingRefusal(uint32_t peer) {
    const SteadyClock::time_point now = SteadyClock::now();
    if (couplingRefusals_.size() >= kRefusalAddresses) {
        std::erase_if(couplingRefusals_, [&](const auto& e) { return now - e.second >= kRefusalLogEvery; });
        if (couplingRefusals_.size() >= kRefusalAddresses) couplingRefusals_.clear();
    }
    const auto [it, fresh] = couplingRefusals_.try_emplace(peer, now);
    if (!fresh && now - it->second < kRefusalLogEvery) return;
    it->second = now;
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = peer;
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    Log(std::string("ISO listener: coupling request from ") + text + " refused: no coupling names this partner");
}

void IsoListener::LogBusyRefusal(const Handshake& h) {
    const uint32_t now = ticks_->NowMs();
    if (busyLogged_ && now - busyLoggedAt_ < kBusyLogEveryMs) {
        ++busyUnlogged_;
        return;
    }
    std::string line = "S7 server: connection from " + PeerOf(h.fd) + " refused: all " +
                       std::to_string(h.busySessions) + " sessions are busy";
    if (busyUnlogged_ != 0) line += " (" + std::to_string(busyUnlogged_) + " more refused since the last such line)";
    Log(line);
    busyLogged_ = true;
    busyLoggedAt_ = now;
    busyUnlogged_ = 0;
}

IsoListener::Choice IsoListener::Choose(Handshake& h, std::shared_ptr<IsoHandOver>& chosen) {
    if (setup_.registry == nullptr) return Choice::kNone;
    const ConnectionRequest& cr = h.cr;
    SemaphoreGuard lock(RegistryLock());
    const auto recordAt = [&](int32_t id, int32_t& type) -> std::shared_ptr<ConnectionRecord> {
        VcEntry entry;
        setup_.registry->GetEntry(id, entry);
        type = entry.typeCode;
        return std::dynamic_pointer_cast<ConnectionRecord>(entry.record);
    };

    // First pass: the per-kind rules where both TSAPs match.
    for (int32_t id = 1; id < VcRegistry::kIds; id += 2) {
        int32_t type = -1;
        std::shared_ptr<ConnectionRecord> record = recordAt(id, type);
        if (!record || !TakesSocketKind(type)) continue;
        if (!TsapMatches(record->localTsap, cr.Called()) || !TsapMatches(record->remoteTsap, cr.Calling())) continue;
        std::shared_ptr<IsoHandOver> endpoint = record->HandOver();
        if (ConfiguredKind(type)) {
            // A configured match that is active or busy refuses the request.
            if (!endpoint || endpoint->Active() || !endpoint->TryClaim()) return Choice::kNone;
            chosen = std::move(endpoint);
            return Choice::kTaken;
        }
        if (!endpoint) continue;
        if (type == CONN_TYPE_COUPLING) {
            // A coupling serves only the partner its record names, so an
            // open door never reaches the process images.
            if (endpoint->Active() || !endpoint->AcceptsPeer(h.peer)) {
                h.couplingPassed = true;
                continue;
            }
        }
        if (endpoint->TryClaim()) {
            chosen = std::move(endpoint);
            return Choice::kTaken;
        }
    }
    // Second pass: a free session whose TSAP lengths fit.
    for (int32_t id = 1; id < VcRegistry::kIds; id += 2) {
        int32_t type = -1;
        std::shared_ptr<ConnectionRecord> record = recordAt(id, type);
        if (!record || type != CONN_TYPE_S7_SESSION || !LengthsFit(*record, cr)) continue;
        std::shared_ptr<IsoHandOver> endpoint = record->HandOver();
        if (endpoint && endpoint->TryClaim()) {
            chosen = std::move(endpoint);
            return Choice::kTaken;
        }
    }
    if (h.evicted) return Choice::kWait;
    // Every fitting session is busy: the one silent longest gives way when
    // its silence has lasted long enough.
    std::shared_ptr<IsoHandOver> quietest;
    int64_t longest = -1;
    size_t fitting = 0;
    for (int32_t id = 1; id < VcRegistry::kIds; id += 2) {
        int32_t type = -1;
        std::shared_ptr<ConnectionRecord> record = recordAt(id, type);
        if (!record || type != CONN_TYPE_S7_SESSION) continue;
        const bool fits = LengthsFit(*record, cr) ||
                          (TsapMatches(record->localTsap, cr.Called()) && TsapMatches(record->remoteTsap, cr.Calling()));
        std::shared_ptr<IsoHandOver> endpoint = record->HandOver();
        if (!fits || !endpoint) continue;
        ++fitting;
        const int64_t silence = endpoint->SilenceMs();
        if (silence > longest) {
            longest = silence;
            quietest = std::move(endpoint);
        }
    }
    if (!quietest) return Choice::kNone;
    if (longest < setup_.limits.evictAfter.count()) {
        h.busySessions = fitting;
        return Choice::kBusy;
    }
    quietest->GiveWay();
    h.evicted = true;
    return Choice::kWait;
}

}  // namespace vanrix
