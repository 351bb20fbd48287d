#pragma once
// One of the five server sessions: a passive ISO-on-TCP endpoint that
// accepts any 2-byte TSAPs. The listener hands it a connection after the
// confirm; its receive thread polls the socket, watches the deadlines, feeds
// what arrives to its channel and sends the answers; its send thread hands
// the channel what other threads push, until the connection ends.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "runtime/base/mailbox.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/s7server/engine/body_thread.h"
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/transport/iso_port.h"
#include "runtime/s7server/transport/s7_channel.h"

namespace vanrix {

class S7ServerHub;

// How long a connection may keep a session without doing its part.
struct SessionLimits {
    // From the confirm to a completed setup communication.
    std::chrono::milliseconds setup{5000};
    // A TPDU or a PDU begun and not completed.
    std::chrono::milliseconds stalledFrame{5000};
    // A send without progress.
    std::chrono::milliseconds stalledSend{10000};
};

struct S7SessionSetup {
    VcRegistry* registry = nullptr;
    Semaphore* registryLock = nullptr;  // null: the process's RegistryLock
    S7EngineSetup engine;
    SessionLimits limits;
    // The table the cycle walks, and this session's slot in it (0-4).
    std::shared_ptr<S7ServerHub> hub;
    int slot = 0;
};

class S7Session final : public S7ServerSession {
public:
    explicit S7Session(S7SessionSetup setup);
    ~S7Session() override;
    S7Session(const S7Session&) = delete;
    S7Session& operator=(const S7Session&) = delete;

    // Registers {10, id, record} under id and id + 1 and starts the engine
    // and both threads. 0; -10 an id is taken; the engine's error; -30 the
    // registry refused; -17/-18 a thread could not be created.
    int Start(int32_t id) override;
    // Ends the connection and both threads, frees both ids. Idempotent.
    int Stop() override;

    S7ServerEngine& Engine() { return engine_; }
    bool Busy() const { return port_->Busy(); }

private:
    // The connection's socket as the two threads share it.
    struct Link {
        std::mutex mutex;
        std::condition_variable idle;
        int fd = -1;        // guarded by mutex
        bool alive = false; // guarded by mutex
        int senders = 0;    // guarded by mutex
        std::mutex sendTurn; // one PDU on the socket at a time
    };

    int32_t ReceiveThread();
    int32_t SendThread();
    // Serves one connection until it ends; the reason (a WSA code, a
    // negative engine result, or 0 for a stop).
    int32_t Serve(int fd);
    void BeginLink(int fd);
    void EndLink();
    void SendPdu(const PduBuffer& pdu);
    // Control items: false when MSG_STOP came.
    bool DrainControl();
    void DrainSendQueue();
    void CancelAll();
    void Unregister();
    Semaphore& RegistryLock() const;

    S7SessionSetup setup_;
    S7ServerEngine engine_;
    S7Channel channel_;
    std::shared_ptr<IsoPort> port_;
    std::shared_ptr<ConnectionRecord> record_;
    Mailbox send_;
    Link link_;
    // The WSA code of a send that failed on this connection; 0 while none.
    std::atomic<int32_t> sendError_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> started_{false};
    int32_t id_ = 0;
    std::unique_ptr<BodyThread> receiver_;
    std::unique_ptr<BodyThread> sender_;
};

}  // namespace vanrix
