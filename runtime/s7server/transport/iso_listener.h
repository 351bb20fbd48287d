#pragma once
// The one listening socket of the ISO-on-TCP port (102 by default). One
// thread polls the listening socket, a stop descriptor and up to 16
// handshakes at once; each handshake reads a connection request within its
// deadline, finds the registered endpoint waiting for exactly this request,
// answers with the confirm and hands the socket over. Nothing a peer does
// or fails to do stalls the port: one peer address holds at most a few of
// the handshake slots, and when all are taken a newcomer from another
// address takes the slot of the oldest silent one. A port that cannot be
// bound is tried again until it binds (runtime/endpoints/listening_port.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <unordered_map>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/base/log.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/s7server/transport/connection_record.h"

namespace vanrix {

struct ListenerLimits {
    // From accept to a complete connection request: a real client sends it
    // in its first milliseconds.
    std::chrono::milliseconds handshake{2000};
    // The pause after a failed accept (out of descriptors, ...).
    std::chrono::milliseconds acceptRetry{100};
    // A session whose peer was silent this long gives way to a newcomer
    // when all five are busy.
    std::chrono::milliseconds evictAfter{60000};
    size_t maxHandshakes = 16;
    // Handshakes one peer address may hold at once; a connection beyond
    // them is closed at once. maxHandshakes: no share per peer.
    size_t perPeerHandshakes = 4;
};

struct ListenerSetup {
    VcRegistry* registry = nullptr;
    Semaphore* registryLock = nullptr;  // null: the process's RegistryLock
    // Below 0: no network, Start does nothing. Empty: the network is up.
    std::function<int()> networkState;
    // The wait for the runtime's start; empty: WaitForStart.
    std::function<bool(const std::atomic<bool>& stop)> waitForStart;
    uint32_t bindAddress = INADDR_ANY;  // host order; tests bind loopback
    ListenerLimits limits;
    LogSink log;  // empty: the process log
    TickSource* ticks = nullptr;  // paces the log of refusals; null: real
};

class IsoListener final : public S7ServerListener {
public:
    explicit IsoListener(ListenerSetup setup);
    ~IsoListener() override;
    IsoListener(const IsoListener&) = delete;
    IsoListener& operator=(const IsoListener&) = delete;

    // Starts the thread, which listens on `port` (0: an ephemeral port) once
    // the runtime has started. 0; nothing at all without a network.
    int Start(uint16_t port) override;
    // Ends the thread and closes every socket it holds. Idempotent; 0.
    int Stop() override;

    // The port it listens on; 0 before it listens (also while it retries).
    uint16_t BoundPort() const { return boundPort_.load(std::memory_order_acquire); }
    // Sockets held between accept and hand-over.
    size_t OpenHandshakes() const { return openHandshakes_.load(std::memory_order_acquire); }
    // Accepted sockets so far.
    uint64_t Accepted() const { return accepted_.load(std::memory_order_acquire); }
    // Accepted sockets closed at once (their peer's share or every slot
    // taken) or to free a slot for another peer.
    uint64_t TurnedAway() const { return turnedAway_.load(std::memory_order_acquire); }

private:
    struct Handshake;
    using Handshakes = std::vector<std::unique_ptr<Handshake>>;
    // kBusy: every session that fits the request is busy.
    enum class Choice { kTaken, kNone, kBusy, kWait };

    int32_t Run();
    int Listen();
    // Takes the connections waiting in the queue, each into a slot or closed.
    void AcceptWaiting(int listenFd, Handshakes& handshakes, std::chrono::steady_clock::time_point& retryAt);
    // Whether a connection from `peer` gets a slot; may free the slot of the
    // oldest silent handshake of another peer.
    bool Admit(uint32_t peer, Handshakes& handshakes);
    // False when the handshake is over (handed over or closed).
    bool Read(Handshake& h);
    bool Dispatch(Handshake& h);
    Choice Choose(Handshake& h, std::shared_ptr<IsoHandOver>& chosen);
    void LogCouplingRefusal(uint32_t peer);
    void LogBusyRefusal(const Handshake& h);
    void Log(const std::string& line) const;
    Semaphore& RegistryLock() const;

    ListenerSetup setup_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    int stopFd_ = -1;
    std::atomic<uint16_t> boundPort_{0};
    std::atomic<size_t> openHandshakes_{0};
    std::atomic<uint64_t> accepted_{0};
    std::atomic<uint64_t> turnedAway_{0};
    std::unique_ptr<BodyThread> thread_;
    // The listener thread's last log of a refused coupling request per address.
    std::unordered_map<uint32_t, std::chrono::steady_clock::time_point> couplingRefusals_;
    // The listener thread's last log of a request refused for busy
    // sessions, and the refusals not logged since.
    TickSource* ticks_;
    bool busyLogged_ = false;
    uint32_t busyLoggedAt_ = 0;
    uint64_t busyUnlogged_ = 0;
};

}  // namespace vanrix
