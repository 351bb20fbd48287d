#pragma once
// The runtime's message queue. Every thread that waits for work waits on a
// mailbox; any thread may post to it. Items are control values (negative),
// plain 32-bit values, or message objects that the mailbox owns while they
// are queued.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/sync.h"

namespace vanrix {

// Control values. A work loop ends on every value below -999.
inline constexpr int32_t MSG_HALT = -1000;
inline constexpr int32_t MSG_START = -1010;
inline constexpr int32_t MSG_STOP = -1020;
inline constexpr int32_t MSG_ABORT = -1030;

// Results of the mailbox operations.
inline constexpr int kMailOk = 0;
inline constexpr int kMailTimeout = 1;
// A value form met a message object, a null message was posted, or the
// mailbox is closed.
inline constexpr int kMailNotSupported = -10;

class Mailbox;

// Base of every message object passed through a mailbox.
class Message {
public:
    Message() = default;
    virtual ~Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    // Where the receiver posts the object back once it has served it; null
    // when no answer is expected.
    Mailbox* replyMailbox = nullptr;
};

// One queued item: either a value or an owned message (value 0 then).
// A receive that timed out leaves {0, null}.
struct MailItem {
    int32_t value = 0;
    std::unique_ptr<Message> message;

    bool IsMessage() const { return message != nullptr; }
    bool IsControl() const { return message == nullptr && value < 0; }
};

class Mailbox {
public:
    Mailbox() = default;
    // Destroys the message objects still queued.
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Takes the front item, waiting up to timeoutMs (kInfinite: no limit).
    // kMailOk, or kMailTimeout with out := {0, null}.
    int Receive(MailItem& out, int32_t timeoutMs);
    // Value forms: as Receive, for a value at the front. A message object at
    // the front stays queued and the result is kMailNotSupported.
    int ReceiveLong(int32_t& out, int32_t timeoutMs);
    int ReceiveWord(uint16_t& out, int32_t timeoutMs);
    int ReceiveByte(uint8_t& out, int32_t timeoutMs);

    // Append at the back. A send never waits for a receiver, so the time-out
    // is not used. kMailOk; kMailNotSupported for a null message or a closed
    // mailbox (the message is then destroyed).
    int Send(int32_t value, int32_t timeoutMs = kInfinite);
    int Send(std::unique_ptr<Message> message, int32_t timeoutMs = kInfinite);
    int SendLong(int32_t value, int32_t timeoutMs = kInfinite);
    int SendWord(int32_t value, int32_t timeoutMs = kInfinite);  // value & 0xFFFF
    int SendByte(int32_t value, int32_t timeoutMs = kInfinite);  // value & 0xFF

    // Put at the front, ahead of every queued item.
    int SendUrgent(int32_t value, int32_t timeoutMs = kInfinite);
    int SendUrgent(std::unique_ptr<Message> message, int32_t timeoutMs = kInfinite);
    int SendUrgentLong(int32_t value, int32_t timeoutMs = kInfinite);
    int SendUrgentWord(int32_t value, int32_t timeoutMs = kInfinite);
    int SendUrgentByte(int32_t value, int32_t timeoutMs = kInfinite);

    int32_t Count() const;
    // Drops every queued control value equal to `value`; messages and other
    // values keep their places.
    void DropValue(int32_t value);
    // Drops every queued item and destroys the queued message objects.
    void Clear();
    // Closes the mailbox: queued items are dropped as by Clear, every waiting
    // receiver returns kMailTimeout, and later sends are refused.
    void CloseHandles();
    // The reference a sender stores as a message's reply mailbox.
    Mailbox* OwnAddress() { return this; }
    // An eventfd that every post signals from now on (-1: none), so a thread
    // that polls descriptors can wait for this mailbox beside them. Its
    // owner keeps it open until it has set -1 again.
    void SetPostSignal(int eventFd);

private:
    int Post(MailItem item, bool urgent);
    // Waits for an item (or the close); false on time-out or when closed.
    bool WaitForItem(std::unique_lock<std::mutex>& lock, int32_t timeoutMs);
    int ReceiveValue(int32_t& out, int32_t timeoutMs);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<MailItem> items_;  // guarded by mutex_
    bool closed_ = false;         // guarded by mutex_
    int postSignal_ = -1;         // guarded by mutex_
};

}  // namespace vanrix
