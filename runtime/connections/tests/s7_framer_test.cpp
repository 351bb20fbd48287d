// S7 PDUs joined from a TCP stream by their header lengths: every split of
// a PDU, two PDUs in one receive, and the streams that end the link.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/connections/s7_framer.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;
using Step = S7PduFramer::Step;

// 18 bytes: type 0x01, a 10-byte header whose bytes 6-7 give 8 parameter bytes and bytes 8-9 no
// data, so 10 + 8 + 0 = 18.
const Bytes kSetup{0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                   0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x03, 0xC0};
// 20 bytes with the same 8 and 0 lengths but two more header bytes, so type 0x03 must be counted
// with 12 header bytes for the two PDUs to come apart at byte 18.
const Bytes kSetupAck{0x32, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00,
                      0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0xE0};

// Feeds `stream` in pieces of `cut` bytes; the PDUs found, or stops at a close.
std::vector<Bytes> Join(const Bytes& stream, size_t cut, bool& closed, bool& incomplete) {
    // A new framer for each call, so nothing buffered under one cut carries into the next.
    S7PduFramer f;
    std::vector<Bytes> pdus;
    closed = false;
    for (size_t at = 0; at < stream.size() && !closed;) {
        // The last piece is shorter when the cut does not divide the stream: 38 bytes at cut 7
        // give five pieces of 7 and one of 3.
        std::span<const uint8_t> piece(stream.data() + at, std::min(cut, stream.size() - at));
        at += piece.size();
        // Feed may take only part of a piece, as when it holds the end of one PDU and the start of
        // the next, so the rest is fed again until used up.
        while (!piece.empty()) {
            size_t used = 0;
            const Step s = f.Feed(piece, used);
            piece = piece.subspan(used);
            if (s == Step::kClose) {
                closed = true;
                break;
            }
            // Copied out at once, while the framer still holds this PDU.
            if (s == Step::kPdu) pdus.emplace_back(f.Pdu().begin(), f.Pdu().end());
        }
    }
    incomplete = f.Incomplete();
    return pdus;
}

TEST(S7PduFramer, JoinsEverySplitAndSeparatesNeighbours) {
    Bytes two = kSetup;
    two.insert(two.end(), kSetupAck.begin(), kSetupAck.end());
    // Cuts 1 to 38 cover every split, including 18, where the boundary falls between pieces, and
    // 38, where both PDUs come in one receive.
    for (size_t cut = 1; cut <= two.size(); ++cut) {
        SCOPED_TRACE(cut);
        bool closed = false;
        bool incomplete = false;
        EXPECT_EQ(Join(two, cut, closed, incomplete), (std::vector<Bytes>{kSetup, kSetupAck}));
        EXPECT_FALSE(closed);
        EXPECT_FALSE(incomplete);
    }
}

TEST(S7PduFramer, StreamsWithoutAFindableNextPduClose) {
    // Bytes 6-7 announce 0x01D6 = 470 parameter bytes, so 10 + 470 = 480, and the filler makes the
    // stream exactly that long.
    Bytes max{0x32, 0x07, 0x00, 0x00, 0x00, 0x01, 0x01, 0xD6, 0x00, 0x00};
    max.resize(480, 0xAB);
    struct Case {
        const char* name;
        Bytes stream;
        bool closed;
        size_t pdus;
        bool incomplete;  // after the stream, when it did not close
    };
    const Case cases[] = {
        {"first byte 0x33", {0x33, 0x01, 0x00, 0x00}, true, 0, false},
        {"message type 5", {0x32, 0x05, 0x00, 0x00}, true, 0, false},
        {"481 bytes announced", {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0xD7, 0x00, 0x00}, true, 0, false},
        {"data length alone past 480", {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}, true, 0, false},
        {"480 bytes exactly", max, false, 1, false},
        {"a PDU then a bad byte", [] {
             Bytes b = kSetup;
             b.push_back(0x00);
             return b;
         }(), true, 1, false},
        {"half a PDU waits", Bytes(kSetup.begin(), kSetup.begin() + 12), false, 0, true},
        {"header only of an empty PDU", {0x32, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 1, false},
    };
    for (const Case& c : cases) {
        // Byte by byte, in pieces of 7 and whole, so no result may depend on the split.
        for (size_t cut : {size_t{1}, size_t{7}, c.stream.size()}) {
            bool closed = false;
            bool incomplete = false;
            const std::vector<Bytes> pdus = Join(c.stream, cut, closed, incomplete);
            EXPECT_EQ(closed, c.closed) << c.name << " cut " << cut;
            EXPECT_EQ(pdus.size(), c.pdus) << c.name << " cut " << cut;
            if (!closed) {
                EXPECT_EQ(incomplete, c.incomplete) << c.name << " cut " << cut;
            }
        }
    }
}

}  // namespace
}  // namespace vanrix
