// A passive PUT/GET line over TCP fed hostile streams on loopback: the first
// byte may post an own GET or PUT (so that answers find a request), the
// second gives the cut points, the rest is the stream, sent in pieces and
// then ended. Nothing may be written outside a message or the image, and
// the line must take the next partner after every stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/byte_order.h"
#include "runtime/connections/put_get.h"
#include "runtime/image/memory_layout.h"
#include "testing/free_port.h"
#include "testing/job_ids.h"

namespace {

using namespace vanrix;

struct Harness {
    Harness() : base(static_cast<uint8_t*>(std::aligned_alloc(4096, layout::kImageSize))) {
        std::memset(base, 0, layout::kImageSize);
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &statusLock;
        o.states = &states;
        setup.registry = &registry;
        setup.states = &states;
        setup.statusLock = &statusLock;
        setup.image = std::make_shared<ImageUser>(MemoryImage(base), o);
        setup.log = [](const std::string&) {};
        port = static_cast<uint16_t>(testing::FreePort());
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(CONN_TYPE_SOCKET_PUT_GET);
        record->ap = 'P';
        record->localPort = htons(port);
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        record->socketType = 1;
        VcEntry entry{CONN_TYPE_SOCKET_PUT_GET, 0, record};
        registry.SetEntry(1, entry);
        registry.SetEntry(2, entry);
        registry.AddTcpVc(record);
        connection = MakeConnection(CONN_TYPE_SOCKET_PUT_GET, setup);
        if (!connection || connection->Start(1) != 0) std::abort();
    }

    int Connect() const {
        for (int tries = 0; tries < 5000; ++tries) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::abort();
    }

    // An own GET or PUT of M 0 to the partner's M 0, `bytes` long, posted
    // as a program's call posts it (testing/job_ids.h).
    void Post(bool put, uint16_t bytes) {
        if (!testing::WaitForFreeJobId(states, 1, std::chrono::milliseconds(200))) return;
        std::unique_ptr<Message> m = connection->TakeJobMessage();
        auto* job = dynamic_cast<JobMessage*>(m.get());
        if (job == nullptr) {
            connection->ReturnJobMessage(std::move(m));
            return;
        }
        job->job.kind = put ? kCommandWrite : kCommandFetch;
        job->job.id = 1;
        uint8_t blocks[16] = {0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
        store_be16(&blocks[6], bytes);
        store_be16(&blocks[14], bytes);
        std::memcpy(job->Data().data(), blocks, 16);
        std::memcpy(job->addressBlock.data(), put ? blocks : blocks + 8, 8);
        JobPost post;
        post.command = job->job.kind;
        post.id = 1;
        post.addressBlock = job->addressBlock;
        std::memcpy(post.data.data(), blocks, 16);
        post.dataLength = 16;
        states.SetState(1, testing::kJobIdPending);
        connection->PostJob(std::move(m), post);
    }

    uint8_t* base;
    Semaphore dataLock{1, 1};
    Semaphore statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    ConnectionSetup setup;
    std::shared_ptr<ConnectionTask> connection;
    uint16_t port = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness();
    if (size < 2) return 0;
    const int fd = h->Connect();
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (data[0] & 1) h->Post((data[0] & 2) != 0, static_cast<uint16_t>(1 + (data[0] >> 2)));
    const size_t cut = 1 + data[1] % 23;
    for (size_t at = 2; at < size; at += cut) {
        const size_t n = std::min(cut, size - at);
        if (::send(fd, data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    }
    ::shutdown(fd, SHUT_WR);
    // The line answers what it can and ends the link. A link it never took
    // up (the partner was gone before the line accepted it) stays silent
    // once; a line silent for three partners in a row has stopped serving.
    static int silent = 0;
    uint8_t sink[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) {
            std::fprintf(stderr, "line silent: back-off %d ms, states %d %d, pool %d, linked %d, status %d\n",
                         h->connection->BackOffMs(), h->states.State(1), h->states.State(2),
                         h->connection->Pool().Count(), h->connection->Linked() ? 1 : 0,
                         h->connection->Status().Read());
            if (++silent == 3) std::abort();
            ::close(fd);
            return 0;
        }
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    silent = 0;
    ::close(fd);
    return 0;
}
