#pragma once
// A server engine in process over a heap image, with the answers collected
// from its send mailbox, and the PDU forms the engine tests send.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/time_source.h"
#include "runtime/base/mailbox.h"
#include "runtime/s7server/engine/engine.h"
#include "testing/image_buffer.h"

namespace vanrix::testing {

using Bytes = std::vector<uint8_t>;

// Job (ROSCTR 1) with the given parameter and data parts.
inline Bytes JobPdu(uint16_t reference, const Bytes& parameter, const Bytes& data = {}) {
    Bytes pdu(10);
    pdu[0] = 0x32;
    pdu[1] = 0x01;
    store_be16(&pdu[4], reference);
    store_be16(&pdu[6], static_cast<uint16_t>(parameter.size()));
    store_be16(&pdu[8], static_cast<uint16_t>(data.size()));
    pdu.insert(pdu.end(), parameter.begin(), parameter.end());
    pdu.insert(pdu.end(), data.begin(), data.end());
    return pdu;
}

// Ack data (ROSCTR 3) with error class and code 0.
inline Bytes AckDataPdu(uint16_t reference, const Bytes& parameter, const Bytes& data = {}) {
    Bytes pdu = JobPdu(reference, parameter, data);
    pdu[1] = 0x03;
    pdu.insert(pdu.begin() + 10, {0x00, 0x00});
    return pdu;
}

// User-data request: parameter 00 01 12 04 11 tg sub seq, data 0xFF 0x09
// length payload.
inline Bytes UserDataPdu(uint16_t reference, uint8_t typeAndGroup, uint8_t subfunction, uint8_t sequence,
                         const Bytes& payload = {}) {
    Bytes parameter = {0x00, 0x01, 0x12, 0x04, 0x11, typeAndGroup, subfunction, sequence};
    Bytes data = {0xFF, 0x09, 0x00, 0x00};
    store_be16(&data[2], static_cast<uint16_t>(payload.size()));
    data.insert(data.end(), payload.begin(), payload.end());
    Bytes pdu = JobPdu(reference, parameter, data);
    pdu[1] = 0x07;
    return pdu;
}

// Setup communication asking for `pduSize`.
inline Bytes SetupPdu(uint16_t reference, uint16_t pduSize) {
    Bytes parameter = {0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    store_be16(&parameter[6], pduSize);
    return JobPdu(reference, parameter);
}

// Polls `done` every millisecond for at most `limit` of real time.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class EngineRig {
public:
    // `services`: null for the shipped table. `flags`: the start flags
    // (0: memory access at once).
    explicit EngineRig(const S7ServiceSet* services = nullptr, uint32_t flags = 0, AccessGate* gate = nullptr,
                       uint32_t maxPdu = kSessionMaxPdu)
        : engine(MakeSetup(services, gate)) {
        started = engine.Start(maxPdu, kSessionHeaderReserve, flags, 1);
        engine.SetSendMailbox(&send);
    }
    ~EngineRig() {
        engine.Stop();
        send.Clear();
    }

    int Serve(const Bytes& pdu) { return engine.HandleRequest(pdu); }

    // Every PDU queued so far, in the order it was queued; each buffer goes
    // home.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        MailItem item;
        while (send.Receive(item, 0) == kMailOk) {
            std::unique_ptr<PduBuffer> buffer = TakePduBuffer(item);
            if (!buffer) continue;
            const auto filled = buffer->Filled();
            out.emplace_back(filled.begin(), filled.end());
            PduBuffer::ReturnHome(std::move(buffer));
        }
        return out;
    }

    S7EngineSetup MakeSetup(const S7ServiceSet* services, AccessGate* gate) {
        S7EngineSetup setup;
        setup.base = image.base();
        setup.services = services;
        setup.gate = gate;
        setup.ticks = &ticks;
        setup.dataLock = &dataLock;
        setup.log = [](const std::string&) {};
        return setup;
    }

    ImageBuffer image;
    ManualTickSource ticks{0};
    Semaphore dataLock{1, 1};
    Mailbox send;
    S7ServerEngine engine;
    int started = -1;
};

}  // namespace vanrix::testing
