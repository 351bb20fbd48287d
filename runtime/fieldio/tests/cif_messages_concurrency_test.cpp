// The message threads against a board on another thread: Stop ends every
// wait and joins both threads, and the toggles of the send, receive and
// process-data handshakes never undo one another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "runtime/fieldio/cif_messages.h"
#include "runtime/fieldio/tests/cif_message_rig.h"
#include "testing/deadline.h"

namespace vanrix {
namespace {

using testing::CifMessageRig;
using testing::Message;
using testing::ReceiveBlock;
using testing::SendBlock;

// Every wait without limit: a send to a board that never takes it, a
// receive from one that never answers, collects on both queue sets, and a
// post that waits for a buffer because the send thread holds one and the
// send queue the other 99.
TEST(CifMessagesConcurrency, StopEndsEveryWaitAndJoinsBothThreads) {
    testing::WithinSeconds(60, [] {
        CifMessageRig rig(2);
        rig.Control(1)[kCifHostFlags] = 0x02;  // board 1's mailbox stays busy
        CifMessageService service(rig.Setup());
        ASSERT_EQ(service.Start(), 0);
        for (int i = 0; i < kCifPoolSize; ++i) {
            auto post = SendBlock(1, Message(1, 1, 1));
            ASSERT_EQ(service.DriverCall(28, post.data()), 0);
        }
        auto waiter = [&service](int function, std::array<uint8_t, kCifCallBlockSize> block) {
            return std::async(std::launch::async, [&service, function, block]() mutable {
                return service.DriverCall(function, block.data());
            });
        };
        std::vector<std::future<int32_t>> waits;
        waits.push_back(waiter(7, SendBlock(1, Message(2, 2, 2))));
        waits.push_back(waiter(8, ReceiveBlock(0, kCifNoLimit)));
        waits.push_back(waiter(29, ReceiveBlock(0, kCifNoLimit, 3)));
        waits.push_back(waiter(30, ReceiveBlock(0, kCifNoLimit, 4)));
        waits.push_back(waiter(28, SendBlock(0, Message(3, 3, 3))));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto& w : waits) ASSERT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        service.Stop();  // joins both threads, or the deadline aborts
        for (auto& w : waits) EXPECT_EQ(w.get(), -18);
    });
}

TEST(CifMessagesConcurrency, StopOfAServiceNeverStartedReturns) {
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    service.Stop();
    auto post = SendBlock(0, Message(1, 1, 1));
    EXPECT_EQ(service.DriverCall(28, post.data()), -18);
}

// Messages both ways while another thread toggles the process-data bit of
// the same host flags under the board lock: no message is lost or doubled,
// and the process-data bit ends where its toggles put it.
TEST(CifMessagesConcurrency, MessageTogglesAreNeverLost) {
    testing::WithinSeconds(120, [] {
        CifMessageRig rig(1);
        CifMessageSetup setup = rig.Setup();
        Semaphore* lock = setup.boards[0].lock;
        uint8_t* control = setup.boards[0].control;
        CifMessageService service(std::move(setup));
        ASSERT_EQ(service.Start(), 0);
        rig.RunBoards();
        constexpr int kMessages = 300;
        constexpr int kToggles = 20001;
        std::thread exchange([&] {
            for (int i = 0; i < kToggles; ++i) {
                SemaphoreGuard guard(*lock);
                std::atomic_ref<uint8_t> host(control[kCifHostFlags]);
                host.store(host.load(std::memory_order_acquire) ^ 0x04, std::memory_order_release);
            }
        });
        for (int i = 0; i < kMessages; ++i) {
            auto post = SendBlock(0, Message(static_cast<uint8_t>(i), 1, 1), 5000);
            ASSERT_EQ(service.DriverCall(28, post.data()), 0);
            auto collect = ReceiveBlock(0, 10000, 0);
            ASSERT_EQ(service.DriverCall(29, collect.data()), 0) << i;
            ASSERT_EQ(collect[10], static_cast<uint8_t>(i));
        }
        exchange.join();
        EXPECT_EQ(rig.Model(0).Taken(), static_cast<uint64_t>(kMessages));
        EXPECT_EQ(rig.Model(0).Answered(), static_cast<uint64_t>(kMessages));
        EXPECT_EQ(rig.HostFlags(0) & 0x04, 0x04);
        EXPECT_EQ(rig.HostFlags(0) & 0x03, rig.DeviceFlags(0) & 0x03);
        service.Stop();
        EXPECT_EQ(service.QueuedMessages(), 0);
    });
}

}  // namespace
}  // namespace vanrix
