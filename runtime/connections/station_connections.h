#pragma once
// The configured connections of the stored station file: the one
// ConnectionControl object of a runtime. It reads the [TCP-Connections]
// and [EMail-Connections] lines at start-up and after each download,
// registers and starts one connection per usable line, and stops them all
// at shut-down. The serial lines are read at start-up
// only (serial_connections.cpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "runtime/base/log.h"
#include "runtime/config/profile_file.h"
#include "runtime/connections/connection_task.h"
#include "runtime/connections/mail_client.h"
#include "runtime/connections/serial_task.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/endpoints/vc_registry.h"

namespace vanrix {

// A host name's first IPv4 address (network order), or nothing.
using HostResolver = std::function<std::optional<uint32_t>(const std::string& name)>;

// The system's resolver, given up after `limit` (the lookup itself may
// finish later on a thread of its own and is then dropped).
std::optional<uint32_t> ResolveHostName(const std::string& name, std::chrono::milliseconds limit);

struct StationConnectionsSetup {
    const ProfileFile* profile = nullptr;
    Semaphore* registryLock = nullptr;  // null: the process's RegistryLock
    // What every connection gets; registry and states are required.
    ConnectionSetup connection;
    // The SYSPARAM DB and DX offsets at the time of a read; empty: 0, 256.
    std::function<std::pair<int32_t, int32_t>()> offsets;
    // Whether the network came up (empty: yes) and DNS is on (empty: no).
    std::function<bool()> networkUp;
    std::function<bool()> dnsEnabled;
    // Empty: ResolveHostName with 5 s.
    HostResolver resolve;
    // VANRIX_SERIAL_PORTS, parsed; and the serial lines' maker (empty: the
    // termios driver on the mapped device).
    std::map<int32_t, std::string> serialPorts;
    SerialLineFactory makeSerialLine;
    LogSink log;
    // The e-mail lines': SYSPARAM's mail server (empty: none), the server's
    // port, and their transport (empty: SMTP).
    std::function<uint32_t()> mailServer;
    uint16_t smtpPort = kDefaultSmtpPort;
    std::function<std::unique_ptr<MailTransport>()> mailTransport;
};

class StationConnections final : public ConnectionControl {
public:
    explicit StationConnections(StationConnectionsSetup setup);
    ~StationConnections() override;
    StationConnections(const StationConnections&) = delete;
    StationConnections& operator=(const StationConnections&) = delete;

    // 1 not a K2 file; 2 no TCP lines; else the result of the last line
    // that reached registration (0, the registry's refusal, -13 for a
    // FETCH or WRITE line without a kind), 0 when none did.
    int32_t ReadTcpConnections() override;
    // 1 not a K2 file; 2 no serial lines; else the result of the last line
    // that reached registration (0, -12 the registry's refusal, -13 an
    // AS511 line), the count when none did.
    int32_t ReadSerialConnections() override;
    // MailClient::Configure under the registry lock.
    int32_t ConfigureMail() override;
    void StopConnections() override;

    // The connections this object started and that still run.
    size_t Count() const;

private:
    // Stops every TCP-list connection; the caller holds the lock.
    void StopTcpLocked();
    Semaphore& RegistryLock() const;
    void Log(const std::string& line) const;

    StationConnectionsSetup setup_;
    mutable std::mutex ownMutex_;
    std::vector<std::shared_ptr<ConnectionTask>> own_;  // guarded by ownMutex_
};

}  // namespace vanrix
