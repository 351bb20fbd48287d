/*
 * Reads the [SER-Connections] text. ParseSerialLine splits a line into upper-cased fields and
 * takes the label and Local ID from the raw text. It then fills in the port, service, line
 * settings, device id and start and end characters, and its verdict tells the caller whether to
 * use the line. LineParameterFault checks a parsed record's baud rate, data bits and stop bits,
 * while ParseSerialPorts and SerialDevicePath map a port number to a device path.
 */
#include "runtime/connections/serial_line.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "runtime/config/config_values.h"
#include "runtime/connections/connection_line.h"

namespace vanrix {
namespace {

struct ServiceRow {
    std::string_view text;
    int32_t code;
    uint8_t rFlag;
};

// Service names as they appear after upper-casing. 3964R and RK512R share the codes of 3964 and
// RK512 and differ only in rFlag.
constexpr ServiceRow kServices[] = {
    {"ASCII", CONN_TYPE_SER_ASCII, 0}, {"STX/ETX", CONN_TYPE_SER_STX_ETX, 0}, {"3964", CONN_TYPE_SER_3964, 0},
    {"3964R", CONN_TYPE_SER_3964, 1},  {"RK512", CONN_TYPE_SER_RK512, 0},     {"RK512R", CONN_TYPE_SER_RK512, 1},
    {"AS511", CONN_TYPE_SER_AS511, 0},
};

// value - d without leaving the 32-bit range (a saturated "-99999999999").
int32_t Minus(int32_t value, int32_t d) {
    return static_cast<int32_t>(std::max<int64_t>(int64_t{value} - d, INT32_MIN));
}

}  // namespace

std::array<std::string, kSerialLineFields> SplitSerialLine(std::string_view value) {
    const std::vector<std::string_view> raw = LineFields(value, kSerialLineFields);
    std::array<std::string, kSerialLineFields> fields;
    for (size_t i = 0; i < kSerialLineFields; ++i) fields[i] = Upper(raw[i]);
    return fields;
}

std::array<uint8_t, 4> ParseSerialDeviceId(std::string_view field) {
    std::array<uint8_t, 4> id{};
    const size_t n = std::min<size_t>(field.size(), 8);
    // Two hex characters per byte, the first as the high nibble, eight at most: "12AB" gives 12 AB
    // 00 00 and "123" gives 12 03 00 00.
    for (size_t k = 0; k < n; ++k) {
        uint8_t& b = id[k / 2];
        b = static_cast<uint8_t>(b * 16 + HexDigit(field[k]));
    }
    return id;
}

int32_t ParseSignField(std::string_view field, std::array<uint8_t, kSerialSignChars>& out) {
    out.fill(0);
    if (field.empty()) return 0;
    int32_t count = 0;
    size_t start = 0;
    // Each comma-separated piece is read as hex, and characters that are not hex digits count as
    // 0. Only the low byte is kept, so "1FF" stores 0xFF, and "2," stores 02 00 with a count of 2.
    // Pieces beyond kSerialSignChars are ignored.
    while (count < static_cast<int32_t>(kSerialSignChars)) {
        const size_t end = std::min(field.find(',', start), field.size());
        uint32_t value = 0;
        for (char c : field.substr(start, end - start)) {
            int digit = 0;
            if (c >= '1' && c <= '9') digit = c - '0';
            if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            value = (value << 4) + static_cast<uint32_t>(digit);
        }
        out[static_cast<size_t>(count++)] = static_cast<uint8_t>(value);
        if (end == field.size()) break;
        start = end + 1;
    }
    return count;
}

SerialVerdict ParseSerialLine(std::string_view value, SerialLine& out) {
    // Reset first, so whatever an early return leaves unset holds its defaults.
    out = SerialLine{};
    if (value.empty()) return SerialVerdict::kEmpty;
    const std::array<std::string, kSerialLineFields> f = SplitSerialLine(value);
    // The label and Local ID come from the raw text, not from the upper-cased copy.
    out.label = std::string(LineField(value, 0));
    LocalId id = ReadLocalId(LineField(value, 1), kMaxSerialId);
    out.localId = id.value;
    if (!id.fault.empty()) {
        out.notes = std::move(id.fault);
        return SerialVerdict::kBadId;
    }
    SerialParameters& r = out.params;
    // The line numbers ports from 1 and the record from 0: "1" gives index 0, while "0" gives -1
    // and is refused.
    r.portIndex = Minus(ConvertNumber(f[2]), 1);
    if (r.portIndex < 0) return SerialVerdict::kBadPort;
    const ServiceRow* row = nullptr;
    for (const ServiceRow& s : kServices) {
        if (f[3] == s.text) row = &s;
    }
    if (row == nullptr) return SerialVerdict::kNoService;
    out.code = row->code;
    r.rFlag = row->rFlag;

    ConvertText(f[0], r.name);
    if (f[0].size() > kSerialNameChars) out.notes = "name cut to " + std::to_string(kSerialNameChars) + " characters";
    // An even id is only noted; the line is still used.
    if (out.localId % 2 == 0) {
        out.notes += std::string(out.notes.empty() ? "" : "; ") + "even Local ID " + std::to_string(out.localId) +
                     " (the handling blocks address a serial line by an odd id)";
    }
    r.baudRate = ConvertNumber(f[4]);
    // 5 to 8 data bits become codes 0 to 3; anything else is left for LineParameterFault to
    // reject.
    r.dataBitsCode = Minus(ConvertNumber(f[5]), 5);
    r.parityCode = f[6] == "EVEN" ? kParityEven : f[6] == "ODD" ? kParityOdd : kParityNone;
    r.stopBitsCode = f[7] == "1" ? kStopBitsOne : f[7] == "1,5" ? kStopBitsOneAndHalf : f[7] == "2" ? kStopBitsTwo : 0;
    r.zvz = ConvertNumber(f[8]);
    r.qvz = ConvertNumber(f[9]);
    r.bwz = ConvertNumber(f[10]);
    r.stx = ConvertNumber(f[11]);
    r.dbl = ConvertNumber(f[12]);
    r.priority = ConvertNumber(f[13]);
    r.rkQvz = ConvertNumber(f[14]);
    r.deviceId = ParseSerialDeviceId(f[15]);
    r.startCount = ParseSignField(f[16], r.startChars);
    r.endCount = ParseSignField(f[17], r.endChars);
    return SerialVerdict::kUse;
}

std::string LineParameterFault(const SerialParameters& record) {
    if (record.baudRate <= 0) return "baud rate " + std::to_string(record.baudRate);
    if (record.dataBitsCode < 0 || record.dataBitsCode > 3) {
        return "data bits " + std::to_string(int64_t{record.dataBitsCode} + 5);
    }
    // 1.5 stop bits are accepted only with 5 data bits (code 0).
    if (record.stopBitsCode == kStopBitsOneAndHalf && record.dataBitsCode != 0) {
        return "1.5 stop bits with " + std::to_string(record.dataBitsCode + 5) + " data bits";
    }
    return {};
}

std::map<int32_t, std::string> ParseSerialPorts(std::string_view text,
                                                const std::function<void(const std::string&)>& log) {
    std::map<int32_t, std::string> ports;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string_view entry = text.substr(start, end - start);
        const size_t eq = entry.find('=');
        // An entry needs one to six digits before '=' and a path after it; the cap of six digits
        // keeps n within int32_t. A later entry for the same number replaces an earlier one.
        bool good = eq != std::string_view::npos && eq > 0 && eq + 1 < entry.size() && eq <= 6;
        int32_t n = 0;
        if (good) {
            for (char c : entry.substr(0, eq)) {
                if (c < '0' || c > '9') good = false;
                n = n * 10 + (c - '0');
            }
            good = good && n >= 1;
        }
        if (good) {
            ports[n] = std::string(entry.substr(eq + 1));
        } else if (!entry.empty() || end < text.size()) {
            // An empty entry is logged only between commas, so an empty text and "1=a," log
            // nothing.
            if (log) log("VANRIX_SERIAL_PORTS: entry \"" + std::string(entry) + "\" is not n=path; ignored");
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    return ports;
}

std::string SerialDevicePath(const std::map<int32_t, std::string>& ports, int32_t portIndex) {
    // The key is the 1-based port number; with no entry, portIndex 0 falls back to /dev/ttyS0.
    const auto it = ports.find(portIndex + 1);
    if (it != ports.end()) return it->second;
    return "/dev/ttyS" + std::to_string(portIndex);
}

}  // namespace vanrix
