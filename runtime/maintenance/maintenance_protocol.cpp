/*
 * Translates between the bytes of the maintenance protocol and plain values, holding no state and
 * touching no socket. Decode and Encode move the 10-byte header field by field, with the result
 * and length in little-endian, and Reply copies a request header so that a reply echoes its group,
 * command and function. ClassifyRequest turns a decoded header into a request kind by a linear
 * search of the table below, and the server dispatches on that kind. The Encode functions build
 * reply payloads as runs of fixed-size records, and DecodeListEntries reads the entries a status
 * start names.
 */
#include "runtime/maintenance/maintenance_protocol.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "runtime/endpoints/vc_registry.h"

namespace vanrix {
namespace {

// The command byte of the state and file groups is ignored.
constexpr int kAnyCommand = -1;

// The command is an int, not a byte, so that kAnyCommand (-1) lies outside 0-255 and never equals
// a real command byte.
struct RequestRow {
    uint8_t group;
    int command;
    uint8_t function;
    MaintenanceRequest request;
};

// The first matching row wins, and no two rows match the same header. Example: 62 06 02 matches
// the row with command 6 and function 2 and yields kStatusStart, while 62 06 01 matches no row and
// becomes kNotDecoded.
constexpr RequestRow kRequestTable[] = {
    {GROUP_STATE, kAnyCommand, 1, MaintenanceRequest::kReadState},
    {GROUP_STATE, kAnyCommand, 2, MaintenanceRequest::kStopService},
    {GROUP_STATE, kAnyCommand, 3, MaintenanceRequest::kResumeService},
    {GROUP_FILE, kAnyCommand, 1, MaintenanceRequest::kUpload},
    {GROUP_FILE, kAnyCommand, 2, MaintenanceRequest::kDownload},
    {GROUP_FILE, kAnyCommand, 3, MaintenanceRequest::kClear},
    {GROUP_QUERY, 1, 1, MaintenanceRequest::kStatusPoll},
    {GROUP_QUERY, 1, 2, MaintenanceRequest::kStatusAcknowledge},
    {GROUP_QUERY, 2, 1, MaintenanceRequest::kIdentification},
    {GROUP_QUERY, 5, 1, MaintenanceRequest::kConnectionList},
    {GROUP_QUERY, 6, 2, MaintenanceRequest::kStatusStart},
    {GROUP_QUERY, 6, 3, MaintenanceRequest::kStatusEnd},
};

// Copies text into a field of blanks and terminates it when there is room.
void PutText(uint8_t* field, size_t size, std::string_view text) {
    // Example with size 64 and a 4-byte name: bytes 0-3 take the name, byte 4 a NUL, and bytes
    // 5-63 stay blanks; a name of 64 bytes or more is cut to 64 and gets no NUL.
    std::memset(field, ' ', size);
    const size_t n = std::min(text.size(), size);
    std::memcpy(field, text.data(), n);
    if (n < size) field[n] = 0;
}

}  // namespace

MaintenanceHeader MaintenanceHeader::Decode(std::span<const uint8_t, kMaintenanceHeaderSize> bytes) {
    MaintenanceHeader h;
    h.group = bytes[0];
    h.command = bytes[1];
    h.function = bytes[2];
    h.state = bytes[3];
    // Bytes 4-5 are loaded unsigned and reinterpreted as signed, so FC FF decodes to -4, which is
    // RESULT_PARAMETER_ERROR.
    h.result = static_cast<int16_t>(load_le16(&bytes[4]));
    h.length = load_le32(&bytes[6]);
    return h;
}

std::array<uint8_t, kMaintenanceHeaderSize> MaintenanceHeader::Encode() const {
    std::array<uint8_t, kMaintenanceHeaderSize> bytes{};
    bytes[0] = group;
    bytes[1] = command;
    bytes[2] = function;
    bytes[3] = state;
    // The reverse cast keeps the bit pattern: -5 is stored as FB FF.
    store_le16(&bytes[4], static_cast<uint16_t>(result));
    store_le32(&bytes[6], length);
    return bytes;
}

MaintenanceHeader MaintenanceHeader::Reply(uint8_t serviceState, int16_t replyResult, uint32_t replyLength) const {
    // Copying the request keeps bytes 0-2, so the client can match the reply to what it asked.
    MaintenanceHeader h = *this;
    h.state = serviceState;
    h.result = replyResult;
    h.length = replyLength;
    return h;
}

MaintenanceRequest ClassifyRequest(const MaintenanceHeader& header) {
    // The group is checked first. A byte outside 0x60-0x62 gives kUnknownGroup, which ends the
    // connection, while a known group with an unmatched command or function gives kNotDecoded and
    // a result reply.
    if (header.group < GROUP_STATE || header.group > GROUP_QUERY) return MaintenanceRequest::kUnknownGroup;
    for (const RequestRow& row : kRequestTable) {
        if (row.group == header.group && (row.command == kAnyCommand || row.command == header.command) &&
            row.function == header.function)
            return row.request;
    }
    return MaintenanceRequest::kNotDecoded;
}

int32_t ReportedKind(int32_t typeCode) {
    constexpr int32_t kTcpKind = 11;
    if ((typeCode >= CONN_TYPE_SOCKET_SEND_RECEIVE && typeCode <= CONN_TYPE_RFC_S7) ||
        typeCode == CONN_TYPE_UDP_SEND_RECEIVE)
        return kTcpKind;
    if (typeCode >= CONN_TYPE_SER_STX_ETX && typeCode <= CONN_TYPE_SER_RK512) return CONN_TYPE_SER_ASCII;
    return typeCode;
}

std::array<uint8_t, kIdentificationSize> EncodeIdentification(std::string_view name, std::string_view version,
                                                              const uint8_t (&mac)[6], uint32_t address,
                                                              uint32_t mask) {
    std::array<uint8_t, kIdentificationSize> record{};
    PutText(&record[0], kIdentNameSize, name);
    PutText(&record[kIdentNameSize], kIdentVersionSize, version);
    // The layout fills all 334 bytes: name at 0-63, version at 64-319, MAC at 320-325, address at
    // 326-329 and mask at 330-333.
    uint8_t* p = &record[kIdentNameSize + kIdentVersionSize];
    std::memcpy(p, mac, 6);
    // Both addresses are already in network byte order: copied as they lie.
    std::memcpy(p + 6, &address, 4);
    std::memcpy(p + 10, &mask, 4);
    return record;
}

std::vector<uint8_t> EncodeListEntries(std::span<const ConnectionListEntry> entries) {
    // Each entry takes 8 bytes, kind then id, both little-endian; an empty span gives an empty
    // vector.
    std::vector<uint8_t> bytes(entries.size() * kListEntrySize);
    for (size_t i = 0; i < entries.size(); ++i) {
        store_le32(&bytes[i * kListEntrySize], entries[i].kind);
        store_le32(&bytes[i * kListEntrySize + 4], entries[i].id);
    }
    return bytes;
}

std::vector<uint8_t> EncodeStatusRecords(std::span<const ConnectionStatusRecord> records) {
    std::vector<uint8_t> bytes(records.size() * kStatusRecordSize);
    for (size_t i = 0; i < records.size(); ++i) {
        uint8_t* p = &bytes[i * kStatusRecordSize];
        // The signed fields keep their bit pattern through the casts, so a status of -1 goes out
        // as FF FF FF FF.
        store_le32(p, static_cast<uint32_t>(records[i].kind));
        store_le32(p + 4, static_cast<uint32_t>(records[i].id));
        store_le32(p + 8, static_cast<uint32_t>(records[i].status));
    }
    return bytes;
}

std::vector<ConnectionListEntry> DecodeListEntries(std::span<const uint8_t> bytes, size_t limit) {
    // Integer division drops a partial trailing entry, so 20 bytes give 2 entries and 4 ignored
    // bytes; the limit then caps the count, so 2000 bytes with a limit of 128 give 128 entries.
    const size_t n = std::min(bytes.size() / kListEntrySize, limit);
    std::vector<ConnectionListEntry> entries(n);
    for (size_t i = 0; i < n; ++i) {
        entries[i].kind = load_le32(&bytes[i * kListEntrySize]);
        entries[i].id = load_le32(&bytes[i * kListEntrySize + 4]);
    }
    return entries;
}

}  // namespace vanrix
