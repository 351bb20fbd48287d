#include "platform/thread.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <sched.h>
#include <time.h>

namespace vanrix {
namespace {

std::atomic<bool> gRealtime{false};
std::atomic<bool> gRefusalLogged{false};
std::mutex gLoggerMutex;
std::function<void(const std::string&)> gLogger;

// Logical priorities (Windows-style, -15 .. 31) keep their order on SCHED_FIFO.
int FifoPriority(int logical) {
    const int lo = sched_get_priority_min(SCHED_FIFO);
    const int hi = sched_get_priority_max(SCHED_FIFO);
    return std::clamp(logical + 20, lo, hi);
}

void LogRefusalOnce(const std::string& what, int err) {
    if (!gRefusalLogged.exchange(true))
        Thread::Log("real-time scheduling refused (" + what + ", error " + std::to_string(err) + ")");
}

}  // namespace

void Thread::SetLogger(std::function<void(const std::string&)> logger) {
    std::lock_guard<std::mutex> lock(gLoggerMutex);
    gLogger = std::move(logger);
}

void Thread::Log(const std::string& line) {
    std::lock_guard<std::mutex> lock(gLoggerMutex);
    if (gLogger) {
        gLogger(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

void Thread::EnableRealtime(bool on) {
    gRealtime.store(on);
    gRefusalLogged.store(false);
}

bool Thread::RealtimeEnabled() { return gRealtime.load(); }

Thread::Thread(std::string name, size_t stackSize, int priority) : name_(std::move(name)), priority_(priority) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max(stackSize, kMinStack));
    created_ = pthread_create(&handle_, &attr, &Thread::Entry, this) == 0;
    pthread_attr_destroy(&attr);
    if (!created_) {
        exitCode_.store(1);
        return;
    }
    // Linux limits thread names to 15 characters.
    pthread_setname_np(handle_, name_.substr(0, 15).c_str());
}

Thread::~Thread() { Join(); }

void* Thread::Entry(void* arg) {
    auto* self = static_cast<Thread*>(arg);
    {
        std::unique_lock<std::mutex> lock(self->gateMutex_);
        self->gateCv_.wait(lock, [&] { return self->gateOpen_ || self->abandoned_; });
        if (self->abandoned_) {
            self->exitCode_.store(1, std::memory_order_release);
            return nullptr;
        }
        self->ApplySchedulingLocked();
    }
    int32_t result = 1;
    try {
        result = self->Run();
    } catch (const std::exception& e) {
        Log("thread " + self->name_ + ": exception: " + e.what());
        result = 1;
    } catch (...) {
        Log("thread " + self->name_ + ": unknown exception");
        result = 1;
    }
    self->exitCode_.store(static_cast<uint32_t>(result), std::memory_order_release);
    return nullptr;
}

void Thread::ApplySchedulingLocked() {
    if (!gRealtime.load()) return;
    sched_param param{};
    param.sched_priority = FifoPriority(priority_.load());
    const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (err != 0) LogRefusalOnce("thread " + name_, err);
}

int Thread::Suspend() {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (!created_ || gateOpen_) return 1;
    ++suspendCount_;
    return 0;
}

int Thread::Resume() {
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        if (!created_ || abandoned_) return 1;
        suspendCount_ = 0;
        gateOpen_ = true;
    }
    gateCv_.notify_all();
    return 0;
}

bool Thread::Started() const {
    std::lock_guard<std::mutex> lock(gateMutex_);
    return gateOpen_;
}

int Thread::SetPriority(int priority) {
    priority_.store(priority);
    if (!created_ || !gRealtime.load()) return 0;
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (!gateOpen_) return 0;  // applied when the gate opens
    sched_param param{};
    param.sched_priority = FifoPriority(priority);
    const int err = pthread_setschedparam(handle_, SCHED_FIFO, &param);
    if (err != 0) {
        LogRefusalOnce("thread " + name_, err);
        return 1;
    }
    return 0;
}

uint64_t Thread::SetAffinity(uint64_t mask) {
    if (!created_) return 0;
    cpu_set_t previous;
    CPU_ZERO(&previous);
    if (pthread_getaffinity_np(handle_, sizeof previous, &previous) != 0) return 0;
    uint64_t old = 0;
    for (int cpu = 0; cpu < 64; ++cpu)
        if (CPU_ISSET(cpu, &previous)) old |= uint64_t{1} << cpu;
    if (!gRealtime.load()) return old;
    cpu_set_t next;
    CPU_ZERO(&next);
    for (int cpu = 0; cpu < 64; ++cpu)
        if (mask & (uint64_t{1} << cpu)) CPU_SET(cpu, &next);
    const int err = pthread_setaffinity_np(handle_, sizeof next, &next);
    if (err != 0) {
        LogRefusalOnce("affinity of " + name_, err);
        return 0;
    }
    return old;
}

void Thread::Join() {
    if (!created_) return;
    if (pthread_equal(pthread_self(), handle_)) return;
    std::lock_guard<std::mutex> joinLock(joinMutex_);
    if (joined_) return;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        if (!gateOpen_) abandoned_ = true;
    }
    gateCv_.notify_all();
    pthread_join(handle_, nullptr);
    joined_ = true;
}

void Thread::Sleep(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace vanrix
