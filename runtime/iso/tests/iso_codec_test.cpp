// The ISO-on-TCP codec as bytes: connection requests taken and refused, the
// confirm, joining data TPDUs from a stream, and segmenting.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/iso/iso_codec.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;

// TPKT header in front of a COTP part whose LI is set from its length.
Bytes Frame(Bytes cotp, uint8_t version = 3) {
    // LI counts the COTP bytes after itself, so it is the part's size minus one; the TPKT length
    // adds the 4-byte header. Example: Cr({}) builds a 7-byte COTP part, giving LI 6 and a frame
    // of 11 bytes.
    cotp[0] = static_cast<uint8_t>(cotp.size() - 1);
    const size_t n = cotp.size() + 4;
    // Version, a zero reserved byte, then the total length big-endian.
    Bytes out{version, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), cotp.begin(), cotp.end());
    return out;
}

// Fixed part of a request: code 0xE0, destination reference 0, source reference 0x1234 (the
// confirm test expects it echoed), class byte 0x80, then the parameters.
Bytes Cr(const Bytes& parameters) {
    Bytes cotp{0x00, 0xE0, 0x00, 0x00, 0x12, 0x34, 0x80};
    cotp.insert(cotp.end(), parameters.begin(), parameters.end());
    return Frame(cotp);
}

TEST(IsoConnectionRequest, TakesOrRefusesByTheFramingRules) {
    const Bytes tsaps = {0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    // Two header bytes plus 22 bytes of 'A' for the called TSAP, one more than the 21 the parser
    // takes.
    Bytes longTsap = {0xC2, 22};
    longTsap.resize(24, 0x41);
    Bytes maxTsap = {0xC2, 21};
    maxTsap.resize(23, 0x41);
    // Frames of 256 and 257 bytes: an unknown parameter fills them.
    Bytes filler(2 + 243, 0);
    filler[0] = 0xC6;
    filler[1] = 243;
    const Bytes longest = Cr(filler);
    filler.push_back(0);
    filler[1] = 244;
    const Bytes tooLong = Cr(filler);
    // Byte 4 is LI; a request with these TSAPs has LI 14, so 10 disagrees with the frame.
    Bytes badLi = Cr(tsaps);
    badLi[4] = 0x0A;
    // The trailing byte is not counted in the TPKT length, so the frame and its header disagree.
    Bytes wrongFrameLength = Cr(tsaps);
    wrongFrameLength.push_back(0);
    const struct {
        const char* name;
        Bytes frame;
        bool taken;
        uint8_t code;
    } cases[] = {
        {"2-byte TSAPs, size code 10", Cr({0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02}), true,
         10},
        {"no parameters at all", Cr({}), true, 7},
        {"size code 6 counts as 7", Cr({0xC0, 0x01, 0x06}), true, 7},
        {"size code 14 counts as 7", Cr({0xC0, 0x01, 0x0E}), true, 7},
        {"size code 13 is kept", Cr({0xC0, 0x01, 0x0D}), true, 13},
        {"the last size parameter counts", Cr({0xC0, 0x01, 0x09, 0xC0, 0x01, 0x08}), true, 8},
        {"unknown parameters are skipped", Cr({0xC6, 0x03, 1, 2, 3, 0xC0, 0x01, 0x0B}), true, 11},
        {"21-byte TSAP", Cr(maxTsap), true, 7},
        {"22-byte TSAP", Cr(longTsap), false, 0},
        {"TPKT version 2", Frame({0x00, 0xE0, 0, 0, 0, 1, 0}, 2), false, 0},
        {"length 256", longest, true, 7},
        {"length 257", tooLong, false, 0},
        {"length 10", {0x03, 0x00, 0x00, 0x0A, 0x05, 0xE0, 0, 0, 0, 1}, false, 0},
        {"LI not length - 5", badLi, false, 0},
        {"frame longer than its TPKT length", wrongFrameLength, false, 0},
        {"a confirm is no request", Frame({0x00, 0xD0, 0, 0, 0, 1, 0}), false, 0},
        {"parameter running past LI", Cr({0xC1, 0x05, 0x01, 0x00}), false, 0},
        {"parameter without its length byte", Cr({0xC1}), false, 0},
        {"size parameter of two bytes", Cr({0xC0, 0x02, 0x0A, 0x0A}), false, 0},
    };
    // The size code is compared only for taken requests; a refused one leaves `cr` unchecked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRequest cr;
        EXPECT_EQ(ParseConnectionRequest(c.frame, cr), c.taken);
        if (c.taken) { EXPECT_EQ(cr.tpduSizeCode, c.code); }
    }
}

// Size code 10 was asked for, yet the confirm answers 9, i.e. 512 bytes; both references carry
// 0x1234 and both TSAPs come back unchanged.
TEST(IsoConnectionRequest, ConfirmEchoesReferenceAndTsapsAndCapsTheSizeAt512) {
    ConnectionRequest cr;
    ASSERT_TRUE(ParseConnectionRequest(Cr({0xC0, 0x01, 0x0A, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02}), cr));
    EXPECT_EQ(cr.sourceReference, 0x1234);
    EXPECT_EQ(Bytes(cr.Calling().begin(), cr.Calling().end()), (Bytes{0x01, 0x00}));
    EXPECT_EQ(Bytes(cr.Called().begin(), cr.Called().end()), (Bytes{0x01, 0x02}));
    std::array<uint8_t, kMaxConnectionConfirm> out{};
    const size_t n = WriteConnectionConfirm(cr, out);
    // TPKT length 0x16 is 22 bytes in all, and LI 0x11 counts the 17 COTP bytes after it.
    const Bytes expected = {0x03, 0x00, 0x00, 0x16, 0x11, 0xD0, 0x12, 0x34, 0x12, 0x34, 0x00, 0xC0,
                            0x01, 0x09, 0xC1, 0x02, 0x01, 0x00, 0xC2, 0x02, 0x01, 0x02};
    // Only the first n bytes count; the rest of the buffer stays as zeroed.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), expected);
}

TEST(IsoSegments, LimitFollowsTheAnnouncedCodeAndTheLastSegmentTakesTheRest) {
    // The limit is two to the power of the code, capped at 512: code 7 gives 128, codes 9, 10 and
    // 13 all give 512.
    EXPECT_EQ(SegmentLimit(7), 128u);
    EXPECT_EQ(SegmentLimit(9), 512u);
    EXPECT_EQ(SegmentLimit(10), 512u);
    EXPECT_EQ(SegmentLimit(13), 512u);
    const struct {
        size_t length, limit, count;
    } cases[] = {{1, 128, 1}, {128, 128, 1}, {129, 128, 2}, {200, 128, 2}, {256, 128, 2}, {480, 512, 1}};
    // The count rounds up: 129 bytes at a limit of 128 need two segments, and 256 exactly two.
    for (const auto& c : cases) EXPECT_EQ(SegmentCount(c.length, c.limit), c.count) << c.length;
    std::array<uint8_t, kDtHeaderLength> h;
    // The TPKT length is payload plus the 7-byte header: 128 gives 0x87 and 72 gives 0x4F; only
    // the last segment carries the end mark 0x80.
    WriteDtHeader(h, 128, false);
    EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{0x03, 0x00, 0x00, 0x87, 0x02, 0xF0, 0x00}));
    WriteDtHeader(h, 72, true);
    EXPECT_EQ(Bytes(h.begin(), h.end()), (Bytes{0x03, 0x00, 0x00, 0x4F, 0x02, 0xF0, 0x80}));
}

// --- Joining ------------------------------------------------------------------------

Bytes Dt(const Bytes& data, bool last, uint8_t code = 0xF0) {
    // The third byte holds the end mark 0x80 on the last segment of a PDU; `code` lets a test
    // build a frame with another TPDU code.
    Bytes cotp{0x02, code, static_cast<uint8_t>(last ? 0x80 : 0x00)};
    cotp.insert(cotp.end(), data.begin(), data.end());
    return Frame(cotp);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What Join saw: each PDU the joiner handed out, whether it asked to close, and whether it was
// left holding part of a frame or PDU.
struct Joined {
    std::vector<Bytes> pdus;
    bool closed = false;
    bool incomplete = false;
};

// Feeds `stream` in pieces of `piece` bytes.
Joined Join(const Bytes& stream, size_t piece, size_t limit = 128, size_t room = 480) {
    std::vector<uint8_t> storage(room);
    DtJoiner joiner(limit, storage);
    Joined out;
    // Feeding stops at the end of the stream or at the first close; anything after a close is
    // never offered.
    for (size_t at = 0; at < stream.size() && !out.closed;) {
        const size_t n = std::min(piece, stream.size() - at);
        std::span<const uint8_t> in(stream.data() + at, n);
        at += n;
        while (!in.empty()) {
            size_t used = 0;
            const DtJoiner::Step step = joiner.Feed(in, used);
            in = in.subspan(used);
            if (step == DtJoiner::Step::kClose) {
                out.closed = true;
                break;
            }
            // The joined PDU is copied out at once, before the next Feed.
            if (step == DtJoiner::Step::kPdu) out.pdus.emplace_back(joiner.Pdu().begin(), joiner.Pdu().end());
        }
    }
    // Read after the last byte was fed, so a frame or PDU cut off by the end of the stream shows
    // here.
    out.incomplete = joiner.Incomplete();
    return out;
}

TEST(IsoDtJoiner, JoinsUpToTheEndMarkAndClosesOnBrokenFrames) {
    const Bytes a = {0x32, 0x01, 0xAA};
    const Bytes b = {0x32, 0x07};
    const Bytes big(128, 0x55);
    const Bytes dr = Frame({0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00});
    Bytes half = Dt(a, true);
    half.pop_back();
    const struct {
        const char* name;
        Bytes stream;
        std::vector<Bytes> pdus;
        bool closed;
        bool incomplete;
    } cases[] = {
        {"one DT", Dt(a, true), {a}, false, false},
        {"two TPKTs back to back", Cat({Dt(a, true), Dt(b, true)}), {a, b}, false, false},
        {"split over two DTs", Cat({Dt({0x32, 0x01}, false), Dt({0xAA}, true)}), {a}, false, false},
        {"empty DT with the end mark completes", Cat({Dt(a, false), Dt({}, true)}), {a}, false, false},
        {"empty DT alone is nothing", Dt({}, true), {}, false, false},
        {"segment at the limit", Dt(big, true), {big}, false, false},
        {"segment above the limit", Dt(Bytes(129, 1), true), {}, true, false},
        {"disconnect request is skipped", Cat({dr, Dt(a, true)}), {a}, false, false},
        {"TPKT version 2", Cat({{0x02, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x80, 1, 2, 3}}), {}, true, false},
        {"TPKT length below 7", Cat({{0x03, 0x00, 0x00, 0x05, 0x02, 0xF0, 0x80}}), {}, true, false},
        {"half a frame", half, {}, false, true},
        {"a PDU without its end", Dt(a, false), {}, false, true},
    };
    for (const auto& c : cases) {
        // Pieces of 1, 5 and 4096 bytes split each frame at every byte, at uneven places, and not
        // at all; each split must give the same result.
        for (size_t piece : {size_t{1}, size_t{5}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Joined j = Join(c.stream, piece);
            EXPECT_EQ(j.pdus, c.pdus);
            EXPECT_EQ(j.closed, c.closed);
            // After a close the incomplete flag is not part of the expectation.
            if (!c.closed) { EXPECT_EQ(j.incomplete, c.incomplete); }
        }
    }
}

TEST(IsoDtJoiner, AJoinedPduLargerThanItsRoomCloses) {
    Bytes stream;
    // Three 128-byte segments without the end mark, then 97 bytes with it: 481 bytes joined, one
    // more than the 480 of room.
    for (int k = 0; k < 3; ++k) stream = Cat({stream, Dt(Bytes(128, 7), false)});
    stream = Cat({stream, Dt(Bytes(97, 7), true)});  // 481 bytes in all
    EXPECT_TRUE(Join(stream, 4096).closed);
    // 104 bytes are the last frame: 7 header bytes and 97 data bytes; replacing it with 96 data
    // bytes makes the PDU fill the room exactly.
    stream.resize(stream.size() - 104);
    stream = Cat({stream, Dt(Bytes(96, 7), true)});  // 480 bytes
    const Joined j = Join(stream, 4096);
    ASSERT_EQ(j.pdus.size(), 1u);
    EXPECT_EQ(j.pdus[0].size(), 480u);
}

}  // namespace
}  // namespace vanrix
