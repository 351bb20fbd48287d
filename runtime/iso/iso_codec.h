#pragma once
// ISO transport over TCP (RFC 1006): the TPKT frame and the COTP TPDUs this
// system speaks: the connection request it accepts, the confirm it answers,
// and data TPDUs (DT) both ways, joined on receipt and segmented on send.
// Pure byte work; the socket code of the listener, the sessions and the
// RFC 1006 connections calls it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/wsa_errors.h"

namespace vanrix {

inline constexpr size_t kTpktHeaderLength = 4;
// TPKT header and the 3-byte DT header in front of each segment.
inline constexpr size_t kDtHeaderLength = 7;
// The shortest and longest connection request taken, TPKT header included
// (the shortest is the header and the seven fixed bytes).
inline constexpr size_t kMinConnectionRequest = 11;
inline constexpr size_t kMaxConnectionRequest = 256;
inline constexpr size_t kMaxTsapLength = 21;
// The size code a request without one (or with one outside 7..13) counts
// as: 128 bytes, the ISO 8073 default.
inline constexpr uint8_t kDefaultTpduSizeCode = 7;
// The largest code a confirm announces: 512 bytes.
inline constexpr uint8_t kMaxAnnouncedSizeCode = 9;
// The longest confirm: 18 bytes plus two TSAPs of 21.
inline constexpr size_t kMaxConnectionConfirm = 18 + 2 * kMaxTsapLength;

// The socket error of a frame that breaks the rules.
inline constexpr int32_t kFrameError = kWsaEinval;

struct ConnectionRequest {
    uint16_t sourceReference = 0;
    uint8_t classOptions = 0;      // & 0x7F
    uint8_t tpduSizeCode = kDefaultTpduSizeCode;
    bool hasCalling = false;
    bool hasCalled = false;
    uint8_t callingLength = 0;
    uint8_t calledLength = 0;
    std::array<uint8_t, kMaxTsapLength + 1> calling{};  // NUL behind the bytes
    std::array<uint8_t, kMaxTsapLength + 1> called{};

    std::span<const uint8_t> Calling() const { return {calling.data(), callingLength}; }
    std::span<const uint8_t> Called() const { return {called.data(), calledLength}; }
};

// The TPKT length of a frame's first four bytes; 0 when they are not
// version 3, reserved 0.
size_t TpktLength(std::span<const uint8_t> header);

// A whole connection request (TPKT header included). False (answered by
// closing, never by a confirm) unless: version 3 with a length of 11 to 256
// equal to the frame's, LI = length - 5, a CR code, every parameter inside
// LI, and both TSAPs at most 21 bytes. The last occurrence of a parameter
// counts.
bool ParseConnectionRequest(std::span<const uint8_t> frame, ConnectionRequest& out);

// The confirm for `cr` into `out` (at least kMaxConnectionConfirm bytes);
// the bytes written.
size_t WriteConnectionConfirm(const ConnectionRequest& cr, std::span<uint8_t> out);

// The code a confirm announces for a request's code, and the segment limit
// both ways: 2^min(code, 9).
uint8_t AnnouncedSizeCode(uint8_t requestedCode);
size_t SegmentLimit(uint8_t requestedCode);

// Joins DT TPDUs from a byte stream into PDUs. Feed it what arrived, in any
// pieces; it stops at each complete PDU. A TPDU of another kind (a
// disconnect request) is skipped whole.
class DtJoiner {
public:
    enum class Step {
        kNeedMore,  // every byte given was taken
        kPdu,       // Pdu() holds a complete PDU; feed the rest afterwards
        kClose,     // the stream broke the framing rules: close with kFrameError
    };

    // `segmentLimit`: the largest DT data; `storage`: room for the largest
    // joined PDU (a larger one closes).
    DtJoiner(size_t segmentLimit, std::span<uint8_t> storage);

    // Takes bytes from `in` up to the next event; `used` := bytes taken.
    Step Feed(std::span<const uint8_t> in, size_t& used);
    // The PDU of the last kPdu, valid until the next Feed.
    std::span<const uint8_t> Pdu() const { return storage_.first(pduLength_); }
    // Part of a TPDU or of a PDU has arrived and waits for the rest.
    bool Incomplete() const { return headerHave_ != 0 || (pduLength_ != 0 && !delivered_); }
    void Reset();

private:
    Step StartTpdu();

    size_t limit_;
    std::span<uint8_t> storage_;
    std::array<uint8_t, kDtHeaderLength> header_{};
    size_t headerHave_ = 0;
    size_t dataLeft_ = 0;     // of the current TPDU, after its header
    bool inData_ = false;
    bool isDt_ = false;
    bool last_ = false;
    bool delivered_ = false;  // Pdu() was handed out; the next Feed starts afresh
    size_t pduLength_ = 0;
};

// --- The active side of a configured RFC 1006 connection ---------------------

// The code a connection offers in its request, and the source reference it
// sends (low byte first on the wire: 0x14 0x30).
inline constexpr uint8_t kRequestedSizeCode = 9;
inline constexpr uint16_t kOwnSourceReference = 0x3014;
// The longest request: 18 bytes plus two TSAPs of 21.
inline constexpr size_t kMaxOwnConnectionRequest = 18 + 2 * kMaxTsapLength;
// The longest confirm an active connection takes, TPKT header included.
inline constexpr size_t kMaxTakenConfirm = 64;

// The request of an active connection into `out` (at least
// kMaxOwnConnectionRequest bytes): TPDU size 512, `calling` as C1 and
// `called` as C2 (each at most kMaxTsapLength, empty ones as parameters of
// length 0). The bytes written; 0 when a TSAP is too long or `out` too small.
size_t WriteConnectionRequest(std::span<const uint8_t> calling, std::span<const uint8_t> called,
                              std::span<uint8_t> out);

// A whole confirm (TPKT header included). True when: version 3, reserved 0,
// a length of 11 to 64 equal to the frame's, LI = length - 5, a code of
// 0xD_, and every parameter inside LI. `sendCode` starts at
// kRequestedSizeCode and a TPDU-size parameter of 7 to 9 lowers it.
bool ParseConnectionConfirm(std::span<const uint8_t> frame, uint8_t& sendCode);

// The 7-byte header of an arriving DT at size code `code`. 0 with `payload`
// and `last` for a DT (03 00, length 7 + payload with payload at most
// 2^code, LI 2, code 0xF0); kWsaEnotconn for a disconnect request (the peer
// ends the link); kFrameError for anything else.
int32_t CheckDtHeader(std::span<const uint8_t, kDtHeaderLength> header, uint8_t code, size_t& payload, bool& last);

// The bytes at the front of `stream` that are whole TPDUs by their TPKT
// lengths; any rest is a TPDU begun and not complete. Bytes that begin no
// TPDU (not version 3, reserved 0, or a length below a DT header's) never
// complete one, so the count stops in front of them.
size_t WholeTpduBytes(std::span<const uint8_t> stream);

// Sending: the header of one DT segment of `length` bytes.
void WriteDtHeader(std::span<uint8_t, kDtHeaderLength> out, size_t length, bool last);
// The segment lengths of a PDU of `length` bytes at `limit`: the last is the
// one in which the rest fits, with no empty DT behind it. Returns the count
// of segments; the k-th segment starts at k x limit.
size_t SegmentCount(size_t length, size_t limit);

}  // namespace vanrix
