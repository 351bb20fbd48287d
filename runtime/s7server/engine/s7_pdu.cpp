/*
 * Decodes and writes S7 PDU headers. CheckPdu fills an S7PduHeader from the first 12 bytes and
 * picks a verdict from the protocol ID, the ROSCTR and the lengths. The writers lay out the fixed
 * answer forms with big-endian length fields. The user-data accessors return 0 instead of reading
 * past what arrived.
 */
#include "runtime/s7server/engine/s7_pdu.h"

#include <cstring>

#include "platform/byte_order.h"

namespace vanrix {

namespace {

size_t HeaderLengthOf(uint8_t rosctr) {
    return rosctr == kRosctrAck || rosctr == kRosctrAckData ? kAckHeaderLength : kJobHeaderLength;
}

bool IsRequestKind(uint8_t rosctr) {
    return rosctr == kRosctrJob || rosctr == kRosctrAckData || rosctr == kRosctrUserData;
}

}  // namespace

PduVerdict CheckPdu(std::span<const uint8_t> pdu, S7PduHeader& header) {
    header = S7PduHeader{};
    // Computed before the size check but guarded by its own size test, so pdu[1] is never read out
    // of range.
    const bool request = pdu.size() >= 2 && pdu[0] == kS7ProtocolId && IsRequestKind(pdu[1]);
    if (pdu.size() < 2) return PduVerdict::kIgnore;
    header.rosctr = pdu[1];
    header.headerLength = HeaderLengthOf(header.rosctr);
    // Too short for its own header: harmless noise (a disconnect request
    // handed up as a few bytes) unless it claims to be a request.
    if (pdu.size() < header.headerLength) return request ? PduVerdict::kRefuse : PduVerdict::kIgnore;
    header.reference = load_be16(&pdu[4]);
    header.parameterLength = load_be16(&pdu[6]);
    header.dataLength = load_be16(&pdu[8]);
    // Only the 12-byte ack headers carry the error class and code at bytes 10 and 11.
    if (header.headerLength == kAckHeaderLength) {
        header.errorClass = pdu[10];
        header.errorCode = pdu[11];
    }
    // The sum is taken in size_t from 16-bit fields, so it cannot overflow. With a 10-byte header,
    // 14 parameter bytes and 4 data bytes the total is 28, and a 27-byte PDU is refused.
    if (header.TotalLength() > pdu.size()) return PduVerdict::kRefuse;
    // A well-formed ack (ROSCTR 2) ends here as kIgnore, like any PDU without protocol ID 0x32.
    return request ? PduVerdict::kServe : PduVerdict::kIgnore;
}

size_t WriteAckDataHeader(std::span<uint8_t> out, uint16_t reference, uint16_t parameterLength,
                          uint16_t dataLength, uint8_t errorClass, uint8_t errorCode) {
    uint8_t* p = out.data();
    p[0] = kS7ProtocolId;
    p[1] = kRosctrAckData;
    p[2] = 0;
    p[3] = 0;
    store_be16(p + 4, reference);
    store_be16(p + 6, parameterLength);
    store_be16(p + 8, dataLength);
    p[10] = errorClass;
    p[11] = errorCode;
    return kAckHeaderLength;
}

size_t WriteAckError(std::span<uint8_t> out, uint16_t reference, uint8_t errorClass, uint8_t errorCode) {
    WriteAckDataHeader(out, reference, 0, 0, errorClass, errorCode);
    // Reuses the ack-data layout with both lengths 0, then rewrites the ROSCTR to 2.
    out[1] = kRosctrAck;
    return kAckHeaderLength;
}

size_t WriteJobHeader(std::span<uint8_t> out, uint16_t reference, uint16_t parameterLength, uint16_t dataLength) {
    uint8_t* p = out.data();
    p[0] = kS7ProtocolId;
    p[1] = kRosctrJob;
    p[2] = 0;
    p[3] = 0;
    store_be16(p + 4, reference);
    store_be16(p + 6, parameterLength);
    store_be16(p + 8, dataLength);
    return kJobHeaderLength;
}

size_t WriteUserDataAnswer(std::span<uint8_t> out, const UserDataAnswer& a) {
    uint8_t* p = out.data();
    // The data length counts the 4-byte data head in front of the payload: a payload of 20 gives
    // 24.
    WriteJobHeader(out, a.reference, kUserDataParameterLength, static_cast<uint16_t>(4 + a.payloadLength));
    // The job header writes ROSCTR 1; user data needs 7.
    p[1] = kRosctrUserData;
    static constexpr uint8_t kHead[] = {0x00, 0x01, 0x12, 0x08, 0x12};
    // Fixed first five parameter bytes at 10 to 14. With bytes 15 to 21 they make the 12-byte
    // parameter, and the data head fills 22 to 25.
    std::memcpy(p + 10, kHead, sizeof kHead);
    p[15] = a.typeAndGroup;
    p[16] = a.subfunction;
    p[17] = a.sequence;
    p[18] = 0;  // data unit reference
    p[19] = a.moreData;
    store_be16(p + 20, a.errorCode);
    p[22] = a.returnCode;
    p[23] = a.transportSize;
    store_be16(p + 24, a.payloadLength);
    return kUserDataPayloadOffset;
}

uint8_t UserDataTypeAndGroup(const S7Request& request) {
    const auto b = request.Bytes();
    // Reads the PDU as it arrived, not the parameter span, so only the PDU's own length limits it.
    return b.size() > 15 ? b[15] : 0;
}

uint8_t UserDataSubfunction(const S7Request& request) {
    const auto b = request.Bytes();
    return b.size() > 16 ? b[16] : 0;
}

uint8_t UserDataSequence(const S7Request& request) {
    // Only inside the parameter: byte 17 is the eighth parameter byte.
    const auto p = request.Parameter();
    // Taken through Parameter(), so a parameter shorter than 8 bytes yields 0 even when later PDU
    // bytes exist.
    return p.size() >= 8 ? p[7] : 0;
}

}  // namespace vanrix
