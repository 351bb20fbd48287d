// Partner couplings under threads: the restart's abort from another thread,
// refreshes every millisecond while the partner's link comes and goes, and
// a coupling's end while it waits at the cycle gate, for a confirm, for a
// connect, or in its back-off.
#include "runtime/connections/tests/coupling_rig.h"

#include <condition_variable>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <thread>

#include "runtime/cpu/execution_token.h"
#include "runtime/endpoints/net_hooks.h"

namespace vanrix::testing {
namespace {

constexpr auto kGone = std::chrono::milliseconds(2000);

// The coupling's next link on `peer`, its request read and confirmed; -1
// when none came.
int AcceptConfirmed(int peer) {
    const int fd = AcceptWithin(peer);
    if (fd >= 0) {
        ReadRequest(fd);
        SendAll(fd, kCouplingConfirm);
    }
    return fd;
}

// A raw partner on its own thread: takes the coupling's request, confirms,
// answers every WRITE and FETCH, and resets the link after `flapAfter`
// answers (0: never) until told to keep it.
class RawPartner {
public:
    RawPartner() : listenFd_(Listen(0)) {}
    ~RawPartner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listenFd_);
    }
    uint16_t Port() const { return PortOf(listenFd_); }
    void Run(int flapAfter) {
        flapAfter_ = flapAfter;
        thread_ = std::thread([this] { Serve(); });
    }
    void KeepLinks() { flapAfter_ = 0; }
    int Links() const { return links_.load(); }
    int Fetches() const { return fetches_.load(); }

private:
    void Serve() {
        while (!stop_) {
            const int fd = AcceptWithin(listenFd_, std::chrono::milliseconds(50));
            if (fd < 0) continue;
            links_.fetch_add(1);
            if (ReadRequest(fd).size() < 11 || ::send(fd, kCouplingConfirm.data(), kCouplingConfirm.size(), MSG_NOSIGNAL) < 0) {
                ::close(fd);
                continue;
            }
            int answers = 0;
            while (!stop_) {
                if (!Readable(fd, 20)) continue;
                const DtMessage m = ReadDts(fd, std::chrono::milliseconds(2000));
                if (m.payload.size() < 16) break;
                const Bytes header(m.payload.begin(), m.payload.begin() + 16);
                if (header[5] == 0x03) {
                    ::send(fd, Dt(FwAnswer(0x04, 0, header), true).data(), 23, MSG_NOSIGNAL);
                } else {
                    const Bytes a = Dt(Cat({FwAnswer(0x06, 0, header), Bytes(load_be16(&header[12]), 0x5A)}), true);
                    ::send(fd, a.data(), a.size(), MSG_NOSIGNAL);
                    fetches_.fetch_add(1);
                }
                const int flap = flapAfter_.load();
                if (flap != 0 && ++answers >= flap) break;
            }
            CloseAbortive(fd);
        }
    }

    int listenFd_;
    std::atomic<bool> stop_{false};
    std::atomic<int> flapAfter_{0};
    std::atomic<int> links_{0};
    std::atomic<int> fetches_{0};
    std::thread thread_;
};

TEST(CouplingAbort, WakesTheChannelInItsReceiveAndTheLinkComesBack) {
    const int peer = Listen(0);
    CouplingStation station(PortOf(peer));
    station.SetPartner(0, Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
    CouplingTask& c = station.Start(0);
    int fd = AcceptConfirmed(peer);
    ASSERT_GE(fd, 0);
    // A pair in flight when the restart comes: its lock goes with the link.
    ASSERT_TRUE(WaitFor([&] {
        c.ExchangeOutputs();
        return Readable(fd, 1);
    }));
    ReadDts(fd);

    // A new parameter set meanwhile takes effect with the restart: MODE 0.
    station.SetPartner(0, Partner("127.0.0.1", 0, {0, 4}, {8, 4}));
    std::thread restart([&] { station.partners->Abort(0); });
    restart.join();
    const auto t0 = Clock::now();
    EXPECT_EQ(EndOf(fd), ECONNRESET);
    EXPECT_LT(Clock::now() - t0, kGone);
    ::close(fd);

    fd = AcceptConfirmed(peer);

    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] {
        c.ExchangeOutputs();
        return Readable(fd, 1);
    }));
    const DtMessage write = ReadDts(fd);
    ASSERT_GE(write.payload.size(), 16u);
    EXPECT_EQ(write.payload[8], 4);  // the partner's outputs
    station.couplings.clear();
    ::close(fd);
    ::close(peer);
}

TEST(CouplingAbort, EndsALinkWhoseReceiverWaitsForChannel11) {
    // The restart comes while channel 12 holds a DT header and waits for
    // channel 11's receive request, which does not come: here the pool is
    // empty; in a run, channel 11 saw the link aborted and never served it.
    // The link ends all the same and the coupling comes back.
    const int peer = Listen(0);
    CouplingStation station(PortOf(peer));
    station.SetPartner(0, Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
    CouplingTask& c = station.Start(0);
    std::unique_ptr<Message> held[2] = {c.TakeJobMessage(), c.TakeJobMessage()};
    ASSERT_TRUE(held[0] && held[1]);
    int fd = AcceptConfirmed(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] { return c.Linked(); }));
    const int own = c.CurrentLink()->Fd();
    SendAll(fd, Dt(FwRequest(0x05, 3, 0, 0, 4), true));
    // Channel 12 has read the DT header once only the payload waits.
    ASSERT_TRUE(WaitFor([&] {
        int queued = -1;
        return ::ioctl(own, FIONREAD, &queued) == 0 && queued == 16;
    }));

    std::thread([&] { station.partners->Abort(0); }).join();
    ASSERT_TRUE(Readable(fd, 10000));
    EXPECT_EQ(EndOf(fd), ECONNRESET);
    ::close(fd);

    for (auto& m : held) c.ReturnJobMessage(std::move(m));
    fd = AcceptConfirmed(peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitFor([&] {
        c.ExchangeOutputs();
        return Readable(fd, 1);
    }));
    EXPECT_EQ(ReadDts(fd).payload.size(), 20u);
    station.couplings.clear();
    ::close(fd);
    ::close(peer);
}

TEST(CouplingAbort, APassiveOrClosedCouplingReadsItsRecordAgain) {
    CouplingStation station;
    station.SetPartner(0, Partner(nullptr, 0, {0, 4}, {0, 4}));
    CouplingTask& c = station.Start(0);
    ASSERT_TRUE(WaitFor([&] { return c.Role().mode == CouplingMode::kClosed; }));
    station.SetPartner(0, Partner("127.0.0.5", 0, {0, 0}, {0, 0}));
    std::thread([&] { station.partners->Abort(0); }).join();
    ASSERT_TRUE(WaitFor([&] { return c.Role().mode == CouplingMode::kPassive; }));
    EXPECT_EQ(c.Role().partner, Ip("127.0.0.5"));
    EXPECT_FALSE(station.partners->ExchangesOutputs(0));
}

TEST(CouplingRefresh, OneRefreshQueuesAPairOnEveryActiveCouplingThroughTheCourier) {
    // Couplings 1 and 3 exchange, 0 is closed: the refresh asks the
    // partners in order, as the output transfer does, and each active one
    // gets its WRITE and, once answered, its FETCH.
    const int peer = Listen(0);
    CouplingStation station(PortOf(peer));
    station.SetPartner(0, Partner(nullptr, 0, {0, 4}, {0, 4}));
    station.SetPartner(1, Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
    station.SetPartner(3, Partner("127.0.0.1", 1, {8, 4}, {8, 4}));
    for (int k : {0, 1, 3}) station.Start(k);
    int fds[2] = {-1, -1};
    for (int& fd : fds) {
        fd = AcceptConfirmed(peer);
        ASSERT_GE(fd, 0);
    }
    const auto refresh = [&] {
        for (int k = 0; k < PartnerIo::kPartners; ++k) {
            if (station.partners->ExchangesOutputs(k)) {
                EXPECT_EQ(station.partners->ExchangeOutputs(k), -1);
            }
        }
    };
    EXPECT_FALSE(station.partners->ExchangesOutputs(0));
    for (int fd : fds) {
        ASSERT_TRUE(WaitFor([&] {
            refresh();
            return Readable(fd, 1);
        }));
        const Bytes write = ReadDts(fd).payload;
        ASSERT_EQ(write.size(), 20u);
        SendAll(fd, Dt(FwAnswer(0x04, 0, Bytes(write.begin(), write.begin() + 16)), true));
        EXPECT_EQ(ReadDts(fd).payload[5], 0x05);
    }
    station.couplings.clear();
    for (int fd : fds) ::close(fd);
    ::close(peer);
}

TEST(CouplingRefresh, EveryMillisecondWhileLinksFlapNeverLosesTheLock) {
    RawPartner partner;
    partner.Run(3);
    CouplingStation station(partner.Port());
    station.SetPartner(0, Partner("127.0.0.1", 1, {0, 16}, {0, 16}));
    station.Start(0);
    std::atomic<bool> done{false};
    std::thread ob1([&] {
        while (!done) {
            if (station.partners->ExchangesOutputs(0)) station.partners->ExchangeOutputs(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread restarts([&] {
        for (int k = 0; k < 5 && !done; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            station.partners->Abort(0);
        }
    });
    EXPECT_TRUE(WaitFor([&] { return partner.Links() >= 8; }, std::chrono::seconds(60)));
    restarts.join();
    partner.KeepLinks();
    // Once the links stay, exchanges go on: no lock was left behind.
    const int before = partner.Fetches();
    EXPECT_TRUE(WaitFor([&] { return partner.Fetches() >= before + 20; }, std::chrono::seconds(60)));
    done = true;
    ob1.join();
    station.couplings.clear();
}

// A STOP racing the refresh, as two stations coupled the README's way: A
// names B with windows (MODE 1: A's Q 0-15 into B's I 32-47), B names A
// with empty windows. A's OB1 refreshes every few hundred microseconds with
// new outputs and stops right after a refresh (or a little later), the
// clear holding the execution token as EnterStop's does; the transfers of
// A's couplings take the same token. B's window must show outputs A
// refreshed, never the cleared image; the restart's abort lets the exchange
// go on. Before the fix the pair queued by the last refresh read the
// cleared outputs in most rounds.
TEST(CouplingStopRace, ThePartnerKeepsTheLastOutputsAtEveryStop) {
    constexpr size_t kWindow = 16;
    constexpr size_t kBIn = 32;
    CouplingStation b;
    StationListener listener(b.rig.registry);
    b.SetPartner(0, Partner("127.0.0.1", 0, {0, 0}, {0, 0}));
    b.Start(0);

    CouplingStation a(listener.Port());
    ExecutionToken token;
    ImageUserOptions channels;
    channels.dataLock = &a.dataLock;
    channels.statusLock = &a.rig.statusLock;
    channels.gate = &a.gate;
    channels.token = &token;
    a.setup.connection.image = std::make_shared<ImageUser>(a.buffer.image(), channels);
    a.SetPartner(0, Partner("127.0.0.1", 1, {100, 8}, {0, static_cast<int32_t>(kWindow)}, {static_cast<int32_t>(kBIn), 16}));
    a.Start(0);
    ImageUserOptions cycle;
    cycle.partners = a.partners.get();
    ImageUser ob1(a.buffer.image(), cycle);

    const auto bFacing = [&] {
        const SemaphoreGuard hold(b.dataLock);
        return Bytes(b.Inputs().begin() + kBIn, b.Inputs().begin() + kBIn + kWindow);
    };
    std::set<uint8_t> refreshed;
    uint8_t seed = 0;
    const auto refresh = [&] {
        seed = static_cast<uint8_t>(seed % 255 + 1);
        refreshed.insert(seed);
        const TokenHold hold(token);
        std::fill_n(a.Outputs().begin(), kWindow, seed);
        ob1.TransferOutputs();
    };
    // Outputs A refreshed: one seed in every byte, never 0.
    const auto keptOutputs = [&](const Bytes& seen) {
        return seen[0] != 0 && std::count(seen.begin(), seen.end(), seen[0]) == static_cast<long>(kWindow) &&
               refreshed.count(seen[0]) == 1;
    };
    std::mt19937 random(7);
    constexpr int kStops = 20;
    Bytes kept = bFacing();
    for (int stop = 0; stop < kStops; ++stop) {
        SCOPED_TRACE(stop);
        refreshed.clear();
        // RUN: this round's outputs arrive.
        ASSERT_TRUE(WaitFor(
            [&] {
                refresh();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                const Bytes seen = bFacing();
                return keptOutputs(seen) && seen != kept;
            },
            std::chrono::seconds(30)));
        // The pair in flight ends; the last refresh queues a new one, and
        // STOP's clear comes at once or a little later.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        refresh();
        if (const int lag = std::array{0, 0, 50, 200}[random() % 4]; lag > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(lag));
        {
            const TokenHold hold(token);
            ob1.OutputsOff();
        }
        EXPECT_EQ(std::count(a.Outputs().begin(), a.Outputs().begin() + kWindow, 0), static_cast<long>(kWindow));
        // In STOP, long enough for a queued pair to go out.
        for (int look = 0; look < 10; ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const Bytes seen = bFacing();
            ASSERT_TRUE(keptOutputs(seen)) << "B's inputs facing A: " << int{seen[0]} << " .. " << int{seen[kWindow - 1]};
            kept = seen;
        }
        // The restart.
        const TokenHold hold(token);
        ob1.ClearIoBuffers();
    }
    a.couplings.clear();
    b.couplings.clear();
    listener.listener->Stop();
}

// The restart's HALT reaches a passive coupling while the listener has
// claimed it for the partner's request (both stations restarting at once).
// The coupling's next wait must not give the claim back: it did, so the
// listener handed it a second request while it served the first, channel
// 12 dropped that one's start, and the partner got a confirm on a link
// nobody read; it waited for its WRITE's answer, exchanging nothing, until
// its own link ended (one of three couplings silent in about one of forty
// restarts of both stations).
TEST(CouplingHandOver, AClaimSurvivesTheRestartsHaltAndALinkTakesNoSecondSocket) {
    CouplingStation station;
    station.SetPartner(0, Partner("127.0.0.1", 0, {0, 0}, {0, 0}));
    CouplingTask& c = station.Start(0);
    VcEntry entry;
    station.rig.registry.GetEntry(CouplingStation::kFirstId, entry);
    const std::shared_ptr<IsoHandOver> port = std::dynamic_pointer_cast<ConnectionRecord>(entry.record)->HandOver();
    ASSERT_TRUE(port);
    ASSERT_TRUE(WaitFor([&] { return !port->Busy(); }));
    ASSERT_TRUE(port->TryClaim());
    // The restart's abort: a new attempt, which reads the record again.
    station.SetPartner(0, Partner("127.0.0.2", 0, {0, 0}, {0, 0}));
    c.Abort();
    ASSERT_TRUE(WaitFor([&] { return c.Role().partner == Ip("127.0.0.2"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(port->TryClaim());

    // The claimed request is handed over and served; while it is, no
    // second one is taken.
    const int listener = Listen(0);
    const int partner = ConnectTo(PortOf(listener));
    const int accepted = AcceptWithin(listener);
    ASSERT_GE(accepted, 0);
    ASSERT_TRUE(port->TakeSocket(accepted, 9));
    port->PostStart();
    ASSERT_TRUE(WaitFor([&] { return c.Linked(); }));
    EXPECT_FALSE(port->TryClaim());
    station.Inputs()[4] = 0x5A;
    SendAll(partner, Dt(FwRequest(0x05, 3, 0, 4, 1), true));
    const Bytes answer = ReadDts(partner).payload;
    ASSERT_EQ(answer.size(), 17u);
    EXPECT_EQ(answer[5], 0x06);
    EXPECT_EQ(answer[16], 0x5A);

    // Once the link has ended the coupling waits for the next one.
    CloseAbortive(partner);
    EXPECT_TRUE(WaitFor([&] { return !c.Linked() && !port->Busy(); }));
    station.couplings.clear();
    ::close(listener);
}

// A cycle gate that never opens: transfers wait until their link ends.
class ShutGate final : public CycleGate {
public:
    bool Enter(const std::atomic<bool>& cancel) override {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_ = true;
        cv_.wait(lock, [&] { return cancel.load(); });
        return false;
    }
    void Leave() override {}
    void Interrupt() override {
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
    }
    bool Waiting() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
};

TEST(CouplingStop, EveryWaitOfACouplingEndsWithinTheBound) {
    enum class Where { kGate, kConfirm, kConnect, kBackOff };
    for (Where where : {Where::kGate, Where::kConfirm, Where::kConnect, Where::kBackOff}) {
        SCOPED_TRACE(static_cast<int>(where));
        const int fdsBefore = OpenFds();
        int peer = Listen(0, where == Where::kConnect ? 0 : 4);
        int filler = -1;
        int fd = -1;
        if (where == Where::kConnect) {
            // One connection fills the queue: the coupling's SYNs go unanswered.
            filler = ConnectTo(PortOf(peer));
        }
        const uint16_t port = PortOf(peer);
        if (where == Where::kBackOff) {
            ::close(peer);
            peer = -1;
        }
        ShutGate gate;
        auto station = std::make_unique<CouplingStation>(port);
        if (where == Where::kGate) {
            ImageUserOptions o;
            o.dataLock = &station->dataLock;
            o.statusLock = &station->rig.statusLock;
            o.gate = &gate;
            station->setup.connection.image = std::make_shared<ImageUser>(station->buffer.image(), o);
        }
        station->SetPartner(0, Partner("127.0.0.1", 1, {0, 4}, {0, 4}));
        CouplingTask& c = station->Start(0);
        switch (where) {
            case Where::kGate: {
                fd = AcceptConfirmed(peer);
                ASSERT_GE(fd, 0);
                SendAll(fd, Dt(FwRequest(0x05, 3, 0, 0, 4), true));
                ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
                break;
            }
            case Where::kConfirm:
                fd = AcceptWithin(peer);
                ASSERT_GE(fd, 0);
                ReadRequest(fd);
                break;
            case Where::kConnect:
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                EXPECT_FALSE(c.Linked());
                break;
            case Where::kBackOff:
                ASSERT_TRUE(WaitFor([&] { return c.BackOffMs() > 0; }));
                break;
        }
        const auto t0 = Clock::now();
        station->couplings.clear();
        EXPECT_LT(Clock::now() - t0, kGone);
        EXPECT_TRUE(station->rig.IdsFree(CouplingStation::kFirstId));
        station.reset();
        for (int* f : {&fd, &filler, &peer}) {
            if (*f >= 0) ::close(*f);
        }
        EXPECT_EQ(OpenFds(), fdsBefore);
    }
}

}  // namespace
}  // namespace vanrix::testing
