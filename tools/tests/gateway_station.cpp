// A station of simulated boards behind the fieldbus gateway, for the
// gateway's end-to-end test and its Python client: boards in heap control
// areas played by the simulator's message model, their message interface,
// and the gateway on the port given.
//
//   gateway_station <port> <boards> [<collect ms> <frame deadline ms>]
// stdin, one command a line: "msg ..." (the message model's commands, for
// board 0), "board <n> msg ..." (for board n), "pool" (prints "pool <free>
// queued <n>"), "quit". Prints "ready" once the gateway runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "runtime/fieldio/fieldbus_gateway.h"
#include "runtime/fieldio/tests/cif_message_rig.h"

int main(int argc, char** argv) {
    using namespace vanrix;
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: gateway_station <port> <boards> [<collect ms> <frame deadline ms>]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int boards = std::atoi(argv[2]);
    if (port <= 0 || port > 65535 || boards < 1 || boards > 4) return 2;
    testing::CifMessageRig rig(boards);
    CifMessageService service(rig.Setup());
    if (service.Start() != 0) return 1;
    rig.RunBoards();
    GatewayOptions o;
    o.driver = &service;
    if (argc == 5) {
        o.collectTimeoutMs = static_cast<uint32_t>(std::atoi(argv[3]));
        o.frameDeadline = std::chrono::milliseconds(std::atoi(argv[4]));
    }
    o.log = [](const std::string& line) { std::printf("log %s\n", line.c_str()), std::fflush(stdout); };
    TcpGatewayServer gateway(std::move(o));
    if (gateway.Start(static_cast<uint16_t>(port)) != 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply = "error: unknown command";
        int board = 0;
        std::string rest = line;
        if (line.rfind("board ", 0) == 0) {
            std::istringstream in(line.substr(6));
            in >> board;
            std::getline(in >> std::ws, rest);
        }
        if (line == "quit") break;
        if (line == "pool") {
            reply = "pool " + std::to_string(service.FreeBuffers()) + " queued " +
                    std::to_string(service.QueuedMessages());
        } else if (board >= 0 && board < boards) {
            rig.Model(board).HandleCommand(rest, reply);
        }
        std::printf("%s\n", reply.c_str());
        std::fflush(stdout);
    }
    gateway.Stop();
    service.Stop();
    return 0;
}
