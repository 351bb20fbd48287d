#include "runtime/base/mailbox.h"

#include <chrono>
#include <cstdint>
#include <unistd.h>
#include <utility>

namespace vanrix {

// Closing first refuses what a dying message's destructor might post back.
Mailbox::~Mailbox() { CloseHandles(); }

bool Mailbox::WaitForItem(std::unique_lock<std::mutex>& lock, int32_t timeoutMs) {
    // Waking on the predicate, never on a stored signal, means a receiver
    // cannot find the list empty after it was woken.
    auto ready = [&] { return closed_ || !items_.empty(); };
    // An expired timed wait still sleeps until its timer fires: a poll only looks.
    if (timeoutMs == 0) {
        if (!ready()) return false;
    } else if (timeoutMs < 0) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    return !closed_;
}

int Mailbox::Receive(MailItem& out, int32_t timeoutMs) {
    MailItem previous = std::move(out);  // destroyed outside the lock
    out = MailItem{};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitForItem(lock, timeoutMs)) return kMailTimeout;
    out = std::move(items_.front());
    items_.pop_front();
    return kMailOk;
}

int Mailbox::ReceiveValue(int32_t& out, int32_t timeoutMs) {
    out = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!WaitForItem(lock, timeoutMs)) return kMailTimeout;
    if (items_.front().IsMessage()) return kMailNotSupported;
    out = items_.front().value;
    items_.pop_front();
    return kMailOk;
}

int Mailbox::ReceiveLong(int32_t& out, int32_t timeoutMs) { return ReceiveValue(out, timeoutMs); }

int Mailbox::ReceiveWord(uint16_t& out, int32_t timeoutMs) {
    int32_t value = 0;
    const int result = ReceiveValue(value, timeoutMs);
    out = static_cast<uint16_t>(value);
    return result;
}

int Mailbox::ReceiveByte(uint8_t& out, int32_t timeoutMs) {
    int32_t value = 0;
    const int result = ReceiveValue(value, timeoutMs);
    out = static_cast<uint8_t>(value);
    return result;
}

int Mailbox::Post(MailItem item, bool urgent) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return kMailNotSupported;  // item, and its message, die on return
        if (urgent)
            items_.push_front(std::move(item));
        else
            items_.push_back(std::move(item));
        // Under the lock: once SetPostSignal(-1) returned, no post writes
        // into a descriptor its owner may have closed.
        if (postSignal_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(postSignal_, &one, sizeof one);
        }
    }
    cv_.notify_one();
    return kMailOk;
}

void Mailbox::SetPostSignal(int eventFd) {
    std::lock_guard<std::mutex> lock(mutex_);
    postSignal_ = eventFd;
}

int Mailbox::Send(int32_t value, int32_t) { return Post(MailItem{value, nullptr}, false); }

int Mailbox::Send(std::unique_ptr<Message> message, int32_t) {
    if (!message) return kMailNotSupported;
    return Post(MailItem{0, std::move(message)}, false);
}

int Mailbox::SendLong(int32_t value, int32_t timeoutMs) { return Send(value, timeoutMs); }
int Mailbox::SendWord(int32_t value, int32_t timeoutMs) { return Send(value & 0xFFFF, timeoutMs); }
int Mailbox::SendByte(int32_t value, int32_t timeoutMs) { return Send(value & 0xFF, timeoutMs); }

int Mailbox::SendUrgent(int32_t value, int32_t) { return Post(MailItem{value, nullptr}, true); }

int Mailbox::SendUrgent(std::unique_ptr<Message> message, int32_t) {
    if (!message) return kMailNotSupported;
    return Post(MailItem{0, std::move(message)}, true);
}

int Mailbox::SendUrgentLong(int32_t value, int32_t timeoutMs) { return SendUrgent(value, timeoutMs); }
int Mailbox::SendUrgentWord(int32_t value, int32_t timeoutMs) { return SendUrgent(value & 0xFFFF, timeoutMs); }
int Mailbox::SendUrgentByte(int32_t value, int32_t timeoutMs) { return SendUrgent(value & 0xFF, timeoutMs); }

int32_t Mailbox::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int32_t>(items_.size());
}

void Mailbox::DropValue(int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(items_, [value](const MailItem& item) { return !item.IsMessage() && item.value == value; });
}

void Mailbox::Clear() {
    // A message's destructor may post to a mailbox, this one included, so the
    // objects die after the lock is released.
    std::deque<MailItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(items_);
    }
}

void Mailbox::CloseHandles() {
    std::deque<MailItem> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    cv_.notify_all();
}

}  // namespace vanrix
