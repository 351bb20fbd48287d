/*
 * Checks the conversion between UTF-8 and the station file's single-byte text in both directions:
 * exact pairs, refused input along with the byte offset where it fails, and a round trip of every
 * byte value.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "configurator/stationfile/ansi_codec.h"

namespace vanrix::qox {
namespace {

using namespace std::string_literals;

// Each pair must convert exactly in both directions. This includes bytes the code page leaves
// undefined, an embedded NUL kept by the `s` literals, and the empty string.
TEST(AnsiCodec, ConvertsBothWays) {
    struct Case {
        std::string utf8;
        std::string ansi;
    };
    const Case cases[] = {
        {"S\xc3\xbc"
         "d",
         "\x53\xfc\x64"},                            // Süd
        {"\xe2\x82\xac", "\x80"},                    // €
        {"\xe2\x80\x9e\xe2\x80\x9c", "\x84\x93"},    // „“
        {"\xc5\xb8", "\x9f"},                        // Ÿ
        {"\xc2\xa0\xc3\xbf", "\xa0\xff"},            // no-break space, ÿ
        {"\xc2\x81\xc2\x9d", "\x81\x9d"},            // undefined in the code page
        {"Name=a\x7f\r\n"s, "Name=a\x7f\r\n"s},
        {"\0"s, "\0"s},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
        EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
    }
}

// `offset` is the byte position of the first UTF-8 sequence that is refused, measured in the
// input. In the euro-and-emoji case, the emoji starts after the three bytes of the euro sign.
TEST(AnsiCodec, RefusesWhatHasNoByte) {
    struct Case {
        const char* what;
        std::string utf8;
        size_t offset;
    };
    const Case cases[] = {
        {"U+0100", "ab\xc4\x80", 2},
        {"CJK", "\xe4\xb8\xad", 0},
        {"emoji after the euro sign", "\xe2\x82\xac\xf0\x9f\x98\x80", 3},
        {"U+0080, whose byte is the euro sign", "\xc2\x80", 0},
        {"cut-off sequence", "x\xc3", 1},
        {"overlong slash", "\xc0\xaf", 0},
        {"surrogate", "\xed\xa0\x80", 0},
        {"lone continuation byte", "a\x80", 1},
        {"invalid lead byte", "\xf8\x88\x80\x80\x80", 0},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0},
    };
    for (const Case& c : cases) {
        // Preset to a value no case expects, so the test shows that the conversion actually sets
        // the offset.
        size_t offset = 999;
        EXPECT_EQ(Utf8ToAnsi(c.utf8, &offset), std::nullopt) << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
    }
}

// Going through AnsiToUtf8 first shows that each of the 256 bytes has a UTF-8 form that Utf8ToAnsi
// accepts and maps back, both one byte at a time and all together.
TEST(AnsiCodec, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one)), one) << b;
        all += one;
    }
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

}  // namespace
}  // namespace vanrix::qox
