// The thread and socket side of the maintenance service: listen, accept,
// the framing of one request, and the receive and send loops with their
// deadline and stop event. The requests themselves are in
// maintenance_requests.cpp.
#include "runtime/maintenance/maintenance_server.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "platform/wsa_errors.h"
#include "runtime/base/globals.h"
#include "runtime/base/mailbox.h"
#include "runtime/base/settings.h"
#include "runtime/base/version.h"
#include "runtime/endpoints/listening_port.h"
#include "runtime/endpoints/net_hooks.h"

namespace vanrix {
namespace {

// The thread's priority: lowest.
constexpr int kServicePriority = -2;
// Keep-alive of every client: first probe after 30 s idle, 3 probes, 10 s
// apart, so a vanished peer frees the single-client service in a minute.
constexpr int kKeepIdle = 30;
constexpr int kKeepCount = 3;
constexpr int kKeepInterval = 10;
// After a failed accept the loop pauses this long, so a persistent accept error does not make the
// thread spin.
constexpr int kAcceptRetryMs = 100;
// How long a closing connection waits for its last reply to be taken.
constexpr int kSendDrainMs = 1000;
// WaitUntilSent polls at this interval, which is at most 1000 / 5 = 200 checks before the close.
constexpr int kDrainPollMs = 5;

int SetIntOption(int fd, int level, int name, int value) {
    // Failures are mapped from errno to the WSA-style codes that every other step of the service
    // returns.
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : WsaFromErrno(errno);
}

}  // namespace

// registryLock_ is initialised from options_, so options_ must stay declared before it in the
// class.
TcpMaintenanceServer::TcpMaintenanceServer(MaintenanceServerOptions options)
    : Thread("MaintenanceServer", 0, kServicePriority),
      options_(std::move(options)),
      registryLock_(options_.registryLock ? *options_.registryLock : GetGlobals().RegistryLock) {
    // This sets stationName_ and serviceState_ from the file before any client is served, so the
    // first reply already carries RUN or IDLE.
    ReadStationName();
}

TcpMaintenanceServer::~TcpMaintenanceServer() {
    Stop();
}

int TcpMaintenanceServer::Start(uint16_t port) {
    // -1 is returned when the thread or the stop event is not usable. A negative network state
    // returns 0 without resuming, so the service simply does not run.
    if (!Created() || !stop_.Usable()) return -1;
    if (options_.networkState && options_.networkState() < 0) return 0;
    port_ = port;
    Resume();
    return 0;
}

int TcpMaintenanceServer::Stop() {
    // When Raise reports false, Join is skipped and Stop still returns 0.
    if (!stop_.Raise()) return 0;
    Join();
    return 0;
}

void TcpMaintenanceServer::LogEvent(const std::string& line) const {
    options_.log ? options_.log(line) : LogLine(line);
}

int32_t TcpMaintenanceServer::Run() {
    // Listen fails only with MSG_STOP, and then no client is ever accepted.
    if (Listen() != 0) return 1;
    for (;;) {
        const int r = Accept();
        if (r == MSG_STOP) break;
        if (r != 0) {
            stop_.Pause(kAcceptRetryMs);
            continue;
        }
        // Clients are served one at a time on this thread, and the next accept waits until
        // ServeClient returns.
        ServeClient(std::exchange(clientFd_, -1), peer_);
    }
    ::close(std::exchange(listenFd_, -1));
    return 1;
}

int TcpMaintenanceServer::Listen() {
    ListeningPortSetup port;
    port.service = "Maintenance service";
    port.setting = kMaintenancePortVariable;
    port.port = port_;
    // One client is served; one more may wait.
    port.backlog = 1;
    port.log = [this](const std::string& line) { LogEvent(line); };
    const int fd = ListenUntilStopped(port, stop_.Fd(), stop_.Flag());
    if (fd < 0) return MSG_STOP;
    listenFd_ = fd;
    return 0;
}

int TcpMaintenanceServer::Accept() {
    // The stop event is polled alongside the listen socket so that a stop wakes a blocked accept.
    // Checking the stop first makes it win over a waiting client.
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return WsaFromErrno(errno);
    if (stop_.Raised()) return MSG_STOP;
    // A wake with no pending connection, such as EINTR, is reported as kWsaEintr, which Run
    // retries after its pause.
    if (!(p[0].revents & POLLIN)) return kWsaEintr;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return WsaFromErrno(errno);
    if (!AcceptPeer(fd)) {
        CloseAbortive(fd);
        return kWsaEnotconn;
    }
    int r = SetKeepAlive(fd, kKeepIdle, kKeepCount, kKeepInterval);
    // SetKeepAlive yields an errno value, so only that result is converted. The chain stops at the
    // first failure, and the socket is then closed abortively.
    if (r != 0) r = WsaFromErrno(r);
    if (r == 0) r = SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (r == 0) r = SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (r != 0) {
        CloseAbortive(fd);
        return r;
    }
    clientFd_ = fd;
    peer_ = PeerOf(fd);
    return 0;
}

void TcpMaintenanceServer::ServeClient(int fd, const std::string& peer) {
    clientFd_ = fd;
    peer_ = peer;
    // Clearing this flag makes AwaitRequest apply silenceLimit to the new client from its start.
    heardFromClient_ = false;
    // A handler's nonzero return or exception ends only this connection; Run goes on accepting.
    try {
        while (HandleRequest() == 0) {
        }
    } catch (const std::exception& e) {
        LogEvent("Maintenance service: exception while serving " + peer_ + ": " + e.what() +
                 "; the connection ends");
    } catch (...) {
        LogEvent("Maintenance service: exception while serving " + peer_ + "; the connection ends");
    }
    // This gives the last reply a chance to leave before the linger-0 close.
    WaitUntilSent();
    CloseAbortive(std::exchange(clientFd_, -1));
}

void TcpMaintenanceServer::WaitUntilSent() {
    // A close with linger 0 drops what the peer has not acknowledged yet,
    // such as the refusal of an over-long request.
    for (int waited = 0; waited < kSendDrainMs && !stop_.Raised(); waited += kDrainPollMs) {
        int queued = 0;
        // SIOCOUTQ gives the bytes still unacknowledged. An ioctl failure or an empty queue ends
        // the wait at once, and a stop ends it early.
        if (::ioctl(clientFd_, SIOCOUTQ, &queued) != 0 || queued == 0) return;
        stop_.Pause(kDrainPollMs);
    }
}

int TcpMaintenanceServer::HandleRequest() {
    std::array<uint8_t, kMaintenanceHeaderSize> header{};
    // No deadline applies while waiting for the first byte. From that byte on, the rest of the
    // header and all its data must arrive within requestDeadline. Example: with 1000 ms, a client
    // that sends one header byte and then stalls for 1.5 s gets kWsaEtimedout.
    deadlineSet_ = false;
    if (const int r = AwaitRequest()) return r;
    if (const int r = ReceiveExact(header.data(), 1)) return r;
    heardFromClient_ = true;
    deadlineSet_ = true;
    deadline_ = std::chrono::steady_clock::now() + options_.requestDeadline;
    if (const int r = ReceiveExact(header.data() + 1, kMaintenanceHeaderSize - 1)) return r;
    request_ = MaintenanceHeader::Decode(header);

    const MaintenanceRequest request = ClassifyRequest(request_);
    // An unknown group is dropped without reading its data or sending a reply.
    if (request == MaintenanceRequest::kUnknownGroup) return kWsaEnotconn;
    // This check runs after classification, so only a known group with a length of 65526 or more
    // gets the refusal.
    if (request_.length > kMaxMaintenanceData) {
        // Nothing of it is read: the connection ends after the refusal.
        SendResult(RESULT_PARAMETER_ERROR);
        return kWsaEmsgsize;
    }
    switch (request_.group) {
        case GROUP_STATE:
            return HandleStateRequest(request);
        case GROUP_FILE:
            return HandleFileRequest(request);
        // Only GROUP_QUERY reaches this branch, because classification has already rejected every
        // other group.
        default:
            return HandleQueryRequest(request);
    }
}

int TcpMaintenanceServer::AwaitRequest() {
    // The limit counts from entry, so time already spent silent counts once another client queues.
    // Example: with a 60 s limit and a second client queuing after 70 s, left clamps to 0 and the
    // connection closes unless data is ready.
    const auto end = std::chrono::steady_clock::now() + options_.silenceLimit;
    // A connection that never spoke has the limit at once; one that did,
    // only while another client waits in the listen queue.
    bool limited = !heardFromClient_;
    for (;;) {
        int timeout = -1;
        if (limited) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
        }
        const bool watchQueue = !limited && listenFd_ >= 0;
        pollfd p[3] = {{clientFd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}, {watchQueue ? listenFd_ : -1, POLLIN, 0}};
        const int n = ::poll(p, 3, timeout);
        if (stop_.Raised()) return MSG_STOP;
        if (n < 0) {
            if (errno == EINTR) continue;
            return WsaFromErrno(errno);
        }
        // A hangup also sets revents, so it returns 0, and the following recv then sees end of
        // stream.
        if (p[0].revents != 0) return 0;
        if (p[2].revents != 0) {
            limited = true;
            continue;
        }
        if (n == 0) {
            LogEvent("Maintenance service: " + peer_ + " sent nothing for " + SpanText(options_.silenceLimit) +
                     "; the connection is closed");
            return kWsaEtimedout;
        }
    }
}

int TcpMaintenanceServer::WaitFor(short events, bool untilDeadline) {
    int timeout = -1;
    if (untilDeadline && deadlineSet_) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now()).count();
        // A deadline already passed fails without polling. The remaining time is rounded up, so
        // 0.3 ms left still waits 1 ms.
        if (left <= 0) return kWsaEtimedout;
        timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd p[2] = {{clientFd_, events, 0}, {stop_.Fd(), POLLIN, 0}};
    const int n = ::poll(p, 2, timeout);
    if (stop_.Raised()) return MSG_STOP;
    // EINTR counts as ready, so the caller retries recv, which gets EAGAIN and comes back to
    // WaitFor.
    if (n < 0) return errno == EINTR ? 0 : WsaFromErrno(errno);
    if (n == 0) return kWsaEtimedout;
    return 0;
}

int TcpMaintenanceServer::ReceiveExact(uint8_t* buffer, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (const int r = WaitFor(POLLIN, true)) return r;
        // MSG_DONTWAIT keeps a wake without data from blocking past the deadline or a stop.
        const ssize_t n = ::recv(clientFd_, buffer + done, count - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
        } else if (n == 0) {
            // The peer closed its side, even if this happens partway through a header.
            return kWsaEnotconn;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return WsaFromErrno(errno);
        }
    }
    return 0;
}

int TcpMaintenanceServer::SendAll(const uint8_t* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::send(clientFd_, buffer + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return kWsaEnotconn;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A reply is never cut short by the request deadline, only by a stop.
            if (const int r = WaitFor(POLLOUT, false)) return r;
        } else if (errno != EINTR) {
            return WsaFromErrno(errno);
        }
    }
    return 0;
}

int TcpMaintenanceServer::Discard(uint32_t count) {
    while (count > 0) {
        // Data is read in pieces the size of requestData_, so any length up to kMaxMaintenanceData
        // is consumed without allocating, and each piece stays under the request deadline.
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(requestData_.size()));
        if (const int r = ReceiveExact(requestData_.data(), n)) return r;
        count -= n;
    }
    return 0;
}

int TcpMaintenanceServer::SendReply(int16_t result, uint32_t length) {
    // Each reply carries serviceState_ as it is at the moment of sending.
    const auto bytes = request_.Reply(serviceState_, result, length).Encode();
    return SendAll(bytes.data(), bytes.size());
}

int TcpMaintenanceServer::SendResult(int16_t result) { return SendReply(result, 0); }

int TcpMaintenanceServer::DiscardAndSendResult(int16_t result) {
    if (const int r = Discard(request_.length)) return r;
    return SendResult(result);
}

int TcpMaintenanceServer::SendRecords(const std::vector<uint8_t>& bytes, size_t recordSize) {
    // For 12-byte status records a chunk is 1020 bytes (85 records), and for 8-byte entries it is
    // 1024. Example: 2400 bytes of status records go out as 1020, 1020 and 360.
    const size_t chunk = ChunkBytes(recordSize);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        if (const int r = SendAll(bytes.data() + at, std::min(chunk, bytes.size() - at))) return r;
    }
    return 0;
}

void TcpMaintenanceServer::LogTransfer(const char* what, uint32_t bytes, const std::string& outcome) const {
    LogEvent(std::string("Maintenance service: ") + what + " from " + peer_ + ", " + std::to_string(bytes) +
             " bytes: " + outcome);
}

void TcpMaintenanceServer::ReadStationName() {
    char name[kStationNameSize] = {};
    // With no profile the name stays empty and the state is IDLE. This overwrites STOPPED, so a
    // download or a clear, which both call this, also ends a stop.
    namePresent_ = options_.profile ? options_.profile->GetStationName(name) : 0;
    stationName_ = name;
    serviceState_ = namePresent_ ? SERVICE_RUN : SERVICE_IDLE;
}

}  // namespace vanrix
