#pragma once
// Injectable time. The runtime reads milliseconds from a TickSource (32 bits,
// wrapping like a PC tick count) and civil time from a WallClock. Each has a
// real form and a manual form for tests.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>

namespace vanrix {

class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint32_t NowMs() = 0;
    // Monotonic microseconds, 64 bits, for waits finer than a tick. The
    // default counts in whole milliseconds (and wraps with them).
    virtual uint64_t NowUs() { return uint64_t{NowMs()} * 1000; }
    // Sleeps the calling thread for `ms` milliseconds of this source's time.
    virtual void SleepMs(uint32_t ms) = 0;
};

// Monotonic milliseconds, truncated to 32 bits.
class RealTickSource final : public TickSource {
public:
    uint32_t NowMs() override;
    uint64_t NowUs() override;
    void SleepMs(uint32_t ms) override;
};
// The process's one real tick source.
TickSource& RealTicks();

// Time moves only when a test says so.
//  - kAutoAdvance: a sleep moves time forward by its own length and returns.
//  - kBlocking: a sleep waits until Advance() has moved time past its
//    deadline, or until ReleaseSleepers() ends every sleep at once.
class ManualTickSource final : public TickSource {
public:
    enum class Mode { kAutoAdvance, kBlocking };
    explicit ManualTickSource(uint32_t start = 0, Mode mode = Mode::kAutoAdvance);

    uint32_t NowMs() override;
    // Moves with every Advance, automatic sleep and Set (taken forward by
    // the distance modulo 2^32 ms), never back.
    uint64_t NowUs() override;
    void SleepMs(uint32_t ms) override;

    void Set(uint32_t now);
    void Advance(uint32_t ms);
    void ReleaseSleepers();
    // Threads inside a blocking sleep, also those whose time has come and
    // that have not yet woken.
    int Sleepers() const;
    // Threads inside a blocking sleep whose time has not come: once time
    // moved past a sleep, its thread counts again only when it sleeps anew.
    int WaitingSleepers() const;

private:
    struct Sleep {
        uint32_t start;
        uint32_t ms;
    };

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<uint32_t> now_;
    const Mode mode_;
    std::atomic<uint64_t> us_{0};
    bool released_ = false;
    std::list<Sleep> sleeps_;
};

// Broken-down civil time. weekday: 0 = Sunday .. 6 = Saturday.
struct CivilTime {
    int year = 1984;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int weekday = 0;

    bool operator==(const CivilTime&) const = default;
};

class WallClock {
public:
    virtual ~WallClock() = default;
    // The host's local time.
    virtual CivilTime LocalNow() = 0;
};

class RealWallClock final : public WallClock {
public:
    CivilTime LocalNow() override;
};
WallClock& RealWall();

class ManualWallClock final : public WallClock {
public:
    explicit ManualWallClock(CivilTime t = {}) : time_(t) {}
    CivilTime LocalNow() override;
    void Set(const CivilTime& t);

private:
    std::mutex mutex_;
    CivilTime time_;
};

// Millisecond arithmetic on a tick source, modulo 2^32.
class Stopwatch {
public:
    explicit Stopwatch(TickSource& ticks = RealTicks()) : ticks_(&ticks) {}
    uint32_t Start() { return start_ = ticks_->NowMs(); }
    uint32_t ElapsedMs() const { return ticks_->NowMs() - start_; }
    uint64_t ElapsedUs() const { return uint64_t{ElapsedMs()} * 1000; }
    uint32_t StartTick() const { return start_; }

private:
    TickSource* ticks_;
    uint32_t start_ = 0;
};

}  // namespace vanrix
