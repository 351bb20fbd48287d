#pragma once
// What the debug services (user data 0x41) share: the request read by the
// byte numbers of its PDU, each byte checked to lie inside the data part
// that arrived, their answers, and the block type words of requests.
#include <cstdint>
#include <span>

#include "platform/byte_order.h"
#include "runtime/s7server/engine/service_call.h"

namespace vanrix {

inline constexpr uint8_t kAnswerProgrammer = 0x80 | kGroupProgrammer;
inline constexpr uint16_t kErrorNoResources = 0xD063;
inline constexpr uint16_t kErrorRefused = 0xD405;

// The request by the byte numbers of its PDU; a byte is read only when it
// lies inside the data part that arrived.
class DebugRequest {
public:
    explicit DebugRequest(const S7Request& request)
        : pdu_(request.Bytes()),
          end_(static_cast<size_t>(request.Data().data() - pdu_.data()) + request.Data().size()) {}
    bool Has(size_t at, size_t n) const { return at <= end_ && n <= end_ - at; }
    uint8_t Byte(size_t at) const { return pdu_[at]; }
    uint16_t Word(size_t at) const { return load_be16(&pdu_[at]); }

private:
    std::span<const uint8_t> pdu_;
    size_t end_;
};

// The answer: parameter with `sequence` and `error`, data 0A 00 00 00.
inline int DebugAnswer(S7ServiceCall& call, uint8_t sequence, uint16_t error = 0) {
    UserDataAnswer a;
    a.reference = call.Request().Reference();
    a.typeAndGroup = kAnswerProgrammer;
    a.subfunction = UserDataSubfunction(call.Request());
    a.sequence = sequence;
    a.errorCode = error;
    call.SetAnswerLength(WriteUserDataAnswer(call.Answer(), a));
    return 0;
}

// Refused at set-up: no slot taken.
inline int DebugRefuse(S7ServiceCall& call) { return DebugAnswer(call, 0, kErrorRefused); }

// A type word of a request as a header type code (0x08, 0x0C, 0x0E), or 0.
inline uint16_t HeaderTypeCode(uint16_t word) {
    const uint8_t hi = static_cast<uint8_t>(word >> 8), lo = static_cast<uint8_t>(word & 0xFF);
    const uint8_t code = hi == 0 ? lo : lo == 0 ? hi : 0;
    switch (code) {
        case 0x38: case 0x08: return 0x08;
        case 0x43: case 0x0C: return 0x0C;
        case 0x45: case 0x0E: return 0x0E;
        default: break;
    }
    // The code's two ASCII characters, as block names carry them.
    switch (word) {
        case 0x3038: return 0x08;
        case 0x3043: return 0x0C;
        case 0x3045: return 0x0E;
        default: return 0;
    }
}

}  // namespace vanrix
