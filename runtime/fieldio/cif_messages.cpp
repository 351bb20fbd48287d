/*
 * Carries out the host side of a mailbox handshake with up to four boards, offered through
 * numbered driver functions. A direct send or receive compares one host flag bit with the device's
 * bit, copies the mailbox under the board's lock and then toggles the host bit. Queued use runs on
 * a fixed pool of call-block buffers that Start fills. Post takes a buffer for the send thread,
 * and the receive thread polls the boards, fills buffers and routes them into the A and B receive
 * queues, where Collect copies them out. Each buffer goes back to the pool, zeroed. Stop wakes
 * both threads with urgent stop items and joins them.
 */
#include "runtime/fieldio/cif_messages.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/byte_order.h"
#include "platform/thread.h"

namespace vanrix {
namespace {

// This is the step, in milliseconds, of every wait and poll loop below.
constexpr uint32_t kPollMs = 10;
// The message threads run at the lowest priority.
constexpr int kThreadPriority = -2;
// These codes are stored into the per-board statistics returned by function 20 and Statistics.
constexpr uint8_t kLastReceive = 3;
constexpr uint8_t kLastSend = 4;
constexpr uint8_t kUnderWay = 1;
constexpr uint8_t kEnded = 3;

// The acquire load keeps mailbox reads that follow a flag change from being done before the flag
// is seen.
uint8_t LoadFlags(uint8_t* control, size_t offset) {
    return std::atomic_ref<uint8_t>(control[offset]).load(std::memory_order_acquire);
}

// The release store makes the mailbox copy made before it visible no later than the toggled bit.
void StoreHostFlags(uint8_t* control, uint8_t value) {
    std::atomic_ref<uint8_t>(control[kCifHostFlags]).store(value, std::memory_order_release);
}

// The flag bit of one handshake: whether host and device bits differ.
bool BitsDiffer(uint8_t* control, uint8_t bit) {
    // For the send bit, differing bits mean the mailbox is still busy. For the receive bit, they
    // mean a message is waiting.
    return ((LoadFlags(control, kCifHostFlags) ^ LoadFlags(control, kCifDeviceFlags)) & bit) != 0;
}

}  // namespace

class CifMessageService::Worker final : public Thread {
public:
    // Start resumes the worker only after both workers report Created.
    Worker(const char* name, CifMessageService& owner, int32_t (CifMessageService::*body)())
        : Thread(name, 0, kThreadPriority), owner_(owner), body_(body) {}
    ~Worker() override { Join(); }
    int32_t Run() override { return (owner_.*body_)(); }

private:
    CifMessageService& owner_;
    int32_t (CifMessageService::*body_)();
};

// Per board: the handshake bytes of function 4 and the statistics of 20.
struct CifMessageService::BoardState {
    // receivePending and sendBusy mirror the last observed handshake. ResetHandshake clears them.
    std::atomic<uint8_t> receivePending{0};
    std::atomic<uint8_t> sendBusy{0};
    std::atomic<uint32_t> receiveCalls{0};
    std::atomic<uint32_t> sendCalls{0};
    std::atomic<uint8_t> lastFunction{0};
    std::atomic<uint8_t> sendState{0};
    std::atomic<uint8_t> receiveState{0};
};

// One pooled CifMessageBuffer: a call block that travels pool -> queue ->
// caller -> pool.
struct CifMessageService::Buffer final : Message {
    std::array<uint8_t, kCifCallBlockSize> block{};
};

// state_ always has at least one element, and it is sized before boards_ is cut to four, so every
// index below BoardCount is covered.
CifMessageService::CifMessageService(CifMessageSetup setup)
    : boards_(std::move(setup.boards)),
      state_(new BoardState[std::max<size_t>(boards_.size(), 1)]),
      ticks_(setup.ticks ? *setup.ticks : RealTicks()),
      log_(std::move(setup.log)) {
    if (boards_.size() > 4) boards_.resize(4);
}

CifMessageService::~CifMessageService() {
    Stop();
    // Both threads are joined; the queues free the buffers they hold.
}

void CifMessageService::Log(const std::string& line) const { log_ ? log_(line) : LogLine(line); }

int CifMessageService::Start() {
    // A second Start does nothing and returns 0. A failed pool allocation returns -1, and failed
    // thread creation returns -12.
    if (started_) return 0;
    for (int i = 0; i < kCifPoolSize; ++i) {
        std::unique_ptr<Buffer> b(new (std::nothrow) Buffer);
        if (!b) return -1;
        pool_.Send(std::move(b));
    }
    sendThread_.reset(new (std::nothrow) Worker("CifSend", *this, &CifMessageService::SendThread));
    receiveThread_.reset(new (std::nothrow) Worker("CifReceive", *this, &CifMessageService::ReceiveThread));
    if (!sendThread_ || !receiveThread_ || !sendThread_->Created() || !receiveThread_->Created()) {
        sendThread_.reset();
        receiveThread_.reset();
        return -12;
    }
    started_ = true;
    sendThread_->Resume();
    receiveThread_->Resume();
    return 0;
}

void CifMessageService::Stop() {
    // The exchange runs the stop sequence once, so the destructor's call after an explicit Stop
    // does nothing.
    if (stopping_.exchange(true)) return;
    // The event wakes the receive thread's idle wait. The urgent stops end the send thread and
    // wake every taker blocked on the pool.
    stopEvent_.Set();
    sendQueue_.SendUrgent(MSG_STOP);
    pool_.SendUrgent(MSG_STOP);
    if (sendThread_) sendThread_->Join();
    if (receiveThread_) receiveThread_->Join();
}

bool CifMessageService::Cancelled(const std::atomic<bool>* cancel) const {
    return stopping_.load(std::memory_order_acquire) || (cancel && cancel->load(std::memory_order_acquire));
}

// The sleep itself is not interrupted: a cancel is noticed only before or after it.
bool CifMessageService::Pause(uint32_t ms, const std::atomic<bool>* cancel) {
    if (Cancelled(cancel)) return false;
    ticks_.SleepMs(ms);
    return !Cancelled(cancel);
}

// A zero time-out means a call that must not wait, so it ends at once with kCifWouldWait.
// Otherwise the wait goes in 10 ms steps: a 25 ms time-out sleeps 10, 10 and 5, then returns
// kCifTimeout. kCifNoLimit never counts down.
int32_t CifMessageService::PauseInWait(uint32_t& remaining, bool unlimited, std::atomic<uint8_t>& state,
                                       const std::atomic<bool>* cancel) {
    if (remaining == 0) {
        state.store(kEnded, std::memory_order_relaxed);
        return kCifWouldWait;
    }
    const uint32_t step = unlimited ? kPollMs : std::min(kPollMs, remaining);
    if (!Pause(step, cancel)) return kCifTimeout;
    if (!unlimited) {
        remaining -= step;
        if (remaining == 0) return kCifTimeout;
    }
    return 0;
}

int CifMessageService::BoardIndex(const uint8_t* block) const {
    // The board number is read little-endian from the call block. A number at or beyond BoardCount
    // gives -1.
    const int b = load_le16(block + kCallBoard);
    return b < BoardCount() ? b : -1;
}

// A null block or an unknown function gives kCifBadCall. Function 13 only checks the board number.
int32_t CifMessageService::DriverCall(int function, uint8_t* block, const std::atomic<bool>* cancel) {
    if (block == nullptr) return kCifBadCall;
    switch (function) {
        case 3: return DriverInformation(block);
        case 4: return ResetHandshake(block);
        case 7: return SendMessage(block, cancel);
        case 8: return ReceiveMessage(block, cancel);
        case 13: return BoardIndex(block) < 0 ? kCifBadCall : 0;
        case 20: return ExtendedInformation(block);
        case 28: return Post(block, cancel);
        case 29: return Collect(false, block, cancel);
        case 30: return Collect(true, block, cancel);
        default: return kCifBadCall;
    }
}

// The layout is a 16-byte name, then 10 bytes per board, then the board count at 56. With four
// boards the entries fill 16 to 55, just ahead of the count.
int32_t CifMessageService::DriverInformation(uint8_t* out) const {
    std::memset(out, 0, kCifDriverInfoSize);
    std::memcpy(out, kCifDriverName, 16);
    for (int b = 0; b < BoardCount(); ++b) {
        uint8_t* e = out + 16 + 10 * b;
        store_le16(e, static_cast<uint16_t>(b));
        store_le16(e + 2, 1);
        // A pseudo address: the host's own address bits are nobody's business.
        store_le32(e + 4, kCifPseudoDpmBase + 0x10000u * static_cast<uint32_t>(b));
    }
    store_le16(out + 56, static_cast<uint16_t>(BoardCount()));
    return 0;
}

int32_t CifMessageService::ExtendedInformation(uint8_t* out) const {
    // The zeroed span is the 16-byte header plus one kCifExtendedEntry per board.
    std::memset(out, 0, 16 + kCifExtendedEntry * boards_.size());
    std::memcpy(out, kCifDriverName, 16);
    for (int b = 0; b < BoardCount(); ++b) {
        uint8_t* e = out + 16 + kCifExtendedEntry * b;
        const uint8_t* control = boards_[b].control;
        const BoardState& s = state_[b];
        store_le16(e, static_cast<uint16_t>(b));
        store_le16(e + 2, 1);
        store_le32(e + 4, kCifPseudoDpmBase + 0x10000u * static_cast<uint32_t>(b));
        // The statistics occupy e+10 to e+42. The copies below then fill e+43 to e+120 back to
        // back: 32, 6, 4, 4 and 32 bytes.
        uint8_t* stats = e + 10;  // 33 bytes
        store_le32(stats + 8, s.receiveCalls.load(std::memory_order_relaxed));
        store_le32(stats + 12, s.sendCalls.load(std::memory_order_relaxed));
        stats[23] = s.lastFunction.load(std::memory_order_relaxed);
        stats[24] = s.sendState.load(std::memory_order_relaxed);
        stats[25] = s.receiveState.load(std::memory_order_relaxed);
        // The board writes these areas from its side: byte-wise atomic reads.
        auto copy = [control](uint8_t* to, size_t from, size_t count) {
            for (size_t i = 0; i < count; ++i)
                to[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(control[from + i])).load(std::memory_order_relaxed);
        };
        copy(e + 43, 608, 32);
        copy(e + 75, 1016, 6);
        copy(e + 81, 1008, 4);
        copy(e + 85, 1012, 4);
        copy(e + 89, 288, 32);
    }
    return 0;
}

// Only the host-side mirrors are cleared; the flag bytes in dual-port memory stay as they are. The
// block receives the board's size byte.
int32_t CifMessageService::ResetHandshake(uint8_t* block) {
    const int b = BoardIndex(block);
    if (b < 0) return kCifBadCall;
    state_[b].receivePending.store(0, std::memory_order_relaxed);
    state_[b].sendBusy.store(0, std::memory_order_relaxed);
    store_le32(block + kCallDpmSize, LoadFlags(boards_[b].control, kCifDpmSizeKb));
    return 0;
}

int32_t CifMessageService::SendMessage(uint8_t* block, const std::atomic<bool>* cancel) {
    const int b = BoardIndex(block);
    if (b < 0) return kCifBadCall;
    BoardState& s = state_[b];
    s.sendCalls.fetch_add(1, std::memory_order_relaxed);
    s.lastFunction.store(kLastSend, std::memory_order_relaxed);
    s.sendState.store(kUnderWay, std::memory_order_relaxed);
    uint8_t* control = boards_[b].control;
    // A size byte of 0 gives kCifNoLayout at once, with no wait.
    if (LoadFlags(control, kCifDpmSizeKb) == 0) {
        s.sendState.store(kEnded, std::memory_order_relaxed);
        return kCifNoLayout;
    }
    uint32_t remaining = load_le32(block + kCallSendTimeout);
    const bool unlimited = remaining == kCifNoLimit;
    const size_t length = CifMessageLength(block + kCallSendMessage);
    for (;;) {
        const bool busy = BitsDiffer(control, kCifSendBit);
        s.sendBusy.store(busy ? 1 : 0, std::memory_order_relaxed);
        if (!busy) {
            // The test is repeated under the lock: another sender may have
            // filled the mailbox since.
            SemaphoreGuard guard(*boards_[b].lock);
            if (!BitsDiffer(control, kCifSendBit)) {
                std::memcpy(control + kCifSendMailbox, block + kCallSendMessage, length);
                s.sendBusy.store(1, std::memory_order_relaxed);
                // Toggling the host bit makes the bits differ, which hands the mailbox to the
                // board until it toggles its own bit.
                StoreHostFlags(control, LoadFlags(control, kCifHostFlags) ^ kCifSendBit);
                break;
            }
            // The mailbox was taken between the two tests, so the loop tests again without
            // pausing.
            continue;
        }
        if (const int32_t r = PauseInWait(remaining, unlimited, s.sendState, cancel); r != 0) return r;
    }
    s.sendState.store(kEnded, std::memory_order_relaxed);
    return 0;
}

int32_t CifMessageService::ReceiveMessage(uint8_t* block, const std::atomic<bool>* cancel) {
    const int b = BoardIndex(block);
    if (b < 0) return kCifBadCall;
    BoardState& s = state_[b];
    s.receiveCalls.fetch_add(1, std::memory_order_relaxed);
    s.lastFunction.store(kLastReceive, std::memory_order_relaxed);
    s.receiveState.store(kUnderWay, std::memory_order_relaxed);
    uint8_t* control = boards_[b].control;
    // As with sending, a zero size byte ends the call with kCifNoLayout.
    if (LoadFlags(control, kCifDpmSizeKb) == 0) {
        s.receiveState.store(kEnded, std::memory_order_relaxed);
        return kCifNoLayout;
    }
    uint32_t remaining = load_le32(block + kCallReceiveTimeout);
    const bool unlimited = remaining == kCifNoLimit;
    for (;;) {
        const bool waiting = BitsDiffer(control, kCifReceiveBit);
        s.receivePending.store(waiting ? 1 : 0, std::memory_order_relaxed);
        if (waiting) {
            SemaphoreGuard guard(*boards_[b].lock);
            if (BitsDiffer(control, kCifReceiveBit)) {
                // Byte 2 of a board's message counts at most 255 data bytes,
                // so the copy stays within the 288-byte area.
                const uint8_t* mailbox = control + kCifReceiveMailbox;
                // The copy goes to the caller's block before the host bit is toggled, because the
                // toggle frees the mailbox for the board's next message.
                std::memcpy(block + kCallReceived, mailbox, CifMessageLength(mailbox));
                s.receivePending.store(0, std::memory_order_relaxed);
                StoreHostFlags(control, LoadFlags(control, kCifHostFlags) ^ kCifReceiveBit);
                break;
            }
            continue;
        }
        if (const int32_t r = PauseInWait(remaining, unlimited, s.receiveState, cancel); r != 0) return r;
    }
    s.receiveState.store(kEnded, std::memory_order_relaxed);
    return 0;
}

// The pool is polled in 10 ms steps. A cancel or stop seen between polls returns null without a
// buffer.
std::unique_ptr<CifMessageService::Buffer> CifMessageService::TakeBuffer(const std::atomic<bool>* cancel) {
    for (;;) {
        MailItem item;
        pool_.Receive(item, static_cast<int32_t>(kPollMs));
        if (item.IsMessage()) {
            std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(item.message.release()));
            if (!Cancelled(cancel)) return buffer;
            // A stop came meanwhile (the send thread hands its buffer back
            // as it ends): nothing is posted after a stop.
            ReturnBuffer(std::move(buffer));
            return nullptr;
        }
        if (item.IsControl()) {
            // The stop stays at the front for every other taker.
            pool_.SendUrgent(item.value);
            return nullptr;
        }
        if (Cancelled(cancel)) return nullptr;
    }
}

void CifMessageService::ReturnBuffer(std::unique_ptr<Buffer> buffer) {
    // Zeroing gives every later taker a clean block, with nothing left from an earlier message.
    buffer->block.fill(0);
    pool_.Send(std::move(buffer));
}

int32_t CifMessageService::Post(const uint8_t* block, const std::atomic<bool>* cancel) {
    // A message for a board that is not there would only stall the send thread.
    if (BoardIndex(block) < 0) return kCifBadCall;
    // Only a stop or a cancel makes this fail. Otherwise Post waits for a buffer to come back.
    std::unique_ptr<Buffer> buffer = TakeBuffer(cancel);
    if (!buffer) return kCifTimeout;
    uint8_t* p = buffer->block.data();
    // Only the board, time-out, post field and message are copied. The rest of the pooled block
    // stays zero.
    std::memcpy(p + kCallBoard, block + kCallBoard, 2);
    std::memcpy(p + kCallSendTimeout, block + kCallSendTimeout, 4);
    std::memcpy(p + kCallPostField, block + kCallPostField, 2);
    std::memcpy(p + kCallSendMessage, block + kCallSendMessage, CifMessageLength(block + kCallSendMessage));
    sendQueue_.Send(std::move(buffer));
    return 0;
}

int32_t CifMessageService::Collect(bool queueB, uint8_t* block, const std::atomic<bool>* cancel) {
    // The A queues sit at indices 0 upward, and the B queues start at kCifQueuesPerSet.
    Mailbox& queue = queues_[(queueB ? kCifQueuesPerSet : 0) + block[kCallQueueIndex]];
    const uint32_t timeout = load_le32(block + kCallReceiveTimeout);
    const bool unlimited = timeout == kCifNoLimit;
    // One wait on the queue, by the clock: steps that overran under load do
    // not stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout);
    for (;;) {
        if (Cancelled(cancel)) return kCifTimeout;
        int64_t step = kPollMs;
        if (!unlimited) {
            const int64_t left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            // A 25 ms time-out receives for 10, 10 and 5 ms. After that the deadline has passed,
            // so the call ends with kCifTimeout. A 0 ms time-out polls the queue once with step 0.
            step = std::clamp<int64_t>(left, 0, kPollMs);
        }
        MailItem item;
        queue.Receive(item, static_cast<int32_t>(step));
        if (item.IsMessage()) {
            // The counter is lowered as soon as an item leaves a queue, so Route's total bound
            // counts only queued buffers.
            queued_.fetch_sub(1, std::memory_order_acq_rel);
            std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(item.message.release()));
            const uint8_t* message = buffer->block.data() + kCallReceived;
            std::memcpy(block + kCallReceived, message, CifMessageLength(message));
            ReturnBuffer(std::move(buffer));
            return 0;
        }
        if (!unlimited && (step == 0 || std::chrono::steady_clock::now() >= deadline)) return kCifTimeout;
    }
}

int32_t CifMessageService::QueueLength(bool queueB, uint8_t index) const {
    return queues_[(queueB ? kCifQueuesPerSet : 0) + index].Count();
}

CifMessageStatistics CifMessageService::Statistics(int board) const {
    if (board < 0 || board >= BoardCount()) return {};
    const BoardState& s = state_[board];
    return {s.receiveCalls.load(), s.sendCalls.load(), s.lastFunction.load(), s.sendState.load(),
            s.receiveState.load()};
}

int32_t CifMessageService::DrainQueueA(uint8_t index) {
    // The mutex keeps the drain from interleaving with Route's checks of depth and total.
    std::lock_guard<std::mutex> lock(routeMutex_);
    int32_t n = 0;
    for (;;) {
        MailItem item;
        queues_[index].Receive(item, 0);
        if (!item.IsMessage()) return n;
        queued_.fetch_sub(1, std::memory_order_acq_rel);
        ReturnBuffer(std::unique_ptr<Buffer>(static_cast<Buffer*>(item.message.release())));
        ++n;
    }
}

// The callers hold routeMutex_.
void CifMessageService::DropOldest(int queue) {
    MailItem item;
    queues_[queue].Receive(item, 0);
    if (!item.IsMessage()) return;  // a collector took it meanwhile
    queued_.fetch_sub(1, std::memory_order_acq_rel);
    ReturnBuffer(std::unique_ptr<Buffer>(static_cast<Buffer*>(item.message.release())));
    dropped_.fetch_add(1, std::memory_order_acq_rel);
    // Only the first drop on each queue is logged.
    if (!dropLogged_[queue].exchange(true))
        Log("CIF messages: receive queue " + std::string(queue < kCifQueuesPerSet ? "A" : "B") + "[" +
            std::to_string(queue % kCifQueuesPerSet) + "] full, oldest message dropped");
}

void CifMessageService::DropFromLongest() {
    int longest = 0;
    int32_t most = -1;
    for (int q = 0; q < 2 * kCifQueuesPerSet; ++q) {
        const int32_t n = queues_[q].Count();
        // The strict comparison gives ties to the lowest queue index, so A queues win over B.
        if (n > most) most = n, longest = q;
    }
    DropOldest(longest);
}

void CifMessageService::MakeRoomForOne() {
    std::lock_guard<std::mutex> lock(routeMutex_);
    if (queued_.load(std::memory_order_acquire) >= kCifQueuedTotal) DropFromLongest();
}

void CifMessageService::Route(std::unique_ptr<Buffer> buffer) {
    const uint8_t* m = buffer->block.data() + kCallReceived;
    // Bytes 4 and 6 of the message choose the A or B set, and byte 8 chooses the queue within it.
    // Any other message goes to A[0].
    int queue = 0;
    if (m[4] == 0x80 || m[4] == 0x81 || m[4] == 0x82 || m[4] == 0x97)
        queue = m[8];
    else if (m[6] == 0xC0 || m[6] == 0xC1 || m[6] == 0xC2)
        queue = kCifQueuesPerSet + m[8];
    std::lock_guard<std::mutex> lock(routeMutex_);
    // The per-queue depth is enforced first and the overall total second, so both bounds hold once
    // the buffer is added.
    if (queues_[queue].Count() >= kCifQueueDepth) DropOldest(queue);
    if (queued_.load(std::memory_order_acquire) >= kCifQueuedTotal) DropFromLongest();
    queued_.fetch_add(1, std::memory_order_acq_rel);
    queues_[queue].Send(std::move(buffer));
}

int32_t CifMessageService::SendThread() {
    for (;;) {
        MailItem item;
        // The send thread sends each queued message with no cancel, so it waits up to the
        // message's own time-out. The result is ignored, and the buffer returns to the pool either
        // way.
        sendQueue_.Receive(item, kInfinite);
        if (item.IsControl() && item.value == MSG_STOP) return 1;
        if (!item.IsMessage()) continue;
        std::unique_ptr<Buffer> buffer(static_cast<Buffer*>(item.message.release()));
        (void)SendMessage(buffer->block.data(), nullptr);
        ReturnBuffer(std::move(buffer));
    }
}

int32_t CifMessageService::ReceiveThread() {
    while (!stopping_.load(std::memory_order_acquire)) {
        bool any = false;
        for (int b = 0; b < BoardCount(); ++b) {
            if (!BitsDiffer(boards_[b].control, kCifReceiveBit)) continue;
            // Room first, so the buffer in hand and the queued ones stay
            // within the total bound, and the pool keeps the rest.
            MakeRoomForOne();
            std::unique_ptr<Buffer> buffer = TakeBuffer(nullptr);
            // Null here means a stop, because this caller passes no cancel flag.
            if (!buffer) return 1;
            uint8_t* p = buffer->block.data();
            store_le16(p + kCallBoard, static_cast<uint16_t>(b));
            // The message is waiting: no time-out needed.
            store_le32(p + kCallReceiveTimeout, 0);
            store_le16(p + kCallReserved, 0);
            if (ReceiveMessage(p, nullptr) == 0) {
                Route(std::move(buffer));
                any = true;
            } else {
                ReturnBuffer(std::move(buffer));
            }
        }
        // A board with more to say is asked again at once.
        if (!any) stopEvent_.Wait(static_cast<int32_t>(kPollMs));
    }
    return 1;
}

}  // namespace vanrix
