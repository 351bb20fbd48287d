#pragma once
// What start-up, shut-down and the operating-state change call of the
// services that the runtime system owns (runtime/system/seams.h creates them
// through factories). A service implements its interface here and never
// sees the runtime system.
//
// Contract of every object that owns a thread: it is created suspended; its
// Stop() wakes each of its threads from every wait (an urgent MSG_STOP to its
// mailboxes, shutdown() on its sockets, WakeStartWaiters() for a thread that
// waits in WaitForStart) and joins them, and returns promptly whether or not
// the threads ever ran. Its destructor does the same when Stop() was not
// called.
#include <cstdint>

namespace vanrix {

// The ISO-on-TCP listener. Start does nothing and returns 0 while the
// runtime's network state is below 0.
class S7ServerListener {
public:
    virtual ~S7ServerListener() = default;
    virtual int Start(uint16_t port) = 0;
    virtual int Stop() = 0;
};

// One of the five S7 server sessions.
class S7ServerSession {
public:
    virtual ~S7ServerSession() = default;
    // Registers itself under `id` and `id` + 1 and starts. 0; -10 when the id
    // is taken; another negative code when a resource cannot be created.
    virtual int Start(int32_t id) = 0;
    virtual int Stop() = 0;
};

// One of the five partner-CPU coupling connections. Shut-down does not stop
// them: each ends with its destruction, so the destructor stops and joins.
class CouplingConnection {
public:
    virtual ~CouplingConnection() = default;
    // Registers under `id` and `id` + 1 for partner `partnerIndex` (0-4) and
    // starts. 0, or negative (-11, -12 ids taken; -20, -30 resources).
    virtual int Start(int32_t id, int partnerIndex) = 0;
};

// The maintenance service of the configuration program. Start does nothing
// and returns 0 while the network state is below 0.
class MaintenanceServer {
public:
    virtual ~MaintenanceServer() = default;
    virtual int Start(uint16_t port) = 0;
    virtual int Stop() = 0;
};

// The fieldbus gateway. As MaintenanceServer; a non-zero Start is a failure.
class GatewayServer {
public:
    virtual ~GatewayServer() = default;
    virtual int Start(uint16_t port) = 0;
    virtual int Stop() = 0;
};

// The one seam to the configured connections of the station file.
class ConnectionControl {
public:
    virtual ~ConnectionControl() = default;
    // 0 done; above 0 no data; below 0 failed.
    virtual int32_t ReadTcpConnections() = 0;
    virtual int32_t ReadSerialConnections() = 0;
    virtual int32_t ConfigureMail() = 0;
    // Stops and drops every configured connection. Shut-down calls it
    // through RuntimeSystem::StopConnections, which without this seam stops
    // what the registry's lists hold.
    virtual void StopConnections() = 0;
};

// The onboard I/O system.
class OnboardSystem {
public:
    virtual ~OnboardSystem() = default;
    virtual int32_t ModuleCount() const = 0;
    // Binds to the memory image. 0 on success.
    virtual int32_t Bind() = 0;
};

// The fieldbus boards. Creating the object opens the driver and the boards.
class CifBoard {
public:
    virtual ~CifBoard() = default;
    virtual int32_t BoardCount() const = 0;
    // 0 done; -1 or -12 when the message interface cannot be set up.
    virtual int32_t Start() = 0;
    // Ends the message threads.
    virtual void Stop() = 0;
};

// The first network adapter of the host, in network byte order.
struct AdapterInfo {
    uint32_t gateway = 0;
    uint8_t mac[6] = {};
    uint32_t address = 0;
    uint32_t mask = 0;
};

}  // namespace vanrix
