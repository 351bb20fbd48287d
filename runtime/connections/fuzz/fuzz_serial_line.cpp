// Serial lines of the station file and the port map as they come: a line
// is used only with an id of 1 to 255 and a known service, its name keeps
// its limit, its sign counts stay within their arrays, and the procedure
// settings made from it carry no more start or end characters than that.
// The port map's entries name ports from 1 and a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/connections/serial_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vanrix;
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    SerialLine line;
    const SerialVerdict verdict = ParseSerialLine(value, line);
    const SerialParameters& p = line.params;
    if (p.Name().size() > kSerialNameChars) std::abort();
    if (p.startCount < 0 || p.startCount > static_cast<int32_t>(kSerialSignChars)) std::abort();
    if (p.endCount < 0 || p.endCount > static_cast<int32_t>(kSerialSignChars)) std::abort();
    if (verdict == SerialVerdict::kUse) {
        if (line.localId < 1 || line.localId > kMaxSerialId) std::abort();
        if (line.code < CONN_TYPE_SER_ASCII || line.code > CONN_TYPE_SER_AS511) std::abort();
        if (p.portIndex < 0) std::abort();
        const LineProcedureConfig c = ProcedureOf(line.code, p);
        if (c.startChars.size() > kSerialSignChars || c.endChars.size() > kSerialSignChars) std::abort();
        (void)LineParameterFault(p);
    }
    const auto ports = ParseSerialPorts(value, [](const std::string&) {});
    for (const auto& [n, path] : ports) {
        if (n < 1 || path.empty() || path.size() > size) std::abort();
    }
    (void)SerialDevicePath(ports, p.portIndex);
    return 0;
}
