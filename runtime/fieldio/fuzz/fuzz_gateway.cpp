// Hostile clients of the fieldbus gateway. The input is one client's byte
// stream, cut into sends at fuzzed points: each segment starts with its
// length byte. A thread feeds the segments into one end of a socket pair
// and closes it, another collects the replies, and the gateway serves the
// other end in front of one echoing board. Every reply is 512 bytes (the
// information, "ODM" first) or 288 (an answer, never "ODM" first), and once
// the board is quiet every buffer is back.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/fieldio/fieldbus_gateway.h"
#include "runtime/fieldio/tests/cif_message_rig.h"

namespace {

using namespace vanrix;

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Station {
    Station() : service(rig.Setup()) {
        Check(service.Start() == 0);
        rig.RunBoards();
        GatewayOptions o;
        o.driver = &service;
        o.collectTimeoutMs = 20;
        o.frameDeadline = std::chrono::milliseconds(50);
        o.log = [](const std::string&) {};
        gateway = std::make_unique<TcpGatewayServer>(std::move(o));
    }
    testing::CifMessageRig rig{1};
    CifMessageService service;
    std::unique_ptr<TcpGatewayServer> gateway;
};

Station& TheStation() {
    static Station* const s = new Station;  // kept across inputs
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each board message costs a round trip of 10 ms or more: a short
    // stream keeps an input well within the fuzzer's time-out.
    if (size > 256) return 0;
    Station& s = TheStation();
    int fds[2];
    Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    std::thread writer([&] {
        size_t at = 0;
        while (at < size) {
            const size_t cut = data[at++];
            const size_t n = std::min(cut, size - at);
            if (n > 0 && ::send(fds[0], data + at, n, MSG_NOSIGNAL) < 0) break;
            at += n;
        }
        ::shutdown(fds[0], SHUT_WR);
    });
    std::vector<uint8_t> replies;
    std::thread reader([&] {
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fds[0], chunk, sizeof chunk, 0);
            if (n <= 0) break;
            replies.insert(replies.end(), chunk, chunk + n);
        }
    });
    s.gateway->ServeClient(fds[1]);
    writer.join();
    reader.join();
    ::close(fds[0]);

    size_t at = 0;
    while (at < replies.size()) {
        const bool info = replies.size() - at >= 3 && std::memcmp(replies.data() + at, "ODM", 3) == 0;
        at += info ? kGatewayInfoReply : kGatewayAnswer;
    }
    Check(at == replies.size());

    for (int i = 0; i < 2000; ++i) {
        s.service.DrainQueueA(0);
        if (s.rig.Model(0).Pending() == 0 && s.service.FreeBuffers() + s.service.QueuedMessages() == kCifPoolSize)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Check(s.service.FreeBuffers() + s.service.QueuedMessages() == kCifPoolSize);
    return 0;
}
