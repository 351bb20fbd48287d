#pragma once
// A tool's monitor, modify and debug requests (user data 0x41) on the raw
// client, for the end-to-end tests and the benchmarks: the requests laid
// out by hand, answers told apart from the pushes that come meanwhile.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/s7server/tests/raw_s7_client.h"

namespace vanrix::testing {

using Bytes = std::vector<uint8_t>;

// A tool's debugging session on the raw client: user data of the programmer
// group (0x41). Answers come back as type 0x81, pushes as type 0x01; the
// pushes that arrive before an answer are kept for NextPush.
class RawDebugClient {
public:
    explicit RawDebugClient(uint16_t port) { ok_ = raw_.Open(port); }
    bool Opened() const { return ok_; }

    // A request of `group` (0x41 programmer, 0x44 CPU functions, 0x47 time).
    static Bytes Request(uint8_t subfunction, const Bytes& payload, uint8_t group = 0x41) {
        const Bytes parameter{0x00, 0x01, 0x12, 0x04, 0x11, group, subfunction, 0x00};
        Bytes pdu{0x32, 0x07, 0x00, 0x00, 0x00, 0x07, 0x00, static_cast<uint8_t>(parameter.size()),
                  static_cast<uint8_t>((payload.size() + 4) >> 8), static_cast<uint8_t>(payload.size() + 4)};
        pdu.insert(pdu.end(), parameter.begin(), parameter.end());
        pdu.insert(pdu.end(), {0xFF, 0x09, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())});
        pdu.insert(pdu.end(), payload.begin(), payload.end());
        return pdu;
    }
    // A variable-table job on MW `address` (value: a modify's word).
    static Bytes VariableJob(uint8_t subfunction, uint16_t wait, uint16_t mode, uint8_t trigger, uint16_t address,
                             std::optional<uint16_t> value = std::nullopt) {
        Bytes p(30, 0);
        p[7] = static_cast<uint8_t>(value ? 14 : 8);
        p[11] = static_cast<uint8_t>(wait);
        p[13] = static_cast<uint8_t>(mode);
        p[26] = trigger;
        p[29] = 1;
        p.insert(p.end(), {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)});
        if (value) p.insert(p.end(), {0x00, 0x09, 0x00, 0x02, static_cast<uint8_t>(*value >> 8), static_cast<uint8_t>(*value)});
        return Request(subfunction, p);
    }
    // Block status, first form, from address 0 of a block (type as a tool
    // sends it: 0x0038 OB, 0x0043 FC): line 0 and the `lines` listed after
    // it with selection 1 (address, status word and accumulators).
    static Bytes BlockStatus(uint16_t type, uint16_t number, uint16_t lines) {
        Bytes p(36, 0);
        p[28] = static_cast<uint8_t>(type >> 8);
        p[29] = static_cast<uint8_t>(type);
        p[30] = static_cast<uint8_t>(number >> 8);
        p[31] = static_cast<uint8_t>(number);
        p[35] = static_cast<uint8_t>(2 * lines);
        for (uint16_t i = 0; i <= lines; ++i) p.insert(p.end(), {0x00, 0x01});
        return Request(0x01, p);
    }
    // (kind, number) pairs: 0x0E activates, 0x0D deletes.
    static Bytes Pairs(uint8_t subfunction, const Bytes& pairs) {
        Bytes p(28, 0);
        p[7] = static_cast<uint8_t>(pairs.size());
        p.insert(p.end(), pairs.begin(), pairs.end());
        return Request(subfunction, p);
    }
    static Bytes SetBreakpoint(uint16_t type, uint16_t number, uint16_t address) {
        Bytes p(28, 0);
        for (uint16_t w : {type, number, address}) p.insert(p.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
        return Request(0x0A, p);
    }

    // The answer to `request`; empty when none came.
    Bytes Ask(const Bytes& request) {
        if (!raw_.SendPdu(request)) return {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<Bytes> pdu = raw_.ReceivePdu(10000);
            if (!pdu) return {};
            if (pdu->size() > 15 && (*pdu)[1] == 0x07 && (*pdu)[15] == 0x01) {
                pushes_.push_back(std::move(*pdu));
                continue;
            }
            return *pdu;
        }
        return {};
    }
    // The next push within the time-out; empty when none came.
    Bytes NextPush(int timeoutMs) {
        if (!pushes_.empty()) {
            Bytes p = std::move(pushes_.front());
            pushes_.erase(pushes_.begin());
            return p;
        }
        std::optional<Bytes> pdu = raw_.ReceivePdu(timeoutMs);
        return pdu ? *pdu : Bytes{};
    }
    RawS7Client& Raw() { return raw_; }

private:
    RawS7Client raw_;
    bool ok_ = false;
    std::vector<Bytes> pushes_;
};

// Sequence byte and error word of a user-data answer.
inline uint8_t SequenceOf(const Bytes& pdu) { return pdu.size() < 22 ? 0 : pdu[17]; }
inline uint16_t ErrorOf(const Bytes& pdu) { return pdu.size() < 22 ? 0xFFFF : load_be16(&pdu[20]); }

inline Bytes ReadMwJob(uint16_t address) {
    const auto bits = static_cast<uint32_t>(address) * 8;
    return {0x32, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A,
            0x10, 0x02, 0x00, 0x02, 0x00, 0x00, 0x83, static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}
inline Bytes WriteMbJob(uint16_t address, const Bytes& value) {
    const auto bits = static_cast<uint32_t>(address) * 8;
    const auto n = static_cast<uint8_t>(value.size());
    Bytes pdu{0x32, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x0E, 0x00, static_cast<uint8_t>(4 + n), 0x05, 0x01, 0x12, 0x0A,
              0x10, 0x02, 0x00, n, 0x00, 0x00, 0x83, static_cast<uint8_t>(bits >> 16),
              static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits), 0x00, 0x04, 0x00, static_cast<uint8_t>(8 * n)};
    pdu.insert(pdu.end(), value.begin(), value.end());
    return pdu;
}
// MW `address` through a read job; -1 when the read failed.
inline int ReadMw(RawS7Client& c, uint16_t address) {
    const std::optional<Bytes> a = c.Transact(ReadMwJob(address));
    if (!a || a->size() != 20 || (*a)[14] != 0xFF) return -1;
    return load_be16(&(*a)[a->size() - 2]);
}

}  // namespace vanrix::testing
