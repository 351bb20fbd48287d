#pragma once
// The message object that carries one S7 PDU between an engine, its owner's
// send queue and back. An engine allocates its buffers once at Start; they
// circulate between its free-buffer mailbox and the owner's send mailbox,
// so nothing is allocated per request.
#include <cstddef>
#include <cstdint>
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

}  // namespace vanrix
