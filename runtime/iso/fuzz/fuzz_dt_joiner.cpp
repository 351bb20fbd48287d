// A byte stream of data TPDUs, fed in pieces whose sizes come from the
// input: the joiner never writes past its room, and every PDU it hands out
// fits it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/iso/iso_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    if (size < 2) return 0;
    // First byte: the size code; second: the piece length (0 = all at once).
    const uint8_t code = static_cast<uint8_t>(7 + data[0] % 7);
    const size_t piece = data[1] == 0 ? size : data[1];
    std::array<uint8_t, 480> room{};
    DtJoiner joiner(SegmentLimit(code), room);
    std::span<const uint8_t> stream(data + 2, size - 2);
    while (!stream.empty()) {
        std::span<const uint8_t> in = stream.first(std::min(piece, stream.size()));
        stream = stream.subspan(in.size());
        while (!in.empty()) {
            size_t used = 0;
            const DtJoiner::Step step = joiner.Feed(in, used);
            if (used > in.size()) std::abort();
            in = in.subspan(used);
            if (step == DtJoiner::Step::kClose) return 0;
            if (step == DtJoiner::Step::kPdu && (joiner.Pdu().empty() || joiner.Pdu().size() > room.size())) {
                std::abort();
            }
            if (step == DtJoiner::Step::kNeedMore && !in.empty()) std::abort();
        }
    }
    return 0;
}
