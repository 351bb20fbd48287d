// The fieldbus gateway over loopback in front of simulated boards: the
// information reply byte for byte, board selection, board messages and
// their answers, the framing of split and coalesced frames, and the
// connection ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/fieldio/fieldbus_gateway.h"
#include "runtime/fieldio/tests/gateway_rig.h"
#include "testing/runtime_doubles.h"

namespace vanrix {
namespace {

using testing::GatewayClient;
using testing::GatewayRig;
using testing::Message;
using testing::ShortWaits;

const std::vector<uint8_t> kInfo = {'O', 'D', 'M', 0};

std::vector<uint8_t> Results(const std::vector<uint8_t>& reply) {
    std::vector<uint8_t> r(reply.begin() + 504, reply.end());
    return r;
}

TEST(FieldbusGateway, InformationReply) {
    struct Row {
        int boards;
        std::vector<uint8_t> results;  // four 16-bit little-endian
    };
    const Row rows[] = {
        {1, {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {2, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {4, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        GatewayRig rig(row.boards);
        GatewayClient client(rig.port);
        ASSERT_TRUE(client.Connected());
        client.Send(kInfo);
        const std::vector<uint8_t> reply = client.Receive(512, 5000);
        ASSERT_EQ(reply.size(), 512u) << row.boards;
        EXPECT_EQ(std::string(reply.begin(), reply.begin() + 20), std::string("ODM\1CIFDriver V1.002"));
        EXPECT_EQ(Results(reply), row.results) << row.boards;
        // Board 0's entry: index 0, 1, its pseudo DPM address.
        EXPECT_EQ(load_le32(reply.data() + 4 + 16 + 4), 0xD0000000u);
        // Nothing after the last board's entry.
        for (size_t i = 4 + 16 + 121 * row.boards; i < 504; ++i) ASSERT_EQ(reply[i], 0) << i;
    }
}

TEST(FieldbusGateway, WithoutBoardsInformationHoldsMinusOneAndMessagesEndTheConnection) {
    GatewayOptions o = ShortWaits();
    o.log = [](const std::string&) {};
    TcpGatewayServer gateway(o);
    const int port = testing::FreePort();
    ASSERT_EQ(gateway.Start(static_cast<uint16_t>(port)), 0);
    GatewayClient client(port);
    client.Send(kInfo);
    const std::vector<uint8_t> reply = client.Receive(512);
    ASSERT_EQ(reply.size(), 512u);
    EXPECT_EQ(Results(reply), std::vector<uint8_t>(8, 0xFF));
    for (size_t i = 4; i < 504; ++i) ASSERT_EQ(reply[i], 0) << i;
    // Selecting a board and an unknown sub-command get no reply and keep
    // the connection.
    client.Send({'O', 'D', 'M', 1, 2});
    client.Send({'O', 'D', 'M', 9});
    EXPECT_TRUE(client.Receive(1, 200).empty());
    client.Send(kInfo);
    EXPECT_EQ(Results(client.Receive(512)), std::vector<uint8_t>(8, 0xFF));
    client.Send(Message(1, 2, 3));
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(gateway.SelectedBoard(), 2);
    gateway.Stop();
}

TEST(FieldbusGateway, BoardMessageIsAnsweredInTheMessageArea) {
    GatewayRig rig(1);
    rig.boards.Command(0, "msg answer 4 0 0 0x77");
    GatewayClient client(rig.port);
    client.Send(Message(0x12, 0x34, 6, 0, 0, 0x55));
    const std::vector<uint8_t> reply = client.Receive(288, 5000);
    ASSERT_EQ(reply.size(), 288u);
    std::vector<uint8_t> expected(288, 0);
    // Bytes 0 and 1 as in the request, byte 2 the scripted length, byte 8 the scripted data.
    expected[0] = 0x12, expected[1] = 0x34, expected[2] = 4, expected[8] = 0x77;
    for (int i = 9; i < 12; ++i) expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(rig.boards.Model(0).LastTaken(), Message(0x12, 0x34, 6, 0, 0, 0x55));
}

// A frame is "ODM" only in exactly these bytes; anything else is a board
// message of byte 2 + 8 bytes.
TEST(FieldbusGateway, NearMissesOfTheTagAreBoardMessages) {
    for (const char* tag : {"odm", "ODN", "ODm", "PDM"}) {
        GatewayRig rig(1);
        std::vector<uint8_t> frame(size_t(uint8_t(tag[2])) + 8, 0);
        std::memcpy(frame.data(), tag, 3);
        GatewayClient client(rig.port);
        client.Send(frame);
        const std::vector<uint8_t> reply = client.Receive(288, 5000);
        ASSERT_EQ(reply.size(), 288u) << tag;
        EXPECT_EQ(std::memcmp(reply.data(), tag, 3), 0) << tag;
        EXPECT_EQ(rig.boards.Model(0).LastTaken(), frame) << tag;
    }
}

TEST(FieldbusGateway, SelectedBoardTakesLaterMessagesAndOtherSubCommandsAreIgnored) {
    GatewayRig rig(3);
    {
        GatewayClient client(rig.port);
        client.Send({'O', 'D', 'M', 1, 2});
        client.Send({'O', 'D', 'M', 9});
        EXPECT_TRUE(client.Receive(1, 300).empty()) << "no reply to a selection or an unknown sub-command";
        client.Send(Message(1, 1, 2));
        EXPECT_EQ(client.Receive(288, 5000).size(), 288u);
        EXPECT_EQ(rig.gateway->SelectedBoard(), 2);
        EXPECT_EQ(rig.boards.Model(2).Taken(), 1u);
        EXPECT_EQ(rig.boards.Model(0).Taken(), 0u);
    }
    // The selection outlives the connection.
    GatewayClient next(rig.port);
    next.Send(Message(1, 1, 2));
    EXPECT_EQ(next.Receive(288, 5000).size(), 288u);
    EXPECT_EQ(rig.boards.Model(2).Taken(), 2u);
}

TEST(FieldbusGateway, MessageToABoardThatIsNotThereEndsTheConnection) {
    GatewayRig rig(1);
    GatewayClient client(rig.port);
    client.Send({'O', 'D', 'M', 1, 3});
    client.Send(Message(1, 1, 2));
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(rig.service->FreeBuffers(), kCifPoolSize);
    // The next client is served (information needs no board selection).
    GatewayClient next(rig.port);
    next.Send(kInfo);
    EXPECT_EQ(next.Receive(512).size(), 512u);
}

// Byte by byte, split at every point of interest, and several frames in one
// send: each frame gets its own reply, in order.
TEST(FieldbusGateway, SplitAndCoalescedFrames) {
    GatewayRig rig(1);
    GatewayClient client(rig.port);
    for (uint8_t b : kInfo) {
        client.Send({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(client.Receive(512).size(), 512u);
    const std::vector<uint8_t> m = Message(7, 7, 20, 0, 0, 1);
    client.Send(std::vector<uint8_t>(m.begin(), m.begin() + 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Send(std::vector<uint8_t>(m.begin() + 2, m.begin() + 11));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    client.Send(std::vector<uint8_t>(m.begin() + 11, m.end()));
    std::vector<uint8_t> reply = client.Receive(288);
    ASSERT_EQ(reply.size(), 288u);
    EXPECT_EQ(reply[0], 7);

    std::vector<uint8_t> burst = kInfo;
    const std::vector<uint8_t> a = Message(1, 1, 0), b = Message(2, 2, 255);
    burst.insert(burst.end(), a.begin(), a.end());
    burst.insert(burst.end(), {'O', 'D', 'M', 1, 0});
    burst.insert(burst.end(), b.begin(), b.end());
    client.Send(burst);
    reply = client.Receive(512 + 288 + 288);
    ASSERT_EQ(reply.size(), 512u + 288u + 288u);
    EXPECT_EQ(reply[0], 'O');
    EXPECT_EQ(reply[512], 1);
    EXPECT_EQ(reply[512 + 288], 2);
    EXPECT_EQ(reply[512 + 288 + 2], 255);
}

TEST(FieldbusGateway, CutOffFrameClosesAtTheDeadline) {
    for (const std::vector<uint8_t>& part :
         {std::vector<uint8_t>{'O', 'D', 'M'}, std::vector<uint8_t>{'O', 'D', 'M', 1}, std::vector<uint8_t>{1, 2, 9, 0, 0}}) {
        testing::LogCapture log;
        GatewayOptions o = ShortWaits(300, 300);
        o.log = log.Sink();
        GatewayRig rig(1, o);
        GatewayClient client(rig.port);
        const auto start = std::chrono::steady_clock::now();
        client.Send(part);
        EXPECT_TRUE(client.ClosedWithin(10000));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
        EXPECT_EQ(rig.boards.Model(0).Taken(), 0u);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fieldbus gateway: 127.0.0.1:" +
                                                        std::to_string(client.LocalPort()) +
                                                        " did not complete a frame within 300 ms; the connection is closed"});
    }
}

// One client is served at a time: a client that connects and says nothing
// is let go at the silence limit, so the next one is served.
TEST(FieldbusGateway, SilentClientIsLetGoAndTheNextOneIsServed) {
    testing::LogCapture log;
    GatewayOptions o = ShortWaits(300, 300, 500);
    o.log = log.Sink();
    GatewayRig rig(1, o);
    GatewayClient holder(rig.port);
    ASSERT_TRUE(holder.Connected());
    GatewayClient next(rig.port);
    ASSERT_TRUE(next.Connected());
    next.Send(kInfo);
    EXPECT_EQ(next.Receive(512, 10000).size(), 512u);
    EXPECT_TRUE(holder.ClosedWithin(1000));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Fieldbus gateway: 127.0.0.1:" + std::to_string(holder.LocalPort()) +
                                                    " sent nothing for 500 ms; the connection is closed"});
}

// The limit runs again from each reply: a client that asked once and then
// waits is let go like one that never asked, and not before.
TEST(FieldbusGateway, SilenceAfterAReplyHasTheSameLimit) {
    testing::LogCapture log;
    GatewayOptions o = ShortWaits(300, 300, 2000);
    o.log = log.Sink();
    GatewayRig rig(1, o);
    GatewayClient client(rig.port);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    client.Send(kInfo);
    ASSERT_EQ(client.Receive(512).size(), 512u);
    EXPECT_TRUE(client.Receive(1, 1000).empty());
    EXPECT_TRUE(log.Lines().empty()) << "closed before the limit passed after the reply";
    EXPECT_TRUE(client.ClosedWithin(5000));
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(FieldbusGateway, AnswerThatNeverComesGivesZeros) {
    GatewayRig rig(1, ShortWaits(200));
    rig.boards.Command(0, "msg silent");
    GatewayClient client(rig.port);
    client.Send(Message(5, 5, 1));
    EXPECT_EQ(client.Receive(288), std::vector<uint8_t>(288, 0));
}

// Answers whose bytes 0 and 1 are zero are skipped, up to five; after the
// fifth nothing is sent, and the next request gets its own answer.
TEST(FieldbusGateway, ZeroAddressedAnswers) {
    struct Row {
        int zeroAnswers;
        bool replied;
    };
    for (const Row r : {Row{1, true}, Row{4, true}, Row{5, false}}) {
        GatewayRig rig(1, ShortWaits(300));
        rig.boards.Command(0, "msg repeat " + std::to_string(r.zeroAnswers));
        GatewayClient client(rig.port);
        client.Send(Message(0, 0, 1, 0, 0, 9));
        const std::vector<uint8_t> reply = client.Receive(288, 1500);
        if (r.replied) {
            EXPECT_EQ(reply, std::vector<uint8_t>(288, 0)) << r.zeroAnswers << ": the collect after them timed out";
        } else {
            EXPECT_TRUE(reply.empty());
        }
        rig.boards.Command(0, "msg repeat 1");
        client.Send(Message(3, 4, 1, 0, 0, 9));
        const std::vector<uint8_t> next = client.Receive(288);
        ASSERT_EQ(next.size(), 288u);
        EXPECT_EQ(next[0], 3) << r.zeroAnswers;
    }
}

TEST(FieldbusGateway, LateAnswerIsDroppedNotSentForTheNextRequest) {
    GatewayRig rig(1, ShortWaits(200));
    rig.boards.Command(0, "msg delay 500");
    GatewayClient client(rig.port);
    client.Send(Message(1, 1, 1, 0, 0, 1));
    EXPECT_EQ(client.Receive(288), std::vector<uint8_t>(288, 0));
    // Let the late answer arrive in A[0].
    for (int i = 0; i < 200 && rig.service->QueueLength(false, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(rig.service->QueueLength(false, 0), 1);
    rig.boards.Command(0, "msg delay 0");
    client.Send(Message(2, 2, 1, 0, 0, 2));
    const std::vector<uint8_t> reply = client.Receive(288);
    ASSERT_EQ(reply.size(), 288u);
    EXPECT_EQ(reply[0], 2);
    EXPECT_EQ(rig.gateway->DroppedLateAnswers(), 1u);
    EXPECT_EQ(rig.service->QueuedMessages(), 0);
}

TEST(FieldbusGateway, PortTakenEndsTheServiceAndStopReturns) {
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<std::string> lines;
    std::mutex m;
    GatewayOptions o;
    o.log = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    };
    TcpGatewayServer gateway(o);
    ASSERT_EQ(gateway.Start(ntohs(a.sin_port)), 0);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (!lines.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gateway.Stop(), 0);
    ::close(holder);
    ASSERT_EQ(lines.size(), 1u);
    // As the other services word it, without their "retrying": one attempt only.
    EXPECT_EQ(lines[0], "Fieldbus gateway: cannot listen on port " + std::to_string(ntohs(a.sin_port)) +
                            ": address already in use; set VANRIX_GATEWAY_PORT to use another port");
}

}  // namespace
}  // namespace vanrix
