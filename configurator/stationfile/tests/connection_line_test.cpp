/*
 * Checks how connection lines are joined from fields and split back, that FindBadField finds the
 * first field that cannot be stored, and how StripField and StripValue remove forbidden bytes from
 * text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "configurator/stationfile/connection_line.h"
#include "configurator/stationfile/entry_text.h"

namespace vanrix::qox {
namespace {

using namespace std::string_literals;

// Every field, including the last one, is followed by the \x7f field end. An empty row therefore
// joins to "", and a single empty field joins to one \x7f, which is how Split tells the two apart.
TEST(ConnectionLine, JoinAndSplitKeepEmptyFields) {
    struct Case {
        std::vector<std::string> fields;
        std::string value;
    };
    // Literals are split before digits because a hex escape would otherwise absorb them; "\x7f03"
    // would be one escape, not \x7f followed by "03".
    const Case cases[] = {
        {{}, ""},
        {{""}, "\x7f"},
        {{"", ""}, "\x7f\x7f"},
        {{"TCP", "", "0"}, "TCP\x7f\x7f"
                           "0\x7f"},
        {{"", "", "", "03"}, "\x7f\x7f\x7f"
                             "03\x7f"},
        {{"Betreff=a=b", " x "}, "Betreff=a=b\x7f x \x7f"},
        {{"\xe4"}, "\xe4\x7f"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionLine::Join(c.fields), c.value);
        EXPECT_EQ(ConnectionLine::Split(c.value), c.fields) << c.value;
    }
}

// Text after the last field end still becomes a field. A line that starts with \x7f followed by
// "a" splits into an empty field and "a".
TEST(ConnectionLine, SplitKeepsTextAfterTheLastFieldEnd) {
    struct Case {
        std::string value;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"TCP\x7fName", {"TCP", "Name"}},
        {"abc", {"abc"}},
        {"\x7f"
         "a",
         {"", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionLine::Split(c.value), c.fields) << c.value;
}

// The result is the 0-based index of the first field that holds \x7f, CR, LF or NUL. In the second
// case, both field 1 and field 2 are bad, and 1 is reported.
TEST(ConnectionLine, FindsTheFirstFieldThatCouldForgeLines) {
    struct Case {
        std::vector<std::string> fields;
        std::optional<size_t> bad;
    };
    const Case cases[] = {
        {{"TCP", "Name", ""}, std::nullopt},
        {{"TCP", "Na\x7fme", "x\r"}, 1},
        {{"a\r\nC2=TCP"}, 0},
        {{"", "", "line\n"}, 2},
        {{"", "a\0b"s}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ConnectionLine::FindBadField(c.fields), c.bad);
}

// StripField removes \x7f, CR, LF and NUL. StripValue keeps \x7f because a whole value may contain
// field ends. Bytes above 0x7f pass through both.
TEST(EntryText, StripDropsTheForbiddenBytes) {
    struct Case {
        std::string text;
        std::string field;
        std::string value;
    };
    const Case cases[] = {
        {"Press 7", "Press 7", "Press 7"},
        {"a\x7f"
         "b",
         "ab", "a\x7f"
               "b"},
        {"line 1\r\nline 2", "line 1line 2", "line 1line 2"},
        {"\r\n[Station]\r\n", "[Station]", "[Station]"},
        {"a\0b"s, "ab", "ab"},
        {"\xe4\x80", "\xe4\x80", "\xe4\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripField(c.text), c.field);
        EXPECT_EQ(StripValue(c.text), c.value);
    }
}

}  // namespace
}  // namespace vanrix::qox
