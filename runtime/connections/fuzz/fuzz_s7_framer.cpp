// The S7 PDU framer of plain-TCP S7 connections over hostile streams cut at
// fuzzed points: every PDU it gives is whole by its own header and at most
// 480 bytes, every byte is taken once, and a close ends the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/byte_order.h"
#include "runtime/connections/s7_framer.h"

using vanrix::S7PduFramer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t cut = 1 + data[0] % 64;
    std::span<const uint8_t> stream(data + 1, size - 1);
    S7PduFramer f;
    size_t taken = 0;
    size_t inPdus = 0;
    while (!stream.empty()) {
        std::span<const uint8_t> piece = stream.first(std::min(cut, stream.size()));
        stream = stream.subspan(piece.size());
        while (!piece.empty()) {
            size_t used = 0;
            const S7PduFramer::Step s = f.Feed(piece, used);
            if (used > piece.size()) std::abort();
            taken += used;
            piece = piece.subspan(used);
            if (s == S7PduFramer::Step::kClose) return 0;
            if (s == S7PduFramer::Step::kPdu) {
                const std::span<const uint8_t> pdu = f.Pdu();
                if (pdu.size() < 10 || pdu.size() > S7PduFramer::kMaxPdu || pdu[0] != 0x32) std::abort();
                const size_t header = pdu[1] == 2 || pdu[1] == 3 ? 12 : 10;
                if (pdu.size() != header + vanrix::load_be16(&pdu[6]) + vanrix::load_be16(&pdu[8])) std::abort();
                inPdus += pdu.size();
            } else if (!piece.empty()) {
                std::abort();
            }
        }
    }
    if (taken != size - 1 || taken < inPdus) std::abort();
    return 0;
}
