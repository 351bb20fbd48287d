#include "platform/sync.h"

#include <chrono>

namespace vanrix {

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), signalled_(initiallySet) {}

void Event::Set() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        signalled_ = true;
    }
    if (manualReset_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
}

void Event::Pulse() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (manualReset_) {
            ++generation_;
            signalled_ = false;
        } else if (waiters_ > pulsedAuto_) {
            ++pulsedAuto_;
            ++generation_;
        }
    }
    cv_.notify_all();
}

void Event::Interrupt() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    cv_.notify_all();
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
}

int Event::Waiters() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}

bool Event::Wait(int32_t timeoutMs) { return WaitImpl(timeoutMs, nullptr); }

bool Event::Wait(int32_t timeoutMs, const std::atomic<bool>& cancel) { return WaitImpl(timeoutMs, &cancel); }

bool Event::WaitImpl(int32_t timeoutMs, const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t myGeneration = generation_;
    // A thread that starts waiting after a pulse must not take it.
    auto pulsed = [&] { return generation_ != myGeneration && (manualReset_ || pulsedAuto_ > 0); };
    auto released = [&] { return signalled_ || pulsed() || (cancel && cancel->load(std::memory_order_acquire)); };
    ++waiters_;
    bool ok;
    if (timeoutMs < 0) {
        cv_.wait(lock, released);
        ok = true;
    } else {
        ok = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), released);
    }
    --waiters_;
    bool result = false;  // timed out or cancelled
    if (ok && signalled_) {
        if (!manualReset_) signalled_ = false;
        result = true;
    } else if (ok && pulsed()) {
        if (!manualReset_) --pulsedAuto_;
        result = true;
    }
    // A pulse is for the threads waiting at that moment; none is kept for later.
    if (pulsedAuto_ > waiters_) pulsedAuto_ = waiters_;
    return result;
}

Semaphore::Semaphore(int32_t initial, int32_t maximum) : count_(initial), maximum_(maximum) {}

bool Semaphore::Wait(int32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto available = [&] { return count_ > 0; };
    // A timed wait whose time is already up still sleeps in the kernel until
    // the expired timer wakes it: a try must only look.
    if (timeoutMs == 0) {
        if (!available()) return false;
    } else if (timeoutMs < 0) {
        cv_.wait(lock, available);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), available)) {
        return false;
    }
    --count_;
    return true;
}

bool Semaphore::Release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ >= maximum_) return false;
        ++count_;
    }
    cv_.notify_one();
    return true;
}

int32_t Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

}  // namespace vanrix
