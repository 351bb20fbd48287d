// The reader's pure rules: the kind table, TSAP fields, Device-IDs, ports,
// keep-alive clamping and the verdict on short or odd lines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

#include "runtime/connections/tcp_line.h"

namespace vanrix {
namespace {

// A line from its fields, each ended by 0x7F.
std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

TEST(TcpLineKind, FirstMatchingRowWins) {
    struct Case {
        const char* protocol;
        const char* service;
        const char* type;
        int32_t code;
        bool s7;
    };
    // Read by rows: SEND/RECEIVE over TCP is 15 with RFC1006 and 13 with any other type, and over
    // UDP it is always 31. FETCH or WRITE give 14 with NORMAL, 16 with RFC1006 and kLineNoKind
    // with IPK or SOCKET. The S7 services set s7, and an unknown protocol or service gives 0.
    const Case cases[] = {
        {"TCP", "SEND/RECEIVE", "RFC1006", 15, false},
        {"TCP", "SEND/RECEIVE", "SOCKET", 13, false},
        {"TCP", "SEND/RECEIVE", "ANYTHING", 13, false},
        {"UDP", "SEND/RECEIVE", "RFC1006", 31, false},
        {"UDP", "SEND/RECEIVE", "SOCKET", 31, false},
        {"TCP", "FETCH", "NORMAL", 14, false},
        {"UDP", "WRITE", "NORMAL", 14, false},
        {"TCP", "WRITE", "RFC1006", 16, false},
        {"TCP", "FETCH", "IPK", kLineNoKind, false},
        {"TCP", "WRITE", "SOCKET", kLineNoKind, false},
        {"UDP", "FETCH/WRITE S5", "SOCKET", 14, false},
        {"TCP", "FETCH/WRITE S7", "SOCKET", 14, true},
        {"TCP", "FETCH/WRITE S5", "RFC1006", 16, false},
        {"TCP", "FETCH/WRITE S7", "RFC1006", 16, true},
        {"TCP", "FETCH/WRITE S7", "NORMAL", 0, false},
        {"TCP", "PUT/GET S7", "SOCKET", 17, false},
        {"TCP", "PUT/GET S7", "RFC1006", 18, false},
        {"UDP", "S7 VERBINDUNG", "SOCKET", 19, false},
        {"TCP", "S7 VERBINDUNG", "RFC1006", 20, false},
        {"ISO", "SEND/RECEIVE", "SOCKET", 0, false},
        {"TCP", "MAIL", "SOCKET", 0, false},
    };
    for (const Case& c : cases) {
        // s7 starts as the opposite of the expected flag, so each row proves that KindOfLine
        // writes it, whether it sets or clears it.
        bool s7 = !c.s7;
        EXPECT_EQ(KindOfLine(c.protocol, c.service, c.type, s7), c.code) << c.protocol << " " << c.service << " " << c.type;
        EXPECT_EQ(s7, c.s7) << c.service << " " << c.type;
    }
}

TEST(TcpLineTsap, EmptyTextOrHexBytes) {
    struct Case {
        const char* field;
        int32_t length;
        std::vector<uint8_t> bytes;  // the first bytes stored
    };
    // A lowercase x marks hex: two digits per byte, with the length in bytes and at most 10.
    // Anything else, uppercase X included, is text with length -1. Text is stored after a leading
    // double quote is dropped, cut to 21 characters and ended by a zero byte.
    const Case cases[] = {
        {"", 0, {0}},
        {"x4D4F", 2, {0x4D, 0x4F, 0}},
        {"X4D4F", -1, {'X', '4', 'D', '4', 'F', 0}},
        {"\"4D4F", -1, {'4', 'D', '4', 'F', 0}},
        {"x4d4", 1, {0x4D, 0x40, 0}},  // the odd digit lies beyond the length
        {"x0G", 1, {0x00, 0}},         // a non-digit counts 0
        {"SR1", -1, {'S', 'R', '1', 0}},
        {"x0102", 2, {0x01, 0x02, 0}},
        {"\"", -1, {0}},
        {"x0123456789ABCDEF0123456789", 10, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x40}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", -1,
         {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 0}},
    };
    for (const Case& c : cases) {
        const Tsap t = ParseTsapField(c.field);
        EXPECT_EQ(t.length, c.length) << c.field;
        // Only the first bytes listed in the row are compared; the rest of the buffer is not
        // checked.
        EXPECT_EQ(std::vector<uint8_t>(t.bytes.begin(), t.bytes.begin() + c.bytes.size()), c.bytes) << c.field;
    }
}

TEST(TcpLineDeviceId, TwoDigitsPerByteByteZeroLow) {
    // Pairs of hex digits fill bytes from byte 0, the low byte: "1234" gives byte 0 = 0x12 and
    // byte 1 = 0x34, so 0x3412. A lone digit is a high nibble ("1" is 0x10), a non-digit counts 0
    // ("zz11" is 0x1100), and digits past the fourth are dropped.
    const std::pair<const char*, uint32_t> cases[] = {
        {"", 0x0000},     {"1", 0x0010},    {"11", 0x0011},   {"0100", 0x0001}, {"0001", 0x0100},
        {"1234", 0x3412}, {"zz11", 0x1100}, {"12345", 0x3412}, {"ff", 0x00FF},  {"A", 0x00A0},
    };
    for (const auto& [field, flags] : cases) EXPECT_EQ(ParseDeviceId(field), flags) << field;
}

TEST(TcpLineParse, FieldsOfAUsableLine) {
    TcpLine line;
    // Fields in order: protocol, name, Local ID, active or passive, service, type, local and
    // remote port, partner, then time, the blocking-mode and Nagle flags, keep-alive, retries,
    // retry time, delayed ACK and Device-ID.
    ASSERT_EQ(ParseTcpLine(Line({"tcp", "Pump 1", "1", "active", "Send/Receive", "socket", "2000", "3000",
                                 "192.168.1.9", "5", "1", "1", "60", "4", "7", "9", "11"}),
                           line),
              LineVerdict::kUse);
    EXPECT_EQ(line.localId, 1);
    EXPECT_EQ(line.code, 13);
    // The name is upper-cased and "active" is reduced to 'A'; ports are kept in network order,
    // hence ntohs.
    EXPECT_STREQ(line.name.data(), "PUMP 1");
    EXPECT_EQ(line.ap, 'A');
    EXPECT_EQ(ntohs(line.localPort), 2000);
    EXPECT_EQ(ntohs(line.remotePort), 3000);
    EXPECT_EQ(line.addressText, "192.168.1.9");
    EXPECT_EQ(line.time, 5);
    EXPECT_TRUE(line.blockingMode);
    EXPECT_TRUE(line.nagle);
    EXPECT_EQ(line.keepAlive, 60);
    EXPECT_EQ(line.retries, 4);
    EXPECT_EQ(line.retryTime, 7);
    EXPECT_EQ(line.delayAck, 9);
    // Device-ID "11" becomes flags 0x11 by the rule tested above.
    EXPECT_EQ(line.flags, 0x11u);
    EXPECT_EQ(line.socketType, 1);
    EXPECT_EQ(line.notes, "");
}

TEST(TcpLineParse, VerdictsAndEdgeValues) {
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        LineVerdict verdict;
        int32_t localId;
    };
    const Case cases[] = {
        {"empty value", {}, LineVerdict::kEmpty, 0},
        {"Local ID 0", {"TCP", "N", "0", "A", "SEND/RECEIVE", "SOCKET"}, LineVerdict::kBadId, 0},
        {"Local ID -1", {"TCP", "N", "-1", "A", "SEND/RECEIVE", "SOCKET"}, LineVerdict::kBadId, -1},
        {"Local ID 255", {"TCP", "N", "255", "A", "SEND/RECEIVE", "SOCKET"}, LineVerdict::kUse, 255},
        {"Local ID 256 (its second id would be past the registry)", {"TCP", "N", "256", "A", "SEND/RECEIVE", "SOCKET"},
         LineVerdict::kBadId, 256},
        {"Local ID text", {"TCP", "N", "x1", "A", "SEND/RECEIVE", "SOCKET"}, LineVerdict::kBadId, 0},
        {"protocol ISO", {"ISO", "N", "1", "A", "SEND/RECEIVE", "SOCKET"}, LineVerdict::kNoProtocol, 1},
        {"FETCH with IPK", {"TCP", "N", "1", "A", "FETCH", "IPK"}, LineVerdict::kNoKind, 1},
        {"port 70000", {"TCP", "N", "1", "A", "SEND/RECEIVE", "SOCKET", "70000", "1"}, LineVerdict::kBadPort, 1},
        {"port -1", {"TCP", "N", "1", "A", "SEND/RECEIVE", "SOCKET", "1", "-1"}, LineVerdict::kBadPort, 1},
        {"port 65535", {"TCP", "N", "1", "A", "SEND/RECEIVE", "SOCKET", "65535", "0"}, LineVerdict::kUse, 1},
        {"RFC 1006 ignores ports", {"TCP", "N", "1", "A", "SEND/RECEIVE", "RFC1006", "70000", "x"}, LineVerdict::kUse,
         1},
        {"PUT/GET over TCP", {"TCP", "N", "1", "A", "PUT/GET S7", "SOCKET"}, LineVerdict::kUse, 1},
        {"PUT/GET over RFC 1006", {"TCP", "N", "1", "A", "put/get s7", "RFC1006"}, LineVerdict::kUse, 1},
        {"S7 connection", {"TCP", "N", "1", "A", "S7 Verbindung", "SOCKET"}, LineVerdict::kUse, 1},
        {"three fields", {"TCP", "N", "1"}, LineVerdict::kNoKind, 1},
    };
    for (const Case& c : cases) {
        TcpLine line;
        EXPECT_EQ(ParseTcpLine(Line(c.fields), line), c.verdict) << c.name;
        EXPECT_EQ(line.localId, c.localId) << c.name;
    }
}

TEST(TcpLineParse, ShortLineReadsMissingFieldsEmpty) {
    TcpLine line;
    // The literal is split after each \x7F because a hex escape would swallow the following digit,
    // turning \x7F3 into one escape. The last field has no 0x7F after it and is still read.
    ASSERT_EQ(ParseTcpLine("TCP\x7Fn\x7F" "3\x7FP\x7FSend/Receive\x7FSOCKET\x7F" "10", line), LineVerdict::kUse);
    EXPECT_EQ(ntohs(line.localPort), 10);
    // Absent fields read as empty: the remote port is 0 and nothing is clamped.
    EXPECT_EQ(line.remotePort, 0);
    EXPECT_EQ(line.addressText, "");
    EXPECT_EQ(line.keepAlive, 0);
    EXPECT_EQ(line.flags, 0u);
    EXPECT_EQ(line.ap, 'P');
}

TEST(TcpLineParse, KeepAliveClampedToTheKernelsRangesWithANote) {
    struct Case {
        const char* keepAlive;
        const char* retries;
        const char* retryTime;
        int32_t k, r, t;
        bool noted;
    };
    // With keep-alive 0, zero retries and retry time stay and no note is added. Any other
    // keep-alive is clamped to 1 to 32767, retry time to 1 to 32767 and retries to 1 to 127, and a
    // change adds a note: -5 becomes 1 and 500 retries become 127.
    const Case cases[] = {
        {"0", "0", "0", 0, 0, 0, false},          // off: nothing is applied
        {"60", "5", "10", 60, 5, 10, false},
        {"60", "0", "0", 60, 1, 1, true},
        {"99999", "500", "40000", 32767, 127, 32767, true},
        {"-5", "3", "3", 1, 3, 3, true},
    };
    for (const Case& c : cases) {
        TcpLine line;
        // Keep-alive, retries and retry time are the 13th to 15th fields, behind the address and
        // three zeros.
        ASSERT_EQ(ParseTcpLine(Line({"TCP", "N", "1", "A", "SEND/RECEIVE", "SOCKET", "1", "2", "127.0.0.1", "0", "0",
                                     "0", c.keepAlive, c.retries, c.retryTime}),
                               line),
                  LineVerdict::kUse);
        EXPECT_EQ(line.keepAlive, c.k) << c.keepAlive;
        EXPECT_EQ(line.retries, c.r) << c.keepAlive;
        EXPECT_EQ(line.retryTime, c.t) << c.keepAlive;
        EXPECT_EQ(!line.notes.empty(), c.noted) << c.keepAlive;
    }
}

TEST(TcpLineParse, WarnsOfPassiveRfcLinesWithoutTsapsAndOfEvenIds) {
    struct Case {
        std::vector<std::string> fields;
        const char* notes;
    };
    // An active line, or a single TSAP, is enough to leave out the RFC 1006 note; even ids get
    // their note whatever the type, e.g. 254 over RFC1006 with both TSAPs.
    const Case cases[] = {
        {{"TCP", "N", "1", "P", "SEND/RECEIVE", "RFC1006", "", ""},
         "passive RFC 1006 line without TSAPs takes every connection request on port 102"},
        {{"TCP", "N", "1", "A", "SEND/RECEIVE", "RFC1006", "", ""}, ""},
        {{"TCP", "N", "1", "P", "SEND/RECEIVE", "RFC1006", "SR1", ""}, ""},
        {{"TCP", "N", "2", "A", "SEND/RECEIVE", "SOCKET"},
         "even Local ID 2: ids 2 and 3, jobs for 2 on channel 10 and for 3 on channel 11"},
        {{"TCP", "N", "4", "A", "FETCH/WRITE S5", "SOCKET"},
         "even Local ID 4: ids 4 and 5, jobs for 4 on channel 10 and for 5 on channel 11; FETCH and WRITE jobs are "
         "refused on 4 and 5"},
        {{"TCP", "N", "254", "A", "FETCH/WRITE S7", "RFC1006", "x01", "x02"},
         "even Local ID 254: ids 254 and 255, jobs for 254 on channel 10 and for 255 on channel 11; FETCH and WRITE "
         "jobs are refused on 254 and 255"},
    };
    for (const Case& c : cases) {
        TcpLine line;
        EXPECT_EQ(ParseTcpLine(Line(c.fields), line), LineVerdict::kUse) << c.fields[2];
        EXPECT_EQ(line.notes, c.notes) << c.fields[2];
    }
}

TEST(TcpLineParse, BadLocalIdIsNamedAsWritten) {
    struct Case {
        const char* id;
        int32_t localId;  // as read
        const char* notes;
    };
    const Case cases[] = {
        {"0", 0, "Local ID 0 is outside 1 to 255"},
        {"", 0, "Local ID '' is not a number"},
        {"abc", 0, "Local ID 'abc' is not a number"},
        {"x1", 0, "Local ID 'x1' is not a number"},
        {" -", 0, "Local ID ' -' is not a number"},
        {"a\x1b[2J", 0, "Local ID 'a?[2J' is not a number"},
        {"abcdefghijklmnopqrstuvwxyz", 0, "Local ID 'abcdefghijklmnopqrstuvwx...' is not a number"},
        {"-0", 0, "Local ID -0 is outside 1 to 255"},
        {"-1", -1, "Local ID -1 is outside 1 to 255"},
        {"256", 256, "Local ID 256 is outside 1 to 255"},
        {"2147483647", 2147483647, "Local ID 2147483647 is outside 1 to 255"},
        {"1099511627776", 2147483647, "Local ID 1099511627776 is outside 1 to 255"},
        {" +300x", 300, "Local ID 300 is outside 1 to 255"},
        {"123456789012345678901234567890", 2147483647,
         "Local ID 123456789012345678901234... is outside 1 to 255"},
    };
    for (const Case& c : cases) {
        TcpLine line;
        EXPECT_EQ(ParseTcpLine(Line({"TCP", "Huge id", c.id, "A", "SEND/RECEIVE", "SOCKET"}), line),
                  LineVerdict::kBadId)
            << c.id;
        EXPECT_EQ(line.localId, c.localId) << c.id;
        EXPECT_EQ(line.notes, c.notes) << c.id;
        // The label keeps the name as written, while the name field is upper-cased.
        EXPECT_EQ(line.label, "Huge id") << c.id;
    }
}

TEST(TcpLinePartner, DottedOrNumericNeverLookedUp) {
    struct Case {
        const char* text;
        bool dotted;
        uint32_t address;  // host order
        bool numeric;
    };
    const Case cases[] = {
        {"192.168.0.1", true, 0xC0A80001, true},
        {" 10.0.0.1 ", true, 0x0A000001, true},
        {"0.0.0.0", true, 0, true},
        {"010.0.0.1", false, 0, true},  // never octal
        {"010", false, 0, true},
        {"0x7f.1", false, 0, true},
        {"1.2.3.256", false, 0, true},
        {"LOCALHOST", false, 0, false},
        {"plc-7.example", false, 0, false},
        {"", false, 0, true},
    };
    for (const Case& c : cases) {
        // numeric is set opposite to the expected value, so the check proves that DottedPartner
        // writes it.
        bool numeric = !c.numeric;
        const std::optional<uint32_t> a = DottedPartner(c.text, numeric);
        EXPECT_EQ(a.has_value(), c.dotted) << c.text;
        if (a) {
            EXPECT_EQ(ntohl(*a), c.address) << c.text;
        }
        EXPECT_EQ(numeric, c.numeric) << c.text;
    }
}

}  // namespace
}  // namespace vanrix
