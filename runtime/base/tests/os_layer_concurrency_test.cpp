/*
 * Checks the platform thread, event, semaphore and tick-source wrappers, mostly by racing real
 * threads against them. BodyThread runs a body given by the test, and its run counter shows
 * whether that body ran at all. The event tests use AwaitWaiters so that a Pulse lands only once
 * the expected threads are blocked. The tick-source tests drive a ManualTickSource forward by hand
 * and watch its sleepers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time_source.h"
#include "runtime/base/mailbox.h"

namespace vanrix {
namespace {

// A thread owner whose body is given by the test. It joins in its own
// destructor, as every owner must.
class BodyThread final : public Thread {
public:
    explicit BodyThread(std::function<int32_t()> body, int priority = 0)
        : Thread("test body", 0, priority), body_(std::move(body)) {}
    ~BodyThread() override { Join(); }
    int32_t Run() override {
        runs.fetch_add(1);
        return body_();
    }
    // Tests read this after Join to tell whether, and how often, the body ran.
    std::atomic<int> runs{0};

private:
    std::function<int32_t()> body_;
};

// Spins until `event` has `n` waiters.
void AwaitWaiters(const Event& event, int n) {
    while (event.Waiters() < n) std::this_thread::yield();
}

TEST(Thread, RunsOnlyAfterResumeWhateverTheSuspendCount) {
    BodyThread thread([] { return 1; }, 7);
    ASSERT_TRUE(thread.Created());
    EXPECT_EQ(thread.GetPriority(), 7);
    // Before Resume, each Suspend reports 0, and after 20 ms the body still has not run.
    EXPECT_EQ(thread.Suspend(), 0);
    EXPECT_EQ(thread.Suspend(), 0);
    EXPECT_EQ(thread.Suspend(), 0);
    Thread::Sleep(20);
    EXPECT_EQ(thread.runs.load(), 0);
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(thread.ExitCode(), Thread::kStillActive);

    EXPECT_EQ(thread.Resume(), 0);
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_EQ(thread.ExitCode(), 1u);
    EXPECT_EQ(thread.Suspend(), 1);  // the gate is open
}

TEST(Thread, ExitCodeIsStillActiveUntilTheBodyReturns) {
    Event release;
    Event running;
    BodyThread thread([&] {
        running.Set();
        release.Wait(kInfinite);
        return MSG_STOP;
    });
    thread.Resume();
    ASSERT_TRUE(running.Wait(kInfinite));
    // While the body blocks on release, the exit code reads 259 rather than the body's result.
    // Suspend and Resume still answer 1 and 0 on the running thread.
    EXPECT_EQ(thread.ExitCode(), 259u);
    EXPECT_EQ(thread.Suspend(), 1);
    EXPECT_EQ(thread.Resume(), 0);
    release.Set();
    thread.Join();
    EXPECT_EQ(thread.ExitCode(), static_cast<uint32_t>(MSG_STOP));
}

TEST(Thread, NeverResumedThreadStopsAtOnceWithoutRunning) {
    auto thread = std::make_unique<BodyThread>([] { return 1; });
    // Joining a thread that was never resumed ends it without running the body, yet the exit code
    // reads 1.
    thread->Join();
    EXPECT_EQ(thread->runs.load(), 0);
    EXPECT_EQ(thread->ExitCode(), 1u);
    EXPECT_EQ(thread->Resume(), 1);  // too late
    EXPECT_EQ(thread->runs.load(), 0);
    thread.reset();

    // Destroyed without a join at all.
    BodyThread* raw = new BodyThread([] { return 1; });
    delete raw;
}

TEST(Thread, EscapedExceptionIsLoggedAndEndsWithExitCodeOne) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The logger is called from the failing thread, so the lines are guarded by a mutex.
    Thread::SetLogger([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    {
        BodyThread thread([]() -> int32_t { throw std::runtime_error("broken body"); });
        thread.Resume();
        thread.Join();
        // An escaping std exception and, below, a thrown int both end the thread with exit code 1.
        EXPECT_EQ(thread.ExitCode(), 1u);
    }
    {
        BodyThread thread([]() -> int32_t { throw 42; });
        thread.Resume();
        thread.Join();
        EXPECT_EQ(thread.ExitCode(), 1u);
    }
    // The logger is cleared before the mutex and lines it refers to leave scope.
    Thread::SetLogger(nullptr);
    // Two lines were logged, one per thread, and the first carries the exception's text.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("broken body"), std::string::npos);
}

TEST(Event, WaitWithZeroTimeOutOnlyLooks) {
    struct Case {
        bool manualReset;
        bool set;
        bool first;
        bool second;
    };
    // In each case, first and second are the results of two zero-time waits after an optional Set.
    const Case cases[] = {
        {true, false, false, false},
        {true, true, true, true},    // manual reset stays signalled
        {false, false, false, false},
        {false, true, true, false},  // auto reset: one wait takes it
    };
    for (const Case& c : cases) {
        Event event(c.manualReset);
        if (c.set) event.Set();
        EXPECT_EQ(event.Wait(0), c.first);
        EXPECT_EQ(event.Wait(0), c.second);
    }
    Event event;
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, PulseReleasesTheThreeWaitersButNotALaterFourth) {
    Event event;  // manual reset
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(kInfinite)) released.fetch_add(1);
        });
    // Waiting until three waiters are registered keeps the pulse from landing before any thread
    // blocks, where it would be lost.
    AwaitWaiters(event, 3);
    event.Pulse();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    // Pulse releases the waiters but leaves the manual-reset event unsignalled, so later waits
    // fail, whether zero-time or 30 ms.
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(30));

    std::atomic<bool> fourth{false};
    std::thread late([&] { fourth = event.Wait(kInfinite); });
    // The late waiter blocks, because the earlier pulse was not left for it.
    AwaitWaiters(event, 1);
    EXPECT_FALSE(fourth.load());
    event.Pulse();  // the next pulse is its own
    late.join();
    EXPECT_TRUE(fourth.load());
}

TEST(Event, AutoResetPulseIsNotTakenByALaterWaiter) {
    Event event(false);
    std::atomic<bool> early{false};
    std::thread waiter([&] { early = event.Wait(kInfinite); });
    AwaitWaiters(event, 1);
    event.Pulse();
    // The pulse went to the blocked waiter and is not left signalled for this wait.
    EXPECT_FALSE(event.Wait(0));
    waiter.join();
    EXPECT_TRUE(early.load());
    EXPECT_FALSE(event.Wait(0));  // nothing left over
    event.Pulse();                // no waiter: lost
    EXPECT_FALSE(event.Wait(0));
}

TEST(Semaphore, ReleasedByAnotherThreadThanTheOneThatTookIt) {
    Semaphore lock;
    std::thread taker([&] { EXPECT_TRUE(lock.Wait(kInfinite)); });
    taker.join();
    // The default semaphore holds one count, which the first thread took, so a second zero-time
    // wait fails.
    EXPECT_FALSE(lock.Wait(0));

    std::atomic<bool> got{false};
    std::thread waiter([&] { got = lock.Wait(kInfinite); });
    // The count comes back through a thread other than the one that took it, and the waiter takes
    // it, leaving 0.
    std::thread releaser([&] { EXPECT_TRUE(lock.Release()); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(lock.Count(), 0);
    EXPECT_FALSE(lock.Wait(10));
}

TEST(Semaphore, ReleaseAtTheMaximumReturnsFalseAndChangesNothing) {
    struct Case {
        int32_t initial;
        int32_t maximum;
        int releasesAccepted;
    };
    const Case cases[] = {{1, 1, 0}, {0, 1, 1}, {0, 3, 3}, {2, 3, 1}};
    for (const Case& c : cases) {
        Semaphore sem(c.initial, c.maximum);
        // releasesAccepted is maximum minus initial. For {2, 3}, one release reaches 3, and every
        // release after that fails without changing the count.
        for (int i = 0; i < c.releasesAccepted; ++i) EXPECT_TRUE(sem.Release());
        EXPECT_FALSE(sem.Release());
        EXPECT_FALSE(sem.Release());
        EXPECT_EQ(sem.Count(), c.maximum);
        for (int i = 0; i < c.maximum; ++i) EXPECT_TRUE(sem.Wait(0));
        EXPECT_FALSE(sem.Wait(0));
    }
}

TEST(Stopwatch, ElapsedAcrossTheTickWrap) {
    struct Case {
        uint32_t start;
        uint32_t advance;
        uint32_t elapsedMs;
    };
    // Each case starts just before, at or away from the 32-bit wrap. For example, 0xFFFFFFF0
    // advanced by 0x20 reads 0x10, and the expected 0x20 is 0x10 minus 0xFFFFFFF0 taken modulo
    // 2^32. Microseconds are the milliseconds times 1000.
    const Case cases[] = {
        {0xFFFFFFF0u, 0x20, 0x20},
        {0xFFFFFFFFu, 1, 1},
        {0xFFFFFF00u, 0x100, 0x100},
        {0x7FFFFFFFu, 2, 2},
        {0, 4000, 4000},
    };
    for (const Case& c : cases) {
        ManualTickSource ticks(c.start);
        Stopwatch watch(ticks);
        EXPECT_EQ(watch.Start(), c.start);
        ticks.Advance(c.advance);
        EXPECT_EQ(watch.ElapsedMs(), c.elapsedMs) << c.start;
        EXPECT_EQ(watch.ElapsedUs(), uint64_t{c.elapsedMs} * 1000) << c.start;
    }
}

// The microsecond reading never goes back: it follows Advance, automatic
// sleeps and Set, which it takes forward across the 32-bit wrap.
TEST(TickSource, MicrosecondsOnlyMoveForward) {
    ManualTickSource ticks(0xFFFFFFF0u);
    EXPECT_EQ(ticks.NowUs(), 0u);
    ticks.Advance(0x10);
    EXPECT_EQ(ticks.NowUs(), 16000u);
    ticks.SleepMs(5);
    EXPECT_EQ(ticks.NowUs(), 21000u);
    ticks.Set(10);
    EXPECT_EQ(ticks.NowMs(), 10u);
    // From 0xFFFFFFF0 the reading passes the wrap. Advancing 16 ms reaches 0, the 5 ms sleep
    // reaches 5, and Set(10) moves forward 5 more, so microseconds go 16000, 21000, 26000.
    EXPECT_EQ(ticks.NowUs(), 26000u);

    TickSource& real = RealTicks();
    const uint32_t ms = real.NowMs();
    const uint64_t us = real.NowUs();
    // Milliseconds are read first, so the later microsecond reading, cut to 32 bits of
    // milliseconds, may be ahead, but only within a minute.
    EXPECT_LE(static_cast<uint32_t>(us / 1000) - ms, 60000u) << "one monotonic clock, read later";
}

// A sleep the clock has passed stops counting as waiting at once, before its
// thread wakes; the thread counts again once it sleeps anew.
TEST(TickSource, ASleepTimePassedIsNoLongerWaiting) {
    ManualTickSource ticks(0, ManualTickSource::Mode::kBlocking);
    std::atomic<int> woke{0};
    std::thread sleeper([&] {
        ticks.SleepMs(10);
        woke.store(1);
        ticks.SleepMs(10);
        woke.store(2);
    });
    const auto until = [](const std::function<bool()>& done) {
        for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    ASSERT_TRUE(until([&] { return ticks.WaitingSleepers() == 1; }));
    ticks.Advance(9);
    EXPECT_EQ(ticks.WaitingSleepers(), 1);
    ticks.Advance(1);
    // The tenth millisecond reaches the deadline, and the sleeper stops counting as waiting before
    // its thread wakes.
    EXPECT_EQ(ticks.WaitingSleepers(), 0);
    ASSERT_TRUE(until([&] { return woke.load() == 1 && ticks.WaitingSleepers() == 1; }));
    ticks.ReleaseSleepers();
    EXPECT_EQ(ticks.WaitingSleepers(), 0);
    sleeper.join();
    EXPECT_EQ(woke.load(), 2);
    EXPECT_EQ(ticks.Sleepers(), 0);
}

}  // namespace
}  // namespace vanrix
