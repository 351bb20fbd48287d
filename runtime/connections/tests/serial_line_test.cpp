// The serial reader's pure rules: services, line parameters, Device-IDs,
// start and end signs, odd ids and names, and the port map setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/connections/serial_line.h"

namespace vanrix {
namespace {

// A line from its fields, each ended by 0x7F.
std::string Line(const std::vector<std::string>& fields) {
    // Every field, the last included, gets its own 0x7F terminator, so an empty field still takes
    // its slot.
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

// The editor's default line with Local ID, service and the fields given.
std::string Serial(const std::string& id, const std::string& service, const std::string& deviceId = "0",
                   const std::string& start = "", const std::string& end = "03") {
    // Field order: name, Local ID, port, service, baud, data bits, parity, stop bits, zvz, qvz,
    // bwz, stx, dbl, priority, rkQvz, Device-ID, start signs, end signs.
    return Line({"Name", id, "1", service, "57600", "8", "NONE", "1", "200", "500", "10000", "3", "6", "0", "5000",
                 deviceId, start, end});
}

// Services are compared after upper-casing, so "rk512r" and "As511" are taken. 3964 and RK512
// share their code with the R variant, which sets rFlag to 1. The space in "3964 R" and an empty
// service give kNoService and leave code 0.
TEST(SerialLineService, CodesAndRFlagAfterUpperCasing) {
    struct Case {
        const char* service;
        SerialVerdict verdict;
        int32_t code;
        uint8_t rFlag;
    };
    const Case cases[] = {
        {"ASCII", SerialVerdict::kUse, 40, 0},    {"STX/ETX", SerialVerdict::kUse, 41, 0},
        {"3964", SerialVerdict::kUse, 42, 0},     {"3964R", SerialVerdict::kUse, 42, 1},
        {"RK512", SerialVerdict::kUse, 43, 0},    {"rk512r", SerialVerdict::kUse, 43, 1},
        {"As511", SerialVerdict::kUse, 44, 0},    {"3964 R", SerialVerdict::kNoService, 0, 0},
        {"", SerialVerdict::kNoService, 0, 0},
    };
    for (const Case& c : cases) {
        SerialLine line;
        EXPECT_EQ(ParseSerialLine(Serial("5", c.service), line), c.verdict) << c.service;
        EXPECT_EQ(line.code, c.code) << c.service;
        // rFlag is checked only for accepted services.
        if (c.verdict == SerialVerdict::kUse) {
                        EXPECT_EQ(line.params.rFlag, c.rFlag) << c.service;
        }
    }
}

TEST(SerialLineIds, RangeEvenIdsAndSkippedLines) {
    struct Case {
        std::string value;
        SerialVerdict verdict;
        int32_t id;
        bool noted;
    };
    // The id must lie in 1..255. It is read leniently: " +7x" gives 7, skipping a leading space
    // and sign and ignoring trailing junk. It is kept even when refused, and overflow clamps to
    // the int32 limits. An even id such as 6 is used but noted. Empty input is kEmpty with no
    // note. A port of 0, or one that overflows, gives kBadPort without a note while the id is
    // still stored.
    const Case cases[] = {
        {"", SerialVerdict::kEmpty, 0, false},
        {Serial("0", "3964"), SerialVerdict::kBadId, 0, true},
        {Serial("abc", "3964"), SerialVerdict::kBadId, 0, true},
        {Serial("", "3964"), SerialVerdict::kBadId, 0, true},
        {Serial("1", "3964"), SerialVerdict::kUse, 1, false},
        {Serial(" +7x", "3964"), SerialVerdict::kUse, 7, false},
        {Serial("255", "3964"), SerialVerdict::kUse, 255, false},
        {Serial("6", "3964"), SerialVerdict::kUse, 6, true},
        {Serial("256", "3964"), SerialVerdict::kBadId, 256, true},
        {Serial("-1", "3964"), SerialVerdict::kBadId, -1, true},
        {Serial("99999999999", "3964"), SerialVerdict::kBadId, 2147483647, true},
        {Serial("-99999999999", "3964"), SerialVerdict::kBadId, -2147483647 - 1, true},
        {Line({"N", "3", "0", "3964"}), SerialVerdict::kBadPort, 3, false},
        {Line({"N", "3", "-99999999999", "3964"}), SerialVerdict::kBadPort, 3, false},
    };
    for (const Case& c : cases) {
        SerialLine line;
        EXPECT_EQ(ParseSerialLine(c.value, line), c.verdict) << c.value;
        EXPECT_EQ(line.localId, c.id) << c.value;
        EXPECT_EQ(!line.notes.empty(), c.noted) << c.value << ": " << line.notes;
    }
}

TEST(SerialLineRecord, FieldsOfAFullLine) {
    SerialLine line;
    ASSERT_EQ(ParseSerialLine(Line({"press line", "9", "4", "RK512R", "19200", "7", "even", "2", "220", "550", "11000",
                                    "4", "7", "1", "6000", "1234ABCD", "02,10", "10,03"}),
                              line),
              SerialVerdict::kUse);
    // The port field is one-based, so "4" gives portIndex 3. Seven data bits give code 2, and the
    // name is upper-cased.
    const SerialParameters& r = line.params;
    EXPECT_EQ(r.Name(), "PRESS LINE");
    EXPECT_EQ(r.portIndex, 3);
    EXPECT_EQ(r.baudRate, 19200);
    EXPECT_EQ(r.dataBitsCode, 2);
    EXPECT_EQ(r.parityCode, kParityEven);
    EXPECT_EQ(r.stopBitsCode, kStopBitsTwo);
    EXPECT_EQ(r.zvz, 220);
    EXPECT_EQ(r.qvz, 550);
    EXPECT_EQ(r.bwz, 11000);
    EXPECT_EQ(r.stx, 4);
    EXPECT_EQ(r.dbl, 7);
    EXPECT_EQ(r.priority, 1);
    EXPECT_EQ(r.rkQvz, 6000);
    // Flags packs the four Device-ID bytes with the first as the lowest, so 12 34 AB CD become
    // 0xCDAB3412.
    EXPECT_EQ(r.Flags(), 0xCDAB3412u);
    EXPECT_EQ(r.startCount, 2);
    EXPECT_EQ(r.startChars[0], 0x02);
    EXPECT_EQ(r.startChars[1], 0x10);
    EXPECT_EQ(r.endCount, 2);
    EXPECT_EQ(r.endChars[0], 0x10);
    EXPECT_EQ(r.endChars[1], 0x03);
    // No field of the line feeds these four spares, yet they hold these values after a parse.
    EXPECT_EQ(r.spare81, 0x81);
    EXPECT_EQ(r.spare2, 2);
    EXPECT_EQ(r.spare1000, 1000);
    EXPECT_EQ(r.spare256, 256);
}

TEST(SerialLineRecord, NameCutTo47Characters) {
    SerialLine line;
    const std::string name(60, 'n');
    // A line of only four fields is still used. The 60-character name is cut to 47 and
    // upper-cased, and the note names the limit.
    ASSERT_EQ(ParseSerialLine(Line({name, "3", "1", "ASCII"}), line), SerialVerdict::kUse);
    EXPECT_EQ(line.params.Name(), std::string(47, 'N'));
    EXPECT_NE(line.notes.find("47"), std::string::npos);
}

TEST(SerialLineRecord, ParityAndStopBitCodes) {
    struct Case {
        const char* parity;
        const char* stopBits;
        int32_t parityCode;
        int32_t stopCode;
    };
    // Parity names compare case-insensitively. Stop bits "1", "1,5" (with a comma) and "2" give
    // codes 1, 2 and 3. Anything else, including "1.5", surrounding spaces or an empty field,
    // gives 0, and the line is still used.
    const Case cases[] = {
        {"Odd", "1", 1, 1},  {"eVeN", "1,5", 3, 2}, {"NONE", "2", 0, 3},
        {"MARK", "1.5", 0, 0}, {"", "", 0, 0},      {"ODD ", " 2", 0, 0},
    };
    for (const Case& c : cases) {
        SerialLine line;
        ASSERT_EQ(ParseSerialLine(Line({"N", "3", "1", "ASCII", "9600", "8", c.parity, c.stopBits}), line),
                  SerialVerdict::kUse);
        EXPECT_EQ(line.params.parityCode, c.parityCode) << c.parity;
        EXPECT_EQ(line.params.stopBitsCode, c.stopCode) << c.stopBits;
    }
}

// Digits pair from the left, the first being the high nibble, so "1234" gives 0x12 0x34. A lone
// final digit counts as a whole byte: "1" gives 0x01. Only eight digits fit: "12345ABCD" keeps 12
// 34 5A BC. "abZ" keeps 0xAB with zeros after it.
TEST(SerialLineDeviceId, HexDigitsTwoPerByte) {
    struct Case {
        const char* field;
        std::array<uint8_t, 4> bytes;
    };
    const Case cases[] = {
        {"1", {0x01, 0, 0, 0}},         {"10", {0x10, 0, 0, 0}},       {"11", {0x11, 0, 0, 0}},
        {"0100", {0x01, 0x00, 0, 0}},   {"1234", {0x12, 0x34, 0, 0}},  {"1234ABCD", {0x12, 0x34, 0xAB, 0xCD}},
        {"12345ABCD", {0x12, 0x34, 0x5A, 0xBC}}, {"abZ", {0xAB, 0x00, 0, 0}}, {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSerialDeviceId(c.field), c.bytes) << c.field;
}

TEST(SerialLineSigns, CommaSeparatedHexBytes) {
    struct Case {
        const char* field;
        int32_t count;
        std::vector<uint8_t> bytes;
    };
    // Each comma-separated entry is one hex byte, and twelve entries count as 10. "FFF" yields
    // 0xFF, " 02" and "G1" still give a byte, a trailing comma adds a zero entry, and empty gives
    // count 0.
    const Case cases[] = {
        {"02,10", 2, {0x02, 0x10}},
        {"03", 1, {0x03}},
        {"1,2,3,4,5,6,7,8,9,A,B,C", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A}},
        {"FFF", 1, {0xFF}},
        {" 02", 1, {0x02}},
        {"0D,0A", 2, {0x0D, 0x0A}},
        {"G1", 1, {0x01}},
        {"02,", 2, {0x02, 0x00}},
        {"", 0, {}},
    };
    for (const Case& c : cases) {
        // Bytes of out beyond the parsed entries must stay zero.
        std::array<uint8_t, kSerialSignChars> out{};
        EXPECT_EQ(ParseSignField(c.field, out), c.count) << c.field;
        for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.field << " byte " << i;
        for (size_t i = c.bytes.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0) << c.field << " byte " << i;
    }
}

TEST(SerialLineParameters, WhatCannotOpenADevice) {
    struct Case {
        int32_t baud;
        int32_t dataBitsCode;
        int32_t stopCode;
        bool opens;
    };
    // The baud rate must be positive and the data-bits code within 0..3. Stop code 2 opens only
    // with data-bits code 0: 9600/0/2 opens, while 9600/3/2 and 9600/1/2 do not. Stop codes 0, 1
    // and 3 open.
    const Case cases[] = {
        {9600, 3, 1, true},  {9600, 0, 2, true},   {250000, 3, 3, true}, {9600, 3, 0, true},
        {0, 3, 1, false},    {-9600, 3, 1, false}, {9600, 4, 1, false},  {9600, -1, 1, false},
        {9600, 3, 2, false}, {9600, 1, 2, false},
    };
    for (const Case& c : cases) {
        SerialParameters r;
        r.baudRate = c.baud;
        r.dataBitsCode = c.dataBitsCode;
        r.stopBitsCode = c.stopCode;
        EXPECT_EQ(LineParameterFault(r).empty(), c.opens) << c.baud << " " << c.dataBitsCode << " " << c.stopCode;
    }
}

TEST(SerialPortsSetting, EntriesSplitAtTheFirstEquals) {
    struct Case {
        const char* text;
        std::map<int32_t, std::string> ports;
        int logged;
    };
    // Entries split at commas, and each at its first '=', so "3=/tmp/a=b" maps 3 to "/tmp/a=b". A
    // repeated number keeps the last path. Each bad entry is dropped with one log call: number 0,
    // a non-number, an empty key or path, no '=', an empty entry, or a number beyond int32.
    const Case cases[] = {
        {"", {}, 0},
        {"1=/dev/ttyUSB0,2=/dev/ttyS4", {{1, "/dev/ttyUSB0"}, {2, "/dev/ttyS4"}}, 0},
        {"3=/tmp/a=b", {{3, "/tmp/a=b"}}, 0},
        {"1=/dev/a,1=/dev/b", {{1, "/dev/b"}}, 0},
        {"0=/dev/a,x=/dev/b,=/dev/c,4=,5,2=/dev/d", {{2, "/dev/d"}}, 5},
        {"1=/dev/a,,2=/dev/b", {{1, "/dev/a"}, {2, "/dev/b"}}, 1},
        {"99999999999=/dev/a", {}, 1},
    };
    for (const Case& c : cases) {
        int logged = 0;
        EXPECT_EQ(ParseSerialPorts(c.text, [&](const std::string&) { ++logged; }), c.ports) << c.text;
        EXPECT_EQ(logged, c.logged) << c.text;
    }
    // SerialDevicePath looks up portIndex + 1, so index 1 finds entry 2. An index without an entry
    // falls back to /dev/ttyS plus the index itself, as 4 gives /dev/ttyS4.
    const std::map<int32_t, std::string> ports{{2, "/tmp/pty-b"}};
    EXPECT_EQ(SerialDevicePath(ports, 1), "/tmp/pty-b");
    EXPECT_EQ(SerialDevicePath(ports, 0), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath(ports, 4), "/dev/ttyS4");
}

}  // namespace
}  // namespace vanrix
