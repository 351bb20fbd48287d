/*
 * Checks the station configuration defaults, the converters that turn parameter-text tokens into
 * record fields, and SysParam's publishing of a record. The default tests fix each record's
 * starting values, including the retentive counts that the retentivity word chooses. The converter
 * tests pin down edge cases: saturation at the int32 limits, cutting text to a field, and strict
 * dotted addresses. The SysParam tests show three things: Publish replaces out-of-range WD and ZYK
 * values and logs them, a Build starts from the defaults, and nothing in a Build becomes visible
 * before its Publish.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/base/log.h"
#include "runtime/config/config_values.h"
#include "runtime/config/station_config.h"
#include "runtime/config/sysparam.h"

namespace vanrix {
namespace {

// Collects the log lines written while it lives.
class LogCapture {
public:
    // SetLogSink hands back the sink it replaces, and the destructor puts that one back, so each
    // capture only sees the lines written while it lives.
    LogCapture() {
        previous_ = SetLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { SetLogSink(previous_); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

// The four bytes of an address as they lie in memory (network order).
std::array<uint8_t, 4> BytesOf(uint32_t address) {
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &address, 4);
    return bytes;
}

TEST(StationDefaults, GeneralRecords) {
    const StationConfig config = StationConfig::Defaults(2);
    const SdpRecord expected_sdp{.WD = 500, .MZ = 0, .ZK = 20, .TM = -1, .RDLY = 0, .PROT = 0, .PIO = 0,
                                 .PII = 0, .RPIC = 0, .RT = 0, .RC = 0, .RF = 0, .RX = 0, .LCD = 10,
                                 .PO = 'N', .SW = 'K', .RI = 100, .INT = 'O', .DB = 0, .DX = 256, .present = 0};
    EXPECT_EQ(config.sdp, expected_sdp);

    // The periods of OB30 to OB38; the priority is 7 + i, so OB30 gets 7 and OB38 gets 15.
    const int32_t periods[] = {5000, 2000, 1000, 500, 200, 100, 50, 20, 10};
    for (int i = 0; i < kCyclicInterruptCount; ++i) {
        const CyclicInterruptRecord expected{.present = 0, .PRIO = 7 + i, .ZYK = periods[i], .PHASE = 0, .PAX = 0};
        EXPECT_EQ(config.cyclic[i], expected) << "OB" << 30 + i;
    }

    ClpRecord expected_clp{};
    expected_clp.STP = 1;
    expected_clp.SAV = 1;
    EXPECT_EQ(config.clp, expected_clp);

    // No default: zero from construction.
    EXPECT_EQ(config.asc, AscRecord{});
    EXPECT_EQ(config.INTA + config.INTE + config.INTF + config.INTG + config.EB0 + config.OB1, 0);
    EXPECT_EQ(config.DEAC + config.S2T_present + config.incomplete, 0);
}

TEST(StationDefaults, RetentiveCountsFollowTheRetentivityWord) {
    struct Case {
        uint32_t word;
        int32_t rt, rc, rf;
    };
    // Only word 1 gives retentive counts (512 timers, 512 counters, 8192 bit memory); 0, 2 and 3
    // give 0.
    const Case cases[] = {{1, 512, 512, 8192}, {2, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}};
    for (const auto& c : cases) {
        const StationConfig config = StationConfig::Defaults(c.word);
        EXPECT_EQ(config.sdp.RT, c.rt) << c.word;
        EXPECT_EQ(config.sdp.RC, c.rc) << c.word;
        EXPECT_EQ(config.sdp.RF, c.rf) << c.word;
    }
}

TEST(StationDefaults, NetworkCpuAndBoardRecords) {
    const StationConfig config = StationConfig::Defaults(2);
    for (const ItpRecord& itp : config.itp) EXPECT_EQ(itp, ItpRecord{});
    for (const Q771Record& q771 : config.q771) EXPECT_EQ(q771, Q771Record{});

    for (const XxcpuRecord& cpu : config.xxcpu) {
        const XxcpuRecord expected{.present = 0, .INET_set = 0, .INET = 0, .MODE = 0,
                                   .I = {0, 512}, .O = {0, 512}, .PII = {0, 128}, .PIO = {0, 128}};
        EXPECT_EQ(cpu, expected);
    }
    for (const CifRecord& cif : config.cif) {
        const CifRecord expected{.present = 0, .BF = 1, .I = {}, .O = {}, .PII = {}, .PIO = {}};
        EXPECT_EQ(cif, expected);
    }
    // CC starts at 128 and steps by 4 per board, so board n gets 128 + 4n.
    const int32_t cc[] = {128, 132, 136, 140, 144, 148, 152, 156, 160, 164};
    for (int n = 0; n < kVrtmxCount; ++n) {
        EXPECT_EQ(config.vrtmx[n].BF, 1);
        EXPECT_EQ(config.vrtmx[n].CC, cc[n]) << n;
        EXPECT_EQ(config.vrtmx[n].present, 0);
        EXPECT_EQ(config.vrtmx[n].I, IoWindow{});
        EXPECT_EQ(config.vrtmx[n].PIO, IoWindow{});
    }
    for (const Q3Y8Record& board : config.q3y8) {
        for (const Q3Y8AnalogInput& input : board.AI) {
            EXPECT_EQ(input.AIP, 'U');
            EXPECT_EQ(input.AIG, 0);
        }
        EXPECT_EQ(board.AIT, 10);
        for (const uint8_t aop : board.AOP) EXPECT_EQ(aop, 'U');
        EXPECT_EQ(board.I, IoWindow{});
        EXPECT_EQ(board.present, 0);
    }
}

// ConvertNumber skips a leading blank, takes one optional sign and the digits up to the first
// other character ("12AB" gives 12), gives 0 without digits, and saturates at the int32 limits
// instead of wrapping.
TEST(ConfigValues, Number) {
    const std::pair<std::string_view, int32_t> cases[] = {
        {"0", 0},           {"500", 500},
        {"-1", -1},         {"+7", 7},
        {"12AB", 12},       {"AB", 0},
        {"", 0},            {"-", 0},
        {"--5", 0},         {" 42", 42},
        {"20000", 20000},   {"2147483647", 2147483647},
        {"2147483648", 2147483647},  {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1}, {"-2147483649", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ConvertNumber(text), value) << '"' << text << '"';
}

TEST(ConfigValues, FlagAndLetter) {
    // In these cases only texts starting with N or n give 0; everything else, including "0" and
    // the empty text, gives 1.
    const std::pair<std::string_view, uint8_t> flags[] = {
        {"N", 0}, {"NEIN", 0}, {"n", 0}, {"no", 0}, {"Y", 1}, {"J", 1}, {"0", 1}, {"1", 1}, {"", 1}};
    for (const auto& [text, value] : flags) EXPECT_EQ(ConvertFlag(text), value) << '"' << text << '"';

    // ConvertLetter keeps the first character, or 0 for an empty text.
    EXPECT_EQ(ConvertLetter("K"), 'K');
    EXPECT_EQ(ConvertLetter("KALT"), 'K');
    EXPECT_EQ(ConvertLetter(""), 0);
}

TEST(ConfigValues, TextIsCutToTheFieldAndTerminated) {
    // 24 bytes, of which the conversion gets 20: the last four must stay.
    std::array<char, 24> buffer;
    buffer.fill('#');
    const std::span<char> field(buffer.data(), 20);

    // The 20-byte field holds at most 19 characters and a terminator.
    ConvertText("DB10DBB10", field);
    EXPECT_EQ(TextOf(field), "DB10DBB10");

    ConvertText("ABCDEFGHIJKLMNOPQRS", field);  // 19 characters fit
    EXPECT_EQ(TextOf(field), "ABCDEFGHIJKLMNOPQRS");

    ConvertText("ABCDEFGHIJKLMNOPQRSTUVWXYZ", field);
    EXPECT_EQ(TextOf(field), "ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(buffer[19], '\0');

    ConvertText("MB5", field);  // a shorter text leaves nothing of the longer one
    EXPECT_EQ(TextOf(field), "MB5");
    // After "MB5", byte 18 is NUL, so the rest of the field is cleared rather than keeping the
    // tail of the longer text.
    EXPECT_EQ(buffer[18], '\0');

    ConvertText("", field);
    EXPECT_EQ(TextOf(field), "");
    // The four bytes past the field are never written.
    EXPECT_EQ(std::string_view(buffer.data() + 20, 4), "####");

    TextField<256> long_field{};
    ConvertText(std::string(300, 'H'), long_field);
    EXPECT_EQ(TextOf(long_field), std::string(255, 'H'));
}

TEST(ConfigValues, RetentiveCount) {
    struct Case {
        std::string_view text;
        RetentiveArea area;
        int32_t count;
    };
    // Texts over the maximum are clamped to it (5000 timers give 2048, 20000 bit memory gives
    // 16384). "N", "NEIN" and "n" give 512 timers or counters and 8192 bit memory; "XYZ" and the
    // empty text give the maximum; "A5", "N5" and negatives give 0.
    const Case cases[] = {
        {"5000", RetentiveArea::Timers, 2048},        {"10", RetentiveArea::Timers, 10},
        {"2048", RetentiveArea::Timers, 2048},        {"N", RetentiveArea::BitMemory, 8192},
        {"NEIN", RetentiveArea::BitMemory, 8192},     {"n", RetentiveArea::Counters, 512},
        {"N", RetentiveArea::Timers, 512},            {"XYZ", RetentiveArea::Counters, 2048},
        {"", RetentiveArea::BitMemory, 16384},        {"A5", RetentiveArea::Timers, 0},
        {"N5", RetentiveArea::Counters, 0},           {"-5", RetentiveArea::Timers, 0},
        {"-2147483649", RetentiveArea::Counters, 0},  {"20000", RetentiveArea::BitMemory, 16384},
        {"16383", RetentiveArea::BitMemory, 16383},   {"99999999999", RetentiveArea::Counters, 2048},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertRetentiveCount(c.text, c.area), c.count) << '"' << c.text << '"';
    }
}

TEST(ConfigValues, JoinedClockTokens) {
    struct Case {
        std::vector<std::string_view> tokens;
        std::string_view text;
        size_t taken;
    };
    // The first three tokens are always joined with blanks, and a fourth only when it is AM or PM;
    // "CF" is left for the next key. In the last case the 40-byte field holds 39 characters (20
    // A's, a blank, 18 B's), yet all three tokens count as taken.
    const Case cases[] = {
        {{"12:00:00", "01.01.26", "DO"}, "12:00:00 01.01.26 DO", 3},
        {{"12:00:00", "01.01.26", "DO", "PM"}, "12:00:00 01.01.26 DO PM", 4},
        {{"12:00:00", "01.01.26", "DO", "AM", "X"}, "12:00:00 01.01.26 DO AM", 4},
        {{"12:00:00", "01.01.26", "DO", "CF"}, "12:00:00 01.01.26 DO", 3},  // the next key
        {{"12:00:00"}, "12:00:00", 1},
        {{}, "", 0},
        {{"AAAAAAAAAAAAAAAAAAAA", "BBBBBBBBBBBBBBBBBBBB", "C"}, "AAAAAAAAAAAAAAAAAAAA BBBBBBBBBBBBBBBBBB", 3},
    };
    for (const auto& c : cases) {
        TextField<40> field{};
        EXPECT_EQ(JoinClockTokens(c.tokens, field), c.taken);
        EXPECT_EQ(TextOf(field), c.text);
    }
}

TEST(ConfigValues, DottedAddress) {
    struct Case {
        std::string_view text;
        std::optional<std::array<uint8_t, 4>> bytes;
    };
    // Accepted: four decimal parts of 0 to 255 with surrounding blanks or tabs. Rejected: leading
    // zeros, hex, wrong part counts, empty parts, signs, one plain integer. Each rejection writes
    // one log line naming the key and "not given"; a success writes none.
    const Case cases[] = {
        {"192.168.0.10", std::array<uint8_t, 4>{192, 168, 0, 10}},
        {" 192.168.0.10 ", std::array<uint8_t, 4>{192, 168, 0, 10}},
        {"0.0.0.0", std::array<uint8_t, 4>{0, 0, 0, 0}},
        {"255.255.255.255", std::array<uint8_t, 4>{255, 255, 255, 255}},
        {"10.0.0.1\t", std::array<uint8_t, 4>{10, 0, 0, 1}},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"300.1.1.1", std::nullopt},
        {"192.168.000.010", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"plc.local", std::nullopt},
        {"   ", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"1.2.3.4 5", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"2130706433", std::nullopt},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const std::optional<uint32_t> address = ParseDottedAddress(c.text, "INET");
        ASSERT_EQ(address.has_value(), c.bytes.has_value()) << '"' << c.text << '"';
        if (address) {
            EXPECT_EQ(BytesOf(*address), *c.bytes) << '"' << c.text << '"';
            EXPECT_TRUE(log.lines.empty());
        } else {
            ASSERT_EQ(log.lines.size(), 1u) << '"' << c.text << '"';
            EXPECT_NE(log.lines[0].find("INET"), std::string::npos) << log.lines[0];
            EXPECT_NE(log.lines[0].find("not given"), std::string::npos) << log.lines[0];
        }
    }
}

TEST(ConfigValues, AddressKeyKeepsItsValueUnlessGiven) {
    struct Case {
        std::string_view text;
        uint8_t set_before;
        uint32_t value_before;
        uint8_t set_after;
        std::array<uint8_t, 4> bytes_after;
    };
    const Case cases[] = {
        // 0.0.0.0, as in the built-in text: not set, value unchanged
        {"0.0.0.0", 0, 0x04030201, 0, {1, 2, 3, 4}},
        {"0.0.0.0", 1, 0x04030201, 0, {1, 2, 3, 4}},
        {"PLC.LOCAL", 1, 0x04030201, 0, {1, 2, 3, 4}},
        {"192.168.0.10", 0, 0, 1, {192, 168, 0, 10}},
        {"255.255.255.255", 0, 0, 1, {255, 255, 255, 255}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        uint8_t set = c.set_before;
        uint32_t value = c.value_before;
        ConvertAddress(c.text, set, value, "INET");
        EXPECT_EQ(set, c.set_after) << c.text;
        EXPECT_EQ(BytesOf(value), c.bytes_after) << c.text;
    }
}

TEST(ConfigValues, Window) {
    // The texts go through number conversion, so "X" gives 0 and an overflow gives 2147483647; a
    // missing second text keeps the length, and negatives are kept.
    IoWindow window{0, 512};
    ConvertWindow("100", std::nullopt, window);  // "I 100" keeps the length
    EXPECT_EQ(window, (IoWindow{100, 512}));
    ConvertWindow("8", "64", window);
    EXPECT_EQ(window, (IoWindow{8, 64}));
    ConvertWindow("-5", "-1", window);  // stored as parsed; readers clip
    EXPECT_EQ(window, (IoWindow{-5, -1}));
    ConvertWindow("99999999999", "X", window);
    EXPECT_EQ(window, (IoWindow{2147483647, 0}));
}

TEST(ConfigValues, Hex) {
    // "1G" gives 0x10, lowercase is accepted, and "123456789" keeps only its last eight digits,
    // 0x23456789.
    const std::pair<std::string_view, uint32_t> cases[] = {
        {"1F", 31}, {"1G", 16}, {"", 0}, {"ff", 255}, {"0", 0}, {"0x10", 16},
        {"FFFFFFFF", 0xFFFFFFFF}, {"123456789", 0x23456789}, {"-1", 1}};
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseHex(text), value) << '"' << text << '"';
}

TEST(ConfigValues, ClipWindow) {
    struct Case {
        IoWindow window;
        int32_t limit;
        IoWindow clipped;
    };
    // A negative start, a length of zero or less, a start at or past the limit, or a limit of zero
    // or less gives an empty window. Otherwise the length is cut to limit - start: {100, 512} in
    // 512 gives 412, and {500, 2147483647} gives 12 without overflow.
    const Case cases[] = {
        {{0, 512}, 512, {0, 512}},
        {{100, 512}, 512, {100, 412}},
        {{0, 1000}, 512, {0, 512}},
        {{511, 1}, 512, {511, 1}},
        {{512, 1}, 512, {}},
        {{600, 10}, 512, {}},
        {{-1, 10}, 512, {}},
        {{10, -1}, 512, {}},
        {{10, 0}, 512, {}},
        {{500, 2147483647}, 512, {500, 12}},
        {{2147483647, 2147483647}, 512, {}},
        {{0, 10}, 0, {}},
        {{0, 10}, -5, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipWindow(c.window, c.limit), c.clipped)
            << c.window.start << "," << c.window.length << " in " << c.limit;
    }
}

TEST(SysParamRecord, StartsWithTheDefaults) {
    SysParam sysparam(1);
    // The constructor publishes Defaults of the given retentivity word.
    EXPECT_EQ(*sysparam.Snapshot(), StationConfig::Defaults(1));
}

TEST(SysParamRecord, PublicationGuardsWdAndZyk) {
    struct Case {
        int32_t wd;
        int32_t published;
        bool logged;
    };
    // WD outside 1 to 65535 is published as 500 with one log line; values inside that range pass
    // silently.
    const Case cases[] = {{0, 500, true},     {-1, 500, true},   {65536, 500, true}, {2147483647, 500, true},
                          {1, 1, false},      {65535, 65535, false}, {150, 150, false}};
    SysParam sysparam(2);
    for (const auto& c : cases) {
        StationConfig config = StationConfig::Defaults(2);
        config.sdp.WD = c.wd;
        LogCapture log;
        sysparam.Publish(config);
        EXPECT_EQ(sysparam.Snapshot()->sdp.WD, c.published) << c.wd;
        EXPECT_EQ(log.lines.size(), c.logged ? 1u : 0u) << c.wd;
    }

    StationConfig config = StationConfig::Defaults(2);
    config.cyclic[2].ZYK = -1;
    config.cyclic[3].ZYK = 0;
    config.sdp.TM = 20000;  // stored; the clock-memory reader ignores it
    LogCapture log;
    sysparam.Publish(config);
    const auto snapshot = sysparam.Snapshot();
    // A negative ZYK becomes 0 with one log line naming OB32 (index 2); a ZYK of 0 passes without
    // a line, and TM 20000 is kept.
    EXPECT_EQ(snapshot->cyclic[2].ZYK, 0);
    EXPECT_EQ(snapshot->cyclic[3].ZYK, 0);
    EXPECT_EQ(snapshot->sdp.TM, 20000);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("OB32"), std::string::npos) << log.lines[0];
}

TEST(SysParamRecord, BuildStartsFromDefaultsAndPublishesOnce) {
    SysParam sysparam(2);
    {
        SysParam::Build build(sysparam, 2);
        build.Record().sdp.MZ = 7;
        build.Record().OB1 = 3;
        build.Publish();
    }
    {
        // A value the next text no longer holds does not survive.
        SysParam::Build build(sysparam, 1);
        // A new Build starts from Defaults(1), not from the last published record, so MZ 7 and OB1
        // 3 are gone.
        EXPECT_EQ(build.Record(), StationConfig::Defaults(1));
        // GetSdpRecord and GetCyclicRecord write into the open build, which shows up only after
        // Publish.
        sysparam.GetSdpRecord()->WD = 150;
        sysparam.GetCyclicRecord(8)->ZYK = 25;
        EXPECT_EQ(sysparam.GetCyclicRecord(-1), nullptr);
        EXPECT_EQ(sysparam.GetCyclicRecord(9), nullptr);
        EXPECT_EQ(sysparam.Snapshot()->sdp.MZ, 7);  // not yet published
        EXPECT_EQ(sysparam.Snapshot()->sdp.WD, 500);
        build.Publish();
    }
    const auto snapshot = sysparam.Snapshot();
    EXPECT_EQ(snapshot->sdp.WD, 150);
    EXPECT_EQ(snapshot->cyclic[8].ZYK, 25);
    EXPECT_EQ(snapshot->sdp.MZ, 0);
    EXPECT_EQ(snapshot->OB1, 0);
    // RT is 512 because the build used retentivity word 1.
    EXPECT_EQ(snapshot->sdp.RT, 512);
}

}  // namespace
}  // namespace vanrix
