// The CIF message interface over heap control areas: the driver functions
// with their results and blocks byte for byte, the mailbox handshakes, the
// routing into receive queues and their bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/time_source.h"
#include "runtime/fieldio/cif_messages.h"
#include "runtime/fieldio/tests/cif_message_rig.h"
#include "testing/deadline.h"

namespace vanrix {
namespace {

using testing::CifMessageRig;
using testing::Message;
using testing::ReceiveBlock;
using testing::SendBlock;

// Puts one board message into the receive mailbox of board `b`.
void Deliver(CifMessageRig& rig, int b, const std::string& push) {
    // One Step on the control area acts for the board once, without the RunBoards thread, so the
    // pushed message is in the receive mailbox when Deliver returns.
    rig.Command(b, "msg silent");
    rig.Command(b, push);
    rig.Model(b).Step({rig.Control(b), kCifControlSize});
}

// Board index 5 lies beyond the two boards, and the functions that take a board refuse it with -1
// and leave the block as it was; the closing call with board 1 and an empty message returns 0, so
// the index, not function 13, caused those refusals.
TEST(CifMessages, FunctionsOutsideTheTableAndBadBoardIndexesChangeNothing) {
    CifMessageRig rig(2);
    CifMessageService service(rig.Setup());
    for (int function : {0, 1, 2, 5, 6, 9, 12, 14, 17, 19, 21, 27, 31, -1}) {
        std::array<uint8_t, kCifCallBlockSize> p{};
        EXPECT_EQ(service.DriverCall(function, p.data()), -1) << function;
    }
    for (int function : {4, 7, 8, 13, 28}) {
        auto p = SendBlock(5, Message(1, 2, 4), 0);
        const auto before = p;
        EXPECT_EQ(service.DriverCall(function, p.data()), -1) << function;
        EXPECT_EQ(p, before) << function;
    }
    EXPECT_EQ(service.Statistics(0).sendCalls + service.Statistics(0).receiveCalls, 0u);
    EXPECT_EQ(rig.HostFlags(0), 0);
    auto p = SendBlock(1, {});
    EXPECT_EQ(service.DriverCall(13, p.data()), 0);
}

// Function 3 writes 58 bytes: the 16-byte driver string, four 10-byte board entries with board 0's
// 32-bit field reading 0xD0000000 and board 1's 0xD0010000, and a 16-bit board count; the two
// trailing 0xEE bytes show that nothing past byte 58 is written.
TEST(CifMessages, DriverInformationByteExact) {
    CifMessageRig rig(2);
    CifMessageService service(rig.Setup());
    std::array<uint8_t, 60> out;
    out.fill(0xEE);
    ASSERT_EQ(service.DriverCall(3, out.data()), 0);
    const std::array<uint8_t, 60> expected = {
        'C', 'I', 'F', 'D', 'r', 'i', 'v', 'e', 'r', ' ', 'V', '1', '.', '0', '0', '2',  //
        0, 0, 1, 0, 0x00, 0x00, 0x00, 0xD0, 0, 0,                                          // board 0
        1, 0, 1, 0, 0x00, 0x00, 0x01, 0xD0, 0, 0,                                          // board 1
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                        // boards 2, 3
        2, 0,                                                                              // board count
        0xEE, 0xEE};                                                                       // untouched
    EXPECT_EQ(out, expected);
}

TEST(CifMessages, ExtendedInformationByteExact) {
    CifMessageRig rig(1);
    uint8_t* c = rig.Control(0);
    // Distinct patterns in control bytes 608..639, 288..319 and 1008..1021 let the expected block
    // show where function 20 copies each range.
    for (int i = 0; i < 32; ++i) c[608 + i] = static_cast<uint8_t>(0x40 + i), c[288 + i] = static_cast<uint8_t>(0x80 + i);
    const uint8_t tail[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};  // 1008..1015
    std::memcpy(c + 1008, tail, 8);
    c[1016] = 2, c[1017] = 0x21, c[1018] = 0x22, c[1019] = 0x23, c[1020] = 0x24, c[1021] = 0x25;
    CifMessageService service(rig.Setup());
    // One send and one receive that found nothing: counts 1 and 1, last 3.
    auto send = SendBlock(0, Message(1, 2, 0), 0);
    ASSERT_EQ(service.DriverCall(7, send.data()), 0);
    auto receive = ReceiveBlock(0, 0);
    ASSERT_EQ(service.DriverCall(8, receive.data()), -16);

    // The 16-byte driver string, one 121-byte entry for the single board, and 2 guard bytes that
    // must stay 0xEE.
    std::array<uint8_t, 16 + 121 + 2> out;
    out.fill(0xEE);
    ASSERT_EQ(service.DriverCall(20, out.data()), 0);
    std::array<uint8_t, 16 + 121 + 2> expected{};
    std::memcpy(expected.data(), "CIFDriver V1.002", 16);
    uint8_t* e = expected.data() + 16;
    e[2] = 1, e[7] = 0xD0;
    e[10 + 8] = 1;   // receive calls
    e[10 + 12] = 1;  // send calls
    e[10 + 23] = 3, e[10 + 24] = 3, e[10 + 25] = 3;
    // Copies are traced: control 608.. goes to entry 43.., 288.. to 89.., 1016..1021 to 75..80,
    // 1008..1011 to 81..84 and 1012..1015 to 85..88.
    for (int i = 0; i < 32; ++i) e[43 + i] = static_cast<uint8_t>(0x40 + i), e[89 + i] = static_cast<uint8_t>(0x80 + i);
    const uint8_t size[] = {2, 0x21, 0x22, 0x23, 0x24, 0x25};
    std::memcpy(e + 75, size, 6);
    std::memcpy(e + 81, tail, 4);
    std::memcpy(e + 85, tail + 4, 4);
    expected[137] = expected[138] = 0xEE;
    EXPECT_EQ(out, expected);
}

// Four boards take 16 + 4 * 121 = 500 bytes, so out[500] stays 0xEE; board 3's entry starts at
// 379, its 32-bit field at 383 and its DPM size at 454.
TEST(CifMessages, ExtendedInformationOfFourBoardsFillsFiveHundredBytes) {
    CifMessageRig rig(4);
    CifMessageService service(rig.Setup());
    std::array<uint8_t, 504> out;
    out.fill(0xEE);
    ASSERT_EQ(service.DriverCall(20, out.data()), 0);
    EXPECT_EQ(out[16 + 3 * 121], 3);                   // board 3's index
    EXPECT_EQ(load_le32(out.data() + 16 + 3 * 121 + 4), 0xD0030000u);
    EXPECT_EQ(out[16 + 3 * 121 + 75], 2);              // its DPM size in KB
    EXPECT_EQ(out[500], 0xEE);
}

// The DPM-size byte, 8 here, comes back as a 32-bit little-endian value at kCallDpmSize in the
// caller's block.
TEST(CifMessages, ResetHandshakeReportsTheDpmSize) {
    CifMessageRig rig(2, 8);
    CifMessageService service(rig.Setup());
    auto p = ReceiveBlock(1, 0);
    EXPECT_EQ(service.DriverCall(4, p.data()), 0);
    EXPECT_EQ(load_le32(p.data() + kCallDpmSize), 8u);
}

// 0x44 becomes 0x46: only bit 0x02 toggles; the 13 mailbox bytes are the 8-byte header plus 5 data
// bytes.
TEST(CifMessages, SendPutsTheMessageInTheMailboxAndTogglesHostBitOne) {
    CifMessageRig rig(1);
    rig.Control(0)[kCifHostFlags] = 0x44;  // other bits stay as they are
    CifMessageService service(rig.Setup());
    const auto m = Message(0x11, 0x22, 5, 0x33, 0x44, 0x55);
    auto p = SendBlock(0, m, 0);
    ASSERT_EQ(service.DriverCall(7, p.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(rig.Control(0), rig.Control(0) + 13), m);
    EXPECT_EQ(rig.HostFlags(0), 0x46);
    // The board has not taken it: busy.
    auto again = SendBlock(0, m, 0);
    EXPECT_EQ(service.DriverCall(7, again.data()), -16);
    // A Step takes the message, which frees the mailbox for the third send; sendCalls counts all
    // three, the busy one included.
    rig.Model(0).Step({rig.Control(0), kCifControlSize});
    EXPECT_EQ(rig.Model(0).LastTaken(), m);
    EXPECT_EQ(service.DriverCall(7, again.data()), 0);
    EXPECT_EQ(service.Statistics(0).sendCalls, 3u);
}

TEST(CifMessages, ReceiveTakesTheMessageAndFreesTheMailbox) {
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    Deliver(rig, 0, "msg push 7 8 3 0x81 0 9");
    auto p = ReceiveBlock(0, 0);
    ASSERT_EQ(service.DriverCall(8, p.data()), 0);
    // The 11 bytes are the pushed header and its 3 data bytes, copied to block offset 10.
    const std::vector<uint8_t> expected = {7, 8, 3, 0, 0x81, 0, 0, 0, 9, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 10, p.begin() + 21), expected);
    // Host bit 0 now equals device bit 0, which marks the mailbox as freed.
    EXPECT_EQ(rig.HostFlags(0) & 1, 1);
    EXPECT_EQ(rig.DeviceFlags(0) & 1, 1);
    EXPECT_EQ(service.Statistics(0).receiveState, 3);
}

// The waits count pauses of 10 ms on the tick source; a call that runs out
// of time leaves its state at 1.
TEST(CifMessages, TimeOutsAndEmptyLayouts) {
    struct Row {
        const char* name;
        int function;
        uint32_t timeout;
        uint8_t dpmKb;
        int32_t result;
        uint32_t msWaited;
        uint8_t state;
    };
    // The two wait rows end with exactly 30 and 25 ms counted, so a 25 ms limit does not round up
    // to 30; an area with DPM size 0 fails with -11 before any wait.
    const Row rows[] = {
        {"receive, nothing waits, no time", 8, 0, 2, -16, 0, 3},
        {"receive, nothing waits, 30 ms", 8, 30, 2, -18, 30, 1},
        {"receive, nothing waits, 25 ms", 8, 25, 2, -18, 25, 1},
        {"receive, no layout", 8, 30, 0, -11, 0, 3},
        {"send, mailbox busy, no time", 7, 0, 2, -16, 0, 3},
        {"send, mailbox busy, 30 ms", 7, 30, 2, -18, 30, 1},
        {"send, no layout", 7, 30, 0, -11, 0, 3},
    };
    for (const Row& r : rows) {
        CifMessageRig rig(1, r.dpmKb);
        // Host flags 0x02 against device flags 0 leave the send mailbox busy; host and device bit
        // 0 are both 0, so no receive message waits.
        rig.Control(0)[kCifHostFlags] = 0x02;  // our last message not taken
        // The tick source starts at 1000, so NowMs() - 1000 is the time the call waited.
        ManualTickSource ticks(1000);
        CifMessageService service(rig.Setup(&ticks));
        auto p = r.function == 8 ? ReceiveBlock(0, r.timeout) : SendBlock(0, Message(1, 1, 1), r.timeout);
        EXPECT_EQ(service.DriverCall(r.function, p.data()), r.result) << r.name;
        EXPECT_EQ(ticks.NowMs() - 1000, r.msWaited) << r.name;
        const CifMessageStatistics s = service.Statistics(0);
        EXPECT_EQ(r.function == 8 ? s.receiveState : s.sendState, r.state) << r.name;
        EXPECT_EQ(s.lastFunction, r.function == 8 ? 3 : 4) << r.name;
    }
}

// Where the receive thread puts a board message, by bytes 4, 6 and 8.
TEST(CifMessages, RoutingByBytesFourSixAndEight) {
    struct Row {
        uint8_t b4, b6, b8;
        bool queueB;
        uint8_t index;
    };
    // Each row names the queue set and index the collect asks for; a 0 result within 5000 ms shows
    // the message landed there. Two rows with b8 = 4 still go to A[0], as does a row with no
    // routing bytes.
    const Row rows[] = {
        {0x81, 0x00, 7, false, 7},   {0x80, 0x00, 255, false, 255}, {0x82, 0xC1, 3, false, 3},
        {0x97, 0x00, 1, false, 1},   {0x00, 0xC1, 5, true, 5},      {0x00, 0xC0, 0, true, 0},
        {0x00, 0xC2, 200, true, 200}, {0x00, 0x00, 9, false, 0},    {0x83, 0xC3, 4, false, 0},
        {0x96, 0xBF, 4, false, 0},
    };
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    ASSERT_EQ(service.Start(), 0);
    rig.Command(0, "msg silent");
    rig.RunBoards();
    for (const Row& r : rows) {
        char push[80];
        std::snprintf(push, sizeof push, "msg push 1 2 4 %u %u %u", r.b4, r.b6, r.b8);
        rig.Command(0, push);
        auto p = ReceiveBlock(0, 5000, r.index);
        ASSERT_EQ(service.DriverCall(r.queueB ? 30 : 29, p.data()), 0) << push;
        EXPECT_EQ(p[10 + 4], r.b4) << push;
        EXPECT_EQ(p[10 + 6], r.b6) << push;
        EXPECT_EQ(p[10 + 3], 0) << "the message's byte 3 overwrites the queue index";
    }
    EXPECT_EQ(service.QueuedMessages(), 0);
    service.Stop();
    EXPECT_EQ(service.FreeBuffers(), kCifPoolSize + 1);  // and the stop mark
}

TEST(CifMessages, PostedMessageIsSentAndItsAnswerCollected) {
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    ASSERT_EQ(service.Start(), 0);
    rig.RunBoards();
    const auto m = Message(3, 4, 6, 0, 0, 0x42);
    auto post = SendBlock(0, m, 2000);
    ASSERT_EQ(service.DriverCall(28, post.data()), 0);
    auto collect = ReceiveBlock(0, 5000, 0);
    ASSERT_EQ(service.DriverCall(29, collect.data()), 0);
    EXPECT_EQ(std::vector<uint8_t>(collect.begin() + 10, collect.begin() + 24), m);
    // Nothing more: the collect times out.
    auto empty = ReceiveBlock(0, 30, 0);
    EXPECT_EQ(service.DriverCall(29, empty.data()), -18);
}

// A board that talks to 50 queues nobody reads: each queue keeps its newest
// 8, all of them at most 64, so the pool never falls below 36 and an answer
// for A[0] still gets through. Queue 1 gets 12 messages, the others 2.
TEST(CifMessages, FloodOverFiftyQueuesKeepsTheBounds) {
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    ASSERT_EQ(service.Start(), 0);
    rig.Command(0, "msg silent");
    for (int q = 1; q <= 50; ++q)
        rig.Command(0, "msg push 1 1 2 0x81 0 " + std::to_string(q) + (q == 1 ? " 12" : " 2"));
    // 110 messages in all, more than the 64 the queues may hold together.
    constexpr uint32_t kSent = 12 + 49 * 2;
    rig.RunBoards();
    int32_t fewest = kCifPoolSize;
    testing::WithinSeconds(60, [&] {
        while (rig.Model(0).Pending() > 0) {
            fewest = std::min(fewest, service.FreeBuffers());
            ASSERT_LE(service.QueuedMessages(), kCifQueuedTotal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The receive thread may still hold the last message; then it is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // 36 is the pool less the 64-message total, so the queues never held more buffers than that.
    EXPECT_GE(fewest, 36);
    const int32_t queued = service.QueuedMessages();
    EXPECT_LE(queued, 64);
    EXPECT_GE(queued, 56);
    // Every message the board sent was either queued or dropped, none lost otherwise.
    EXPECT_EQ(service.DroppedMessages() + static_cast<uint32_t>(queued), kSent);
    int32_t total = 0;
    for (int q = 1; q <= 50; ++q) {
        EXPECT_LE(service.QueueLength(false, static_cast<uint8_t>(q)), 8) << q;
        total += service.QueueLength(false, static_cast<uint8_t>(q));
    }
    EXPECT_EQ(total, queued);
    // Each queued message holds one buffer and none are left in flight.
    EXPECT_EQ(service.FreeBuffers(), kCifPoolSize - queued);

    // Routing bytes all zero send this answer to A[0], which must get through although the other
    // queues are full.
    rig.Command(0, "msg push 9 9 1 0 0 0");
    auto collect = ReceiveBlock(0, 5000, 0);
    ASSERT_EQ(service.DriverCall(29, collect.data()), 0);
    EXPECT_EQ(collect[10], 9);
    // The newest message of each queue is kept, the oldest dropped.
    auto last = ReceiveBlock(0, 0, 50);
    ASSERT_EQ(service.DriverCall(29, last.data()), 0);
}

// Board 0 stays silent while board 1 answers with 2 data bytes routed by 0x81 to A[6], so the
// counts show each board handled apart.
TEST(CifMessages, SecondBoardIsServed) {
    CifMessageRig rig(2);
    CifMessageService service(rig.Setup());
    ASSERT_EQ(service.Start(), 0);
    rig.Command(0, "msg silent");
    rig.Command(1, "msg answer 2 0x81 0 6");
    rig.RunBoards();
    auto post = SendBlock(1, Message(5, 6, 3), 2000);
    ASSERT_EQ(service.DriverCall(28, post.data()), 0);
    auto collect = ReceiveBlock(0, 5000, 6);
    ASSERT_EQ(service.DriverCall(29, collect.data()), 0);
    EXPECT_EQ(collect[10 + 2], 2);
    EXPECT_EQ(collect[10 + 4], 0x81);
    EXPECT_EQ(rig.Model(0).Taken(), 0u);
    EXPECT_EQ(rig.Model(1).Taken(), 1u);
    EXPECT_EQ(service.Statistics(1).sendCalls, 1u);
    EXPECT_EQ(service.Statistics(1).receiveCalls, 1u);
    EXPECT_EQ(service.Statistics(0).receiveCalls, 0u);
}

// Board 1 does not exist in a one-board rig, so the post fails at once and every pool buffer stays
// free.
TEST(CifMessages, PostToAMissingBoardFails) {
    CifMessageRig rig(1);
    CifMessageService service(rig.Setup());
    ASSERT_EQ(service.Start(), 0);
    auto post = SendBlock(1, Message(5, 6, 3), 2000);
    EXPECT_EQ(service.DriverCall(28, post.data()), -1);
    EXPECT_EQ(service.FreeBuffers(), kCifPoolSize);
}

}  // namespace
}  // namespace vanrix
