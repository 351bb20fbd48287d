/*
 * Bridges DT framing and the engine for one connection. Feed hands arriving bytes to the joiner,
 * and a complete PDU is served by HandleRequest before Feed returns. Send cuts an outgoing PDU
 * into DT segments at the current segment limit.
 */
#include "runtime/s7server/transport/s7_channel.h"

#include <algorithm>
#include <sys/uio.h>

#include "runtime/s7server/transport/iso_socket.h"

namespace vanrix {

namespace {

// The limit of the largest size code a confirm announces, until Begin.
constexpr size_t kLargestSegment = size_t{1} << kMaxAnnouncedSizeCode;

}  // namespace

S7Channel::S7Channel(S7ServerEngine& engine)
    : engine_(engine), joiner_(kLargestSegment, joined_), segmentLimit_(kLargestSegment) {}

// A fresh joiner discards any half-joined TPDU of the previous connection. The release store pairs
// with the acquire in SegmentLimit, which a different sending thread reads.
void S7Channel::Begin(size_t segmentLimit) {
    joiner_ = DtJoiner(segmentLimit, joined_);
    segmentLimit_.store(segmentLimit, std::memory_order_release);
    closeReason_ = 0;
}

S7Channel::Step S7Channel::Feed(std::span<const uint8_t> in, size_t& used) {
    switch (joiner_.Feed(in, used)) {
        case DtJoiner::Step::kNeedMore:
            return Step::kNeedMore;
        case DtJoiner::Step::kClose:
            closeReason_ = kFrameError;
            return Step::kClose;
        case DtJoiner::Step::kPdu:
            break;
    }
    if (const int rc = engine_.HandleRequest(joiner_.Pdu()); rc < 0) {
        closeReason_ = rc;
        return Step::kClose;
    }
    return Step::kServed;
}

int32_t S7Channel::Send(int fd, std::span<const uint8_t> pdu, std::chrono::milliseconds stall) const {
    const size_t limit = SegmentLimit();
    const size_t count = SegmentCount(pdu.size(), limit);
    for (size_t k = 0; k < count; ++k) {
        const size_t begin = k * limit;
        // Example: a 480-byte PDU at a limit of 128. Segment k = 3 begins at 384 and carries
        // min(128, 96) = 96 bytes.
        const size_t length = std::min(limit, pdu.size() - begin);
        std::array<uint8_t, kDtHeaderLength> header;
        WriteDtHeader(header, length, k + 1 == count);
        // Header and payload go out as one gather list, so SendAll writes each segment's header
        // and bytes together.
        iovec parts[2] = {{header.data(), header.size()}, {const_cast<uint8_t*>(pdu.data() + begin), length}};
        if (const int error = SendAll(fd, parts, stall); error != 0) return error;
    }
    return 0;
}

}  // namespace vanrix
