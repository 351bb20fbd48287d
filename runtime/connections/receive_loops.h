#pragma once
// Channel 12's work while a link is up: it serves the receive requests that
// channels 10 and 11 post into its mailbox. The loops see the link and the
// mailbox only through ReceiveIo, so a fuzz target can drive them with
// bytes and requests of its own.
#include <cstdint>
#include <memory>
#include <span>

#include "runtime/connections/job_message.h"

namespace vanrix {

class ReceiveIo {
public:
    virtual ~ReceiveIo() = default;
    // As Link::ReadExact, ReadSome, ReadDatagram.
    virtual int32_t ReadExact(std::span<uint8_t> out) = 0;
    virtual int32_t ReadSome(std::span<uint8_t> out, size_t& got) = 0;
    virtual int32_t ReadDatagram(std::span<uint8_t> out, size_t& got) = 0;
    // The rest of a TPDU whose header has arrived: as ReadExact, within
    // the frame limit of the kind that has one.
    virtual int32_t ReadRest(std::span<uint8_t> out) { return ReadExact(out); }
    // The next receive request of channel 12's mailbox: 0 with `out` set,
    // a control value below -999 (jobs that are no receive request were
    // sent home meanwhile), or the WSA code that ended the link. `owed`:
    // the payload bytes of the DT whose header was read, still in the
    // stream meanwhile (0 for the socket kinds). The wait itself has no
    // limit; a TPDU the partner began meanwhile has the frame limit's.
    virtual int32_t NextRequest(std::unique_ptr<JobMessage>& out, size_t owed) = 0;
    // A completed request to its target; a failed one to its home.
    virtual void Deliver(std::unique_ptr<JobMessage> request) = 0;
    virtual void SendHome(std::unique_ptr<JobMessage> request) = 0;
};

// The socket kinds: per request, `length` bytes at `offset` (one receive
// call when the partial flag is set; one datagram on a datagram socket).
// Returns a control value or the WSA code that ended the link.
int32_t SocketReceiveLoop(ReceiveIo& io, bool datagram);

// The RFC 1006 kinds: one DT at a time, at most 2^code payload bytes each
// (else 10022); a disconnect request ends the link (10057). An empty DT
// without the end bit is skipped; with it, it completes a request of length
// 0. A DT's bytes beyond its request's length are read and dropped.
int32_t RfcReceiveLoop(ReceiveIo& io, uint8_t code);

}  // namespace vanrix
