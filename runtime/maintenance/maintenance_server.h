#pragma once
// The maintenance service of the configuration program: one thread that
// listens on the maintenance port and serves one client at a time with the
// requests of maintenance_protocol.h. The service state, the station name
// and the kept connection list carry over from one client to the next.
//
// Every wait (accept, receive, send, the pause after a failed accept) also
// watches the stop event, so Stop ends the thread from wherever it waits.
// Once the first byte of a request has come, the rest of it must arrive
// within the request deadline. A connection must send its first byte within
// the silence limit; later, between requests, it may stay idle as long as
// no other client waits (the configuration program keeps its connection
// while the engineer works), and once one waits, for the silence limit.
// A port that cannot be bound is tried again until it binds
// (runtime/endpoints/listening_port.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "runtime/base/log.h"
#include "runtime/config/profile_file.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/endpoints/stop_signal.h"
#include "runtime/endpoints/vc_registry.h"
#include "runtime/maintenance/maintenance_protocol.h"

namespace vanrix {

struct MaintenanceServerOptions {
    // Required; outlives the service.
    ProfileFile* profile = nullptr;
    // Null: no connection is listed or polled.
    VcRegistry* registry = nullptr;
    // Null: the seam is absent, and the reader and mail calls after a
    // download are skipped.
    ConnectionControl* connections = nullptr;
    // RuntimeSystem::StopConnections, run after a clear.
    std::function<void()> stopConnections;
    // The DHCP and DNS refresh after a stored download.
    std::function<void()> refreshNetwork;
    // The adapter values of the identification.
    std::function<AdapterInfo()> adapter;
    // Below 0 the network did not start and Start does nothing. Empty: 1.
    std::function<int()> networkState;
    // Null: the process's RegistryLock.
    Semaphore* registryLock = nullptr;
    // Empty: the process log.
    LogSink log;
    std::chrono::milliseconds requestDeadline{10000};
    // Silence that closes a connection: before its first byte, and between
    // requests while another client waits.
    std::chrono::milliseconds silenceLimit{10000};
    std::string version;  // empty: the runtime's version text
};

class TcpMaintenanceServer final : public MaintenanceServer, private Thread {
public:
    // Reads the station name and takes its service state from it; the
    // thread is created suspended.
    explicit TcpMaintenanceServer(MaintenanceServerOptions options);
    ~TcpMaintenanceServer() override;

    // 0 when the thread was resumed or the network is down; -1 when the
    // thread could not be created.
    int Start(uint16_t port) override;
    // Wakes the thread from every wait (a port still being retried
    // included) and joins it. Returns at once for a service that never
    // started. 0.
    int Stop() override;

    // Serves one connected socket until its connection ends, then closes it
    // with linger 0. The thread runs this for each accepted client; tests
    // and the fuzz target hand it one end of a socket pair.
    void ServeClient(int fd, const std::string& peer);

private:
    int32_t Run() override;
    // 0 once the port listens; MSG_STOP when the service stopped first.
    int Listen();
    int Accept();
    int HandleRequest();
    // Waits for the first byte of the next request. 0; 10060 after a
    // silence the silence limit ends; MSG_STOP or a Windows Sockets number.
    int AwaitRequest();

    // 0, or why the socket failed: a Windows Sockets number (10057 peer
    // closed, 10060 request deadline passed) or MSG_STOP.
    int ReceiveExact(uint8_t* buffer, uint32_t count);
    int SendAll(const uint8_t* buffer, size_t count);
    // Receives and drops data in chunks of the request data area.
    int Discard(uint32_t count);
    int SendReply(int16_t result, uint32_t length);
    int SendResult(int16_t result);
    int SendRecords(const std::vector<uint8_t>& bytes, size_t recordSize);
    // Drops the request's data, then sends the result.
    int DiscardAndSendResult(int16_t result);
    // Waits for the socket (or the stop event), with `untilDeadline` no
    // longer than the request deadline. 0, 10060, MSG_STOP or a Windows
    // Sockets number.
    int WaitFor(short events, bool untilDeadline);
    // Waits, briefly, until the peer acknowledged everything sent.
    void WaitUntilSent();

    int HandleStateRequest(MaintenanceRequest request);
    int HandleFileRequest(MaintenanceRequest request);
    int HandleQueryRequest(MaintenanceRequest request);
    int Upload();
    int Download();
    int Clear();
    int SendIdentification();
    int SendConnectionList();
    int StartStatus();
    int PollStatus();
    void BuildConnectionList();
    std::vector<ConnectionStatusRecord> ReadStatus(const std::vector<ConnectionListEntry>& entries, bool keepStatus);

    void ReadStationName();
    // Runs the steps after a stored download or a clear, then reads the
    // station name and the state from it.
    void AfterStationFileChanged(const std::function<void()>& steps);
    void LogTransfer(const char* what, uint32_t bytes, const std::string& outcome) const;
    void LogEvent(const std::string& line) const;

    const MaintenanceServerOptions options_;
    Semaphore& registryLock_;
    StopSignal stop_;
    uint16_t port_ = MAINTENANCE_PORT;

    // Owned by the serving thread.
    int listenFd_ = -1;
    int clientFd_ = -1;
    std::string peer_;
    bool heardFromClient_ = false;  // a byte of this connection has come
    bool deadlineSet_ = false;
    std::chrono::steady_clock::time_point deadline_;
    MaintenanceHeader request_;
    uint8_t serviceState_ = SERVICE_IDLE;
    std::string stationName_;
    int32_t namePresent_ = 0;
    uint8_t statusCommand_ = 0;
    uint8_t statusFunction_ = 0;
    std::vector<ConnectionListEntry> list_;
    std::array<uint8_t, kChunkLimit> requestData_{};
};

}  // namespace vanrix
