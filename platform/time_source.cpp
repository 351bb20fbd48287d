#include "platform/time_source.h"

#include <chrono>
#include <ctime>
#include <sys/time.h>

#include "platform/thread.h"

namespace vanrix {

uint32_t RealTickSource::NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
    return static_cast<uint32_t>(ms);
}

uint64_t RealTickSource::NowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000;
}

void RealTickSource::SleepMs(uint32_t ms) { Thread::Sleep(ms); }

TickSource& RealTicks() {
    static RealTickSource source;
    return source;
}

ManualTickSource::ManualTickSource(uint32_t start, Mode mode) : now_(start), mode_(mode) {}

uint32_t ManualTickSource::NowMs() { return now_.load(std::memory_order_acquire); }

uint64_t ManualTickSource::NowUs() { return us_.load(std::memory_order_acquire); }

void ManualTickSource::SleepMs(uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (mode_ == Mode::kAutoAdvance) {
        now_.fetch_add(ms, std::memory_order_acq_rel);
        us_.fetch_add(uint64_t{ms} * 1000, std::memory_order_acq_rel);
        return;
    }
    const uint32_t start = now_.load();
    const auto sleep = sleeps_.insert(sleeps_.end(), Sleep{start, ms});
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ || now_.load() - start >= ms; });
    sleeps_.erase(sleep);
}

void ManualTickSource::Set(uint32_t now) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        us_.fetch_add(uint64_t{now - now_.load()} * 1000);
        now_.store(now);
    }
    cv_.notify_all();
}

void ManualTickSource::Advance(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_.fetch_add(ms);
        us_.fetch_add(uint64_t{ms} * 1000);
    }
    cv_.notify_all();
}

void ManualTickSource::ReleaseSleepers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    cv_.notify_all();
}

int ManualTickSource::Sleepers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(sleeps_.size());
}

int ManualTickSource::WaitingSleepers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (released_) return 0;
    const uint32_t now = now_.load();
    int waiting = 0;
    for (const Sleep& s : sleeps_) waiting += now - s.start < s.ms ? 1 : 0;
    return waiting;
}

CivilTime RealWallClock::LocalNow() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    CivilTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(tv.tv_usec / 1000);
    t.weekday = tm.tm_wday;
    return t;
}

WallClock& RealWall() {
    static RealWallClock clock;
    return clock;
}

CivilTime ManualWallClock::LocalNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return time_;
}

void ManualWallClock::Set(const CivilTime& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    time_ = t;
}

}  // namespace vanrix
