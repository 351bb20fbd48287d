#pragma once
// The S7 PDU layer: the header check every request passes before dispatch,
// the views the services read a request through, and the writers of the
// answer forms they share. No socket and no transport header here.
#include <cstddef>
#include <cstdint>
#include <span>

namespace vanrix {

inline constexpr uint8_t kS7ProtocolId = 0x32;
inline constexpr uint8_t kRosctrJob = 0x01;
inline constexpr uint8_t kRosctrAck = 0x02;
inline constexpr uint8_t kRosctrAckData = 0x03;
inline constexpr uint8_t kRosctrUserData = 0x07;

// Header lengths by ROSCTR: 10 for jobs and user data, 12 for acks.
inline constexpr size_t kJobHeaderLength = 10;
inline constexpr size_t kAckHeaderLength = 12;
// A user-data answer: 10-byte header, 12-byte parameter, 4-byte data head.
inline constexpr size_t kUserDataParameterLength = 12;
inline constexpr size_t kUserDataPayloadOffset = 26;

// Function groups of user data (low nibble of the type-and-group byte).
inline constexpr uint8_t kGroupProgrammer = 0x01;
inline constexpr uint8_t kGroupCyclicData = 0x02;
inline constexpr uint8_t kGroupBlockFunctions = 0x03;
inline constexpr uint8_t kGroupCpuFunctions = 0x04;
inline constexpr uint8_t kGroupTimeFunctions = 0x07;

// Return codes of user-data and data items.
inline constexpr uint8_t kDataFollow = 0xFF;
inline constexpr uint8_t kNoData = 0x0A;
inline constexpr uint8_t kTransportOctets = 0x09;

// The decoded header of a PDU that arrived.
struct S7PduHeader {
    uint8_t rosctr = 0;
    uint16_t reference = 0;
    uint16_t parameterLength = 0;
    uint16_t dataLength = 0;
    uint8_t errorClass = 0;  // acks only
    uint8_t errorCode = 0;   // acks only
    size_t headerLength = 0;

    size_t ParameterOffset() const { return headerLength; }
    size_t DataOffset() const { return headerLength + parameterLength; }
    size_t TotalLength() const { return headerLength + parameterLength + dataLength; }
};

// What the engine does with a PDU before any service sees it.
enum class PduVerdict {
    kServe,   // header, parameter and data lie inside what arrived
    kIgnore,  // not an S7 request of ROSCTR 1, 3 or 7: no answer, link stays
    kRefuse,  // shorter than its own header says: -10, the owner closes
};
PduVerdict CheckPdu(std::span<const uint8_t> pdu, S7PduHeader& header);

// A request that passed CheckPdu. Every span is bounded by what arrived and
// by the header's own lengths, so a service that reads through them cannot
// read past the PDU; it still checks each count it reads against them.
class S7Request {
public:
    S7Request() = default;
    S7Request(std::span<const uint8_t> pdu, const S7PduHeader& header) : pdu_(pdu), header_(header) {}

    const S7PduHeader& Header() const { return header_; }
    uint16_t Reference() const { return header_.reference; }
    // The whole PDU as it arrived (its length may exceed TotalLength()).
    std::span<const uint8_t> Bytes() const { return pdu_; }
    std::span<const uint8_t> Parameter() const { return pdu_.subspan(header_.ParameterOffset(), header_.parameterLength); }
    std::span<const uint8_t> Data() const { return pdu_.subspan(header_.DataOffset(), header_.dataLength); }

private:
    std::span<const uint8_t> pdu_;
    S7PduHeader header_;
};

// --- Answer writers. Each writes into `out` (a PDU buffer's Pdu()) and
// --- returns the bytes written; `out` must hold them (a PDU buffer always
// --- holds the headers: 480 or 240 bytes).

// Ack data (ROSCTR 3): 12-byte header with the reference, lengths and error
// class/code. The parameter and data follow at byte 12.
size_t WriteAckDataHeader(std::span<uint8_t> out, uint16_t reference, uint16_t parameterLength,
                          uint16_t dataLength, uint8_t errorClass = 0, uint8_t errorCode = 0);
// A job refused with an error (ROSCTR 2): 12 bytes, no parameter, no data.
size_t WriteAckError(std::span<uint8_t> out, uint16_t reference, uint8_t errorClass, uint8_t errorCode);
// A job of the engine's own (ROSCTR 1): 10-byte header.
size_t WriteJobHeader(std::span<uint8_t> out, uint16_t reference, uint16_t parameterLength, uint16_t dataLength);

// A user-data answer or push up to its payload (26 bytes): header with
// `reference`, parameter 00 01 12 08 12, type-and-group `typeAndGroup`
// (0x80 + group for an answer, the group alone for a push), subfunction,
// sequence number, data unit reference 0, last-data-unit flag, error code;
// data head return code, transport size, `payloadLength`. The data length
// field is 4 + payloadLength.
struct UserDataAnswer {
    uint16_t reference = 0;
    uint8_t typeAndGroup = 0;
    uint8_t subfunction = 0;
    uint8_t sequence = 0;
    uint8_t moreData = 0;  // 0 = last data unit
    uint16_t errorCode = 0;
    uint8_t returnCode = kNoData;
    uint8_t transportSize = 0;
    uint16_t payloadLength = 0;
};
size_t WriteUserDataAnswer(std::span<uint8_t> out, const UserDataAnswer& answer);

// The user-data request's type-and-group byte, subfunction and sequence
// number (PDU bytes 15, 16, 17). CheckPdu guarantees the first two for a
// dispatched user-data request; the sequence number is 0 when absent.
uint8_t UserDataTypeAndGroup(const S7Request& request);
uint8_t UserDataSubfunction(const S7Request& request);
uint8_t UserDataSequence(const S7Request& request);

}  // namespace vanrix
