/*
 * Turns one [TCP-Connections] value into a TcpLine and a verdict: the 17 fields are split and
 * upper-cased, the kind is chosen from protocol, service and type, and then ports or TSAPs, flags
 * and keep-alive values are read. Out-of-range keep-alive values and warnings collect in notes.
 * DottedPartner tells the reader whether field 9 is an address or a name worth resolving, and
 * FillRecord copies a parsed line plus its address into a ConnectionRecord.
 */
#include "runtime/connections/tcp_line.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <netinet/in.h>

#include "runtime/config/config_values.h"
#include "runtime/connections/connection_line.h"

namespace vanrix {
namespace {

int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// A kernel option value inside [lo, hi], with a note when it moved.
void ClampNoted(int32_t& value, int32_t lo, int32_t hi, const char* name, std::string& notes) {
    // Keepalive 40000 becomes 32767 with the note "Keepalive 40000 taken as 32767"; further notes
    // are joined with "; ".
    const int32_t clamped = ClampInt(value, lo, hi);
    if (clamped != value) {
        notes += std::string(notes.empty() ? "" : "; ") + name + " " + std::to_string(value) + " taken as " +
                 std::to_string(clamped);
        value = clamped;
    }
}

bool IsRfcKind(int32_t code) {
    return code == CONN_TYPE_RFC_SEND_RECEIVE || code == CONN_TYPE_RFC_FETCH_WRITE || code == CONN_TYPE_RFC_PUT_GET ||
           code == CONN_TYPE_RFC_S7;
}

}  // namespace

std::array<std::string, kTcpLineFields> SplitTcpLine(std::string_view value) {
    const std::vector<std::string_view> raw = LineFields(value, kTcpLineFields);
    std::array<std::string, kTcpLineFields> fields;
    // Fields 7 and 8 keep their case because a lower-case 'x' marks hex TSAPs and TSAP text is
    // stored as written.
    for (size_t i = 0; i < kTcpLineFields; ++i) fields[i] = i == 6 || i == 7 ? std::string(raw[i]) : Upper(raw[i]);
    return fields;
}

int32_t KindOfLine(std::string_view protocol, std::string_view service, std::string_view type, bool& s7Flavour) {
    s7Flavour = false;
    const bool tcp = protocol == "TCP";
    const bool udp = protocol == "UDP";
    // Only UDP SEND/RECEIVE gives a UDP code; the table rows below do not look at the protocol.
    if (!tcp && !udp) return 0;
    const bool rfc = type == "RFC1006";
    const bool socket = type == "SOCKET";
    if (service == "SEND/RECEIVE") {
        if (udp) return CONN_TYPE_UDP_SEND_RECEIVE;
        return rfc ? CONN_TYPE_RFC_SEND_RECEIVE : CONN_TYPE_SOCKET_SEND_RECEIVE;
    }
    if (service == "FETCH" || service == "WRITE") {
        // Plain FETCH or WRITE: NORMAL gives the socket code, RFC1006 the RFC code, and any other
        // type, SOCKET included, gives kLineNoKind.
        if (type == "NORMAL") return CONN_TYPE_SOCKET_FETCH_WRITE;
        return rfc ? CONN_TYPE_RFC_FETCH_WRITE : kLineNoKind;
    }
    struct Row {
        std::string_view service;
        int32_t socketCode;
        int32_t rfcCode;
        bool s7;
    };
    static constexpr Row kRows[] = {
        {"FETCH/WRITE S5", CONN_TYPE_SOCKET_FETCH_WRITE, CONN_TYPE_RFC_FETCH_WRITE, false},
        {"FETCH/WRITE S7", CONN_TYPE_SOCKET_FETCH_WRITE, CONN_TYPE_RFC_FETCH_WRITE, true},
        {"PUT/GET S7", CONN_TYPE_SOCKET_PUT_GET, CONN_TYPE_RFC_PUT_GET, false},
        {"S7 VERBINDUNG", CONN_TYPE_SOCKET_S7, CONN_TYPE_RFC_S7, false},
    };
    for (const Row& row : kRows) {
        // Table rows need type SOCKET or RFC1006; any other type falls through to 0.
        if (service != row.service || (!socket && !rfc)) continue;
        s7Flavour = row.s7;
        return socket ? row.socketCode : row.rfcCode;
    }
    return 0;
}

Tsap ParseTsapField(std::string_view field) {
    Tsap tsap;
    if (field.empty()) return tsap;
    if (field[0] == 'x') {
        // "x0102" packs to bytes 01 02 with length 2. An odd final digit is stored in the high
        // nibble but not counted in the length.
        const std::string_view digits = field.substr(1, kMaxTsapLength);
        for (size_t i = 0; i < digits.size(); ++i) {
            const int d = HexDigit(digits[i]);
            tsap.bytes[i / 2] = static_cast<uint8_t>(tsap.bytes[i / 2] | (i % 2 == 0 ? d << 4 : d));
        }
        tsap.length = static_cast<int32_t>(digits.size() / 2);
        return tsap;
    }
    const std::string_view text = (field[0] == '"' ? field.substr(1) : field).substr(0, kMaxTsapLength);
    // Text stops at a NUL like the C string it is stored as.
    const size_t n = std::min(text.find('\0'), text.size());
    std::copy_n(text.begin(), n, tsap.bytes.begin());
    // A length of -1 marks the TSAP as text rather than counted bytes.
    tsap.length = -1;
    return tsap;
}

uint32_t ParseDeviceId(std::string_view field) {
    uint32_t flags = 0;
    for (size_t i = 0; i < std::min<size_t>(field.size(), 4); ++i) {
        const uint32_t d = static_cast<uint32_t>(HexDigit(field[i]));
        // Digit i: byte i / 2, high nibble for the first of each pair.
        flags |= d << ((i / 2) * 8 + (i % 2 == 0 ? 4 : 0));
    }
    return flags;
}

std::optional<uint32_t> DottedPartner(std::string_view text, bool& numeric) {
    numeric = false;
    // Only spaces are trimmed; a blank field is marked numeric so the reader never looks it up.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        numeric = true;  // nothing to look up
        return std::nullopt;
    }
    const size_t last = text.find_last_not_of(' ');
    const std::string trimmed(text.substr(first, last - first + 1));
    if (std::optional<uint32_t> a = ParseDottedAddress(trimmed, "Fremde IP-Adr")) {
        numeric = true;
        return a;
    }
    in_addr any{};
    numeric = ::inet_aton(trimmed.c_str(), &any) != 0 ||
              trimmed.find_first_not_of("0123456789.") == std::string::npos;
    return std::nullopt;
}

void FillRecord(const TcpLine& line, uint32_t address, ConnectionRecord& record) {
    record.SetTypeCode(line.code);
    record.name = line.name;
    // spareByte and bufferSize get the same fixed values for every line; the rest comes from the
    // parsed line.
    record.spareByte = 2;
    record.ap = line.ap;
    record.time = line.time;
    record.blockingMode = line.blockingMode;
    record.nagle = line.nagle;
    record.keepAlive = line.keepAlive;
    record.retries = line.retries;
    record.retryTime = line.retryTime;
    record.delayAck = line.delayAck;
    record.flags = line.flags;
    record.bufferSize = 256;
    record.socketType = line.socketType;
    record.localPort = line.localPort;
    record.remotePort = line.remotePort;
    record.remoteAddress = address;
    record.localTsap = line.localTsap;
    record.remoteTsap = line.remoteTsap;
}

LineVerdict ParseTcpLine(std::string_view value, TcpLine& out) {
    // Resetting out first means no value from an earlier call survives an early return.
    out = TcpLine{};
    if (value.empty()) return LineVerdict::kEmpty;
    const std::array<std::string, kTcpLineFields> f = SplitTcpLine(value);
    out.label = std::string(LineField(value, 1));
    LocalId id = ReadLocalId(LineField(value, 2), kMaxTcpLocalId);
    out.localId = id.value;
    // A bad id still leaves its value in localId, which the reader uses to decide whether the line
    // gets the out-of-range result.
    if (!id.fault.empty()) {
        out.notes = std::move(id.fault);
        return LineVerdict::kBadId;
    }
    if (f[0] != "TCP" && f[0] != "UDP") return LineVerdict::kNoProtocol;
    TcpLine& r = out;
    // Flags and address text are set before the kind check, so a kNoKind line still carries the
    // address the reader needs for code kLineNoKind.
    r.flags = ParseDeviceId(f[16]);
    out.addressText = f[8];
    bool s7 = false;
    out.code = KindOfLine(f[0], f[4], f[5], s7);
    if (out.code == 0 || out.code == kLineNoKind) return LineVerdict::kNoKind;
    // The S7 rows of the kind table set bit 0 of the device flags.
    if (s7) r.flags |= 1;
    const bool rfc = IsRfcKind(out.code);
    r.socketType = out.code == CONN_TYPE_UDP_SEND_RECEIVE ? 2 : 1;
    if (rfc) {
        r.localPort = 0;
        // RFC 1006 lines always use remote port 102 in network order and take their TSAPs from
        // fields 7 and 8 instead of port numbers.
        r.remotePort = htons(102);
        r.localTsap = ParseTsapField(f[6]);
        r.remoteTsap = ParseTsapField(f[7]);
    } else {
        const int32_t local = ConvertNumber(f[6]);
        const int32_t remote = ConvertNumber(f[7]);
        if (local < 0 || local > 65535 || remote < 0 || remote > 65535) return LineVerdict::kBadPort;
        r.localPort = htons(static_cast<uint16_t>(local));
        r.remotePort = htons(static_cast<uint16_t>(remote));
    }
    ConvertText(f[1], r.name);
    r.ap = f[3].empty() ? '\0' : f[3][0];
    r.time = ConvertNumber(f[9]);
    r.blockingMode = ConvertNumber(f[10]) != 0;
    r.nagle = ConvertNumber(f[11]) != 0;
    r.keepAlive = ConvertNumber(f[12]);
    r.retries = ConvertNumber(f[13]);
    r.retryTime = ConvertNumber(f[14]);
    r.delayAck = ConvertNumber(f[15]);
    // The clamps apply only when keep-alive is on: keepAlive 5 with retries 0 becomes retries 1
    // and adds a note.
    if (r.keepAlive != 0) {
        ClampNoted(r.keepAlive, 1, kMaxKeepAliveSeconds, "Keepalive", out.notes);
        ClampNoted(r.retries, 1, kMaxKeepAliveProbes, "Retrys", out.notes);
        ClampNoted(r.retryTime, 1, kMaxKeepAliveSeconds, "Retry Time", out.notes);
    }
    const auto warn = [&out](const std::string& text) { out.notes += (out.notes.empty() ? "" : "; ") + text; };
    if (rfc && !r.Active() && r.localTsap.length == 0 && r.remoteTsap.length == 0) {
        warn("passive RFC 1006 line without TSAPs takes every connection request on port 102");
    }
    if (out.localId % 2 == 0) {
        // PostJob routes by id, not parity, so the pair works as an odd
        // line's does; only the handling blocks' FETCH and WRITE want an odd id.
        const std::string n = std::to_string(out.localId);
        const std::string next = std::to_string(out.localId + 1);
        std::string text = "even Local ID " + n + ": ids " + n + " and " + next + ", jobs for " + n +
                           " on channel 10 and for " + next + " on channel 11";
        if (out.code == CONN_TYPE_SOCKET_FETCH_WRITE || out.code == CONN_TYPE_RFC_FETCH_WRITE)
            text += "; FETCH and WRITE jobs are refused on " + n + " and " + next;
        warn(text);
    }
    return LineVerdict::kUse;
}

}  // namespace vanrix
