// The line procedures as tables of bytes and times in, bytes out: 3964 and
// 3964R sending, receiving, time-outs, attempts and collisions, and the
// ASCII and STX/ETX frames.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/connections/line_procedure.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;

// Drives LineProcedure without a serial port. Each test feeds bytes at a millisecond time, ticks
// the clock and starts sends, then drains TakeOutput, TakeSendResult, TakeReceived and TakeNotes
// to compare what the procedure wrote and delivered. The first tests check the 3964 check
// character and block encoding alone; the table then runs whole dialogues, and the last two tests
// cover clamped times, one send at a time and Reset. Bcc3964 XORs the block as it stands on the
// line, including doubled DLEs and the closing DLE ETX: 01 02 gives 01^02^10^03 = 10, and an empty
// block gives 10^03 = 13.
TEST(Bcc3964, WorkedVectors) {
    struct Case {
        Bytes data;
        uint8_t bcc;
    };
    const Case cases[] = {
        {{0x01, 0x02}, 0x10},
        {{0x10, 0x41}, 0x52},
        {{}, 0x13},
        {{0x10}, 0x13},
        {{0x01, 0x10, 0x02}, 0x10},
    };
    for (const Case& c : cases) EXPECT_EQ(Bcc3964(c.data), c.bcc) << c.data.size();
}

TEST(Bcc3964, BlockOnTheLineWorkedByHand) {
    // 01, DLE doubled, 02, DLE ETX, then 01^10^10^02^10^03 = 10 sent once.
    EXPECT_EQ(EncodeBlock3964(Bytes{0x01, 0x10, 0x02}, true), (Bytes{0x01, 0x10, 0x10, 0x02, 0x10, 0x03, 0x10}));
    // Without a check character the same line bytes simply end at DLE ETX.
    EXPECT_EQ(EncodeBlock3964(Bytes{0x01, 0x10, 0x02}, false), (Bytes{0x01, 0x10, 0x10, 0x02, 0x10, 0x03}));
}

// Every byte value, DLE and ETX included, must come through EncodeBlock3964 and reception in both
// modes; the receiver answers STX with DLE and the finished block with another DLE.
TEST(Bcc3964, EveryByteValueRoundTrips) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    for (bool bcc : {false, true}) {
        LineProcedureConfig config;
        config.bcc = bcc;
        LineProcedure line(config);
        line.Feed(Bytes{kStx}, 0);
        EXPECT_EQ(line.TakeOutput(), Bytes{kDle});
        line.Feed(EncodeBlock3964(all, bcc), 1);
        EXPECT_EQ(line.TakeOutput(), Bytes{kDle}) << bcc;
        EXPECT_EQ(line.TakeReceived(), std::optional<Bytes>(all)) << bcc;
    }
}

// kFeed passes bytes in, kTick only advances time, kSend starts sending the step's bytes.
enum class Op { kFeed, kTick, kSend };

// One dialogue step: at time t in ms do op with in, then expect exactly out to have been written
// by that step.
struct Step {
    int64_t t;
    Op op;
    Bytes in;
    Bytes out;
};

// sent is the last send result seen over all steps (nullopt when none finished), received every
// block queued at the end, notes how many notes TakeNotes returns.
struct Case {
    const char* name;
    LineProcedureConfig config;
    std::vector<Step> steps;
    std::optional<bool> sent;
    std::vector<Bytes> received;
    size_t notes;
};

// 3964R timing for the table: QVZ 500 ms for an acknowledgement, ZVZ 200 ms between characters,
// BWZ 1000 ms for a repeated block; setups is the number of STX attempts.
LineProcedureConfig R3964(int32_t setups = 3, bool high = false) {
    LineProcedureConfig c;
    c.bcc = true;
    c.qvzMs = 500;
    c.zvzMs = 200;
    c.bwzMs = 1000;
    c.setupAttempts = setups;
    c.highPriority = high;
    return c;
}

// Overrides on top of a config: maxBlock caps a received block, depth is how many received blocks
// are held before STX is refused, marks turns on PARMRK decoding (FF 00 marks a fault, FF FF
// stands for one FF) and bcc false gives plain 3964.
LineProcedureConfig With(LineProcedureConfig c, size_t maxBlock, size_t depth, bool marks = false, bool bcc = true) {
    c.maxBlock = maxBlock;
    c.queueDepth = depth;
    c.parityMarks = marks;
    c.bcc = bcc;
    return c;
}

// Frame modes use no 3964 handshake; ZVZ silence still ends a frame, and start or end may be
// empty, as in ASCII mode.
LineProcedureConfig Frames(LineMode mode, Bytes start, Bytes end, size_t maxBlock = kMaxLineBlock) {
    LineProcedureConfig c;
    c.mode = mode;
    c.zvzMs = 200;
    c.startChars = std::move(start);
    c.endChars = std::move(end);
    c.maxBlock = maxBlock;
    return c;
}

const Bytes kBlock{0x01, 0x10, 0x10, 0x02, 0x10, 0x03, 0x10};  // 01 10 02 on the line

TEST(LineProcedure, TableOfLineDialogues) {
    // Worked timings: in 'silence for STX x QVZ' the STX goes out at 0, 500 and 1000 for three
    // set-up attempts, and the send fails at 1500 with nothing more written. In 'a gap over ZVZ'
    // the last byte came at 100, so the NAK goes at 300. In 'no repeat within BWZ' the NAK at 1
    // opens a wait ending at 1001; after it a stray byte is ignored and a send starts at once. The
    // PARMRK row's AD is 41^FF^10^03, with the FF pair counted once.
    const Case cases[] = {
        {"send clean",
         R3964(),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}}, {5, Op::kFeed, {kDle}, kBlock}, {9, Op::kFeed, {kDle}, {}}},
         true, {}, 0},
        {"send: NAK after STX is a failed set-up",
         R3964(),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {5, Op::kFeed, {kNak}, {kStx}},
          {6, Op::kFeed, {0x41}, {kStx}},
          {7, Op::kFeed, {kDle}, kBlock},
          {8, Op::kFeed, {kDle}, {}}},
         true, {}, 0},
        {"send: silence for STX x QVZ",
         R3964(),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {499, Op::kTick, {}, {}},
          {500, Op::kTick, {}, {kStx}},
          {1000, Op::kTick, {}, {kStx}},
          {1499, Op::kTick, {}, {}},
          {1500, Op::kTick, {}, {}}},
         false, {}, 0},
        {"send: NAK after the block up to DBL (2)",
         R3964(),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {1, Op::kFeed, {kDle}, kBlock},
          {2, Op::kFeed, {kNak}, {kStx}},
          {3, Op::kFeed, {kDle}, kBlock},
          {4, Op::kFeed, {kNak}, {}}},
         false, {}, 0},
        {"send: no DLE after the block within QVZ is a failed transmission",
         R3964(),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {1, Op::kFeed, {kDle}, kBlock},
          {501, Op::kTick, {}, {kStx}},
          {502, Op::kFeed, {kDle}, kBlock},
          {1001, Op::kTick, {}, {}},
          {1002, Op::kTick, {}, {}}},
         false, {}, 0},
        {"collision, low side: receives first, resends without counting",
         R3964(1),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {1, Op::kFeed, {kStx}, {kDle}},
          {2, Op::kFeed, {0x41, kDle, kEtx, 0x52}, {kDle, kStx}},
          {3, Op::kFeed, {kDle}, kBlock},
          {4, Op::kFeed, {kDle}, {}}},
         true, {{0x41}}, 0},
        {"collision, high side: keeps waiting for DLE",
         R3964(1, true),
         {{0, Op::kSend, {1, 0x10, 2}, {kStx}},
          {1, Op::kFeed, {kStx}, {}},
          {2, Op::kFeed, {kDle}, kBlock},
          {3, Op::kFeed, {kDle}, {}}},
         true, {}, 0},
        {"a send waits while a block comes in",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}},
          {1, Op::kSend, {1, 0x10, 2}, {}},
          {2, Op::kFeed, {0x41, kDle, kEtx, 0x52}, {kDle, kStx}},
          {3, Op::kFeed, {kDle}, kBlock},
          {4, Op::kFeed, {kDle}, {}}},
         true, {{0x41}}, 0},
        {"receive clean",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {0x01, 0x02, kDle, kEtx, 0x10}, {kDle}}},
         std::nullopt, {{0x01, 0x02}}, 0},
        {"receive 3964 without check character",
         With(R3964(), kMaxLineBlock, kLineQueueDepth, false, false),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {0x01, kDle, kEtx}, {kDle}}},
         std::nullopt, {{0x01}}, 0},
        {"receive: DLE DLE is one DLE",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {kDle, kDle, 0x41, kDle, kEtx, 0x52}, {kDle}}},
         std::nullopt, {{0x10, 0x41}}, 0},
        {"receive: DLE then other than DLE or ETX",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {kDle, 0x41}, {kNak}}},
         std::nullopt, {}, 1},
        {"receive: a gap over ZVZ",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}},
          {100, Op::kFeed, {0x01}, {}},
          {299, Op::kTick, {}, {}},
          {300, Op::kTick, {}, {kNak}}},
         std::nullopt, {}, 1},
        {"receive: bad check character, then the repeat arrives once",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}},
          {1, Op::kFeed, {0x01, 0x02, kDle, kEtx, 0x11}, {kNak}},
          {2, Op::kFeed, {kStx}, {kDle}},
          {3, Op::kFeed, {0x01, 0x02, kDle, kEtx, 0x10}, {kDle}}},
         std::nullopt, {{0x01, 0x02}}, 1},
        {"receive: oversized block",
         With(R3964(), 4, kLineQueueDepth),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {1, 2, 3, 4, 5}, {kNak}}},
         std::nullopt, {}, 1},
        {"receive: a PARMRK mark drops the block, FF FF is one FF",
         With(R3964(), kMaxLineBlock, kLineQueueDepth, true),
         {{0, Op::kFeed, {kStx}, {kDle}},
          {1, Op::kFeed, {0x01, 0xFF, 0x00, 0x41}, {kNak}},
          {2, Op::kFeed, {kStx}, {kDle}},
          {3, Op::kFeed, {0x41, 0xFF, 0xFF, kDle, kEtx, 0xAD}, {kDle}}},
         std::nullopt, {{0x41, 0xFF}}, 1},
        {"receive: full queue answers STX with NAK",
         With(R3964(), kMaxLineBlock, 1, false, false),
         {{0, Op::kFeed, {kStx}, {kDle}}, {1, Op::kFeed, {0x01, kDle, kEtx}, {kDle}}, {2, Op::kFeed, {kStx}, {kNak}}},
         std::nullopt, {{0x01}}, 1},
        {"receive: no repeat within BWZ, then the line is idle",
         R3964(),
         {{0, Op::kFeed, {kStx}, {kDle}},
          {1, Op::kFeed, {kDle, 0x41}, {kNak}},
          {1000, Op::kTick, {}, {}},
          {1001, Op::kTick, {}, {}},
          {1002, Op::kFeed, {0x41}, {}},
          {1003, Op::kSend, {0x41}, {kStx}}},
         std::nullopt, {}, 2},
        {"frame: noise before the start, ends at the end sequence",
         Frames(LineMode::kStxEtx, {0x02}, {0x03}),
         {{0, Op::kFeed, {0x41, 0x42, 0x02, 0x43, 0x44, 0x03, 0x45}, {}}},
         std::nullopt, {{0x43, 0x44}}, 0},
        {"frame: two-character start and end",
         Frames(LineMode::kStxEtx, {0x10, 0x02}, {0x10, 0x03}),
         {{0, Op::kFeed, {0x10, 0x10, 0x02, 0x43, 0x10, 0x44, 0x10, 0x03}, {}}},
         std::nullopt, {{0x43, 0x10, 0x44}}, 0},
        {"frame: no end, ended by ZVZ silence",
         Frames(LineMode::kStxEtx, {0x02}, {0x03}),
         {{0, Op::kFeed, {0x02, 0x43}, {}}, {199, Op::kTick, {}, {}}, {200, Op::kTick, {}, {}}},
         std::nullopt, {{0x43}}, 0},
        {"frame: oversized is dropped, the next one arrives",
         Frames(LineMode::kStxEtx, {0x02}, {0x0D, 0x0A}, 3),
         {{0, Op::kFeed, {0x02, 1, 2, 3, 4, 0x0D, 0x0A}, {}}, {1, Op::kFeed, {0x02, 5, 0x0D, 0x0A}, {}}},
         std::nullopt, {{5}}, 1},
        {"frame: oversized without its end, ended by silence, is dropped",
         Frames(LineMode::kStxEtx, {0x02}, {0x0D, 0x0A}, 3),
         {{0, Op::kFeed, {0x02, 1, 2, 3, 4, 0x0D}, {}}, {200, Op::kTick, {}, {}}},
         std::nullopt, {}, 1},
        {"frame: ASCII ends at ZVZ silence",
         Frames(LineMode::kAscii, {}, {}),
         {{0, Op::kFeed, {0x41, 0x42}, {}},
          {150, Op::kFeed, {0x43}, {}},
          {349, Op::kTick, {}, {}},
          {350, Op::kTick, {}, {}},
          {400, Op::kFeed, {0x44}, {}},
          {600, Op::kTick, {}, {}}},
         std::nullopt, {{0x41, 0x42, 0x43}, {0x44}}, 0},
        {"frame: a raw send goes out as it is",
         Frames(LineMode::kStxEtx, {0x02}, {0x03}),
         {{0, Op::kSend, {0x02, 0x10, 0x03}, {0x02, 0x10, 0x03}}},
         true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineProcedure line(c.config);
        std::optional<bool> sent;
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Op::kFeed:
                    line.Feed(s.in, s.t);
                    break;
                case Op::kTick:
                    line.Tick(s.t);
                    break;
                case Op::kSend:
                    // Every send passes 2 as its second argument; the 'up to DBL (2)' row relies
                    // on it: the block goes twice and the second NAK fails the send.
                    EXPECT_TRUE(line.StartSend(s.in, 2, s.t));
                    break;
            }
            // Output is drained after every step, so each out holds only what that step caused.
            EXPECT_EQ(line.TakeOutput(), s.out) << "at " << s.t;
            // A later result would overwrite an earlier one; each row starts at most one send, so
            // the last seen is the only one.
            if (std::optional<bool> r = line.TakeSendResult()) sent = r;
        }
        EXPECT_EQ(sent, c.sent);
        std::vector<Bytes> received;
        while (std::optional<Bytes> b = line.TakeReceived()) received.push_back(*b);
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(line.TakeNotes().size(), c.notes);
    }
}

// With no set-up attempts and QVZ -5, the QVZ counts as 0, so the deadline is the send's own start
// time 100. One tick there fails the send after its single STX, and no deadline remains. A second
// StartSend while the first is pending is refused.
TEST(LineProcedure, NegativeTimesCountAsZeroAndOneSendAtATime) {
    LineProcedureConfig config = R3964(0);
    config.qvzMs = -5;
    LineProcedure line(config);
    ASSERT_TRUE(line.StartSend(Bytes{1}, 0, 100));
    EXPECT_FALSE(line.StartSend(Bytes{2}, 1, 100));
    EXPECT_EQ(line.Deadline(), std::optional<int64_t>(100));
    line.Tick(100);
    EXPECT_EQ(line.TakeOutput(), Bytes{kStx});
    EXPECT_EQ(line.TakeSendResult(), std::optional<bool>(false));
    EXPECT_EQ(line.Deadline(), std::nullopt);
}

TEST(LineProcedure, ResetFailsTheSendAndDropsTheBlockInReception) {
    LineProcedure line(R3964());
    // STX and 0x41 leave a block half received, which BlockOnLine reports, and the send accepted
    // meanwhile is still pending.
    line.Feed(Bytes{kStx, 0x41}, 0);
    ASSERT_TRUE(line.StartSend(Bytes{1}, 1, 1));
    EXPECT_TRUE(line.BlockOnLine());
    // Reset fails that pending send and drops the partial block, so the tail fed afterwards
    // completes nothing.
    line.Reset();
    EXPECT_EQ(line.TakeSendResult(), std::optional<bool>(false));
    EXPECT_FALSE(line.BlockOnLine());
    line.Feed(Bytes{kDle, kEtx, 0x52}, 2);
    EXPECT_FALSE(line.HasReceived());
}

}  // namespace
}  // namespace vanrix
