#pragma once
// The message interface of the CIF boards (CifBoard::DriverCall): two
// mailboxes in each board's control area, a send queue drained by a send
// thread, and 2 x 256 receive queues fed by a receive thread that serves
// every open board. The gateway on port 1099 is its user.
//
// Control area of a board (1024 bytes): send mailbox at 0, receive mailbox
// at 320, DPM size in KB at 1016, device flags at 1022 (the board's), host
// flags at 1023 (ours). Bit 0 is the receive handshake (bits differ: a
// message waits for us), bit 1 the send handshake (bits differ: the board has
// not taken our last message yet). Host flags are rewritten under the
// board's lock, so the toggles of the message threads and of the process-data
// exchange never undo one another.
//
// Every wait (a busy mailbox, an empty one, a collect, a post waiting for a
// free buffer) pauses at most 10 ms at a time and ends once Stop ran, so the
// shut-down never hangs on a silent board.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/sync.h"
#include "platform/time_source.h"
#include "runtime/base/log.h"
#include "runtime/base/mailbox.h"

namespace vanrix {

// One opened board as the message interface sees it.
struct CifMessageBoard {
    uint8_t* control = nullptr;  // the board's 1024-byte control area
    Semaphore* lock = nullptr;   // the board lock guarding host-flag writes
};

// Control-area offsets and flag bits.
inline constexpr size_t kCifSendMailbox = 0;
inline constexpr size_t kCifReceiveMailbox = 320;
inline constexpr size_t kCifDpmSizeKb = 1016;
inline constexpr size_t kCifDeviceFlags = 1022;
inline constexpr size_t kCifHostFlags = 1023;
inline constexpr size_t kCifControlSize = 1024;
inline constexpr uint8_t kCifReceiveBit = 0x01;
inline constexpr uint8_t kCifSendBit = 0x02;

// CifCallBlock (300 bytes), read and written through the byte helpers.
inline constexpr size_t kCifCallBlockSize = 300;
inline constexpr size_t kCifMessageArea = 288;
inline constexpr size_t kCallBoard = 0;          // 16-bit board index
inline constexpr size_t kCallSendMessage = 2;    // message to send (7, 28)
inline constexpr size_t kCallReceiveTimeout = 2; // 32-bit ms; all ones: no limit
inline constexpr size_t kCallDpmSize = 8;        // 32-bit result of function 4
inline constexpr size_t kCallReceived = 10;      // message received (8, 29, 30)
inline constexpr size_t kCallQueueIndex = 13;    // receive queue (29, 30)
inline constexpr size_t kCallSendTimeout = 290;  // 32-bit ms
inline constexpr size_t kCallPostField = 294;    // 16-bit, copied by 28
inline constexpr size_t kCallReserved = 298;     // 16-bit, 0 from the receive thread

// A message's length: its header (8 bytes) and byte 2's count of data bytes.
inline size_t CifMessageLength(const uint8_t* message) { return size_t{message[2]} + 8; }

// Driver information blocks and result codes.
inline constexpr char kCifDriverName[] = "CIFDriver V1.002";  // 16 characters, unterminated in blocks
inline constexpr size_t kCifDriverInfoSize = 58;               // function 3
inline constexpr size_t kCifExtendedEntry = 121;               // function 20, per board
inline constexpr uint32_t kCifPseudoDpmBase = 0xD0000000;      // + 0x10000 x board index
inline constexpr int32_t kCifBadCall = -1;
inline constexpr int32_t kCifNoLayout = -11;
inline constexpr int32_t kCifWouldWait = -16;
inline constexpr int32_t kCifTimeout = -18;
inline constexpr uint32_t kCifNoLimit = 0xFFFFFFFF;

// Receive queue bounds: a board that talks to nobody cannot take every
// buffer and stall the posts and the receive thread.
inline constexpr int kCifQueueDepth = 8;
inline constexpr int kCifQueuedTotal = 64;
inline constexpr int kCifPoolSize = 100;
inline constexpr int kCifQueuesPerSet = 256;

// The driver calls the gateway makes, narrow enough for a test double.
class CifDriverCalls {
public:
    virtual ~CifDriverCalls() = default;
    virtual int32_t BoardCount() const = 0;
    // As CifMessageService::DriverCall; a wait also ends once `cancel` is
    // set (a post with -18, a collect with -18).
    virtual int32_t DriverCall(int function, uint8_t* block, const std::atomic<bool>* cancel) = 0;
};

struct CifMessageSetup {
    std::vector<CifMessageBoard> boards;  // at most 4
    // The 10 ms pauses of functions 7 and 8. Null: the real ticks.
    TickSource* ticks = nullptr;
    LogSink log;  // empty: the process log
};

// The per-board message statistics (function 20), as counted so far.
struct CifMessageStatistics {
    uint32_t receiveCalls = 0;
    uint32_t sendCalls = 0;
    uint8_t lastFunction = 0;  // 3 receive, 4 send
    uint8_t sendState = 0;     // 1 under way, 3 ended
    uint8_t receiveState = 0;
};

class CifMessageService final : public CifDriverCalls {
public:
    explicit CifMessageService(CifMessageSetup setup);
    // Stops the threads if Stop has not.
    ~CifMessageService() override;
    CifMessageService(const CifMessageService&) = delete;
    CifMessageService& operator=(const CifMessageService&) = delete;

    // The pool of 100 buffers, the queues, the send and receive threads.
    // 0; -1 when a buffer, -12 when a thread cannot be made.
    int Start();
    // Posts MSG_STOP to the send queue and the pool, ends every wait of
    // functions 7, 8, 28, 29 and 30 (with -18) and joins both threads.
    void Stop();

    int32_t BoardCount() const override { return static_cast<int32_t>(boards_.size()); }
    // Functions 3, 4, 7, 8, 13, 20, 28, 29 and 30; any other -1. `block` is
    // a 300-byte CifCallBlock (58 bytes for function 3, 16 + 121 x boards
    // for function 20).
    int32_t DriverCall(int function, uint8_t* block) { return DriverCall(function, block, nullptr); }
    int32_t DriverCall(int function, uint8_t* block, const std::atomic<bool>* cancel) override;

    // What the tests and the fuzz target check: buffers in the pool, queued
    // in receive queues, and dropped because a queue bound was passed.
    int32_t FreeBuffers() const { return pool_.Count(); }
    int32_t QueuedMessages() const { return queued_.load(std::memory_order_acquire); }
    uint32_t DroppedMessages() const { return dropped_.load(std::memory_order_acquire); }
    int32_t QueueLength(bool queueB, uint8_t index) const;
    CifMessageStatistics Statistics(int board) const;
    // Drops every message waiting in receive queue A[index]; the count.
    int32_t DrainQueueA(uint8_t index);

private:
    class Worker;
    struct BoardState;
    struct Buffer;

    int32_t DriverInformation(uint8_t* out) const;
    int32_t ExtendedInformation(uint8_t* out) const;
    int32_t ResetHandshake(uint8_t* block);
    int32_t SendMessage(uint8_t* block, const std::atomic<bool>* cancel);
    int32_t ReceiveMessage(uint8_t* block, const std::atomic<bool>* cancel);
    int32_t Post(const uint8_t* block, const std::atomic<bool>* cancel);
    int32_t Collect(bool queueB, uint8_t* block, const std::atomic<bool>* cancel);

    // A buffer from the pool, waiting in 10 ms steps; null once stopped or
    // cancelled.
    std::unique_ptr<Buffer> TakeBuffer(const std::atomic<bool>* cancel);
    void ReturnBuffer(std::unique_ptr<Buffer> buffer);
    // Queues a received message by its routing bytes, within the bounds.
    void Route(std::unique_ptr<Buffer> buffer);
    void DropOldest(int queue);
    void DropFromLongest();
    void MakeRoomForOne();
    bool Cancelled(const std::atomic<bool>* cancel) const;
    // One pause of a wait: false once the wait must end.
    bool Pause(uint32_t ms, const std::atomic<bool>* cancel);
    // One pause of a mailbox wait (functions 7 and 8): 0 to look again, else
    // the call's result: no time at all (`state` ended), the time used up or
    // a stop.
    int32_t PauseInWait(uint32_t& remaining, bool unlimited, std::atomic<uint8_t>& state,
                        const std::atomic<bool>* cancel);
    int BoardIndex(const uint8_t* block) const;
    void Log(const std::string& line) const;

    int32_t SendThread();
    int32_t ReceiveThread();

    std::vector<CifMessageBoard> boards_;
    std::unique_ptr<BoardState[]> state_;
    TickSource& ticks_;
    LogSink log_;

    Mailbox pool_;
    Mailbox sendQueue_;
    // Queues A at 0..255, B at 256..511.
    std::array<Mailbox, 2 * kCifQueuesPerSet> queues_;
    std::array<std::atomic<bool>, 2 * kCifQueuesPerSet> dropLogged_{};
    std::mutex routeMutex_;  // one routing decision at a time
    std::atomic<int32_t> queued_{0};
    std::atomic<uint32_t> dropped_{0};

    std::atomic<bool> stopping_{false};
    Event stopEvent_{true, false};
    std::unique_ptr<Worker> sendThread_;
    std::unique_ptr<Worker> receiveThread_;
    bool started_ = false;
};

}  // namespace vanrix
