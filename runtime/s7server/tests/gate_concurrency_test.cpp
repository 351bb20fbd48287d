// The cycle access gate: who is served in an opening, the budget, the
// openings in STOP and HOLD, Stop releasing every waiter, and (under
// ThreadSanitizer) no OB running while a job's items are copied.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/s7server/engine/access_gate.h"
#include "runtime/s7server/engine/engine.h"
#include "runtime/s7server/engine/memory_access.h"
#include "runtime/s7server/tests/engine_rig.h"
#include "runtime/s7server/transport/s7_server_hub.h"
#include "testing/cycle_rig.h"
#include "testing/image_buffer.h"

namespace vanrix {
namespace {

using testing::CycleRig;
using testing::Eventually;
using namespace std::chrono_literals;

// --- The gate alone -------------------------------------------------------------------------

// Enters, notes the opening it was served in, runs `inside`, leaves.
void Job(AccessGate& gate, std::atomic<uint64_t>& servedIn, const std::function<void()>& inside = {}) {
    const std::atomic<bool> never{false};
    if (!gate.Enter(never)) return;
    servedIn = gate.Openings();
    if (inside) inside();
    gate.Leave();
}

TEST(AccessGate, ServesTheWaitingAndTheArrivingInOneOpening) {
    AccessGate gate(GateLimits{200us, 1s});
    ManualTickSource ticks;
    std::atomic<uint64_t> a{0}, b{0}, c{0}, late{0};
    std::thread lateJob;
    std::vector<std::thread> jobs;
    jobs.emplace_back([&] {
        Job(gate, a, [&] {
            // Arrives while the gate is open; this job is still inside.
            lateJob = std::thread([&] { Job(gate, late); });
            Eventually([&] { return late.load() != 0; });
        });
    });
    jobs.emplace_back([&] { Job(gate, b); });
    jobs.emplace_back([&] { Job(gate, c); });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 3; }));
    gate.Open(ticks, 1);
    for (auto& t : jobs) t.join();
    lateJob.join();
    EXPECT_EQ(gate.Openings(), 1u);
    EXPECT_EQ(a.load(), 1u);
    EXPECT_EQ(b.load(), 1u);
    EXPECT_EQ(c.load(), 1u);
    EXPECT_EQ(late.load(), 1u);
    // The pause was taken with the gate open.
    EXPECT_EQ(ticks.NowMs(), 1u);
}

TEST(AccessGate, WithoutAWaitingJobItIsOnlyThePause) {
    AccessGate gate;
    ManualTickSource ticks;
    gate.Open(ticks, 1);
    gate.Open(ticks, 0);
    EXPECT_EQ(ticks.NowMs(), 1u);
    EXPECT_EQ(gate.Openings(), 0u);
}

TEST(AccessGate, TheBudgetClosesItAgainstAStreamOfJobsAndALateJobWaitsForTheNext) {
    AccessGate gate(GateLimits{200us, 2ms});
    ManualTickSource ticks;
    std::atomic<bool> stop{false};
    std::vector<std::thread> stream;
    for (int k = 0; k < 2; ++k) {
        stream.emplace_back([&] {
            while (!stop.load()) {
                if (!gate.Enter(stop)) break;
                gate.Leave();
            }
        });
    }
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() >= 1; }));
    // Jobs arrive without a pause, yet the opening ends.
    gate.Open(ticks, 1);
    EXPECT_EQ(gate.Openings(), 1u);
    stop = true;
    gate.Interrupt();
    for (auto& t : stream) t.join();

    std::atomic<uint64_t> servedIn{0};
    std::thread missed([&] { Job(gate, servedIn); });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(servedIn.load(), 0u);
    gate.Open(ticks, 1);
    missed.join();
    EXPECT_EQ(servedIn.load(), 2u);
}

TEST(AccessGate, AJobWaitingAtTheOpeningIsServedHoweverLateItWakes) {
    // No time to serve at all: the opening ends before any woken job can
    // run, yet those that waited at it get in before OB1 goes on.
    AccessGate gate(GateLimits{0us, 0us});
    ManualTickSource ticks;
    std::atomic<uint64_t> a{0}, b{0};
    std::atomic<bool> obGoesOn{false};
    std::atomic<bool> servedBeforeOb{true};
    const auto inside = [&] {
        if (obGoesOn.load()) servedBeforeOb = false;
    };
    std::thread first([&] { Job(gate, a, inside); });
    std::thread second([&] { Job(gate, b, inside); });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 2; }));
    gate.Open(ticks, 1);
    obGoesOn = true;
    EXPECT_TRUE(Eventually([&] { return a.load() != 0 && b.load() != 0; }));
    gate.Shutdown();  // a job left out would wait for ever
    first.join();
    second.join();
    EXPECT_EQ(a.load(), 1u);
    EXPECT_EQ(b.load(), 1u);
    EXPECT_TRUE(servedBeforeOb.load());
}

TEST(AccessGate, CancelAndShutdownReleaseEveryWaiter) {
    AccessGate gate;
    std::atomic<bool> cancel{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> jobs;
    for (int k = 0; k < 3; ++k) {
        jobs.emplace_back([&, k] {
            const std::atomic<bool> never{false};
            if (!gate.Enter(k == 0 ? cancel : never)) ++refused;
        });
    }
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 3; }));
    cancel = true;
    gate.Interrupt();
    ASSERT_TRUE(Eventually([&] { return refused.load() == 1; }));
    gate.Shutdown();
    for (auto& t : jobs) t.join();
    EXPECT_EQ(refused.load(), 3);
    const std::atomic<bool> never{false};
    EXPECT_FALSE(gate.Enter(never));
}

TEST(AccessGate, ANewcomerQueuedForItsLocksAtTheCloseIsTurnedAwayOnceAndOwedTheNextOpening) {
    // OB1 closes on time although a job that passed is still queued for
    // DataLock (held here by another user of it); the job's claim is
    // refused, it passes again and the next opening waits for its claim.
    AccessGate gate(GateLimits{200us, 300ms});
    ManualTickSource ticks;
    std::atomic<bool> locksFree{false};
    std::atomic<int> firstClaim{-1}, secondClaim{-1};
    std::atomic<bool> secondOwed{false};
    std::atomic<uint64_t> servedIn{0}, first{0};
    std::thread newcomer;
    std::thread opener([&] {
        Job(gate, first, [&] {
            newcomer = std::thread([&] {
                const std::atomic<bool> never{false};
                GatePass pass;
                if (!gate.Pass(never, pass)) return;
                Eventually([&] { return locksFree.load(); }, 30s);
                firstClaim = gate.Claim(pass) ? 1 : 0;
                if (firstClaim == 1) return gate.Leave();
                if (!gate.Pass(never, pass)) return;
                secondOwed = pass.owed;
                secondClaim = gate.Claim(pass) ? 1 : 0;
                servedIn = gate.Openings();
                if (secondClaim == 1) gate.Leave();
            });
            ASSERT_TRUE(Eventually([&] { return gate.Passed() == 1; }));
        });
    });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    gate.Open(ticks, 1);
    // Back from the opening with the newcomer still before its claim.
    EXPECT_EQ(gate.Passed(), 1);
    EXPECT_EQ(firstClaim.load(), -1);
    locksFree = true;
    opener.join();
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    EXPECT_EQ(firstClaim.load(), 0);
    gate.Open(ticks, 1);
    newcomer.join();
    EXPECT_EQ(first.load(), 1u);
    EXPECT_TRUE(secondOwed.load());
    EXPECT_EQ(secondClaim.load(), 1);
    EXPECT_EQ(servedIn.load(), 2u);
    EXPECT_EQ(gate.Refusals(), 1u);
}

TEST(AccessGate, AJobTurnedAwayReadsBothWordsOfOneCycle) {
    // The same through S7MemoryAccess: OB1 (this thread) goes through
    // openings and cycles that write MW 0 and MW 100 with one counter while
    // a reader that passed waits for DataLock; once it gets the lock it is
    // turned away, and the opening that owes it a place lets it read.
    AccessGate gate(GateLimits{200us, 300ms});
    ManualTickSource ticks;
    testing::ImageBuffer buffer;
    const MemoryImage image = buffer.image();
    Semaphore dataLock{1, 1};
    ExecutionToken token;
    const std::atomic<bool> stopping{false};
    const S7MemoryRoute route{nullptr, kWaitCycleGate, &gate, nullptr, &dataLock, &token, &stopping};
    const std::span<uint8_t> m = image.Area(ImageArea::BitMemory);
    const auto cycle = [&](uint16_t n) {
        TokenHold hold(token);
        store_be16(&m[0], n);
        store_be16(&m[100], n);
    };
    std::atomic<int> words[2] = {-1, -1};
    std::thread reader;
    std::atomic<uint64_t> first{0};
    std::thread opener([&] {
        Job(gate, first, [&] {
            ASSERT_TRUE(dataLock.Wait(kInfinite));
            reader = std::thread([&] {
                S7MemoryAccess access(route);
                if (!access.Granted()) return;
                words[0] = load_be16(&m[0]);
                words[1] = load_be16(&m[100]);
            });
            ASSERT_TRUE(Eventually([&] { return gate.Passed() == 1; }));
        });
    });
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    // Three cycles go by while the reader waits for the lock.
    for (uint16_t n = 1; n <= 3; ++n) {
        gate.Open(ticks, 1);
        cycle(n);
    }
    opener.join();
    EXPECT_EQ(gate.Passed(), 1);
    dataLock.Release();
    ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1; }));
    gate.Open(ticks, 1);
    reader.join();
    cycle(4);
    EXPECT_EQ(gate.Refusals(), 1u);
    EXPECT_EQ(words[0].load(), 3);
    EXPECT_EQ(words[1].load(), 3);
}

// The gate, a bit-memory image and a reader's route to it without the
// execution token: only the gate's sequence keeps a copy of MW 0 and MW 100
// consistent, so the tests write and read them as atomic words.
struct PairRoute {
    explicit PairRoute(GateLimits limits) : gate(limits) {}
    static uint16_t* Word(const MemoryImage& image, uint32_t at) {
        return reinterpret_cast<uint16_t*>(image.Area(ImageArea::BitMemory).data() + at);
    }

    AccessGate gate;
    ManualTickSource ticks;
    testing::ImageBuffer buffer;
    std::atomic<bool> stopping{false};

private:
    const ImageHolder holder_{buffer.image().Base()};
    Semaphore dataLock_{1, 1};

public:
    const S7MemoryRoute route{&holder_, kWaitCycleGate, &gate, nullptr, &dataLock_, nullptr, &stopping};
};

TEST(AccessGate, AReaderParkedMidCopyHoldsNoCycleAndItsRetryReadsOneCycle) {
    // OB1 (this thread) writes MW 0 and MW 100 with one counter in every
    // cycle. A reader stops between its two words; OB1's cycles go on, the
    // copy they overtook is discarded and the retry at the next opening
    // answers a pair of one cycle. No token here: nothing but the gate's
    // sequence keeps the copy consistent, so the words are atomic.
    PairRoute rig(GateLimits{200us, 100ms});
    AccessGate& gate = rig.gate;
    ManualTickSource& ticks = rig.ticks;
    testing::ImageBuffer& buffer = rig.buffer;
    const S7MemoryRoute& route = rig.route;
    const auto word = PairRoute::Word;
    const auto cycle = [&](uint16_t n) {
        __atomic_store_n(word(buffer.image(), 0), n, __ATOMIC_RELAXED);
        __atomic_store_n(word(buffer.image(), 100), n, __ATOMIC_RELAXED);
    };
    cycle(1);
    std::atomic<int> copies{0};
    std::atomic<bool> parked{false}, unpark{false};
    uint16_t pair[2] = {0, 0};  // the reader's own buffer
    bool granted = false;
    std::thread reader([&] {
        S7MemoryRead read(route);
        granted = read.Run([&](const MemoryImage& image) {
            pair[0] = __atomic_load_n(word(image, 0), __ATOMIC_RELAXED);
            if (copies++ == 0) {
                parked = true;
                ASSERT_TRUE(Eventually([&] { return unpark.load(); }));
            }
            pair[1] = __atomic_load_n(word(image, 100), __ATOMIC_RELAXED);
        });
    });
    // Openings until the reader is in, then three cycles while it is parked:
    // each opening ends at its budget, the parked copy does not hold it.
    while (!parked.load()) {
        ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1 || parked.load(); }));
        gate.Open(ticks, 1);
    }
    for (uint16_t n = 2; n <= 4; ++n) {
        cycle(n);
        gate.Open(ticks, 1);
    }
    cycle(5);
    EXPECT_EQ(copies.load(), 1);
    const uint64_t refusals = gate.Refusals();
    unpark = true;
    // Openings without cycles between them until the reader is done (one,
    // unless its thread is so late that the opening's budget ends first).
    std::atomic<bool> done{false};
    std::thread join([&] {
        reader.join();
        done = true;
    });
    while (!done.load()) {
        ASSERT_TRUE(Eventually([&] { return gate.Waiting() == 1 || done.load(); }));
        if (!done.load()) gate.Open(ticks, 1);
    }
    join.join();
    cycle(6);
    EXPECT_TRUE(granted);
    EXPECT_GE(copies.load(), 2);
    EXPECT_GE(gate.Refusals(), refusals + 1);
    EXPECT_EQ(pair[0], 5);
    EXPECT_EQ(pair[1], 5);
}

TEST(AccessGate, ReadersFlatOutWithAWriterAmongThemReadOneCycleAndNoneStarves) {
    // OB1 (this thread) goes from opening to cycle without a pause of its
    // own while four readers read MW 0 and MW 100 as fast as they can and a
    // writer writes both words: most readers pass the openings without the
    // gate's mutex. Each cycle writes both words with its counter and
    // spends time between them; the writer's pair lands between cycles. No
    // token: only the sequence keeps a copy consistent, so the words are
    // atomic. Every opening ends against the flat-out readers (the budget);
    // every reader and the writer keep being served; none is left waiting
    // when the run is cancelled.
    PairRoute rig(GateLimits{200us, 2ms});
    AccessGate& gate = rig.gate;
    ManualTickSource& ticks = rig.ticks;
    testing::ImageBuffer& buffer = rig.buffer;
    const S7MemoryRoute& route = rig.route;
    std::atomic<bool>& stopping = rig.stopping;
    const auto word = PairRoute::Word;
    constexpr int kReaders = 4;
    constexpr uint16_t kWritten = 0x8000;  // the writer's pairs; cycles count below it
    std::atomic<int> reads[kReaders] = {};
    std::atomic<int> writes{0}, torn{0}, refused{0}, writeInCycle{0};
    std::vector<std::thread> jobs;
    for (int r = 0; r < kReaders; ++r) {
        jobs.emplace_back([&, r] {
            for (;;) {
                S7MemoryRead read(route);
                uint16_t pair[2] = {0, 0};
                const bool granted = read.Run([&](const MemoryImage& image) {
                    pair[0] = __atomic_load_n(word(image, 0), __ATOMIC_RELAXED);
                    std::this_thread::yield();  // a copy a cycle can overtake
                    pair[1] = __atomic_load_n(word(image, 100), __ATOMIC_RELAXED);
                });
                if (!granted) {
                    if (!stopping.load()) ++refused;
                    return;
                }
                if (pair[0] != pair[1]) ++torn;
                ++reads[r];
            }
        });
    }
    jobs.emplace_back([&] {
        for (uint16_t k = 0;; ++k) {
            S7MemoryAccess access(route);
            if (!access.Granted()) return;
            const auto value = static_cast<uint16_t>(kWritten | (k & 0x7FFF));
            __atomic_store_n(word(buffer.image(), 0), value, __ATOMIC_RELAXED);
            __atomic_store_n(word(buffer.image(), 100), value, __ATOMIC_RELAXED);
            ++writes;
        }
    });
    const auto everyoneServed = [&] {
        if (writes.load() < 20) return false;
        for (const std::atomic<int>& n : reads)
            if (n.load() < 20) return false;
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    uint16_t n = 0;
    while ((n < 200 || !everyoneServed()) && std::chrono::steady_clock::now() < until) {
        gate.Open(ticks, 1);
        n = static_cast<uint16_t>((n + 1) & 0x7FFF);
        __atomic_store_n(word(buffer.image(), 0), n, __ATOMIC_RELAXED);
        for (int k = 0; k < 20; ++k) std::this_thread::yield();
        if (__atomic_load_n(word(buffer.image(), 0), __ATOMIC_RELAXED) != n) ++writeInCycle;
        __atomic_store_n(word(buffer.image(), 100), n, __ATOMIC_RELAXED);
    }
    EXPECT_TRUE(everyoneServed()) << "writes " << writes.load() << ", reads " << reads[0].load() << " "
                                  << reads[1].load() << " " << reads[2].load() << " " << reads[3].load();
    stopping = true;
    gate.Interrupt();
    for (std::thread& t : jobs) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(writeInCycle.load(), 0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(gate.Waiting(), 0);
    EXPECT_EQ(gate.Passed(), 0);
}

// --- The gate in the OB1 cycle -------------------------------------------------------------

class HubHost : public testing::RecordingHost {
public:
    OnlineSessions& Sessions() override { return hub; }
    S7ServerHub hub{GateLimits{200us, 2ms}};
};

// OB1's context on the test's thread, whose OB1 takes the execution token as
// an OB task does, and engines whose memory accesses wait at the hub's gate.
class CycleGateRig {
public:
    CycleGateRig() { cycle.ob1.SetCycleHost(&host); }
    ~CycleGateRig() {
        for (auto& e : engines) e->Stop();
    }

    S7ServerEngine& NewEngine() {
        S7EngineSetup setup;
        setup.base = cycle.harness.image.Base();
        setup.gate = &host.hub.AccessGateRef();
        setup.token = &cycle.harness.runtime.Token();
        setup.dataLock = &cycle.harness.dataLock;
        setup.log = [](const std::string&) {};
        engines.push_back(std::make_unique<S7ServerEngine>(std::move(setup)));
        engines.back()->Start(kSessionMaxPdu, kSessionHeaderReserve, kWaitCycleGate, 1);
        return *engines.back();
    }

    // OB1 runs `body` under the token.
    void Ob1(std::function<void(CpuContext&)> body) {
        cycle.InstallHookOb(1, [this, body = std::move(body)](CpuContext& cpu) {
            ExecutionToken& token = cycle.harness.runtime.Token();
            if (!token.AcquireForOb(cpu, -14)) return;
            obRunning = true;
            body(cpu);
            obRunning = false;
            token.ReleaseFromOb(cpu);
        });
    }

    // At every control point from now on: StopLoops once `done` holds.
    void StopWhen(std::function<bool()> done) {
        stopWhen_ = std::move(done);
        host.Control().Defer([this] { CheckStop(); });
    }

    CycleRig cycle;
    HubHost host;
    std::vector<std::unique_ptr<S7ServerEngine>> engines;
    std::atomic<bool> obRunning{false};

private:
    void CheckStop() {
        if (stopWhen_()) {
            cycle.harness.cpu.StopLoops();
        } else {
            host.Control().Defer([this] { CheckStop(); });
        }
    }
    std::function<bool()> stopWhen_;
};

TEST(AccessGateCycle, NoObRunsWhileAJobCopiesItsItems) {
    CycleGateRig rig;
    int shared = 0;  // touched by OB1 and by the jobs; the token orders them
    std::atomic<int> ob1Runs{0};
    rig.Ob1([&](CpuContext&) {
        ++shared;
        ++ob1Runs;
    });
    constexpr int kJobs = 4;
    constexpr int kAccesses = 25;
    std::atomic<int> served{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> jobs;
    for (int k = 0; k < kJobs; ++k) {
        S7ServerEngine& engine = rig.NewEngine();
        jobs.emplace_back([&, &engine = engine] {
            for (int n = 0; n < kAccesses; ++n) {
                S7MemoryAccess access(engine);
                if (!access.Granted()) return;
                const int runs = ob1Runs.load();
                if (rig.obRunning.load()) ++overlaps;
                shared += 1000;
                std::this_thread::yield();
                if (rig.obRunning.load() || ob1Runs.load() != runs) ++overlaps;
                ++served;
            }
        });
    }
    rig.cycle.harness.image.StoreStateWord(STATE_RUN);
    rig.StopWhen([&] { return served.load() == kJobs * kAccesses; });
    rig.cycle.Run();
    for (auto& t : jobs) t.join();
    EXPECT_EQ(served.load(), kJobs * kAccesses);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(shared, ob1Runs.load() + 1000 * kJobs * kAccesses);
    EXPECT_GE(rig.host.hub.AccessGateRef().Openings(), 1u);
}

TEST(AccessGateCycle, JobsWaitingWhileOb1RunsAreServedAtItsNextControlPoint) {
    CycleGateRig rig;
    std::atomic<bool> release{false};
    std::atomic<int> ob1Runs{0};
    rig.Ob1([&](CpuContext&) {
        ++ob1Runs;
        // The first OB1 holds the cycle until three jobs wait.
        while (ob1Runs.load() == 1 && !release.load()) std::this_thread::yield();
    });
    std::atomic<uint64_t> servedIn[3] = {};
    std::vector<std::thread> jobs;
    for (int k = 0; k < 3; ++k) {
        S7ServerEngine& engine = rig.NewEngine();
        jobs.emplace_back([&, k, &engine = engine] {
            ASSERT_TRUE(Eventually([&] { return ob1Runs.load() >= 1; }));
            S7MemoryAccess access(engine);
            if (access.Granted()) servedIn[k] = rig.host.hub.AccessGateRef().Openings();
        });
    }
    std::thread releaser([&] {
        Eventually([&] { return rig.host.hub.AccessGateRef().Waiting() == 3; });
        release = true;
    });
    rig.cycle.harness.image.StoreStateWord(STATE_RUN);
    rig.StopWhen([&] { return servedIn[0] && servedIn[1] && servedIn[2]; });
    rig.cycle.Run();
    releaser.join();
    for (auto& t : jobs) t.join();
    EXPECT_EQ(servedIn[0].load(), 1u);
    EXPECT_EQ(servedIn[1].load(), 1u);
    EXPECT_EQ(servedIn[2].load(), 1u);
}

TEST(AccessGateCycle, AJobWaitingWhenOb1EndsIsServedInTheMinimumCycleWait) {
    CycleGateRig rig;
    rig.host.config.sdp.MZ = 50;
    ManualTickSource& ticks = rig.cycle.harness.ticks;
    S7ServerEngine& engine = rig.NewEngine();
    std::vector<uint32_t> starts;
    std::atomic<int64_t> servedAt{-1};
    std::thread job;
    rig.Ob1([&](CpuContext& cpu) {
        starts.push_back(ticks.NowMs());
        ticks.Advance(5);
        if (starts.size() == 1) {
            job = std::thread([&] {
                S7MemoryAccess access(engine);
                if (access.Granted()) servedAt = ticks.NowMs();
            });
            // It waits at the closed gate before OB1 ends.
            ASSERT_TRUE(Eventually([&] { return rig.host.hub.AccessGateRef().Waiting() == 1; }));
        }
        if (starts.size() == 2) cpu.StopLoops();
    });
    rig.cycle.harness.image.StoreStateWord(STATE_RUN);
    rig.cycle.Run();
    if (job.joinable()) job.join();
    ASSERT_EQ(starts.size(), 2u);
    // Served in the first slice of the 45 ms left of the cycle, not after it.
    ASSERT_GE(servedAt.load(), 0);
    EXPECT_LE(servedAt.load() - int64_t{starts[0]}, 15);
    EXPECT_EQ(starts[1] - starts[0], 50u);
}

TEST(AccessGateCycle, StopAndAForcedHoldOpenIt) {
    for (int32_t state : {STATE_STOP, STATE_HOLD}) {
        SCOPED_TRACE(state);
        CycleGateRig rig;
        std::atomic<int> ob1Runs{0};
        rig.Ob1([&](CpuContext&) { ++ob1Runs; });
        S7ServerEngine& engine = rig.NewEngine();
        std::atomic<bool> served{false};
        std::thread job([&] {
            S7MemoryAccess access(engine);
            served = access.Granted();
            // Nothing but the control point ends the loops in HOLD.
            rig.cycle.harness.cpu.StopLoops();
        });
        rig.cycle.harness.image.StoreStateWord(static_cast<uint32_t>(state));
        rig.cycle.Run();
        job.join();
        EXPECT_TRUE(served.load());
        EXPECT_EQ(ob1Runs.load(), 0);
        EXPECT_GE(rig.host.hub.AccessGateRef().Openings(), 1u);
    }
}

TEST(AccessGateCycle, StopReleasesEveryWaiterWhileOb1HoldsTheCycle) {
    CycleGateRig rig;
    std::atomic<bool> inOb1{false};
    std::atomic<bool> release{false};
    rig.Ob1([&](CpuContext& cpu) {
        inOb1 = true;
        while (!release.load()) std::this_thread::yield();
        cpu.StopLoops();
    });
    std::vector<S7ServerEngine*> engines;
    for (int k = 0; k < 3; ++k) engines.push_back(&rig.NewEngine());
    std::thread cycle([&] {
        rig.cycle.harness.image.StoreStateWord(STATE_RUN);
        rig.cycle.Run();
    });
    ASSERT_TRUE(Eventually([&] { return inOb1.load(); }));
    std::atomic<int> refused{0};
    std::vector<std::thread> jobs;
    for (S7ServerEngine* engine : engines) {
        jobs.emplace_back([&, engine] {
            S7MemoryAccess access(*engine);
            if (!access.Granted()) ++refused;
        });
    }
    EXPECT_TRUE(Eventually([&] { return rig.host.hub.AccessGateRef().Waiting() == 3; }));
    for (S7ServerEngine* engine : engines) engine->Stop();
    for (auto& t : jobs) t.join();
    EXPECT_EQ(refused.load(), 3);
    release = true;
    cycle.join();
}

}  // namespace
}  // namespace vanrix
