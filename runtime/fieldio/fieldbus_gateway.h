#pragma once
// The fieldbus gateway (GatewayServer): a tool on port 1099 posts board
// messages to the CIF boards and gets their answers, and asks for driver and
// board information. One client at a time, and no authentication. It
// listens whatever the board count: without a board the information holds
// four -1 results and a board message ends the connection.
//
// Frames are told apart by their content, since TCP keeps no boundaries:
// "ODM" and a sub-command is 4 bytes (5 for sub-command 1, with the board
// index); any other frame is one board message of byte 2 + 8 bytes. Split
// frames are joined and coalesced ones served in order; a frame once
// started must complete within the frame deadline. Between frames a client
// has the silence limit: one client at a time is served, so a client that
// holds the connection without asking would lock every other one out.
//
// Replies: 512 bytes ("ODM", 1, the driver's extended information and four
// 16-bit results) to sub-command 0, nothing to sub-command 1 or others, and
// 288 bytes (the answer's message area; zeros when none came) to a board
// message. Before each post the answers waiting in receive queue A[0] are
// dropped, so a late answer never reaches a later request or another client.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/thread.h"
#include "runtime/base/log.h"
#include "runtime/endpoints/service_seams.h"
#include "runtime/endpoints/stop_signal.h"
#include "runtime/fieldio/cif_messages.h"

namespace vanrix {

inline constexpr uint16_t GATEWAY_PORT = 1099;
inline constexpr size_t kGatewayInfoReply = 512;
inline constexpr size_t kGatewayAnswer = 288;
inline constexpr size_t kGatewayReceiveBuffer = 2048;

struct GatewayOptions {
    // The board's message interface; null: no board (every post fails and
    // the information holds four -1 results).
    CifDriverCalls* driver = nullptr;
    // Below 0 the network did not start and Start does nothing. Empty: 1.
    std::function<int()> networkState;
    LogSink log;  // empty: the process log
    std::chrono::milliseconds frameDeadline{10000};
    // From the connect, and from each reply, to the next frame's first byte.
    std::chrono::milliseconds silenceLimit{10000};
    uint32_t collectTimeoutMs = 10000;
    uint32_t sendTimeoutMs = 2000;
};

class TcpGatewayServer final : public GatewayServer, private Thread {
public:
    explicit TcpGatewayServer(GatewayOptions options);
    ~TcpGatewayServer() override;

    // 0: the thread runs (or the network is down); -1: no thread.
    int Start(uint16_t port) override;
    // Wakes the thread from every wait (accept, receive, a post waiting for
    // a buffer, a collect) and joins it. 0.
    int Stop() override;

    // Serves one connected socket until its connection ends, then closes it
    // with linger 0; the error number that ended it (10057: the client
    // closed). The thread runs this per client; tests and the fuzz target
    // hand it a socket pair.
    int ServeClient(int fd);

    int32_t SelectedBoard() const { return selected_.load(std::memory_order_acquire); }
    // Answers that waited in A[0] when the next request came.
    uint32_t DroppedLateAnswers() const { return lateAnswers_.load(std::memory_order_acquire); }

private:
    int32_t Run() override;
    int Accept();
    // The next complete frame at the front of the receive buffer: its
    // length, or an error number (10060: the silence limit or the frame
    // deadline passed; logged with the peer's address).
    int NextFrame(size_t& length);
    int ServeFrame(const uint8_t* frame, size_t length);
    int SendInformation();
    int ServeMessage(const uint8_t* frame, size_t length);
    int32_t Call(int function, uint8_t* block);
    int SendAll(const uint8_t* data, size_t count);
    // Waits for the client socket or the stop; `timeoutMs` -1 for none.
    int WaitFor(short events, int timeoutMs);
    void LogEvent(const std::string& line) const;

    const GatewayOptions options_;
    StopSignal stop_;
    uint16_t port_ = GATEWAY_PORT;
    std::atomic<int32_t> selected_{0};
    std::atomic<uint32_t> lateAnswers_{0};

    // Owned by the serving thread.
    int listenFd_ = -1;
    int clientFd_ = -1;
    std::string peer_;
    std::array<uint8_t, kGatewayReceiveBuffer> receive_{};
    size_t received_ = 0;
    std::array<uint8_t, kGatewayInfoReply> reply_{};
    std::array<uint8_t, kCifCallBlockSize> block_{};
    std::array<uint8_t, kGatewayAnswer> message_{};
};

}  // namespace vanrix
