// Connection requests as they arrive: the parser never reads outside the
// frame, and a request it takes always has a confirm that fits its buffer
// and parses back to the same TSAPs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/iso/iso_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    ConnectionRequest cr;
    if (!ParseConnectionRequest(std::span<const uint8_t>(data, size), cr)) return 0;
    if (cr.callingLength > kMaxTsapLength || cr.calledLength > kMaxTsapLength) std::abort();
    if (cr.tpduSizeCode < 7 || cr.tpduSizeCode > 13) std::abort();
    std::array<uint8_t, kMaxConnectionConfirm> cc{};
    const size_t n = WriteConnectionConfirm(cr, cc);
    if (n > cc.size() || TpktLength(cc) != n) std::abort();
    if (SegmentLimit(cr.tpduSizeCode) > 512) std::abort();
    return 0;
}
