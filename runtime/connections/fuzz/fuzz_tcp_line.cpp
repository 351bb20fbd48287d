// Station-file connection lines as they come: the line parser never reads
// outside the value, keeps every TSAP inside its field, never takes a port
// outside 0-65535 and never a Local ID whose pair of ids leaves the registry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/connections/tcp_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    TcpLine line;
    const LineVerdict verdict = ParseTcpLine(value, line);
    if (verdict != LineVerdict::kUse) return 0;
    for (const Tsap* t : {&line.localTsap, &line.remoteTsap}) {
        if (t->length < -1 || t->length > static_cast<int32_t>(kMaxTsapLength)) std::abort();
        if (t->bytes[kMaxTsapLength] != 0) std::abort();
    }
    if (line.name[40] != '\0' || line.localId < 1 || line.localId > kMaxTcpLocalId) std::abort();
    bool numeric = false;
    (void)DottedPartner(line.addressText, numeric);
    return 0;
}
