/*
 * Arbitrates a single token between OB tasks and other threads under one mutex. A request either
 * takes a free token at once or queues a Waiter that lives on its own stack, then sleeps on the
 * shared condition variable until GrantLocked marks it granted or Close wakes it. Each release
 * picks the next holder through GrantNextLocked, alternating between the two sides. HandOver lets
 * a holding OB give way to a higher-priority queued OB and requeue itself. Tickets put waiters of
 * equal priority in the order they asked.
 */
#include "runtime/cpu/execution_token.h"

#include <algorithm>

#include "runtime/cpu/cpu_context.h"

namespace vanrix {

bool ExecutionToken::AcquireForOb(CpuContext& cpu, int priority) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    Waiter w{&cpu, priority, nextTicket_++};
    if (holder_ == Holder::kNone) {
        // Free means nobody waits: every release hands the token on at once.
        GrantLocked(&w);
        return true;
    }
    waiters_.push_back(&w);
    // A stronger request sets the holder's hand-over bit, and the holder yields through HandOver
    // at its next instruction boundary; an equal or lower priority just waits for the release.
    if (holder_ == Holder::kOb && priority > holderPriority_) holderCpu_->RequestHandOver();
    return WaitLocked(lock, w);
}

void ExecutionToken::ReleaseFromOb(CpuContext& cpu) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A release from a context that does not hold the token as an OB is ignored.
    if (holder_ != Holder::kOb || holderCpu_ != &cpu) return;
    holder_ = Holder::kNone;
    holderCpu_ = nullptr;
    GrantNextLocked(true);
}

bool ExecutionToken::HandOver(CpuContext& cpu) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (holder_ != Holder::kOb || holderCpu_ != &cpu) return true;
    Waiter* next = HighestObLocked();
    // A request whose task meanwhile left (or one already served) asks for nothing.
    if (next == nullptr || next->priority <= holderPriority_) return true;
    // The holder requeues with its own priority and a new ticket, so it waits behind
    // equal-priority OBs that asked earlier.
    Waiter self{&cpu, holderPriority_, nextTicket_++};
    waiters_.push_back(&self);
    GrantLocked(next);
    // Every waiter wakes, but only the one marked granted leaves WaitLocked; the rest re-check and
    // sleep again.
    cv_.notify_all();
    return WaitLocked(lock, self);
}

bool ExecutionToken::Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    Waiter w{nullptr, 0, nextTicket_++};
    if (holder_ == Holder::kNone) {
        GrantLocked(&w);
        return true;
    }
    waiters_.push_back(&w);
    return WaitLocked(lock, w);
}

void ExecutionToken::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holder_ != Holder::kOther) return;
    holder_ = Holder::kNone;
    GrantNextLocked(false);
}

void ExecutionToken::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool ExecutionToken::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

int ExecutionToken::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(waiters_.size());
}

bool ExecutionToken::HeldByOb() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holder_ == Holder::kOb;
}

void ExecutionToken::GrantLocked(Waiter* w) {
    // For a waiter that never queued (the free-token path) the erase removes nothing.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
    w->granted = true;
    holder_ = w->cpu != nullptr ? Holder::kOb : Holder::kOther;
    holderCpu_ = w->cpu;
    holderPriority_ = w->priority;
    // Cleared only now that the token is back: a request made from here on
    // sets it again and is not lost.
    if (w->cpu != nullptr) w->cpu->ClearRunFlags(kRunHandOver);
}

void ExecutionToken::GrantNextLocked(bool afterOb) {
    // Once closed, nobody is granted; the queued waiters leave through Close's notify.
    if (closed_) return;
    Waiter* ob = HighestObLocked();
    Waiter* other = FirstOtherLocked();
    // Example: an OB releases while a non-OB and an OB both wait, so the non-OB gets the token;
    // its later release then serves the OB.
    Waiter* next = afterOb ? (other != nullptr ? other : ob) : (ob != nullptr ? ob : other);
    if (next == nullptr) return;
    GrantLocked(next);
    cv_.notify_all();
}

ExecutionToken::Waiter* ExecutionToken::HighestObLocked() const {
    Waiter* best = nullptr;
    for (Waiter* w : waiters_) {
        if (w->cpu == nullptr) continue;
        // Example: two waiters of priority 3 with tickets 7 and 5; ticket 5 wins.
        if (best == nullptr || w->priority > best->priority ||
            (w->priority == best->priority && w->ticket < best->ticket))
            best = w;
    }
    return best;
}

ExecutionToken::Waiter* ExecutionToken::FirstOtherLocked() const {
    Waiter* first = nullptr;
    for (Waiter* w : waiters_) {
        if (w->cpu == nullptr && (first == nullptr || w->ticket < first->ticket)) first = w;
    }
    return first;
}

bool ExecutionToken::WaitLocked(std::unique_lock<std::mutex>& lock, Waiter& w) {
    cv_.wait(lock, [&] { return w.granted || closed_; });
    if (w.granted) return true;
    // Without a grant the waiter removes its own entry before its stack frame ends, so waiters_
    // keeps no pointer to it.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), &w), waiters_.end());
    return false;
}

}  // namespace vanrix
