/*
 * Implements the PDU buffers' life cycle. Fill allocates buffers whose home is the pool's free
 * mailbox. Take hands one out at length 0. QueueAnswer passes a built buffer to the sink, or else
 * QueueBack puts it on the send mailbox, or sends it home when no send mailbox is set.
 */
#include "runtime/s7server/engine/pdu_buffer.h"

#include <new>

namespace vanrix {

PduBuffer::PduBuffer(Mailbox* home, size_t capacity, size_t headerReserve)
    : home_(home), capacity_(capacity), reserve_(headerReserve), data_(new uint8_t[headerReserve + capacity]()) {}

void PduBuffer::ReturnHome(std::unique_ptr<PduBuffer> buffer) {
    if (!buffer) return;
    Mailbox* home = buffer->home_;
    // Cleared before the hand-back, so a buffer waiting at home carries no stale PDU length.
    buffer->length_ = 0;
    // A closed or absent home destroys the buffer.
    if (home != nullptr) home->Send(std::move(buffer));
}

std::unique_ptr<PduBuffer> TakePduBuffer(MailItem& item) {
    if (!item.message) return nullptr;
    auto* pdu = dynamic_cast<PduBuffer*>(item.message.get());
    if (pdu == nullptr) {
        // A message of another type is destroyed here rather than left in the item.
        item.message.reset();
        return nullptr;
    }
    // Ownership moves from the item to the returned pointer; the object itself stays where it is.
    item.message.release();
    return std::unique_ptr<PduBuffer>(pdu);
}

int PduPool::Fill(int count, size_t capacity, size_t headerReserve) {
    for (int k = 0; k < count; ++k) {
        std::unique_ptr<PduBuffer> buffer;
        try {
            buffer = std::make_unique<PduBuffer>(&free_, capacity, headerReserve);
        } catch (const std::bad_alloc&) {
            // Buffers made before the failure stay in the free mailbox: with count 4 and the third
            // allocation failing, two are queued and -50 is returned.
            return -50;
        }
        free_.Send(std::move(buffer));
    }
    return 0;
}

std::unique_ptr<PduBuffer> PduPool::Take(int32_t timeoutMs) {
    // Checked before the wait, so once stopping is true the call returns null at once.
    if (stopping_.load(std::memory_order_acquire)) return nullptr;
    MailItem item;
    if (free_.Receive(item, timeoutMs) != kMailOk) return nullptr;
    std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
    if (buffer) buffer->SetLength(0);
    return buffer;
}

void PduPool::QueueBack(std::unique_ptr<PduBuffer> buffer) {
    if (!buffer) return;
    if (send_ == nullptr) {
        PduBuffer::ReturnHome(std::move(buffer));
        return;
    }
    send_->Send(std::move(buffer));
}

void PduPool::QueueAnswer(std::unique_ptr<PduBuffer> buffer) {
    if (!buffer) return;
    if (sink_) {
        sink_(std::move(buffer));
        return;
    }
    QueueBack(std::move(buffer));
}

}  // namespace vanrix
