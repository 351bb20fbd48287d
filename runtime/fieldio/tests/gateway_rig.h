/*
 * Starts simulated boards, a message service over them and a TCP gateway that uses that service as
 * its driver, on a port from FreePort, for tests to connect to. The constructor builds them in
 * that order, and the destructor stops the gateway before the service. ShortWaits gives options
 * with short collect and frame timeouts.
 */
#pragma once
// A gateway on a free loopback port in front of the message interface of
// simulated boards.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/fieldio/cif_messages.h"
#include "runtime/fieldio/fieldbus_gateway.h"
#include "runtime/fieldio/tests/cif_message_rig.h"
#include "testing/free_port.h"
#include "testing/gateway_client.h"

namespace vanrix::testing {

// Boards, their message interface and a started gateway.
struct GatewayRig {
    explicit GatewayRig(int boards, GatewayOptions options = {}) : boards(boards) {
        service = std::make_unique<CifMessageService>(this->boards.Setup());
        service->Start();
        this->boards.RunBoards();
        // The gateway borrows the service. Members are destroyed in reverse order, so the gateway
        // goes before the service it points at.
        options.driver = service.get();
        if (!options.log) options.log = [](const std::string&) {};
        gateway = std::make_unique<TcpGatewayServer>(std::move(options));
        port = FreePort();
        gateway->Start(static_cast<uint16_t>(port));
    }
    ~GatewayRig() {
        gateway->Stop();
        service->Stop();
    }

    CifMessageRig boards;
    std::unique_ptr<CifMessageService> service;
    std::unique_ptr<TcpGatewayServer> gateway;
    int port = 0;
};

inline GatewayOptions ShortWaits(int collectMs = 300, int frameMs = 300, int silenceMs = 10000) {
    GatewayOptions o;
    o.collectTimeoutMs = static_cast<uint32_t>(collectMs);
    o.frameDeadline = std::chrono::milliseconds(frameMs);
    o.silenceLimit = std::chrono::milliseconds(silenceMs);
    return o;
}

}  // namespace vanrix::testing
