// Stop of the gateway from each of its waits: accept, the receive of a
// frame, the collect of an answer and a post waiting for a free buffer. The
// service thread is joined each time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/fieldio/tests/gateway_rig.h"
#include "testing/deadline.h"

namespace vanrix {
namespace {

using testing::GatewayClient;
using testing::GatewayRig;
using testing::Message;

TEST(FieldbusGatewayConcurrency, StopEndsEveryWait) {
    enum class Wait { kAccept, kReceive, kHalfFrame, kCollect, kPost };
    for (Wait wait : {Wait::kAccept, Wait::kReceive, Wait::kHalfFrame, Wait::kCollect, Wait::kPost}) {
        testing::WithinSeconds(60, [wait] {
            GatewayRig rig(2);
            std::unique_ptr<GatewayClient> client;
            if (wait != Wait::kAccept) client = std::make_unique<GatewayClient>(rig.port);
            if (wait == Wait::kHalfFrame) client->Send({'O', 'D'});
            if (wait == Wait::kCollect) {
                rig.boards.Command(0, "msg silent");
                client->Send(Message(1, 1, 1));
            }
            if (wait == Wait::kPost) {
                // Board 1 never takes a message: the send thread waits on it
                // with one buffer and the send queue holds the rest.
                rig.boards.StopBoards();
                std::atomic_ref<uint8_t>(rig.boards.Control(1)[kCifHostFlags]).store(0x02);
                for (int i = 0; i < kCifPoolSize; ++i) {
                    auto post = testing::SendBlock(1, Message(1, 1, 1));
                    ASSERT_EQ(rig.service->DriverCall(28, post.data()), 0);
                }
                client->Send(Message(1, 1, 1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            rig.gateway->Stop();
            if (client) {
                EXPECT_TRUE(client->ClosedWithin(5000));
            }
        });
    }
}

}  // namespace
}  // namespace vanrix
