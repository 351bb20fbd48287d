// The channel without a session: byte streams in any split are joined and
// served alike, framing faults and refusals close with their reason, and a
// new connection starts with nothing half-received.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "runtime/s7server/tests/engine_rig.h"
#include "runtime/s7server/tests/raw_s7_client.h"
#include "runtime/s7server/transport/s7_channel.h"

namespace vanrix {
namespace {

using testing::Bytes;
using testing::EngineRig;
using testing::JobPdu;
using testing::RawS7Client;

// Joins byte strings in order; used to lay several TPKTs back to back as one stream.
Bytes Frames(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What one run of FeedInChunks produced: the kServed steps counted, and the close reason once a
// step says kClose.
struct Outcome {
    int served = 0;
    int32_t closed = 0;  // the close reason; 0 while the connection goes on
};

// Feeds `stream` in pieces of `chunk` bytes as a receive loop does: each
// piece until every byte is taken, nothing after a close.
Outcome FeedInChunks(S7Channel& channel, const Bytes& stream, size_t chunk) {
    Outcome o;
    for (size_t at = 0; at < stream.size() && o.closed == 0; at += chunk) {
        const std::span<const uint8_t> piece(stream.data() + at, std::min(chunk, stream.size() - at));
        // Feed may take only part of a piece and reports how much in `used`, so it is called again
        // on the rest until the piece is used up.
        for (size_t taken = 0; taken < piece.size();) {
            size_t used = 0;
            const S7Channel::Step step = channel.Feed(piece.subspan(taken), used);
            taken += used;
            // After a close the rest of the piece is dropped, and the outer loop ends because
            // o.closed is no longer 0.
            if (step == S7Channel::Step::kClose) {
                o.closed = channel.CloseReason();
                break;
            }
            if (step == S7Channel::Step::kServed) ++o.served;
        }
    }
    return o;
}

TEST(S7ChannelFeed, ServesEverySplitOfAStreamAlikeAndClosesWithTheReason) {
    const Bytes setup = testing::SetupPdu(0x0101, 480);
    const Bytes dt = RawS7Client::DataTpdu(setup);
    // A TPKT around a disconnect request TPDU, which the channel skips.
    const Bytes dr = RawS7Client::Tpkt({0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00});
    // Its header announces 8 parameter bytes, but none follow the 10 header bytes; the channel
    // refuses it with -10.
    const Bytes shortPdu = RawS7Client::DataTpdu({0x32, 0x01, 0, 0, 0, 1, 0, 8, 0, 0});
    Bytes version2 = dt;
    // Byte 0 of a TPKT is its version.
    version2[0] = 2;
    Bytes tooLongJoined;
    // Three DTs of 128 bytes without the end mark and one of 97 with it: each fits the 128 limit,
    // but the joined PDU is 3 x 128 + 97 = 481 bytes.
    for (int k = 0; k < 3; ++k) tooLongJoined = Frames({tooLongJoined, RawS7Client::DataTpdu(Bytes(128, 1), false)});
    tooLongJoined = Frames({tooLongJoined, RawS7Client::DataTpdu(Bytes(97, 1), true)});
    const struct {
        const char* name;
        size_t segmentLimit;
        Bytes stream;
        int served;
        int answers;
        int32_t closed;
        bool incomplete;
    } cases[] = {
        {"one DT", 512, dt, 1, 1, 0, false},
        {"two TPKTs back to back", 512, Frames({dt, dt}), 2, 2, 0, false},
        {"a PDU split over two DTs", 128,
         Frames({RawS7Client::DataTpdu(Bytes(setup.begin(), setup.begin() + 5), false),
                 RawS7Client::DataTpdu(Bytes(setup.begin() + 5, setup.end()), true)}),
         1, 1, 0, false},
        {"an empty DT ends a PDU", 512, Frames({RawS7Client::DataTpdu(setup, false), RawS7Client::DataTpdu({}, true)}),
         1, 1, 0, false},
        {"a disconnect request is skipped", 512, Frames({dr, dt}), 1, 1, 0, false},
        {"ack data without a service gets no answer", 512,
         Frames({RawS7Client::DataTpdu(testing::AckDataPdu(1, {0x1D})), dt}),
         2, 1, 0, false},
        {"a DT of 129 bytes at 128", 128, RawS7Client::DataTpdu(Bytes(129, 0)), 0, 0, 10022, false},
        {"a joined PDU of 481 bytes", 128, tooLongJoined, 0, 0, 10022, false},
        {"TPKT version 2", 512, version2, 0, 0, 10022, false},
        {"a PDU shorter than its header says", 512, shortPdu, 0, 0, -10, false},
        {"nothing is served after a refusal", 512, Frames({dt, shortPdu, dt}), 1, 1, -10, false},
        {"half a TPDU waits", 512, Frames({dt, Bytes(dt.begin(), dt.begin() + 5)}), 1, 1, 0, true},
        {"a PDU without its end mark waits", 512, RawS7Client::DataTpdu(setup, false), 0, 0, 0, true},
    };
    EngineRig rig;
    ASSERT_EQ(rig.started, 0);
    S7Channel channel(rig.engine);
    for (const auto& c : cases) {
        // The whole stream, byte by byte, and in 5-byte pieces must each give the same outcome.
        for (size_t chunk : {c.stream.size(), size_t{1}, size_t{5}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(chunk));
            // One channel serves every run, so Begin must clear what the previous run left.
            channel.Begin(c.segmentLimit);
            const Outcome o = FeedInChunks(channel, c.stream, chunk);
            EXPECT_EQ(o.served, c.served);
            EXPECT_EQ(o.closed, c.closed);
            // Incomplete is checked only while the connection is open.
            if (c.closed == 0) { EXPECT_EQ(channel.Incomplete(), c.incomplete); }
            const std::vector<Bytes> sent = rig.Sent();
            ASSERT_EQ(sent.size(), static_cast<size_t>(c.answers));
            for (const Bytes& answer : sent) EXPECT_EQ(answer.size(), 20u);
        }
    }
}

TEST(S7ChannelFeed, BeginForgetsWhatTheLastConnectionLeftHalfReceived) {
    const Bytes dt = RawS7Client::DataTpdu(testing::SetupPdu(1, 480));
    EngineRig rig;
    S7Channel channel(rig.engine);
    channel.Begin(512);
    // All but the last 3 bytes: nothing served, the TPDU half received.
    EXPECT_EQ(FeedInChunks(channel, Bytes(dt.begin(), dt.end() - 3), 64).served, 0);
    EXPECT_TRUE(channel.Incomplete());
    channel.Begin(128);
    EXPECT_FALSE(channel.Incomplete());
    EXPECT_EQ(channel.SegmentLimit(), 128u);
    // After Begin the full TPDU is served once, with no leftover bytes from before in front of it.
    const Outcome o = FeedInChunks(channel, dt, 64);
    EXPECT_EQ(o.served, 1);
    EXPECT_EQ(o.closed, 0);
    EXPECT_EQ(rig.Sent().size(), 1u);
}

}  // namespace
}  // namespace vanrix
