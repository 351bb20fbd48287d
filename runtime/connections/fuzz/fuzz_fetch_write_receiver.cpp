// The FETCH/WRITE frame receiver over hostile bytes, on real loopback links
// into an exact-size heap image with a few DBs, so any access outside it is
// caught: a passive TCP line and an active RFC 1006 line, each in the S7
// flavour (DB offset 100) and the S5 flavour.
//
// The input: byte 0 picks the line (bits 0-1), whether an own request is in
// flight first (bit 2), FETCH or WRITE (bit 3) and the confirm's TPDU size
// over RFC 1006 (bits 4-5: none, 7, 9, 10); byte 1 picks the own request's
// blocks; the rest is what the partner sends, answers to the own request
// included. The partner reads everything, then ends its side.
//
// After each input the link has ended, and an RFC 1006 line sets up again
// for the next: a frame may end its link, never leave a thread waiting.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/connection_task.h"
#include "runtime/connections/fetch_write.h"
#include "testing/block_builder.h"
#include "testing/free_port.h"
#include "testing/image_buffer.h"
#include "testing/job_ids.h"

namespace {

using namespace vanrix;
using Clock = std::chrono::steady_clock;

// Back-off without waiting: each sleep moves this clock on at once.
class InstantTicks final : public TickSource {
public:
    uint32_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t ms) override {
        now_.fetch_add(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<uint32_t> now_{0};
};

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

int ListenAny() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
    return fd;
}

bool ReadExactly(int fd, uint8_t* out, size_t n) {
    const auto end = Clock::now() + std::chrono::seconds(5);
    size_t got = 0;
    while (got < n && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return got == n;
}

struct Line {
    std::shared_ptr<ConnectionTask> connection;
    int32_t id = 0;
    uint16_t port = 0;  // passive TCP: the line's own; RFC 1006: the partner's listener
    int listenFd = -1;  // RFC 1006: the partner's listener
    bool rfc = false;
};

std::array<uint8_t, 8> BlockOf(uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
    return {0,
            area,
            static_cast<uint8_t>(db),
            static_cast<uint8_t>(db >> 8),
            static_cast<uint8_t>(start >> 8),
            static_cast<uint8_t>(start),
            static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length)};
}

// The own requests' blocks: partner side, then this station's.
struct OwnJob {
    std::array<uint8_t, 8> partner;
    std::array<uint8_t, 8> own;
};
const OwnJob kOwnJobs[] = {
    {BlockOf(2, 0, 10, 4), BlockOf(2, 0, 200, 4)},        {BlockOf(1, 3, 4, 8), BlockOf(1, 5, 0, 8)},
    {BlockOf(10, 7, 2, 6), BlockOf(2, 0, 0, 6)},          {BlockOf(2, 0, 0, 0xFFFF), BlockOf(2, 0, 300, 4)},
    {BlockOf(7, 0, 5, 2), BlockOf(6, 0, 0, 2)},           {BlockOf(1, 20, 0, 1000), BlockOf(1, 120, 0, 1000)},
    {BlockOf(1, 300, 0, 2), BlockOf(2, 0, 0, 2)},         {BlockOf(1, 3, 3, 7), BlockOf(1, 3, 3, 7)},
};

class Rig {
public:
    Rig() : store_(buffer_.image(), BlockStoreOptions{.locks = {&directoryLock_, &tickLock_, &dataLock_}}) {
        for (auto [number, length] : {std::pair<uint16_t, size_t>{3, 8}, {5, 10}, {105, 10}, {120, 1200}}) {
            if (store_.InstallBlock(BLOCK_DB, number,
                                    testing::DbBuilder(number).Data(std::vector<uint8_t>(length, 0x5A)).Build()) ==
                nullptr) {
                std::abort();
            }
        }
        ImageUserOptions o;
        o.dataLock = &dataLock_;
        o.statusLock = &statusLock_;
        o.states = &states_;
        setup_.registry = &registry_;
        setup_.states = &states_;
        setup_.statusLock = &statusLock_;
        setup_.ticks = &ticks_;
        // An active line waits for its confirm until this input comes.
        setup_.confirmLimit = std::chrono::hours(1);
        setup_.image = std::make_shared<ImageUser>(buffer_.image(), o);
        setup_.dbOffset = 100;
        setup_.log = [](const std::string&) {};
        lines_[0] = Passive(1, 0x01);
        lines_[1] = Passive(3, 0x00);
        lines_[2] = Active(5, 0x01);
        lines_[3] = Active(7, 0x00);
    }

    void Run(const uint8_t* data, size_t size) {
        Line& line = lines_[data[0] & 3];
        int fd = -1;
        if (line.rfc) {
            // A set-up the line gave up (a confirm it refused ends in a
            // reset) may still wait in the queue before the one it makes now.
            const auto end = Clock::now() + std::chrono::seconds(5);
            for (;;) {
                fd = Accept(line.listenFd);
                if (fd >= 0 && Confirm(fd, data[0] >> 4 & 3)) break;
                if (fd >= 0) ::close(fd);
                if (Clock::now() > end) Fail(line, "no set-up");
            }
        } else {
            // The line binds its listener in its own thread, which may not
            // have got that far before the first input.
            const auto end = Clock::now() + std::chrono::seconds(5);
            for (;;) {
                fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a = Loopback(line.port);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
                ::close(fd);
                if (Clock::now() > end) Fail(line, "no listener");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (data[0] & 4) PostOwn(line, (data[0] & 8) ? kCommandFetch : kCommandWrite, kOwnJobs[data[1] % 8]);
        Pump(fd, data + 2, size - 2);
        ::close(fd);
        // The link ends once this side has gone.
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (line.connection->Linked()) {
            if (Clock::now() > end) Fail(line, "link kept");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    [[noreturn]] void Fail(Line& line, const char* what) {
        std::fprintf(stderr, "line %d: %s; pool %d, linked %d, states %d %d, back-off %d\n", line.id, what,
                     static_cast<int>(line.connection->Pool().Count()), line.connection->Linked() ? 1 : 0,
                     states_.State(line.id), states_.State(line.id + 1), line.connection->BackOffMs());
        std::abort();
    }
    Line Register(int32_t id, int32_t code, uint32_t flags, char ap, uint16_t localPort, uint16_t remotePort) {
        auto record = std::make_shared<ConnectionRecord>();
        record->SetTypeCode(code);
        record->ap = ap;
        record->localPort = htons(localPort);
        record->remotePort = htons(remotePort);
        record->remoteAddress = htonl(INADDR_LOOPBACK);
        record->flags = flags;
        record->socketType = 1;
        if (code == CONN_TYPE_RFC_FETCH_WRITE) record->remoteTsap = Tsap::Text("FW");
        VcEntry entry{code, 0, record};
        if (registry_.SetEntry(id, entry) != 0 || registry_.SetEntry(id + 1, entry) != 0) std::abort();
        registry_.AddTcpVc(record);
        Line line;
        line.connection = MakeConnection(code, setup_);
        line.id = id;
        if (!line.connection || line.connection->Start(id) != 0) std::abort();
        return line;
    }
    Line Passive(int32_t id, uint32_t flags) {
        const auto port = static_cast<uint16_t>(testing::FreePort());
        Line line = Register(id, CONN_TYPE_SOCKET_FETCH_WRITE, flags, 'P', port, 0);
        line.port = port;
        return line;
    }
    Line Active(int32_t id, uint32_t flags) {
        const int listenFd = ListenAny();
        Line line = Register(id, CONN_TYPE_RFC_FETCH_WRITE, flags, 'A', 0, PortOf(listenFd));
        line.listenFd = listenFd;
        line.rfc = true;
        return line;
    }
    static int Accept(int listenFd) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1) return -1;
        return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Reads the connection request and confirms it, with a TPDU-size
    // parameter of code 7, 9 or 10 or without one.
    static bool Confirm(int fd, int size) {
        uint8_t tpkt[4];
        if (!ReadExactly(fd, tpkt, 4)) return false;
        std::vector<uint8_t> rest(static_cast<size_t>(tpkt[2] << 8 | tpkt[3]) - 4);
        if (!ReadExactly(fd, rest.data(), rest.size())) return false;
        std::vector<uint8_t> cc{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
        if (size != 0) {
            static constexpr uint8_t kCodes[] = {0, 7, 9, 10};
            cc.insert(cc.end(), {0xC0, 0x01, kCodes[size]});
            cc[3] = static_cast<uint8_t>(cc.size());
            cc[4] = static_cast<uint8_t>(cc.size() - 5);
        }
        return ::send(fd, cc.data(), cc.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(cc.size());
    }
    // Posted as a program's call posts it (testing/job_ids.h).
    void PostOwn(Line& line, uint8_t command, const OwnJob& j) {
        ConnectionTask& c = *line.connection;
        if (!testing::WaitForFreeJobId(states_, line.id, std::chrono::milliseconds(200))) return;
        MailItem item;
        if (c.Pool().Receive(item, 2000) != kMailOk) return;
        std::unique_ptr<JobMessage> job(static_cast<JobMessage*>(item.message.release()));
        job->job.kind = command;
        job->job.id = c.Id(10);
        const std::array<uint8_t, 8>& source = command == kCommandWrite ? j.own : j.partner;
        const std::array<uint8_t, 8>& destination = command == kCommandWrite ? j.partner : j.own;
        std::copy(source.begin(), source.end(), job->Data().begin());
        std::copy(destination.begin(), destination.end(), job->Data().begin() + 8);
        job->addressBlock = j.own;
        states_.SetState(line.id, testing::kJobIdPending);
        c.ChannelMailbox(10).Send(std::move(job));
    }
    // Sends the stream while reading whatever comes back, then ends this
    // side and reads until the line ends its own (or 3 s passed).
    static void Pump(int fd, const uint8_t* data, size_t size) {
        size_t sent = 0;
        bool shut = false;
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < end) {
            if (sent == size && !shut) {
                ::shutdown(fd, SHUT_WR);
                shut = true;
            }
            pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                uint8_t sink[65536];
                const ssize_t r = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
                if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return;
            }
            if (!shut && (p.revents & POLLOUT)) {
                const ssize_t r = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (r > 0) sent += static_cast<size_t>(r);
                else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;
            }
        }
    }

    testing::ImageBuffer buffer_;
    Semaphore directoryLock_{1, 1}, tickLock_{1, 1}, dataLock_{1, 1}, statusLock_{1, 1};
    BlockStore store_;
    VcRegistry registry_;
    ConnectionStateTable states_;
    InstantTicks ticks_;
    ConnectionSetup setup_;
    std::array<Line, 4> lines_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once: the lines and their threads serve one input after another.
    static Rig* rig = new Rig;
    if (size < 2) return 0;
    rig->Run(data, size);
    return 0;
}
