#pragma once
// The maintenance protocol of the configuration program on its own: the
// 10-byte header, the request table, and the records of the replies. All
// multi-byte fields are little-endian. Nothing here touches a socket.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vanrix {

inline constexpr uint16_t MAINTENANCE_PORT = 7777;

inline constexpr uint8_t GROUP_STATE = 0x60;
inline constexpr uint8_t GROUP_FILE = 0x61;
inline constexpr uint8_t GROUP_QUERY = 0x62;

// The service state, byte 3 of every reply.
inline constexpr uint8_t SERVICE_IDLE = 1;     // the station file names no station
inline constexpr uint8_t SERVICE_RUN = 2;      // it names one
inline constexpr uint8_t SERVICE_STOPPED = 3;  // set by 60 xx 02 until 60 xx 03, a download or a clear

// Results (bytes 4-5 of a reply), as the client's code table reads them.
inline constexpr int16_t RESULT_OK = 0;
inline constexpr int16_t RESULT_PARAMETER_ERROR = -4;  // 0xFFFC
inline constexpr int16_t RESULT_STORE_ERROR = -5;      // 0xFFFB, "CP-flash error"
inline constexpr int16_t RESULT_NOT_DECODED = -6;      // 0xFFFA

inline constexpr size_t kMaintenanceHeaderSize = 10;
// The client's 0xFFFF-byte transfer buffer less the header: no request or
// reply carries more data.
inline constexpr uint32_t kMaxMaintenanceData = 65525;
inline constexpr size_t kIdentificationSize = 334;
inline constexpr size_t kIdentNameSize = 64;
inline constexpr size_t kIdentVersionSize = 256;
inline constexpr size_t kListEntrySize = 8;
inline constexpr size_t kStatusRecordSize = 12;
// Record lists go out in chunks of whole records of at most this many bytes.
inline constexpr size_t kChunkLimit = 1024;
// A status start names at most this many entries; the rest is dropped.
inline constexpr size_t kMaxStatusStartEntries = 128;
// The status kept by the service counts once a start with these bytes came.
inline constexpr uint8_t kStatusStartCommand = 6;
inline constexpr uint8_t kStatusStartFunction = 2;

struct MaintenanceHeader {
    uint8_t group = 0;
    uint8_t command = 0;
    uint8_t function = 0;
    uint8_t state = 0;
    int16_t result = 0;
    uint32_t length = 0;

    static MaintenanceHeader Decode(std::span<const uint8_t, kMaintenanceHeaderSize> bytes);
    std::array<uint8_t, kMaintenanceHeaderSize> Encode() const;
    // The reply to this request: bytes 0-2 kept, the rest given.
    MaintenanceHeader Reply(uint8_t serviceState, int16_t replyResult, uint32_t replyLength) const;
    bool operator==(const MaintenanceHeader&) const = default;
};

// The rows of the request table. The command byte counts only in the
// query group.
enum class MaintenanceRequest {
    kReadState,          // 60 xx 01
    kStopService,        // 60 xx 02
    kResumeService,      // 60 xx 03
    kUpload,             // 61 xx 01
    kDownload,           // 61 xx 02
    kClear,              // 61 xx 03
    kStatusPoll,         // 62 01 01
    kStatusAcknowledge,  // 62 01 02
    kIdentification,     // 62 02 01
    kConnectionList,     // 62 05 01
    kStatusStart,        // 62 06 02
    kStatusEnd,          // 62 06 03: no reply
    kNotDecoded,         // any other function or command of the three groups
    kUnknownGroup,       // the connection ends without a reply
};
MaintenanceRequest ClassifyRequest(const MaintenanceHeader& header);

struct ConnectionListEntry {
    uint32_t kind = 0;
    uint32_t id = 0;
    bool operator==(const ConnectionListEntry&) const = default;
};

struct ConnectionStatusRecord {
    int32_t kind = 0;
    int32_t id = 0;
    int32_t status = 0;
    bool operator==(const ConnectionStatusRecord&) const = default;
};

// The kind a registry type code is reported as: the TCP, RFC 1006 and UDP
// kinds (13-20, 31) as 11, the STX/ETX, 3964 and RK512 tasks (41-43) as 40,
// every other code as it is.
int32_t ReportedKind(int32_t typeCode);

// The identification record: the name's bytes and a NUL in a field of 64
// blanks (no NUL at 64 bytes or more), the version the same way in 256
// bytes, then MAC, address and mask as stored (network byte order).
std::array<uint8_t, kIdentificationSize> EncodeIdentification(std::string_view name, std::string_view version,
                                                              const uint8_t (&mac)[6], uint32_t address,
                                                              uint32_t mask);

std::vector<uint8_t> EncodeListEntries(std::span<const ConnectionListEntry> entries);
std::vector<uint8_t> EncodeStatusRecords(std::span<const ConnectionStatusRecord> records);
// As many whole entries as the bytes hold (a remainder is ignored), at most
// `limit`.
std::vector<ConnectionListEntry> DecodeListEntries(std::span<const uint8_t> bytes, size_t limit);

// The largest chunk of whole records of this size.
constexpr size_t ChunkBytes(size_t recordSize) { return kChunkLimit / recordSize * recordSize; }

}  // namespace vanrix
