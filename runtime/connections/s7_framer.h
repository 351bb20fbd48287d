#pragma once
// The S7 PDUs of an S7 connection over plain TCP, joined from the stream by
// their header lengths: a receive call may end inside a PDU or hold two.
// A PDU starts 0x32 with message type 1, 2, 3 or 7; its header (10 bytes,
// 12 for the acknowledgements 2 and 3) names the parameter and data
// lengths, and the whole PDU is at most 480 bytes. Anything else leaves no
// way to find the next PDU, so the link ends.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vanrix {

class S7PduFramer {
public:
    static constexpr size_t kMaxPdu = 480;

    enum class Step {
        kNeedMore,  // every byte given was taken
        kPdu,       // Pdu() holds a whole PDU; feed the rest afterwards
        kClose,     // the stream broke the rules
    };

    // Takes bytes from `in` up to the end of the next PDU; `used` := bytes taken.
    Step Feed(std::span<const uint8_t> in, size_t& used);
    // The PDU of the last kPdu, valid until the next Feed.
    std::span<const uint8_t> Pdu() const { return {pdu_.data(), have_}; }
    // A PDU has begun to arrive and waits for the rest.
    bool Incomplete() const { return have_ > 0 && !complete_; }
    // Drops what was half received (a new link).
    void Reset();

private:
    std::array<uint8_t, kMaxPdu> pdu_{};
    size_t have_ = 0;
    size_t want_ = 0;  // 0: the header's lengths are not known yet
    bool complete_ = false;
};

}  // namespace vanrix
