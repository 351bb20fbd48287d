#pragma once
// The message object that carries one S7 PDU between an engine, its owner's
// send queue and back. An engine allocates its buffers once at Start; they
// circulate between its free-buffer mailbox and the owner's send mailbox,
// so nothing is allocated per request.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "runtime/base/mailbox.h"

namespace vanrix {

class PduBuffer final : public Message {
public:
    // `capacity`: the largest PDU (the engine's maximum PDU size);
    // `headerReserve`: bytes in front of the PDU for the owner's transport
    // header. Zero-filled.
    PduBuffer(Mailbox* home, size_t capacity, size_t headerReserve);

    // The free-buffer mailbox the buffer returns to.
    Mailbox* Home() const { return home_; }
    size_t Capacity() const { return capacity_; }
    size_t HeaderReserve() const { return reserve_; }

    // Where a PDU is built: `Capacity()` bytes behind the reserve.
    std::span<uint8_t> Pdu() { return {data_.get() + reserve_, capacity_}; }
    std::span<const uint8_t> Pdu() const { return {data_.get() + reserve_, capacity_}; }
    // The reserve in front of the PDU, for the transport header.
    std::span<uint8_t> Reserve() { return {data_.get(), reserve_}; }

    // Length of the PDU to send (0 = nothing), at most Capacity().
    size_t Length() const { return length_; }
    void SetLength(size_t length) { length_ = length < capacity_ ? length : capacity_; }
    // The PDU as it is to be sent.
    std::span<const uint8_t> Filled() const { return {data_.get() + reserve_, length_}; }

    // Receiving side of a session: the last TPDU carried the end mark.
    bool EndOfTpdu() const { return endOfTpdu_; }
    void SetEndOfTpdu(bool end) { endOfTpdu_ = end; }

    // Back into the home mailbox (destroyed when it is closed or absent).
    static void ReturnHome(std::unique_ptr<PduBuffer> buffer);

private:
    Mailbox* home_;
    size_t capacity_;
    size_t reserve_;
    size_t length_ = 0;
    bool endOfTpdu_ = false;
    std::unique_ptr<uint8_t[]> data_;
};

// Takes a PduBuffer out of a mailbox item; null for a value item or another
// message type (which is destroyed).
std::unique_ptr<PduBuffer> TakePduBuffer(MailItem& item);

// An engine's buffers and their way out: the free-buffer mailbox they live
// in and the owner's send mailbox that every answer, follow-up and push is
// queued on.
class PduPool {
public:
    // Nothing is handed out once `stopping` is true.
    explicit PduPool(const std::atomic<bool>& stopping) : stopping_(stopping) {}
    PduPool(const PduPool&) = delete;
    PduPool& operator=(const PduPool&) = delete;

    // Adds `count` zero-filled buffers of `capacity` bytes behind
    // `headerReserve`. 0; -50 when one cannot be allocated.
    int Fill(int count, size_t capacity, size_t headerReserve);
    // The owner's send queue; without one, built buffers return home.
    void SetSendMailbox(Mailbox* send) { send_ = send; }

    // A free buffer of length 0, waiting up to `timeoutMs`; null on time-out
    // or stop.
    std::unique_ptr<PduBuffer> Take(int32_t timeoutMs);
    // Queues a built buffer at the back of the send mailbox.
    void QueueBack(std::unique_ptr<PduBuffer> buffer);

    // Where the answers of the request being served go when the owner sends
    // them itself, on the thread that handed the request in: no hand-over
    // to a sender thread per answer. The sink owns the buffer.
    using AnswerSink = std::function<void(std::unique_ptr<PduBuffer>)>;
    void SetAnswerSink(AnswerSink sink) { sink_ = std::move(sink); }
    // An answer or follow-up of the request being served: to the sink, or
    // without one to the back of the send mailbox.
    void QueueAnswer(std::unique_ptr<PduBuffer> buffer);
    // Wakes every wait for a buffer; buffers that come home later are
    // destroyed.
    void Close() { free_.CloseHandles(); }

private:
    const std::atomic<bool>& stopping_;
    Mailbox free_;
    Mailbox* send_ = nullptr;
    AnswerSink sink_;
};

}  // namespace vanrix
