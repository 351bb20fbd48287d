#pragma once
// The S7 traffic of one ISO-on-TCP connection after the confirm: the bytes
// that arrive are joined from DT TPDUs into PDUs and served by an engine,
// and every PDU the engine queued leaves as DT segments. No socket loop, no
// deadline and no thread of its own: a server session calls it from its
// poll loop, a configured ISO-on-TCP or S7 connection from its own.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/iso/iso_codec.h"
#include "runtime/s7server/engine/engine.h"

namespace vanrix {

class S7Channel {
public:
    enum class Step {
        kNeedMore,  // every byte given was taken
        kServed,    // a PDU was served; feed the rest afterwards
        kClose,     // end the connection with CloseReason()
    };

    explicit S7Channel(S7ServerEngine& engine);
    S7Channel(const S7Channel&) = delete;
    S7Channel& operator=(const S7Channel&) = delete;

    // A new connection whose DT segments carry at most `segmentLimit` bytes
    // both ways; nothing half-received of the last one is kept.
    void Begin(size_t segmentLimit);
    size_t SegmentLimit() const { return segmentLimit_.load(std::memory_order_acquire); }

    // --- Receiving (one thread) ------------------------------------------------------
    // Takes bytes from `in` up to the end of the next complete PDU, which the
    // engine serves before Feed returns; `used` := bytes taken.
    Step Feed(std::span<const uint8_t> in, size_t& used);
    // The reason of the last kClose: kFrameError for a stream that broke the
    // framing rules (a DT above the segment limit, a joined PDU above 480
    // bytes), or the engine's negative result.
    int32_t CloseReason() const { return closeReason_; }
    // A TPDU or a PDU has begun to arrive and waits for the rest.
    bool Incomplete() const { return joiner_.Incomplete(); }

    // --- Sending (one thread, not necessarily the receiving one) ---------------------
    // Writes `pdu` on the non-blocking socket `fd` as DT segments at the
    // segment limit, the end mark on the one the rest fits in. 0, or the WSA
    // code of the send that failed (kWsaEtimedout after `stall` without
    // progress).
    int32_t Send(int fd, std::span<const uint8_t> pdu, std::chrono::milliseconds stall) const;

private:
    S7ServerEngine& engine_;
    std::array<uint8_t, kSessionMaxPdu> joined_{};
    DtJoiner joiner_;
    std::atomic<size_t> segmentLimit_;
    int32_t closeReason_ = 0;
};

}  // namespace vanrix
