#pragma once
// The [TCP-Connections] lines of the station file as the reader takes them:
// pure text work, so each rule is a row in a table test. Resolving a host
// name and registering are the reader's (station_connections.cpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/s7server/transport/connection_record.h"

namespace vanrix {

inline constexpr size_t kTcpLineFields = 17;
// The line result of a FETCH or WRITE line of a type without a kind.
inline constexpr int32_t kLineNoKind = -13;
// A line takes ids n and n + 1, and the registry's last id is 256.
inline constexpr int32_t kMaxTcpLocalId = 255;
// AnzahlTcp above this reads as this.
inline constexpr int32_t kMaxTcpLines = 4096;
// The kernel's ranges of the keep-alive options.
inline constexpr int32_t kMaxKeepAliveSeconds = 32767;
inline constexpr int32_t kMaxKeepAliveProbes = 127;

// The 17 fields of a line, split at each 0x7F (missing ones empty, extra
// ones dropped); every field but 7 and 8 (index 6 and 7) upper-cased.
std::array<std::string, kTcpLineFields> SplitTcpLine(std::string_view value);

// The kind of a line from Protokoll, Service and Typ (upper-cased): a type
// code, kLineNoKind, or 0 for none; `s7Flavour` for the S7 rows.
int32_t KindOfLine(std::string_view protocol, std::string_view service, std::string_view type, bool& s7Flavour);

// A TSAP field (not upper-cased): empty none; '"' text after it; 'x' hex
// digits packed two per byte; anything else the whole field as text. At
// most 21 characters or digits count.
Tsap ParseTsapField(std::string_view field);

// The Device-ID: the first four characters as hexadecimal digits (others
// count 0), digits 1 and 2 in byte 0, 3 and 4 in byte 1.
uint32_t ParseDeviceId(std::string_view field);

// A line as the reader uses it, before its partner address is known.
struct TcpLine {
    int32_t localId = 0;
    // Field 2 as written (not upper-cased), for the log.
    std::string label;
    int32_t code = 0;
    std::string addressText;
    // The record's values but type code and remote address.
    std::array<char, 41> name{};
    char ap = 'P';
    int32_t time = 0;
    bool blockingMode = false;
    bool nagle = false;
    int32_t keepAlive = 0;
    int32_t retries = 0;
    int32_t retryTime = 0;
    int32_t delayAck = 0;
    uint32_t flags = 0;
    int32_t socketType = 1;
    uint16_t localPort = 0;   // network order
    uint16_t remotePort = 0;  // network order
    Tsap localTsap;
    Tsap remoteTsap;

    bool Active() const { return ap == 'A'; }
    // Things to log: clamped keep-alive values, warnings.
    std::string notes;
};

// Why a line is not used.
enum class LineVerdict {
    kUse,
    kEmpty,        // empty value
    kBadId,        // Local ID not a number or outside 1 to kMaxTcpLocalId (the note says which)
    kNoProtocol,   // neither TCP nor UDP
    kNoKind,       // no row of the kind table (or row 6: code kLineNoKind)
    kBadPort,      // a socket kind's port outside 0-65535
};

// Reads one line value (the record's remote address stays 0).
LineVerdict ParseTcpLine(std::string_view value, TcpLine& out);

// The record of a parsed line to partner `address` (network order).
void FillRecord(const TcpLine& line, uint32_t address, ConnectionRecord& record);

// The partner address of field 9: a strict dotted address, or nothing. A
// text the C library would read as a number (octal, hex, short forms) is
// never a host name either: `numeric` tells the reader not to look it up.
std::optional<uint32_t> DottedPartner(std::string_view text, bool& numeric);

}  // namespace vanrix
