#include "runtime/s7server/engine/pdu_buffer.h"

#include <new>

namespace vanrix {

PduBuffer::PduBuffer(Mailbox* home, size_t capacity, size_t headerReserve)
    : home_(home), capacity_(capacity), reserve_(headerReserve), data_(new uint8_t[headerReserve + capacity]()) {}

void PduBuffer::ReturnHome(std::unique_ptr<PduBuffer> buffer) {
    if (!buffer) return;
    Mailbox* home = buffer->home_;
    buffer->length_ = 0;
    // A closed or absent home destroys the buffer.
    if (home != nullptr) home->Send(std::move(buffer));
}

std::unique_ptr<PduBuffer> TakePduBuffer(MailItem& item) {
    if (!item.message) return nullptr;
    auto* pdu = dynamic_cast<PduBuffer*>(item.message.get());
    if (pdu == nullptr) {
        item.message.reset();
        return nullptr;
    }
    item.message.release();
    return std::unique_ptr<PduBuffer>(pdu);
}

}  // namespace vanrix
