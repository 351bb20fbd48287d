/*
 * Runs the gateway thread. Run opens the listening socket once, and Accept waits for either a
 * client or the stop signal. ServeClient then serves that one client until its connection ends,
 * and only after that does Run accept again. NextFrame fills the receive buffer and measures the
 * frame at its front. ServeFrame sends "ODM" frames to SendInformation or to board selection, and
 * every other frame to ServeMessage, which posts the frame with function 28 and collects the
 * answer with function 29. Every driver call goes through Call, which passes the stop flag so that
 * Stop also ends a wait inside the driver.
 */
#include "runtime/fieldio/fieldbus_gateway.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "platform/byte_order.h"
#include "platform/wsa_errors.h"
#include "runtime/base/mailbox.h"
#include "runtime/base/settings.h"
#include "runtime/endpoints/listening_port.h"
#include "runtime/endpoints/net_hooks.h"

namespace vanrix {
namespace {

constexpr int kServicePriority = -2;  // lowest
constexpr int kKeepIdle = 30;
constexpr int kKeepCount = 3;
constexpr int kKeepInterval = 10;
// The pause after a failed accept before the next try.
constexpr int kAcceptRetryMs = 100;
// Answers with bytes 0 and 1 zero are skipped, up to this many.
constexpr int kSkippedAnswers = 5;
// The information part of the reply after "ODM" and the sub-command byte: 4 + 508 must equal
// kGatewayInfoReply, which SendInformation asserts.
constexpr size_t kInfoBlock = 508;

// Returns 0 on success, otherwise the errno mapped by WsaFromErrno.
int SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : WsaFromErrno(errno);
}

// Reads three bytes, so NextFrame calls it only once at least 4 bytes are buffered.
bool IsGatewayFrame(const uint8_t* p) { return p[0] == 'O' && p[1] == 'D' && p[2] == 'M'; }

}  // namespace

TcpGatewayServer::TcpGatewayServer(GatewayOptions options)
    : Thread("GatewayServer", 0, kServicePriority),
      options_(std::move(options)) {}

TcpGatewayServer::~TcpGatewayServer() {
    // Stop skips the join when Raise reports false, so calling Stop and then destroying the object
    // joins only once.
    Stop();
}

void TcpGatewayServer::LogEvent(const std::string& line) const { options_.log ? options_.log(line) : LogLine(line); }

// Returns -1 if the thread was not created or the stop signal cannot be used. A network state
// below 0 returns 0 without resuming, so Run never runs. The port is stored before Resume so that
// Run reads the value set here.
int TcpGatewayServer::Start(uint16_t port) {
    if (!Created() || !stop_.Usable()) return -1;
    if (options_.networkState && options_.networkState() < 0) return 0;
    port_ = port;
    Resume();
    return 0;
}

int TcpGatewayServer::Stop() {
    if (!stop_.Raise()) return 0;
    Join();
    return 0;
}

int32_t TcpGatewayServer::Run() {
    ListeningPortSetup setup;
    setup.service = "Fieldbus gateway";
    setup.setting = kGatewayPortVariable;
    setup.port = port_;
    // With a backlog of 1 and one client served at a time on this thread, a second client waits
    // until the first one's connection ends.
    setup.backlog = 1;
    const int fd = OpenListeningSocket(setup);
    if (fd < 0) {
        // Unlike the maintenance port, the gateway is an extra: one try.
        LogEvent(CannotListenLine(setup, -fd, false));
        return 1;
    }
    listenFd_ = fd;
    for (;;) {
        const int r = Accept();
        if (r == MSG_STOP) break;
        // Any accept error other than a stop is retried after the pause; an unwanted peer or a
        // wakeup without POLLIN also comes through here.
        if (r != 0) {
            stop_.Pause(kAcceptRetryMs);
            continue;
        }
        // The exchange hands the descriptor to ServeClient and clears clientFd_; ServeClient then
        // sets it again for the waits and sends.
        ServeClient(std::exchange(clientFd_, -1));
    }
    ::close(std::exchange(listenFd_, -1));
    return 1;
}

int TcpGatewayServer::Accept() {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    // EINTR falls through to the checks below, and a raised stop wins over a pending connection.
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return WsaFromErrno(errno);
    if (stop_.Raised()) return MSG_STOP;
    if (!(p[0].revents & POLLIN)) return kWsaEintr;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return WsaFromErrno(errno);
    if (!AcceptPeer(fd)) {
        CloseAbortive(fd);
        return kWsaEnotconn;
    }
    int r = SetKeepAlive(fd, kKeepIdle, kKeepCount, kKeepInterval);
    // SetKeepAlive's nonzero result is taken as an errno value and mapped.
    if (r != 0) r = WsaFromErrno(r);
    if (r == 0) r = SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (r == 0) r = SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (r != 0) {
        CloseAbortive(fd);
        return r;
    }
    clientFd_ = fd;
    return 0;
}

int TcpGatewayServer::ServeClient(int fd) {
    clientFd_ = fd;
    peer_ = PeerOf(fd);
    if (peer_.empty()) peer_ = "a client";
    received_ = 0;
    int r = 0;
    try {
        for (;;) {
            size_t length = 0;
            if ((r = NextFrame(length)) != 0) break;
            // The served frame is removed even when serving failed, and the bytes after it move to
            // the front. For example, 20 bytes buffered with a 12-byte frame leaves 8 bytes, now
            // starting at 0.
            r = ServeFrame(receive_.data(), length);
            received_ -= length;
            std::memmove(receive_.data(), receive_.data() + length, received_);
            if (r != 0) break;
        }
    } catch (const std::exception& e) {
        LogEvent(std::string("Fieldbus gateway: exception while serving a client: ") + e.what());
        r = kWsaEnotconn;
    }
    CloseAbortive(std::exchange(clientFd_, -1));
    return r;
}

int TcpGatewayServer::WaitFor(short events, int timeoutMs) {
    pollfd p[2] = {{clientFd_, events, 0}, {stop_.Fd(), POLLIN, 0}};
    const int n = ::poll(p, 2, timeoutMs);
    // A raised stop takes precedence over any socket event. EINTR counts as ready, so the caller's
    // recv finds EAGAIN and waits again.
    if (stop_.Raised()) return MSG_STOP;
    if (n < 0) return errno == EINTR ? 0 : WsaFromErrno(errno);
    if (n == 0) return kWsaEtimedout;
    return 0;
}

int TcpGatewayServer::NextFrame(size_t& length) {
    // Until a frame's first byte the silence limit runs; from it, the frame
    // deadline.
    bool started = received_ > 0;
    auto deadline = std::chrono::steady_clock::now() + (started ? options_.frameDeadline : options_.silenceLimit);
    for (;;) {
        if (received_ >= 4) {
            // ODM frames are 5 bytes when byte 3 is 1 and 4 otherwise. Any other frame is byte 2
            // plus 8; for example, byte 2 = 20 gives 28. A board message is therefore at most 263
            // bytes and always fits the 2048-byte buffer.
            length = IsGatewayFrame(receive_.data()) ? (receive_[3] == 1 ? 5 : 4) : size_t{receive_[2]} + 8;
            if (received_ >= length) return 0;
        }
        // The remaining time is rounded up to whole milliseconds and capped at 2^30 so it fits
        // poll's int timeout.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int r = left <= 0 ? kWsaEtimedout : WaitFor(POLLIN, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r == kWsaEtimedout) {
            LogEvent("Fieldbus gateway: " + peer_ +
                     (started ? " did not complete a frame within " + SpanText(options_.frameDeadline)
                              : " sent nothing for " + SpanText(options_.silenceLimit)) +
                     "; the connection is closed");
            return r;
        }
        if (r != 0) return r;
        const ssize_t n =
            ::recv(clientFd_, receive_.data() + received_, receive_.size() - received_, MSG_DONTWAIT);
        if (n == 0) return kWsaEnotconn;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return WsaFromErrno(errno);
        }
        // The first bytes of a frame restart the clock with the frame deadline, counted from their
        // arrival. Bytes left over from the last frame count as started from the outset.
        if (!started) deadline = std::chrono::steady_clock::now() + options_.frameDeadline;
        started = true;
        received_ += static_cast<size_t>(n);
    }
}

// On a full socket buffer this waits for POLLOUT without a limit, ending only on progress, an
// error or the stop. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
int TcpGatewayServer::SendAll(const uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::send(clientFd_, data + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return kWsaEnotconn;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (const int r = WaitFor(POLLOUT, -1)) return r;
        } else if (errno != EINTR) {
            return WsaFromErrno(errno);
        }
    }
    return 0;
}

int32_t TcpGatewayServer::Call(int function, uint8_t* block) {
    // With no driver or zero boards, every call returns -1 without reaching the driver.
    if (options_.driver == nullptr || options_.driver->BoardCount() == 0) return kCifBadCall;
    return options_.driver->DriverCall(function, block, &stop_.Flag());
}

int TcpGatewayServer::ServeFrame(const uint8_t* frame, size_t length) {
    if (!IsGatewayFrame(frame)) return ServeMessage(frame, length);
    // Sub-command 1 stores byte 4 as the selected board and sends no reply. Other sub-commands are
    // ignored, and the connection stays open.
    if (frame[3] == 0) return SendInformation();
    if (frame[3] == 1) {
        selected_.store(frame[4], std::memory_order_release);
        block_.fill(0);
        store_le16(block_.data() + kCallBoard, frame[4]);
        (void)Call(4, block_.data());  // clears the board's handshake bytes
    }
    return 0;
}

int TcpGatewayServer::SendInformation() {
    reply_.fill(0);
    std::memcpy(reply_.data(), "ODM", 3);
    reply_[3] = 1;
    uint8_t* info = reply_.data() + 4;
    // Function 20 writes 16 + 121 bytes per board, at most 500.
    const int32_t r = Call(20, info);
    // Slots 504..511 of the reply hold one 16-bit result per board index 0..3: function 4's
    // result, or function 20's failure code in all four when 20 failed. Without a driver, every
    // slot holds 0xFFFF. Function 13 is then called for the same index, and its result is ignored.
    for (uint16_t i = 0; i < 4; ++i) {
        block_.fill(0);
        store_le16(block_.data() + kCallBoard, i);
        const int32_t result = r == 0 ? Call(4, block_.data()) : r;
        (void)Call(13, block_.data());
        store_le16(info + 500 + 2 * i, static_cast<uint16_t>(result));
    }
    static_assert(4 + kInfoBlock == kGatewayInfoReply);
    // A failed send shows at the next receive.
    (void)SendAll(reply_.data(), reply_.size());
    // A stop raised during the calls or the send ends the connection.
    return stop_.Raised() ? MSG_STOP : 0;
}

int TcpGatewayServer::ServeMessage(const uint8_t* frame, size_t length) {
    // An answer still waiting belongs to a request that timed out.
    for (;;) {
        block_.fill(0);
        block_[kCallQueueIndex] = 0;
        if (Call(29, block_.data()) != 0) break;
        lateAnswers_.fetch_add(1, std::memory_order_acq_rel);
    }
    message_.fill(0);
    // The copy is cut to the 288-byte message area.
    std::memcpy(message_.data(), frame, std::min(length, message_.size()));
    block_.fill(0);
    store_le16(block_.data() + kCallBoard, static_cast<uint16_t>(selected_.load(std::memory_order_acquire)));
    std::memcpy(block_.data() + kCallSendMessage, message_.data(), length);
    store_le32(block_.data() + kCallSendTimeout, options_.sendTimeoutMs);
    store_le16(block_.data() + kCallPostField, 0);
    // A failed post returns its code, which ends the connection with no reply.
    if (const int32_t r = Call(28, block_.data())) return r;

    // An answer whose first two bytes are both zero is dropped and collected again. After five
    // such answers nothing is sent back, and the connection stays open.
    for (int skipped = 0; skipped < kSkippedAnswers; ++skipped) {
        block_.fill(0);
        store_le32(block_.data() + kCallReceiveTimeout, options_.collectTimeoutMs);
        block_[kCallQueueIndex] = 0;
        store_le16(block_.data() + kCallReserved, 0);
        const int32_t r = Call(29, block_.data());
        if (stop_.Raised()) return MSG_STOP;
        // The area was zeroed: a collect that failed sends zeros.
        std::memcpy(message_.data(), block_.data() + kCallReceived, kGatewayAnswer);
        // A failed collect still replies with the zeroed area and keeps the connection; only a
        // send error ends it.
        if (r != 0 || message_[0] != 0 || message_[1] != 0) return SendAll(message_.data(), message_.size());
    }
    return 0;
}

}  // namespace vanrix
