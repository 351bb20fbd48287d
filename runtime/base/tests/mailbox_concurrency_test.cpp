/*
 * Exercises the Mailbox queue from one thread and from many. Ordinary sends queue in arrival order
 * and urgent sends go ahead of them, while receives take either a plain value or an owned Message.
 * CountedMessage counts each destruction, so the tests can check that the box frees what it still
 * holds on destruction, Clear and CloseHandles, and never frees anything twice. The threaded tests
 * pair blocking, timed and unlimited receives with many senders, a Clear loop or a close, and
 * check that per-sender order holds, nothing is lost and a waiting receiver can always be woken.
 */
#include "runtime/base/mailbox.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace vanrix {
namespace {

// Counts its own destruction, so a test sees every object freed exactly once.
struct CountedMessage : Message {
    explicit CountedMessage(std::atomic<int>* destroyed, int id = 0) : destroyed(destroyed), id(id) {}
    // Each destruction adds one to the counter this points to, so that counter must outlive every
    // message made from it.
    ~CountedMessage() override { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
    int id;
};

// Returns the message as a plain Message pointer, the type Send and SendUrgent take, so a test can
// pass it straight to the box.
std::unique_ptr<Message> Counted(std::atomic<int>& destroyed, int id = 0) {
    return std::make_unique<CountedMessage>(&destroyed, id);
}

TEST(Mailbox, ReceiveOnEmptyWithZeroTimeOutReturnsAtOnceWithZero) {
    Mailbox box;
    int32_t value = 77;
    // With a zero timeout, an empty box reports kMailTimeout at once and zeroes the out value.
    // Here 77 reads back as 0, and the item's value 5 reads back as 0 with no message attached.
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailTimeout);
    EXPECT_EQ(value, 0);
    MailItem item{5, nullptr};
    EXPECT_EQ(box.Receive(item, 0), kMailTimeout);
    EXPECT_EQ(item.value, 0);
    EXPECT_FALSE(item.IsMessage());
    EXPECT_EQ(box.ReceiveLong(value, 10), kMailTimeout);
}

TEST(Mailbox, TwoValuesSentBeforeOneReceiveAreBothAvailableAtOnce) {
    Mailbox box;
    EXPECT_EQ(box.Send(11), kMailOk);
    EXPECT_EQ(box.Send(22), kMailOk);
    int32_t value = 0;
    // Both values are queued before any receive. The first receive gets 11, the second gets 22
    // without waiting, and a third finds the box empty.
    EXPECT_EQ(box.ReceiveLong(value, kInfinite), kMailOk);
    EXPECT_EQ(value, 11);
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailOk);
    EXPECT_EQ(value, 22);
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailTimeout);
}

TEST(Mailbox, UrgentStopOvertakesTenQueuedValues) {
    Mailbox box;
    for (int32_t i = 1; i <= 10; ++i) box.Send(i);
    // The urgent STOP goes ahead of the ten queued values, and Count includes it, giving 11. The
    // ten values still come out as 1 to 10 behind it.
    EXPECT_EQ(box.SendUrgent(MSG_STOP), kMailOk);
    EXPECT_EQ(box.Count(), 11);
    int32_t value = 0;
    ASSERT_EQ(box.ReceiveLong(value, 0), kMailOk);
    EXPECT_EQ(value, MSG_STOP);
    for (int32_t i = 1; i <= 10; ++i) {
        ASSERT_EQ(box.ReceiveLong(value, 0), kMailOk);
        EXPECT_EQ(value, i);
    }
}

// A HALT left for a link before is dropped; the job and the other values
// around it stay, in their order.
TEST(Mailbox, DropValueTakesOnlyThatValue) {
    std::atomic<int> destroyed{0};
    Mailbox box;
    box.Send(MSG_HALT);
    box.Send(MSG_START);
    box.Send(Counted(destroyed, 7));
    box.Send(MSG_HALT);
    box.Send(5);
    // Both HALT values are removed, leaving START, the job and 5, so Count reads 3.
    box.DropValue(MSG_HALT);
    ASSERT_EQ(box.Count(), 3);
    MailItem item;
    ASSERT_EQ(box.Receive(item, 0), kMailOk);
    EXPECT_EQ(item.value, MSG_START);
    ASSERT_EQ(box.Receive(item, 0), kMailOk);
    ASSERT_TRUE(item.IsMessage());
    EXPECT_EQ(static_cast<CountedMessage*>(item.message.get())->id, 7);
    // Moving the job out keeps it alive past the next Receive into the same item. A destroyed
    // count of 0 then shows that DropValue never freed it.
    const std::unique_ptr<Message> job = std::move(item.message);
    ASSERT_EQ(box.Receive(item, 0), kMailOk);
    EXPECT_EQ(item.value, 5);
    EXPECT_EQ(destroyed.load(), 0);
}

TEST(Mailbox, WordAndByteFormsTruncate) {
    enum class Form { kSendWord, kSendByte, kUrgentWord, kUrgentByte, kSendLong };
    struct Case {
        Form form;
        int32_t sent;
        int32_t queued;
    };
    // Word forms keep the low 16 bits and byte forms keep the low 8, so 0x12345678 queues 0x5678
    // or 0x78. MSG_STOP is kept whole as -1020 by SendLong, but SendWord queues 0xFC04, the low
    // half of 0xFFFFFC04, read back without sign extension.
    const Case cases[] = {
        {Form::kSendWord, 0x12345678, 0x5678},   {Form::kSendByte, 0x12345678, 0x78},
        {Form::kUrgentWord, 0x12345678, 0x5678}, {Form::kUrgentByte, 0x12345678, 0x78},
        {Form::kSendWord, MSG_STOP, 0xFC04},     {Form::kSendLong, MSG_STOP, -1020},
    };
    for (const Case& c : cases) {
        Mailbox box;
        switch (c.form) {
            case Form::kSendWord: box.SendWord(c.sent); break;
            case Form::kSendByte: box.SendByte(c.sent); break;
            case Form::kUrgentWord: box.SendUrgentWord(c.sent); break;
            case Form::kUrgentByte: box.SendUrgentByte(c.sent); break;
            case Form::kSendLong: box.SendLong(c.sent); break;
        }
        int32_t value = 0;
        ASSERT_EQ(box.ReceiveLong(value, 0), kMailOk);
        EXPECT_EQ(value, c.queued) << "sent " << c.sent;
    }

    Mailbox box;
    box.Send(0x12345678);
    box.Send(0x12345678);
    uint16_t word = 0;
    uint8_t byte = 0;
    // Narrowing also happens on receive: a full value sent with Send comes out as its low 16 or
    // low 8 bits.
    EXPECT_EQ(box.ReceiveWord(word, 0), kMailOk);
    EXPECT_EQ(word, 0x5678);
    EXPECT_EQ(box.ReceiveByte(byte, 0), kMailOk);
    EXPECT_EQ(byte, 0x78);
}

TEST(Mailbox, ValueFormLeavesAMessageQueued) {
    std::atomic<int> destroyed{0};
    Mailbox box;
    box.Send(Counted(destroyed, 1));
    int32_t value = 9;
    // A value receive that meets a message refuses with kMailNotSupported, zeroes the value and
    // leaves the message queued for a later Receive.
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailNotSupported);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(box.Count(), 1);
    MailItem item;
    ASSERT_EQ(box.Receive(item, 0), kMailOk);
    ASSERT_TRUE(item.IsMessage());
    EXPECT_EQ(static_cast<CountedMessage*>(item.message.get())->id, 1);
    EXPECT_EQ(destroyed.load(), 0);
}

TEST(Mailbox, OwnedMessagesAreDestroyedByDestructorClearAndClose) {
    std::atomic<int> destroyed{0};
    {
        Mailbox box;
        box.Send(Counted(destroyed));
        box.Send(MSG_HALT);
        box.SendUrgent(Counted(destroyed));
    }
    // The destructor frees both queued messages; the HALT value between them owns nothing.
    EXPECT_EQ(destroyed.load(), 2);

    destroyed = 0;
    Mailbox box;
    box.Send(Counted(destroyed));
    box.Send(5);
    box.Send(Counted(destroyed));
    box.Clear();
    // Clear frees the two messages and also drops the value 5, leaving Count at 0.
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_EQ(box.Count(), 0);
    int32_t value = 0;
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailTimeout);

    // Still usable after Clear.
    box.Send(6);
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailOk);
    EXPECT_EQ(value, 6);

    box.Send(Counted(destroyed));
    box.CloseHandles();
    EXPECT_EQ(destroyed.load(), 3);
    EXPECT_EQ(box.Send(Counted(destroyed)), kMailNotSupported);
    // CloseHandles frees the message still queued. A message refused after close is freed as well,
    // because Send took ownership of it.
    EXPECT_EQ(destroyed.load(), 4);
    EXPECT_EQ(box.Send(7), kMailNotSupported);
    // After close, even an unlimited receive returns kMailTimeout at once instead of blocking.
    EXPECT_EQ(box.ReceiveLong(value, kInfinite), kMailTimeout);
}

TEST(Mailbox, NullMessageIsRefused) {
    Mailbox box;
    EXPECT_EQ(box.Send(std::unique_ptr<Message>{}), kMailNotSupported);
    EXPECT_EQ(box.SendUrgent(std::unique_ptr<Message>{}), kMailNotSupported);
    EXPECT_EQ(box.Count(), 0);
}

TEST(Mailbox, ServedMessageGoesBackToItsReplyMailbox) {
    Mailbox requests;
    Mailbox home;
    std::atomic<int> destroyed{0};
    std::thread server([&] {
        MailItem item;
        // The server stops at the first failed receive or control item, here the urgent STOP. It
        // sends each message back to the mailbox that message names.
        while (requests.Receive(item, kInfinite) == kMailOk && !item.IsControl()) {
            Mailbox* reply = item.message->replyMailbox;
            reply->Send(std::move(item.message));
        }
    });
    for (int i = 0; i < 3; ++i) {
        auto request = Counted(destroyed, i);
        request->replyMailbox = home.OwnAddress();
        requests.Send(std::move(request));
    }
    for (int i = 0; i < 3; ++i) {
        MailItem answer;
        ASSERT_EQ(home.Receive(answer, kInfinite), kMailOk);
        ASSERT_TRUE(answer.IsMessage());
        EXPECT_EQ(static_cast<CountedMessage*>(answer.message.get())->id, i);
    }
    requests.SendUrgent(MSG_STOP);
    server.join();
    // Each answer is freed when its MailItem leaves the loop, which gives 3.
    EXPECT_EQ(destroyed.load(), 3);
}

// A receiver blocked without a time limit must be reachable at shut-down.
TEST(Mailbox, UnlimitedReceiveWakesOnUrgentStopAndOnClose) {
    Mailbox box;
    std::atomic<int32_t> got{0};
    std::thread receiver([&] {
        int32_t value = 0;
        // The result is ignored; the value alone shows that the urgent STOP woke the receiver.
        box.ReceiveLong(value, kInfinite);
        got = value;
    });
    box.SendUrgent(MSG_STOP);
    receiver.join();
    EXPECT_EQ(got.load(), MSG_STOP);

    Mailbox closing;
    std::atomic<int> result{-99};
    std::thread waiter([&] {
        MailItem item;
        result = closing.Receive(item, kInfinite);
    });
    // The close may land before or after the waiter starts to wait; either way the receive returns
    // kMailTimeout.
    closing.CloseHandles();
    waiter.join();
    EXPECT_EQ(result.load(), kMailTimeout);
}

TEST(Mailbox, ValuesOfOneSenderArriveInOrder) {
    constexpr int kSenders = 6;
    constexpr int kPerSender = 5000;
    Mailbox box;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&box, s] {
            // Each value packs the sender into the high bits and a sequence starting at 1 into the
            // low 16 bits, which 5000 fits.
            for (int i = 1; i <= kPerSender; ++i) box.Send(s << 16 | i);
        });
    std::array<int, kSenders> last{};
    for (int n = 0; n < kSenders * kPerSender; ++n) {
        int32_t value = 0;
        ASSERT_EQ(box.ReceiveLong(value, kInfinite), kMailOk);
        const int sender = value >> 16;
        const int seq = value & 0xFFFF;
        ASSERT_GE(sender, 0);
        ASSERT_LT(sender, kSenders);
        // Only each sender's own order is checked; values from different senders may interleave.
        // last starts at 0, so each sender's first value must be 1.
        ASSERT_EQ(seq, last[sender] + 1) << "sender " << sender;
        last[sender] = seq;
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(box.Count(), 0);
}

// Receivers and Clear race over the same list. Every message must end up
// either received or cleared, exactly once, and no receiver may wake to an
// empty list afterwards.
TEST(Mailbox, FourReceiversRacingClearTakeEveryMessageOnce) {
    constexpr int kReceivers = 4;
    constexpr int kMessages = 20000;
    Mailbox box;
    std::vector<std::atomic<int>> taken(kMessages);
    std::atomic<int> destroyed{0};
    std::atomic<int> stops{0};
    std::vector<std::thread> receivers;
    for (int r = 0; r < kReceivers; ++r)
        receivers.emplace_back([&] {
            for (;;) {
                MailItem item;
                const int result = box.Receive(item, kInfinite);
                ASSERT_EQ(result, kMailOk);
                if (item.IsControl()) {
                    ASSERT_EQ(item.value, MSG_STOP);
                    stops.fetch_add(1);
                    return;
                }
                ASSERT_TRUE(item.IsMessage());
                taken[static_cast<CountedMessage*>(item.message.get())->id].fetch_add(1);
            }
        });
    std::thread clearer([&] {
        for (int i = 0; i < 2000; ++i) {
            box.Clear();
            std::this_thread::yield();
        }
    });
    for (int id = 0; id < kMessages; ++id) box.Send(Counted(destroyed, id));
    clearer.join();
    // The clearer is done, so this Clear removes whatever the receivers have not yet taken, and
    // the zero-time receive below must find the box empty.
    box.Clear();
    int32_t value = 0;
    EXPECT_EQ(box.ReceiveLong(value, 0), kMailTimeout);
    // One STOP is sent per receiver, since each receiver returns after its first.
    for (int r = 0; r < kReceivers; ++r) box.Send(MSG_STOP);
    for (auto& t : receivers) t.join();

    EXPECT_EQ(stops.load(), kReceivers);
    // Every message is freed exactly once, either through a receiver's item or by Clear.
    EXPECT_EQ(destroyed.load(), kMessages);
    int received = 0;
    for (auto& t : taken) {
        ASSERT_LE(t.load(), 1);
        received += t.load();
    }
    // Not a figure to assert exactly; a run where Clear won every race is
    // still correct.
    EXPECT_LE(received, kMessages);
    EXPECT_EQ(box.Count(), 0);
}

TEST(Mailbox, TimedReceiversAndSendersLoseNothing) {
    constexpr int kReceivers = 4;
    constexpr int kSenders = 4;
    constexpr int kPerSender = 5000;
    Mailbox box;
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r)
        threads.emplace_back([&] {
            // A receiver leaves only once done is set and the box is empty. Senders are joined
            // before done is set, so no value can arrive after that check.
            while (!done.load() || box.Count() > 0) {
                int32_t value = 0;
                if (box.ReceiveLong(value, 1) == kMailOk) {
                    sum.fetch_add(value);
                    count.fetch_add(1);
                }
            }
        });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&] {
            for (int i = 1; i <= kPerSender; ++i) {
                // Every seventh value jumps the queue; the totals below do not depend on order.
                if (i % 7 == 0)
                    box.SendUrgent(i);
                else
                    box.Send(i);
            }
        });
    for (auto& t : senders) t.join();
    done = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(count.load(), kSenders * kPerSender);
    // Each sender sends 1 to 5000, which sums to 12,502,500, so four senders give 50,010,000.
    EXPECT_EQ(sum.load(), long{kSenders} * kPerSender * (kPerSender + 1) / 2);
}

}  // namespace
}  // namespace vanrix
