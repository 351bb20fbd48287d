// The active side of a configured RFC 1006 connection as bytes: its own
// connection request, the confirms it takes or refuses, the header check
// of every arriving data TPDU, and where a stream stops being whole TPDUs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/iso/iso_codec.h"

namespace vanrix {
namespace {

using Bytes = std::vector<uint8_t>;

// The characters as bytes, without a terminator.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The request announces size code 9 and carries source reference 0x1430 with destination reference
// 0; "M12" appears as its character bytes.
TEST(Rfc1006Request, GoldenBytes) {
    struct Case {
        const char* name;
        Bytes calling;
        Bytes called;
        Bytes expected;
    };
    const Case cases[] = {
        {"text M12 and two bytes", Text("M12"), {0x01, 0x02},
         {0x03, 0x00, 0x00, 0x17, 0x12, 0xE0, 0x00, 0x00, 0x14, 0x30, 0x00, 0xC0, 0x01, 0x09,
          0xC1, 0x03, 0x4D, 0x31, 0x32, 0xC2, 0x02, 0x01, 0x02}},
        {"no TSAPs", {}, {},
         {0x03, 0x00, 0x00, 0x12, 0x0D, 0xE0, 0x00, 0x00, 0x14, 0x30, 0x00, 0xC0, 0x01, 0x09, 0xC1, 0x00, 0xC2, 0x00}},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, kMaxOwnConnectionRequest> out{};
        const size_t n = WriteConnectionRequest(c.calling, c.called, out);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), c.expected) << c.name;
    }
    // Two TSAPs of 21 fill the buffer exactly; 22 is refused.
    std::array<uint8_t, kMaxOwnConnectionRequest> out{};
    // 4 TPKT bytes, 7 fixed COTP bytes, 3 for the size parameter and twice 2 plus 21 make 60; a
    // 22-byte TSAP gives 0, nothing written.
    EXPECT_EQ(WriteConnectionRequest(Bytes(21, 'a'), Bytes(21, 'b'), out), 60u);
    EXPECT_EQ(WriteConnectionRequest(Bytes(22, 'a'), {}, out), 0u);
}

// A confirm of `length` bytes: the fixed part, then `parameters`, padded
// with a parameter 0xC6 (unknown) to the length where needed.
Bytes Cc(uint8_t code, const Bytes& parameters, size_t length = 0) {
    Bytes f{0x03, 0x00, 0x00, 0x00, 0x00, code, 0x14, 0x30, 0x00, 0x01, 0x00};
    f.insert(f.end(), parameters.begin(), parameters.end());
    if (length > f.size() + 1) {
        const size_t pad = length - f.size() - 2;
        f.push_back(0xC6);
        f.push_back(static_cast<uint8_t>(pad));
        f.insert(f.end(), pad, 0x00);
    }
    // The TPKT length and LI are set after padding, so they always match the final frame.
    f[2] = static_cast<uint8_t>(f.size() >> 8);
    f[3] = static_cast<uint8_t>(f.size());
    f[4] = static_cast<uint8_t>(f.size() - 5);
    return f;
}

TEST(Rfc1006Confirm, TakesOrRefusesByTheBounds) {
    struct Case {
        const char* name;
        Bytes frame;
        bool taken;
        uint8_t sendCode;
    };
    // The frame has LI 6; 7 claims one byte more.
    Bytes badLi = Cc(0xD0, {});
    badLi[4] = 7;
    Bytes badVersion = Cc(0xD0, {});
    badVersion[0] = 0x02;
    Bytes length65535 = Cc(0xD0, {});
    length65535[2] = 0xFF;
    length65535[3] = 0xFF;
    // The byte is dropped after the lengths were set, so the TPKT length and LI still count it.
    Bytes truncated = Cc(0xD0, {0xC0, 0x01, 0x08});
    truncated.pop_back();
    // The class byte goes and length and LI are lowered to match, so only the 10-byte length
    // itself can refuse the frame.
    Bytes ten = Cc(0xD0, {});
    ten.pop_back();
    ten[3] = 10;
    ten[4] = 5;
    const Case cases[] = {
        {"length 11, code D0", Cc(0xD0, {}), true, 9},
        {"length 10", ten, false, 9},
        {"length 64", Cc(0xD0, {}, 64), true, 9},
        {"length 65", Cc(0xD0, {}, 65), false, 9},
        {"length field 65535", length65535, false, 9},
        {"code 80 (disconnect)", Cc(0x80, {}), false, 9},
        {"code E0 (request)", Cc(0xE0, {}), false, 9},
        {"TPDU size 7", Cc(0xD0, {0xC0, 0x01, 0x07}), true, 7},
        {"TPDU size 9", Cc(0xD0, {0xC0, 0x01, 0x09}), true, 9},
        {"TPDU size 10 keeps 9", Cc(0xD0, {0xC0, 0x01, 0x0A}), true, 9},
        {"TPDU size 6 keeps 9", Cc(0xD0, {0xC0, 0x01, 0x06}), true, 9},
        {"TSAPs and size 8", Cc(0xD0, {0xC1, 0x02, 0x01, 0x00, 0xC0, 0x01, 0x08, 0xC2, 0x02, 0x01, 0x02}), true, 8},
        {"bad LI", badLi, false, 9},
        {"bad version", badVersion, false, 9},
        {"parameter past LI", truncated, false, 9},
        {"parameter header cut", Cc(0xD0, {0xC0}), false, 9},
    };
    // The send code is compared only for taken confirms; the expected 9 of refused cases is
    // unused.
    for (const Case& c : cases) {
        uint8_t code = 0;
        EXPECT_EQ(ParseConnectionConfirm(c.frame, code), c.taken) << c.name;
        if (c.taken) {
            EXPECT_EQ(code, c.sendCode) << c.name;
        }
    }
}

// The payload is the TPKT length minus the 7 header bytes and must not exceed two to the power of
// the code: 0x207 is 519, i.e. 512 at code 9, while 513 is refused. A disconnect request answers
// kWsaEnotconn, other refusals kWsaEinval.
TEST(Rfc1006DtHeader, ChecksVersionLiCodeAndTheSegmentLimit) {
    using H = std::array<uint8_t, kDtHeaderLength>;
    struct Case {
        const char* name;
        H header;
        uint8_t code;
        int32_t result;
        size_t payload;
        bool last;
    };
    const Case cases[] = {
        {"512 at code 9", {0x03, 0x00, 0x02, 0x07, 0x02, 0xF0, 0x00}, 9, 0, 512, false},
        {"513 at code 9", {0x03, 0x00, 0x02, 0x08, 0x02, 0xF0, 0x80}, 9, kWsaEinval, 0, false},
        {"128 at code 7, last", {0x03, 0x00, 0x00, 0x87, 0x02, 0xF0, 0x80}, 7, 0, 128, true},
        {"129 at code 7", {0x03, 0x00, 0x00, 0x88, 0x02, 0xF0, 0x80}, 7, kWsaEinval, 0, false},
        {"empty with end bit", {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80}, 9, 0, 0, true},
        {"length 6", {0x03, 0x00, 0x00, 0x06, 0x02, 0xF0, 0x80}, 9, kWsaEinval, 0, false},
        {"version 2", {0x02, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80}, 9, kWsaEinval, 0, false},
        {"reserved 1", {0x03, 0x01, 0x00, 0x08, 0x02, 0xF0, 0x80}, 9, kWsaEinval, 0, false},
        {"LI 3", {0x03, 0x00, 0x00, 0x08, 0x03, 0xF0, 0x80}, 9, kWsaEinval, 0, false},
        {"code F1", {0x03, 0x00, 0x00, 0x08, 0x02, 0xF1, 0x80}, 9, kWsaEinval, 0, false},
        {"CC in the data phase", {0x03, 0x00, 0x00, 0x0B, 0x06, 0xD0, 0x00}, 9, kWsaEinval, 0, false},
        {"disconnect request", {0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00}, 9, kWsaEnotconn, 0, false},
    };
    for (const Case& c : cases) {
        // Seeded unlike every expected result, so the test sees that each path writes payload 0
        // and last false when refusing.
        size_t payload = 99;
        bool last = true;
        EXPECT_EQ(CheckDtHeader(c.header, c.code, payload, last), c.result) << c.name;
        EXPECT_EQ(payload, c.payload) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
    }
}

// Appends `b` to a copy of `a`.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The count ends at the first frame cut short, with a version other than 3, a nonzero reserved
// byte or a length below 7. The segment limit is not applied here, and a disconnect request counts
// as whole: 8 + 8 + 11 gives 27.
TEST(Rfc1006Stream, CountsTheWholeTpdusInFront) {
    struct Case {
        const char* name;
        Bytes stream;
        size_t whole;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"one DT", {0x03, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x80, 1, 2, 3}, 10},
        {"an empty DT", {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80}, 7},
        {"3 bytes of a header", {0x03, 0x00, 0x00}, 0},
        {"a TPKT header alone", {0x03, 0x00, 0x00, 0x13}, 0},
        {"9 of 19 bytes", {0x03, 0x00, 0x00, 0x13, 0x02, 0xF0, 0x80, 1, 2}, 0},
        {"a DT, then 3 bytes of the next", {0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 1, 0x03, 0x00, 0x00}, 8},
        {"two DTs, the second cut",
         {0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x00, 1, 0x03, 0x00, 0x00, 0x09, 0x02, 0xF0, 0x80, 2}, 8},
        {"two DTs and a disconnect request",
         {0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x00, 1, 0x03, 0x00, 0x00, 0x08, 0x02, 0xF0, 0x80, 2,
          0x03, 0x00, 0x00, 0x0B, 0x06, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00},
         27},
        {"a DT above the segment limit, whole", Cat({0x03, 0x00, 0x02, 0x08, 0x02, 0xF0, 0x80}, Bytes(513, 5)), 520},
        {"version 2 behind a DT",
         {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80, 0x02, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80}, 7},
        {"reserved 1", {0x03, 0x01, 0x00, 0x07, 0x02, 0xF0, 0x80}, 0},
        {"length 6", {0x03, 0x00, 0x00, 0x06, 0x02, 0xF0, 0x80, 0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x80}, 0},
        {"length 0", {0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x07}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(WholeTpduBytes(c.stream), c.whole) << c.name;
}

}  // namespace
}  // namespace vanrix
