// Stop wakes a connection from every blocking state: one row per state,
// each gone within a generous bound with its threads joined, both ids
// free, the state bytes at 250 and no descriptor left behind.
#include "runtime/connections/tests/connection_rig.h"

#include <atomic>

#include "platform/wsa_errors.h"

namespace vanrix::testing {
namespace {

// Channel 10 sends one large message at once: a peer that does not read
// holds it in the send.
class SendingConnection final : public ConnectionTask {
public:
    using ConnectionTask::ConnectionTask;
    // Set just before channel 10's send begins, so the row can tell the send is under way; it is
    // atomic because the channel thread writes it while the test thread reads it.
    std::atomic<bool> sending{false};

protected:
    // Other channels fall through to the base, as does channel 10 after a send that returned 0; a
    // nonzero send result is returned as it stands.
    int32_t ServeChannel(int channel, Link& link) override {
        if (channel != 10) return ConnectionTask::ServeChannel(channel, link);
        // 32 << 20 is 32 MiB of 0x33, far more than the loopback socket buffers hold, so with a
        // peer that never reads, the send blocks.
        const Bytes big(32 << 20, 0x33);
        sending.store(true);
        const int32_t r = link.SendMessage(big);
        return r != 0 ? r : ConnectionTask::ServeChannel(channel, link);
    }
};

// Bound on Stop in every row, well above any expected wake-up delay.
constexpr auto kGone = std::chrono::milliseconds(2000);

// Holds the peer side of one row; its descriptors close only when it goes out of scope, so the
// peer stays open while Stop runs and the counts are taken.
struct Peer {
    int listenFd = -1;
    std::vector<int> fds;
    RefusingPort refusing;
    ~Peer() {
        for (int fd : fds) ::close(fd);
        if (listenFd >= 0) ::close(listenFd);
    }
};

TEST(ConnectionStop, EveryBlockingStateEndsPromptly) {
    struct Row {
        const char* name;
        // Prepares the peer and the line; gives the connection to start (or null).
        std::function<std::shared_ptr<ConnectionTask>(ConnectionRig&, Peer&, LineValues&)> prepare;
        // True once the connection is in the state.
        std::function<bool(ConnectionTask&, Peer&)> inState;
    };
    // Each row drives the connection into one blocking state; prepare may change the line and may
    // return a connection that Start uses instead of the kind's default.
    const Row rows[] = {
        {"accept",
         [](ConnectionRig&, Peer&, LineValues& v) {
             // A passive line that no client ever reaches waits in its accept.
             v.ap = 'P';
             v.localPort = static_cast<uint16_t>(FreePort());
             return nullptr;
         },
         [](ConnectionTask&, Peer&) {
             // There is no visible sign of the wait, so 50 ms gives the thread time to block.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return true;
         }},
        {"connect to a full queue",
         [](ConnectionRig&, Peer& p, LineValues& v) {
             // Backlog 0 plus three non-blocking connects fill the accept queue, so the
             // connection's own connect gets no answer and stays pending.
             p.listenFd = Listen(0, 0);
             v.remotePort = PortOf(p.listenFd);
             for (int k = 0; k < 3; ++k) {
                 const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                 sockaddr_in a = Loopback(v.remotePort);
                 ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
                 p.fds.push_back(fd);
             }
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return nullptr;
         },
         [](ConnectionTask& c, Peer&) {
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             // Not linked and no back-off yet means it is still inside the connect, not between
             // attempts.
             return !c.Linked() && c.BackOffMs() == 0;
         }},
        {"confirm wait",
         [](ConnectionRig&, Peer& p, LineValues& v) {
             p.listenFd = Listen(0);
             // The peer accepts and reads the 18-byte request but never confirms, so the
             // connection waits for the confirm.
             v.code = CONN_TYPE_RFC_FETCH_WRITE;
             v.remotePort = PortOf(p.listenFd);
             return nullptr;
         },
         [](ConnectionTask&, Peer& p) {
             const int fd = AcceptWithin(p.listenFd);
             if (fd < 0) return false;
             p.fds.push_back(fd);
             return ReadN(fd, 18).size() == 18;
         }},
        {"hand-over wait",
         [](ConnectionRig&, Peer&, LineValues& v) {
             // Passive RFC line with no listener started in the rig: no socket is handed over, so
             // it waits for the hand-over.
             v.code = CONN_TYPE_RFC_SEND_RECEIVE;
             v.ap = 'P';
             return nullptr;
         },
         [](ConnectionTask&, Peer&) {
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return true;
         }},
        {"receive",
         [](ConnectionRig&, Peer& p, LineValues& v) {
             p.listenFd = Listen(0);
             v.remotePort = PortOf(p.listenFd);
             return nullptr;
         },
         [](ConnectionTask& c, Peer& p) {
             const int fd = AcceptWithin(p.listenFd);
             // Status word 0 means linked; the posted receive then waits for data the peer never
             // sends.
             if (fd < 0 || !WaitFor([&] { return c.Status().Read() == 0; })) return false;
             p.fds.push_back(fd);
             // The request points at its reply mailbox, so the mailbox has to outlive this lambda;
             // static keeps it alive for the whole run.
             static Mailbox target;
             PostReceive(c, target);
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             return true;
         }},
        {"send to a peer that does not read",
         [](ConnectionRig& rig, Peer& p, LineValues& v) -> std::shared_ptr<ConnectionTask> {
             p.listenFd = Listen(0);
             v.remotePort = PortOf(p.listenFd);
             // Built directly with the send/receive kind, in place of the default connection.
             return std::make_shared<SendingConnection>(rig.setup, KindOf(CONN_TYPE_SOCKET_SEND_RECEIVE));
         },
         [](ConnectionTask& c, Peer& p) {
             const int fd = AcceptWithin(p.listenFd);
             if (fd < 0) return false;
             p.fds.push_back(fd);
             auto& s = static_cast<SendingConnection&>(c);
             if (!WaitFor([&] { return s.sending.load(); })) return false;
             // Extra time for the send to fill the buffers and block.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             return true;
         }},
        {"idle watch over a TPDU begun, no RECEIVE posted",
         [](ConnectionRig&, Peer& p, LineValues& v) {
             p.listenFd = Listen(0);
             v.code = CONN_TYPE_RFC_SEND_RECEIVE;
             v.remotePort = PortOf(p.listenFd);
             return nullptr;
         },
         [](ConnectionTask& c, Peer& p) {
             const int fd = AcceptWithin(p.listenFd);
             if (fd < 0 || ReadN(fd, 18).size() != 18) return false;
             p.fds.push_back(fd);
             // The peer's reply to the 18-byte request; the row goes on only once the status word
             // reads 0 after it.
             const Bytes cc{0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x14, 0x30, 0x00, 0x01, 0x00};
             // A whole DT waits for a RECEIVE; 3 bytes of the next one are due.
             const Bytes dts{0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 0x01, 0x03, 0x00, 0x00};
             if (::send(fd, cc.data(), cc.size(), MSG_NOSIGNAL) != ssize_t(cc.size())) return false;
             if (!WaitFor([&] { return c.Status().Read() == 0; })) return false;
             if (::send(fd, dts.data(), dts.size(), MSG_NOSIGNAL) != ssize_t(dts.size())) return false;
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             // The link must still be up, so that Stop meets the idle watch and not a link that
             // has already ended.
             return c.Linked();
         }},
        {"back-off",
         [](ConnectionRig&, Peer& p, LineValues& v) {
             // Every connect to the refusing port fails, so the connection ends up asleep in its
             // back-off.
             v.remotePort = p.refusing.Port();
             return nullptr;
         },
         [](ConnectionTask& c, Peer&) { return WaitFor([&] { return c.BackOffMs() > 0; }); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionRig rig;
        Peer peer;
        LineValues v;
        std::shared_ptr<ConnectionTask> made = row.prepare(rig, peer, v);
        // The peer's descriptors are subtracted, so the count covers only what the connection
        // opens.
        const int fdsBefore = OpenFds() - static_cast<int>(peer.fds.size());
        std::shared_ptr<ConnectionTask> c = rig.Start(41, v, made);
        ASSERT_TRUE(row.inState(*c, peer));
        const auto t0 = Clock::now();
        c->Stop();
        const auto took = Clock::now() - t0;
        EXPECT_LT(took, kGone);
        EXPECT_TRUE(rig.IdsFree(41));
        EXPECT_EQ(rig.states.State(41), 250);
        EXPECT_EQ(rig.states.State(42), 250);
        EXPECT_EQ(c->Status().Read(), -1);
        // Dropping the last reference lets the connection's remaining descriptors close before the
        // recount.
        c.reset();
        // Every socket and eventfd of the connection is closed.
        EXPECT_EQ(OpenFds() - static_cast<int>(peer.fds.size()), fdsBefore);
    }
}

TEST(ConnectionStop, FiftyConnectionsStopTogether) {
    ConnectionRig rig;
    // A backlog of 64 holds all 25 links until the test accepts them.
    const int peer = Listen(0, 64);
    std::vector<std::shared_ptr<ConnectionTask>> all;
    const RefusingPort nobody;
    std::vector<int> accepted;
    for (int32_t k = 0; k < 50; ++k) {
        LineValues v;
        // Even k links to the listener and odd k meets a refusal, so connected and backing-off
        // lines stop together; ids step by 2 because each line takes id and id + 1.
        v.remotePort = k % 2 == 0 ? PortOf(peer) : nobody.Port();
        all.push_back(rig.Start(1 + 2 * k, v));
    }
    for (int k = 0; k < 25; ++k) {
        const int fd = AcceptWithin(peer);
        ASSERT_GE(fd, 0);
        accepted.push_back(fd);
    }
    const auto t0 = Clock::now();
    // Requesting stop on all of them first lets their wake-ups overlap before each Stop call,
    // which keeps the total within one bound.
    for (auto& c : all) c->RequestStop();
    for (auto& c : all) c->Stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    for (int32_t k = 0; k < 50; ++k) EXPECT_TRUE(rig.IdsFree(1 + 2 * k));
    for (int fd : accepted) {
        // Each accepted link sees a reset from Stop's abortive close, never an orderly end.
        EXPECT_EQ(EndOf(fd), ECONNRESET);
        ::close(fd);
    }
    ::close(peer);
}

}  // namespace
}  // namespace vanrix::testing
