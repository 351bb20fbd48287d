/*
 * Joins S7 PDUs from a byte stream in one fixed buffer of kMaxPdu bytes. Feed gathers the ten
 * bytes that end with the lengths, derives the total from them, then gathers up to that total. A
 * kPdu result leaves the buffer untouched until the next Feed, which resets it before taking any
 * byte.
 */
#include "runtime/connections/s7_framer.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace vanrix {
namespace {

constexpr uint8_t kProtocolId = 0x32;
constexpr size_t kLengthsEnd = 10;  // parameter and data lengths end at byte 10

size_t HeaderSize(uint8_t type) {
    switch (type) {
        case 1:
        case 7: return 10;
        case 2:
        case 3: return 12;
        default: return 0;
    }
}

}  // namespace

void S7PduFramer::Reset() {
    have_ = 0;
    want_ = 0;
    complete_ = false;
}

S7PduFramer::Step S7PduFramer::Feed(std::span<const uint8_t> in, size_t& used) {
    used = 0;
    if (complete_) Reset();
    while (used < in.size()) {
        // Up to the lengths first, then up to the PDU's end.
        const size_t target = want_ != 0 ? want_ : kLengthsEnd;
        const size_t n = std::min(target - have_, in.size() - used);
        std::memcpy(pdu_.data() + have_, in.data() + used, n);
        const size_t before = have_;
        have_ += n;
        used += n;
        if (before == 0 && pdu_[0] != kProtocolId) return Step::kClose;
        if (before <= 1 && have_ >= 2 && HeaderSize(pdu_[1]) == 0) return Step::kClose;
        if (want_ == 0 && have_ == kLengthsEnd) {
            // Example: type 1 with parameter length 2 and data length 4 gives 10 + 2 + 4 = 16. As
            // every header is at least 10 bytes, want_ is never below have_ here.
            const size_t total = HeaderSize(pdu_[1]) + load_be16(&pdu_[6]) + load_be16(&pdu_[8]);
            if (total > kMaxPdu) return Step::kClose;
            want_ = total;
        }
        if (want_ != 0 && have_ == want_) {
            complete_ = true;
            return Step::kPdu;
        }
    }
    return Step::kNeedMore;
}

}  // namespace vanrix
