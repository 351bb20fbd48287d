// Connection confirms as they arrive at an active connection: the parser
// never reads outside the frame and never raises the size code it offered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "runtime/iso/iso_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    uint8_t code = 0;
    const bool taken = ParseConnectionConfirm(std::span<const uint8_t>(data, size), code);
    if (code < 7 || code > kRequestedSizeCode) std::abort();
    if (taken && (size < kMinConnectionRequest || size > kMaxTakenConfirm)) std::abort();
    return 0;
}
