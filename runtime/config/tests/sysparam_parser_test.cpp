// The SYSPARAM parser over literal parameter texts, and the search for the
// parameter block through the block store's copy.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/blocks/block_store.h"
#include "runtime/config/config_values.h"
#include "runtime/config/sysparam.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"
#include "testing/image_fixture.h"
#include "testing/param_db.h"

namespace vanrix {
namespace {

using testing::ParameterText;

// A parameter text found in DB 10, with or without the closing "END".
ParameterBlocks Blocks(std::vector<std::string> lines, bool end = true) {
    // Every text begins with the SYSPARAM line the parser searches for. Passing end as false
    // leaves out END so rows can test the incomplete path.
    lines.insert(lines.begin(), "SYSPARAM");
    if (end) lines.push_back("END");
    ParameterBlocks b;
    b.number = 10;
    b.retentivityWord = 2;
    b.text = ParameterText(lines);
    return b;
}

// A fresh SysParam per call, so no row sees values left by another.
StationConfig Parse(const ParameterBlocks& blocks) {
    SysParam parameters(2);
    parameters.Parse(blocks);
    return *parameters.Snapshot();
}

std::string Text(std::span<const char> field) { return std::string(TextOf(field)); }

// inet_addr returns the address in network byte order, the form the INET fields are compared in
// below.
uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

struct Row {
    const char* name;
    std::vector<std::string> lines;
    bool end;
    std::function<void(const StationConfig&)> check;
};

void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check(Parse(Blocks(row.lines, row.end)));
    }
}

TEST(SysParamParser, SectionStructure) {
    RunRows({
        {"empty line inside SDP: ends the section; the rest up to its ';' is skipped",
         {"SDP:", "WD 300", "", "MZ 20", "TM 5", ";", "ASC:", "BDR 9600", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.sdp.WD, 300);
             // MZ 20 and TM 5 come after the empty line and are skipped, so they keep their
             // defaults 0 and -1. present stays 0 because the section never reached its own ';'.
             EXPECT_EQ(c.sdp.MZ, 0);
             EXPECT_EQ(c.sdp.TM, -1);
             EXPECT_EQ(c.sdp.present, 0);
             EXPECT_EQ(c.asc.BDR, 9600);
             EXPECT_EQ(c.incomplete, 0);
         }},
        {"an empty line between two sections skips the following one",
         {"SDP:", "WD 300", ";", "", "ASC:", "BDR 9600", ";", "S2T:", "DEAC Y", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.sdp.present, 1);
             // The empty line before ASC: causes the whole ASC: section to be skipped to its ';'.
             // Parsing resumes normally at S2T:.
             EXPECT_EQ(c.asc.BDR, 0);
             EXPECT_EQ(c.asc.present, 0);
             EXPECT_EQ(c.DEAC, 1);
             EXPECT_EQ(c.S2T_present, 1);
         }},
        {"an unknown tag and a stray key line are skipped to their ';'",
         {"FOO:", "WD 7", ";", "WD 8", "MZ 9", ";", "SDP:", "MZ 3", ";"},
         true,
         [](const StationConfig& c) {
             // 500 is the default, so neither FOO:'s WD 7 nor the stray WD 8 outside any section
             // was applied.
             EXPECT_EQ(c.sdp.WD, 500);
             EXPECT_EQ(c.sdp.MZ, 3);
         }},
        {"nested TFB: sections",
         {"TFB:", "OB<31>:", "ZYK 50", "PRIO 3", ";", "OB:", "ZYK 7", ";", "OB<38>:", "PHASE 4", "PAX 1", ";", ";",
          "SDP:", "MZ 2", ";"},
         true,
         [](const StationConfig& c) {
             // OB<n>: selects cyclic[n - 30], so OB<31> maps to index 1 and OB<38> to 8. A plain
             // OB: fills index 0.
             EXPECT_EQ(c.cyclic[1].ZYK, 50);
             EXPECT_EQ(c.cyclic[1].PRIO, 3);
             EXPECT_EQ(c.cyclic[1].present, 1);
             EXPECT_EQ(c.cyclic[0].ZYK, 7);
             EXPECT_EQ(c.cyclic[8].PHASE, 4);
             EXPECT_EQ(c.cyclic[8].PAX, 1);
             // 10 is the default ZYK, kept because OB<38> set only PHASE and PAX.
             EXPECT_EQ(c.cyclic[8].ZYK, 10);
             EXPECT_EQ(c.cyclic[2].present, 0);
             EXPECT_EQ(c.sdp.MZ, 2);
         }},
        {"OB32 ending at an empty line keeps what it read, present 0",
         {"TFB:", "OB<32>:", "ZYK 77", "", "PRIO 1", ";", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.cyclic[2].ZYK, 77);
             // PRIO 1 follows the empty line, so PRIO keeps its default 9.
             EXPECT_EQ(c.cyclic[2].PRIO, 9);
             EXPECT_EQ(c.cyclic[2].present, 0);
         }},
        {"OB32 ending at the text's end keeps what it read; incomplete",
         {"TFB:", "OB<32>:", "ZYK 77"},
         false,
         [](const StationConfig& c) {
             EXPECT_EQ(c.cyclic[2].ZYK, 77);
             EXPECT_EQ(c.cyclic[2].present, 0);
             EXPECT_EQ(c.incomplete, 1);
         }},
        {"lower-case lines are read as capitals",
         {"sdp:", "pio n", "pii y", "po k", "wd 250", ";", "itp:", "host plc7", ";"},
         true,
         [](const StationConfig& c) {
             // N reads as 0 and Y as 1. PO keeps its letter, here K after upper-casing.
             EXPECT_EQ(c.sdp.PIO, 0);
             EXPECT_EQ(c.sdp.PII, 1);
             EXPECT_EQ(c.sdp.PO, 'K');
             EXPECT_EQ(c.sdp.WD, 250);
             EXPECT_EQ(Text(c.itp[0].HOST), "PLC7");
         }},
        {"a missing value token leaves the field; further tokens are ignored",
         {"SDP:", "MZ", "TM 12 13", "RDLY 40 X", ";"},
         true,
         [](const StationConfig& c) {
             // MZ without a value keeps 0, and TM 12 13 takes only its first number.
             EXPECT_EQ(c.sdp.MZ, 0);
             EXPECT_EQ(c.sdp.TM, 12);
             EXPECT_EQ(c.sdp.RDLY, 40);
         }},
        {"sections of every pass, in any order",
         {"VRTMX<9>:", "CC 7", "BF N", ";", "XXCPU.10:", "MODE 3", ";", "ITP<2>:", "DHCP Y", ";", "Q771<9>:",
          "G4 5", "U1 6", ";", "CIF<3>:", "O 8 9", ";", "SDP:", "DX 300", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.vrtmx[9].CC, 7);
             EXPECT_EQ(c.vrtmx[9].BF, 0);
             // 160 is the default CC, untouched because only VRTMX<9> appeared.
             EXPECT_EQ(c.vrtmx[8].CC, 160);
             EXPECT_EQ(c.xxcpu[10].MODE, 3);
             EXPECT_EQ(c.itp[2].DHCP, 1);
             EXPECT_EQ(c.itp[2].present, 1);
             // The digit in a Q771 key picks the group one lower: G4 fills groups[3] and U1 fills
             // groups[0].
             EXPECT_EQ(c.q771[9].groups[3].G, 5);
             EXPECT_EQ(c.q771[9].groups[0].U, 6);
             EXPECT_EQ(c.cif[3].O, (IoWindow{8, 9}));
             EXPECT_EQ(c.sdp.DX, 300);
             EXPECT_EQ(c.incomplete, 0);
         }},
        {"tags out of range are unknown sections",
         {"ITP<3>:", "DHCP Y", ";", "XXCPU.11:", "MODE 3", ";", "OB<39>:", ";", "CIF<01>:", "BF N", ";"},
         true,
         [](const StationConfig& c) {
             // ITP<3>, XXCPU.11 and OB<39> lie just past the indexes accepted above (ITP 2, XXCPU
             // 10, OB 38), so none of their keys reach a record.
             for (const ItpRecord& r : c.itp) EXPECT_EQ(r.DHCP, 0);
             for (const XxcpuRecord& r : c.xxcpu) EXPECT_EQ(r.MODE, 0);
             // CIF<01>: is not accepted as index 1, so BF N is not applied and cif[1].BF keeps its
             // default 1.
             EXPECT_EQ(c.cif[1].BF, 1);
         }},
    });
}

TEST(SysParamParser, TheTextEnds) {
    // An element whose maximum length runs past the data ends the text.
    ParameterBlocks b = Blocks({"SDP:", "WD 300", ";"}, false);
    // cut is the length of this text without END. The last case below relies on it.
    const size_t cut = b.text.size();
    const std::vector<uint8_t> rest = ParameterText({"ASC:", "BDR 9600", ";", "END"});
    b.text.push_back(200);  // maximum length 200, but only the rest follows
    b.text.push_back(4);
    b.text.insert(b.text.end(), rest.begin(), rest.end());
    // The 200 bytes claimed after WD 300 exceed what remains, so parsing stops there. ASC: is
    // never read, and the missing END marks the text incomplete.
    StationConfig c = Parse(b);
    EXPECT_EQ(c.sdp.WD, 300);
    EXPECT_EQ(c.asc.BDR, 0);
    EXPECT_EQ(c.incomplete, 1);

    // "END" missing: incomplete, values before the end stay.
    c = Parse(Blocks({"SDP:", "WD 300", ";"}, false));
    EXPECT_EQ(c.sdp.WD, 300);
    EXPECT_EQ(c.incomplete, 1);

    // No line is exactly "SYSPARAM": nothing parsed, not incomplete.
    b = Blocks({"SDP:", "WD 300", ";"});
    b.text = ParameterText({"SYSPARAMS", "SDP:", "WD 300", ";"});
    c = Parse(b);
    // WD 500 is the default, showing that SDP: was not read when SYSPARAMS stood in place of
    // SYSPARAM.
    EXPECT_EQ(c.sdp.WD, 500);
    EXPECT_EQ(c.incomplete, 0);

    // A single length byte at the end is never followed.
    b = Blocks({"SDP:", "WD 300", ";"}, false);
    // cut equals this text's length, so the single byte 3 becomes the text's last element.
    b.text.resize(cut);
    b.text.push_back(3);
    c = Parse(b);
    EXPECT_EQ(c.sdp.WD, 300);
    EXPECT_EQ(c.incomplete, 1);
}

TEST(SysParamParser, Lines) {
    // (c) a line is min(n, m, 253) characters.
    ParameterBlocks b = Blocks({"ITP:"});
    // Removes the trailing END element so the hand-built elements follow ITP: directly.
    b.text.resize(b.text.size() - ParameterText({"END"}).size());
    const std::string longLine = "HOST " + std::string(250, 'A');  // 255 characters
    // Maximum and actual length are both 255. The parser reads min(255, 255, 253) = 253
    // characters, which leaves 248 A's after HOST before the field's own cut.
    b.text.push_back(255);
    b.text.push_back(255);
    b.text.insert(b.text.end(), longLine.begin(), longLine.end());
    b.text.push_back(0);  // fill byte after the odd maximum
    // The maximum is 6 but the claimed length is 200, so only the six bytes DOM XY form the line.
    for (const uint8_t byte : std::vector<uint8_t>{6, 200, 'D', 'O', 'M', ' ', 'X', 'Y'}) b.text.push_back(byte);
    const std::vector<uint8_t> tail = ParameterText({";", "END"});
    b.text.insert(b.text.end(), tail.begin(), tail.end());
    StationConfig c = Parse(b);
    EXPECT_EQ(Text(c.itp[0].HOST), std::string(79, 'A'));  // (d) cut to the field, terminated
    EXPECT_EQ(Text(c.itp[0].DOM), "XY");                    // n above m: m characters
    EXPECT_EQ(c.itp[0].present, 1);

    // A NUL inside a line ends it.
    b = Blocks({"SDP:", std::string("WD 30\0" "0", 7), ";"});
    EXPECT_EQ(Parse(b).sdp.WD, 30);
}

TEST(SysParamParser, Conversions) {
    RunRows({
        {"(d) texts are truncated and terminated",
         {"CLP:", "CLK DB5DBW10XXXXXXXXXXXXX", "OHS " + std::string(60, 'H'), ";"},
         true,
         [](const StationConfig& c) {
             // The 21-character CLK value is cut to 19 characters, and the 60 H's of OHS to 39.
             EXPECT_EQ(Text(c.clp.CLK), "DB5DBW10XXXXXXXXXXX");
             EXPECT_EQ(Text(c.clp.OHS), std::string(39, 'H'));
         }},
        {"(e) numbers saturate, so 2^32 + 500 does not wrap to 500",
         {"SDP:", "WD 200", "WD 4294967796", "MZ 4294967796", "ZK -4294967296", ";"},
         true,
         [](const StationConfig& c) {
             // WD 4294967796 saturates to 2147483647, which lies outside 1..65535, so WD keeps
             // 200.
             EXPECT_EQ(c.sdp.WD, 200);
             EXPECT_EQ(c.sdp.MZ, 2147483647);
             // -2147483647 - 1 writes the int32 minimum because 2147483648 on its own is not an
             // int literal.
             EXPECT_EQ(c.sdp.ZK, -2147483647 - 1);
         }},
        {"(i) WD outside 1..65535 from the text keeps the value before",
         {"SDP:", "WD 200", "WD 0", "WD 65536", "WD -5", ";"},
         true,
         [](const StationConfig& c) { EXPECT_EQ(c.sdp.WD, 200); }},
        {"(i) WD 65535 and 1 are taken",
         {"SDP:", "WD 65535", ";", "SDP:", "WD 1", ";"},
         true,
         [](const StationConfig& c) { EXPECT_EQ(c.sdp.WD, 1); }},
        {"retentive counts",
         {"SDP:", "RT 5000", "RC ABC", "RF N", ";"},
         true,
         [](const StationConfig& c) {
             // 5000 clamps to 2048, the cap shared by RT and RC. RC ABC also ends at 2048, and RF
             // N at 8192.
             EXPECT_EQ(c.sdp.RT, 2048);
             EXPECT_EQ(c.sdp.RC, 2048);
             EXPECT_EQ(c.sdp.RF, 8192);
         }},
        {"a letter then a digit counts as a number: 0; negative counts clamp",
         {"SDP:", "RT A5", "RC -7", "RF 16385", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.sdp.RT, 0);
             EXPECT_EQ(c.sdp.RC, 0);
             // 16385 clamps to 16384, the cap for RF.
             EXPECT_EQ(c.sdp.RF, 16384);
         }},
        {"TM outside the bit memory is stored as it is",
         {"SDP:", "TM 20000", ";"},
         true,
         [](const StationConfig& c) { EXPECT_EQ(c.sdp.TM, 20000); }},
        {"(h) addresses: all ones set; bad forms not set; 0.0.0.0 not set",
         {"ITP:", "INET 255.255.255.255", "MASK 1.2.3", "ROUT 300.1.1.1", "DNS 01.2.3.4", "MAIL 0.0.0.0", ";",
          "XXCPU.1:", "INET 10.0.0.7", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.itp[0].INET_set, 1);
             EXPECT_EQ(c.itp[0].INET, 0xFFFFFFFFu);
             // 1.2.3 has too few parts, so MASK stays 0 with its set flag clear.
             EXPECT_EQ(c.itp[0].MASK_set, 0);
             EXPECT_EQ(c.itp[0].MASK, 0u);
             // 300 does not fit an octet and 01 has a leading zero. Both are rejected, as is
             // 0.0.0.0.
             EXPECT_EQ(c.itp[0].ROUT_set, 0);
             EXPECT_EQ(c.itp[0].DNS_set, 0);
             EXPECT_EQ(c.itp[0].MAIL_set, 0);
             EXPECT_EQ(c.xxcpu[1].INET_set, 1);
             EXPECT_EQ(c.xxcpu[1].INET, Ip("10.0.0.7"));
         }},
        {"a window with one value keeps its length; aliases",
         {"XXCPU.0:", "I 100", "LPIO 4 8", "RPII 1 2", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.xxcpu[0].I, (IoWindow{100, 512}));
             // I 100 changes only the start, so the length keeps its default 512. LPIO and RPII
             // are accepted as O and PII.
             EXPECT_EQ(c.xxcpu[0].O, (IoWindow{4, 8}));
             EXPECT_EQ(c.xxcpu[0].PII, (IoWindow{1, 2}));
             EXPECT_EQ(c.xxcpu[0].PIO, (IoWindow{0, 128}));
         }},
        {"UJ4<2>: and CIF<2>: fill one record; the later wins field by field",
         {"CIF<2>:", "BF N", "I 1 2", ";", "UJ4<2>:", "I 3 4", ";", "UJ4<1>:", "O 5 6", ";"},
         true,
         [](const StationConfig& c) {
             // BF N from CIF<2>: stays, while I 3 4 from UJ4<2>: replaces CIF's I 1 2.
             EXPECT_EQ(c.cif[2].BF, 0);
             EXPECT_EQ(c.cif[2].I, (IoWindow{3, 4}));
             EXPECT_EQ(c.cif[2].present, 1);
             EXPECT_EQ(c.cif[1].O, (IoWindow{5, 6}));
         }},
        {"hex values",
         {"Q771<0>:", "I1 1F", "O1 1G", "I4 FFFFFFFFF", ";"},
         true,
         [](const StationConfig& c) {
             // 1F is hex for 31. FFFFFFFFF needs 36 bits, so it saturates to 0xFFFFFFFF.
             EXPECT_EQ(c.q771[0].groups[0].I, 31u);
             EXPECT_EQ(c.q771[0].groups[0].O, 16u);
             EXPECT_EQ(c.q771[0].groups[3].I, 0xFFFFFFFFu);
         }},
        {"ME takes a second number from the third token",
         {"ASC:", "ME 13 10", "PRTY O", "SLF Y", "HD1 TOP", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.asc.ME[0], 13);
             EXPECT_EQ(c.asc.ME[1], 10);
             EXPECT_EQ(c.asc.PRTY, 'O');
             EXPECT_EQ(c.asc.SLF, 'Y');
             EXPECT_EQ(Text(c.asc.HD1), "TOP");
         }},
    });
}

TEST(SysParamParser, TokenStreamSections) {
    RunRows({
        {"(a) CLP: binds the clock",
         {"CLP:", "CLK MB100", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(Text(c.clp.CLK), "MB100");
             EXPECT_EQ(c.clp.present, 1);
         }},
        {"tokens cross line ends; the rest of the ';' line is dropped",
         {"CLP:", "CLK", "DB5DBW10 STW MB20 OHE", "Y ; CF 9", "CF 8", ";"},
         true,
         [](const StationConfig& c) {
             // CLK takes its value from the next line, and STW and OHE take theirs from the lines
             // after it.
             EXPECT_EQ(Text(c.clp.CLK), "DB5DBW10");
             EXPECT_EQ(Text(c.clp.STW), "MB20");
             EXPECT_EQ(c.clp.OHE, 1);
             // CF 9 follows the ';' on its line and is dropped. CF 8 then lies outside any section
             // and is skipped, so CF keeps 0.
             EXPECT_EQ(c.clp.CF, 0);
             EXPECT_EQ(c.clp.present, 1);
         }},
        {"SET and TIS take three tokens and AM or PM",
         {"CLP:", "SET 12 30 00 PM TIS 1 2 3 STP N", "SAV N ;"},
         true,
         [](const StationConfig& c) {
             // SET takes three tokens plus PM. TIS, with no AM or PM after its three tokens, ends
             // before STP.
             EXPECT_EQ(Text(c.clp.SET), "12 30 00 PM");
             EXPECT_EQ(Text(c.clp.TIS), "1 2 3");
             EXPECT_EQ(c.clp.STP, 0);
             EXPECT_EQ(c.clp.SAV, 0);
         }},
        {"a ';' is never a value",
         {"CLP:", "CLK ;", "SDP:", "MZ 4", ";"},
         true,
         [](const StationConfig& c) {
             // The ';' ends CLP: at once, which leaves CLK empty but present 1, so SDP: is parsed
             // normally.
             EXPECT_EQ(Text(c.clp.CLK), "");
             EXPECT_EQ(c.clp.present, 1);
             EXPECT_EQ(c.sdp.MZ, 4);
         }},
        {"a stream that runs out leaves present 0 and the text incomplete",
         {"CLP:", "CLK MB7", "SET 1 2"},
         false,
         [](const StationConfig& c) {
             EXPECT_EQ(Text(c.clp.CLK), "MB7");
             // SET keeps the two tokens it got before the stream ran out.
             EXPECT_EQ(Text(c.clp.SET), "1 2");
             EXPECT_EQ(c.clp.present, 0);
             EXPECT_EQ(c.incomplete, 1);
         }},
        {"INTX:, PRAL:, PRIO: read their own keys",
         {"INTX:", "INTA N INTE Y", "INTF N EB0 N ;", "PRAL:", "EB0 Y ;", "PRIO:", "OB1 -5", ";"},
         true,
         [](const StationConfig& c) {
             EXPECT_EQ(c.INTA, 0);
             EXPECT_EQ(c.INTE, 1);
             EXPECT_EQ(c.INTF, 0);
             // INTG appears nowhere and keeps 0.
             EXPECT_EQ(c.INTG, 0);
             EXPECT_EQ(c.EB0, 1);
             EXPECT_EQ(c.OB1, -5);
         }},
        {"Q3Y8: windows take a length unless a key follows",
         {"Q3Y8<2>:", "I 10 20 O 5 AIT 3", "AIP3 B AIG15 -7 AOP7 I ;"},
         true,
         [](const StationConfig& c) {
             const Q3Y8Record& r = c.q3y8[2];
             EXPECT_EQ(r.I, (IoWindow{10, 20}));
             // O 5 is followed by the key AIT, so its length is 0 rather than a following number.
             EXPECT_EQ(r.O, (IoWindow{5, 0}));
             EXPECT_EQ(r.AIT, 3);
             // AIPn, AIGn and AOPn index their arrays by n directly, unlike the Q771 group keys.
             EXPECT_EQ(r.AI[3].AIP, 'B');
             EXPECT_EQ(r.AI[15].AIG, -7);
             EXPECT_EQ(r.AOP[7], 'I');
             // AI[0] was not named, so it keeps its default U.
             EXPECT_EQ(r.AI[0].AIP, 'U');
             EXPECT_EQ(r.present, 1);
         }},
    });
}

TEST(SysParamParser, EachParseStartsFromTheDefaults) {
    // (f) fields the text no longer sets fall back, and a removed CLP: unbinds the clock.
    SysParam parameters(2);
    parameters.Parse(Blocks({"CLP:", "CLK MB100", "CF 4", ";", "ASC:", "SF X", ";", "PRIO:", "OB1 3", ";", "SDP:",
                             "WD 100", ";"}));
    EXPECT_EQ(Text(parameters.Snapshot()->clp.CLK), "MB100");
    parameters.Parse(Blocks({"SDP:", "MZ 5", ";"}));
    const std::shared_ptr<const StationConfig> c = parameters.Snapshot();
    // The second text has no CLP:, so CLK, CF and present return to their defaults, as do SF and
    // OB1.
    EXPECT_EQ(Text(c->clp.CLK), "");
    EXPECT_EQ(c->clp.CF, 0);
    EXPECT_EQ(c->clp.present, 0);
    EXPECT_EQ(Text(c->asc.SF), "");
    EXPECT_EQ(c->OB1, 0);
    // WD returns to 500, while MZ takes the 5 this text sets.
    EXPECT_EQ(c->sdp.WD, 500);
    EXPECT_EQ(c->sdp.MZ, 5);

    // The retentivity word of the copy chooses the retentive defaults.
    ParameterBlocks none;
    none.retentivityWord = 1;
    // An empty block set still resets everything. Retentivity word 1 gives RT 512 and RF 8192, and
    // no block number is recorded.
    parameters.Parse(none);
    EXPECT_EQ(parameters.Snapshot()->sdp.RT, 512);
    EXPECT_EQ(parameters.Snapshot()->sdp.RF, 8192);
    EXPECT_EQ(parameters.Snapshot()->parameterBlock, kNoParameterBlock);
}

TEST(SysParamParser, UnusableImageKeepsTheDefaults) {
    ParameterBlocks b = Blocks({"SDP:", "WD 300", ";"}, false);
    // With the image flagged unusable, the text is ignored. WD stays 500, and the missing END does
    // not set incomplete.
    b.flags = layout::kFlagImageUnusable;
    b.sdb0Loaded = true;
    b.sdb0 = {8, 7, 0, 0, 0, 100, 0, 0};  // clock memory MB100
    const StationConfig c = Parse(b);
    EXPECT_EQ(c.sdp.WD, 500);
    EXPECT_EQ(c.incomplete, 0);
    EXPECT_EQ(c.sdp.TM, 100);  // SDB 0 still applies
}

// --- Through the image ---------------------------------------------------------------

class ParameterImage : public ::testing::Test {
protected:
    ParameterImage() {
        BlockStoreOptions o;
        // The store keeps pointers to these members. They are declared before store_, so they are
        // destroyed after it.
        o.locks = {&directory_, &tick_, &data_};
        o.parameters = &parameters_;
        store_ = std::make_unique<BlockStore>(buffer_.image(), o);
        // Validity is checked once before the valid mark is stored and once after.
        store_->CheckValidity();
        buffer_.image().Store(layout::kValidityMark, IMAGE_VALID_MAGIC);
        store_->CheckValidity();  // now a valid, empty image
    }
    void InstallDb(uint16_t number, std::vector<uint8_t> data) {
        ASSERT_NE(store_->InstallBlock(BLOCK_DB, number, testing::DbBuilder(number).Data(std::move(data)).Build()),
                  nullptr);
    }
    std::shared_ptr<const StationConfig> ParseImage() {
        // Parses from the image into parameters_ and returns the record it published.
        store_->ParseParameters();
        return parameters_.Snapshot();
    }

    testing::ImageBuffer buffer_;
    Semaphore directory_{1, 1}, tick_{1, 1}, data_{1, 1};
    SysParam parameters_{2};
    std::unique_ptr<BlockStore> store_;
};

TEST_F(ParameterImage, ParamDbParsesToItsListedValues) {
    ASSERT_NE(store_->InstallBlock(BLOCK_DB, testing::kParamDbNumber, testing::ParamDbBlock()), nullptr);
    const std::shared_ptr<const StationConfig> c = ParseImage();
    EXPECT_EQ(c->parameterBlock, 4096);
    EXPECT_EQ(c->incomplete, 0);
    EXPECT_EQ(c->sdp.WD, 500);
    EXPECT_EQ(c->sdp.MZ, 0);
    EXPECT_EQ(c->sdp.TM, -1);
    EXPECT_EQ(c->sdp.present, 1);
    const ItpRecord& itp = c->itp[0];
    EXPECT_EQ(itp.present, 1);
    // No line in this block sets any of the five address flags.
    EXPECT_EQ(itp.INET_set + itp.MASK_set + itp.ROUT_set + itp.DNS_set + itp.MAIL_set, 0);
    EXPECT_EQ(itp.HTTP + itp.FTP + itp.DHCP + itp.GUI, 0);
    EXPECT_EQ(Text(itp.HOST), "K4");
    EXPECT_EQ(Text(itp.DOM), "QOXIT");
    const CyclicInterruptRecord& ob32 = c->cyclic[2];
    EXPECT_EQ(ob32.PRIO, 9);
    EXPECT_EQ(ob32.ZYK, 100);
    EXPECT_EQ(ob32.PHASE, 0);
    EXPECT_EQ(ob32.present, 1);
    const AscRecord& asc = c->asc;
    EXPECT_EQ(Text(asc.SF), "DB10DBB10");
    EXPECT_EQ(Text(asc.EF), "DB20DBB10");
    EXPECT_EQ(Text(asc.KBS), "MB5");
    EXPECT_EQ(Text(asc.KBE), "MB6");
    EXPECT_EQ(Text(asc.PAR), "DB10DBB0");
    EXPECT_EQ(asc.BDR, 19200);
    EXPECT_EQ(asc.PRTY, 'E');
    EXPECT_EQ(asc.DF, 8);
    EXPECT_EQ(asc.DT, 10);
    EXPECT_EQ(asc.ME[0], 13);
    EXPECT_EQ(asc.present, 1);
}

TEST_F(ParameterImage, ParamDbWithoutEndIsIncomplete) {
    std::vector<std::string> lines = testing::ParamDbLines();
    lines.pop_back();
    // Installed as DB 4096, the number the full parameter DB was found at above.
    InstallDb(4096, ParameterText(lines));
    EXPECT_EQ(ParseImage()->incomplete, 1);
}

TEST_F(ParameterImage, TheLowestBlockBeginningWithCapitalSysparamIsFound) {
    // DB 3 starts with lower-case sysparam and DB 7 holds only 9 bytes, so neither matches. 8000
    // is the lowest block beginning with SYSPARAM.
    InstallDb(3, ParameterText({"sysparam", "SDP:", "WD 111", ";", "END"}));
    InstallDb(8000, ParameterText({"SYSPARAM", "SDP:", "WD 222", ";", "END"}));
    InstallDb(8191, ParameterText({"SYSPARAM", "SDP:", "WD 333", ";", "END"}));
    InstallDb(7, {8, 8, 'S', 'Y', 'S', 'P', 'A', 'R', 'A'});  // 9 bytes: no parameter block
    std::shared_ptr<const StationConfig> c = ParseImage();
    EXPECT_EQ(c->parameterBlock, 8000);
    EXPECT_EQ(c->sdp.WD, 222);

    ASSERT_EQ(store_->RemoveBlock(BLOCK_DB, 8000), 0);
    ASSERT_EQ(store_->RemoveBlock(BLOCK_DB, 8191), 0);
    // With 8000 and 8191 removed, nothing matches, so the defaults stay and no block number is
    // recorded.
    c = ParseImage();
    EXPECT_EQ(c->parameterBlock, kNoParameterBlock);
    EXPECT_EQ(c->sdp.WD, 500);
}

TEST_F(ParameterImage, SdbZeroWinsOverTheText) {
    InstallDb(10, ParameterText({"SYSPARAM", "SDP:", "WD 300", "MZ 7", ";", "END"}));
    // The SDB 0 body overrides the text: WD becomes 150 instead of 300, and the text's MZ 7 is not
    // kept either.
    const std::vector<uint8_t> cycle{10, 2, 0, 1, 0, 150, 0, 0, 0, 0};
    ASSERT_NE(store_->InstallBlock(BLOCK_SDB, 0, testing::BlockBuilder(BLOCK_SDB, 0).Body(cycle).Build()), nullptr);
    const std::shared_ptr<const StationConfig> c = ParseImage();
    EXPECT_EQ(c->sdp.WD, 150);
    EXPECT_EQ(c->sdp.MZ, 0);
}

TEST_F(ParameterImage, AHeaderLyingAboutItsLengthIsTheFault) {
    // (b) the parameter block's body length claims more than the block holds.
    InstallDb(10, ParameterText({"SYSPARAM", "SDP:", "WD 300", ";", "END"}));
    const std::vector<uint8_t> cycle{10, 2, 0, 1, 0, 150, 0, 0, 0, 0};
    ASSERT_NE(store_->InstallBlock(BLOCK_SDB, 0, testing::BlockBuilder(BLOCK_SDB, 0).Body(cycle).Build()), nullptr);
    // The directory entry gives the DB's header offset. The body length field there is overwritten
    // big-endian with 0xFFFF.
    const uint32_t header = buffer_.image().LoadEntry(MemoryImage::Directory(BLOCK_DB, 10)).header;
    store_be16(buffer_.base() + header + layout::kHdrBodyLength, 0xFFFF);
    const std::shared_ptr<const StationConfig> c = ParseImage();
    // The oversized length marks the whole image unusable instead of being read past the block.
    // Block number 10 is still recorded.
    EXPECT_TRUE(buffer_.image().AnyFlag(layout::kFlagImageUnusable));
    EXPECT_EQ(c->sdp.WD, 500);  // defaults, and SDB 0 not applied
    EXPECT_EQ(c->parameterBlock, 10);
}

TEST_F(ParameterImage, ParsedHookRunsAfterEveryParse) {
    int parsed = 0;
    BlockStoreOptions o;
    o.locks = {&directory_, &tick_, &data_};
    o.parameters = &parameters_;
    o.hooks.parametersParsed = [&] { ++parsed; };
    // A second store on the same image, built with a hook that counts its calls.
    BlockStore store(buffer_.image(), o);
    store.ParseParameters();
    store.ParseParameters(BlockStore::LocksHeld::Yes);  // the holder calls it after its locks
    // Parsing with LocksHeld::Yes leaves the hook uncalled, so the count stays 1 until
    // NotifyParametersParsed runs.
    EXPECT_EQ(parsed, 1);
    store.NotifyParametersParsed();
    EXPECT_EQ(parsed, 2);
}

}  // namespace
}  // namespace vanrix
