/*
 * Checks the fixed-width text listing of a station's connection tables. PadCut fits a text to a
 * column width counted in characters. FormatDetailLine turns one grid row into one line using that
 * table's columns. The title band supplies the address lines and headings per table in the current
 * language. The heading tests check that each title starts at the column DetailColumns gives for
 * its values, and they set the language back to German because the offset is shared by later
 * tests.
 */
#include "configurator/core/report_format.h"

#include <gtest/gtest.h>

#include <string>

#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {

// Width counts characters, not bytes. "Süd" at width 4 gains one blank although it is already 4
// bytes, "äöüß" cut to 2 keeps 4 bytes, and "€uro" cut to 3 keeps the 3-byte euro sign whole. A
// zero width gives an empty text; an empty text at width 2 gives two blanks.
TEST(Report, PadCutCountsCharacters) {
    const struct {
        std::string_view text;
        size_t width;
        std::string_view out;
    } cases[] = {
        {"abc", 5, "abc  "},
        {"abcdef", 3, "abc"},
        {"Süd", 4, "Süd "},
        {"äöüß", 2, "äö"},
        {"", 2, "  "},
        {"x", 0, ""},
        {"€uro", 3, "€ur"},
    };
    for (const auto& c : cases) EXPECT_EQ(PadCut(c.text, c.width), c.out) << c.text;
}

// Expected lines written by hand from the listing's formats.
TEST(Report, DetailLines) {
    struct Case {
        const char* name;
        ConnectionTable table;
        GridRow cells;
        std::string line;
    };
    // In the tcp case the name is cut to 20 characters and followed by a blank. Passive is cut to
    // "Passiv" and Send/Receive to "Send/Re", and the 0x7F-joined option cell prints nothing. The
    // serial cases split their joined cells into separate columns, printing blanks where fields
    // are missing. The email case cuts the sender to 10 characters and never prints the last two
    // cells.
    const Case cases[] = {
        {"tcp, name cut to 20",
         ConnectionTable::Tcp,
         {"TCP", "Presse links, Halle Nord 7", "5", "Passive", "Send/Receive", "SOCKET", "2000", "0", "0.0.0.0",
          "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F", "1A"},
         "TCP        Presse links, Halle  5        Passiv   Send/Re   SOCKET     2000      0         0.0.0.0           "
         " 1A    "},
        {"umlaut keeps the columns",
         ConnectionTable::Tcp,
         {"UDP", "Süd", "7", "Active", "Send/Receive", "SOCKET", "2001", "2002", "10.0.0.5", "", "0"},
         "UDP        Süd                  7        Active   Send/Re   SOCKET     2001      2002      10.0.0.5          "
         " 0     "},
        {"tp4",
         ConnectionTable::Tp4,
         {"TRANS", "Name", "0", "Active", "Fetch", "NORMAL", "0", "0", "000000000000", "10", "0"},
         "TRANS      Name                 0        Active   Fetch      NORMAL   0           0           000000000000   "
         " 10       0     "},
        {"serial",
         ConnectionTable::Serial,
         {"Waage", "9", "1", "3964R", "57600\x7F" "8\x7FNONE\x7F" "1,5\x7F",
          "200\x7F" "500\x7F" "10000\x7F" "3\x7F" "6\x7F" "0\x7F" "5000\x7F", "0", "", "03"},
         "Waage                9     1         3964R   57600   8      NONE    1,5  200    500    10000  3      6      0 "
         "     5000   0     "},
        {"serial with missing fields",
         ConnectionTable::Serial,
         {"Waage", "9", "1", "3964R", "57600\x7F" "8\x7FNONE\x7F", "200\x7F" "500\x7F" "10000\x7F" "3\x7F" "6\x7F" "0\x7F",
          "0"},
         "Waage                9     1         3964R   57600   8      NONE         200    500    10000  3      6      0 "
         "            0     "},
        {"email",
         ConnectionTable::EMail,
         {"Alarm", "1", "example.com", "station@example.com", "engineer@example.com", "a=b; c", "Memotext...", "DB5"},
         "Alarm                    1       example.com              station@ex engineer@example.com                   "
         "       a=b; c         "},
        {"empty row", ConnectionTable::Tcp, GridRow(11), std::string(116, ' ')},
        {"no cells", ConnectionTable::EMail, GridRow{}, std::string(130, ' ')},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDetailLine(c.table, c.cells), c.line) << c.name;
}

// Address lines depend on both the table and the station type. In these cases K2 gets IP lines for
// Tcp and EMail, Rimtoll gets only the MAC line for Tp4, and Serial gets none. The four-slot
// result keeps an empty string for each line a case leaves out.
TEST(Report, TitleBand) {
    StationView k2;
    k2.type = StationType::K2;
    k2.ip_addr = "10.0.0.2";
    k2.ip_mask = "255.0.0.0";
    k2.ip_rout = "10.0.0.1";
    k2.mac_adr = "0A0B0C0D0E0F";
    k2.email_server_adr = "10.0.0.9";
    // Same addresses as k2, so any difference in the lines comes from the type alone.
    StationView rimtoll = k2;
    rimtoll.type = StationType::Rimtoll;

    const struct {
        ConnectionTable table;
        const StationView& station;
        ReportAddresses lines;
        std::string_view title;
    } cases[] = {
        {ConnectionTable::Tcp, k2,
         {"Stationsadresse: 10.0.0.2", "Gateway        : 10.0.0.1", "Subnet         : 255.0.0.0", ""},
         "Parameter: Tcp/IP"},
        {ConnectionTable::Tcp, rimtoll, {}, "Parameter: Tcp/IP"},
        {ConnectionTable::Tp4, rimtoll, {"Stationsadresse: 0A0B0C0D0E0F", "", "", ""}, "Parameter: TP4"},
        {ConnectionTable::Serial, k2, {}, "Parameter: SERIAL"},
        {ConnectionTable::EMail, k2,
         {"Stationsadresse: 10.0.0.2", "Gateway        : 10.0.0.1", "", "Serveradresse  : 10.0.0.9"},
         "Parameter: EMail-Client"},
        {ConnectionTable::EMail, rimtoll, {}, "Parameter: EMail-Client"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportAddressLines(c.table, c.station), c.lines);
        EXPECT_EQ(ReportTitle(c.table), c.title);
    }
    // ReportHeading returns the language entry for the table. That is 492 for the German serial
    // listing, and after the switch 1493, the English entry for 493.
    EXPECT_EQ(ReportHeading(ConnectionTable::Serial), LangEntry(492));
    SetLanguageOffset(kLanguageEnglish);
    EXPECT_EQ(ReportHeading(ConnectionTable::EMail), LangEntry(1493));
    // The English listing holds no German labels.
    EXPECT_EQ(ReportAddressLines(ConnectionTable::EMail, k2),
              (ReportAddresses{"Station address: 10.0.0.2", "Gateway        : 10.0.0.1", "", "Server address : 10.0.0.9"}));
    // Restores German because the language offset outlives this test.
    SetLanguageOffset(kLanguageGerman);
}

// Each title starts where its values start; a title that would touch the
// one before it goes to a second line.
TEST(ReportHeading, TitlesStandOverTheirValues) {
    // Only Serial and EMail need a second line. ComPort and Domain would touch the title before
    // them, so each moves down to start at its own value column: 27 for ComPort, 33 for Domain.
    const struct {
        ConnectionTable table;
        int language;
        std::vector<std::string> lines;
    } cases[] = {
        {ConnectionTable::Tcp, kLanguageGerman,
         {"Prot.      Name                 LocalID  A/P      Service   Typ        L. Port   F. Port   Fremde IP-Adr      DevID"}},
        {ConnectionTable::Tcp, kLanguageEnglish,
         {"Prot.      Name                 Local ID A/P      Service   Type       L. Port   R. Port   Remote IP-Adr      Dev ID"}},
        {ConnectionTable::Tp4, kLanguageGerman,
         {"Prot.      Name                 LocallD  A/P      Service    Typ      L. Tsap     F. Tsap     Fremde MAC-Adr  Time     DevID"}},
        {ConnectionTable::Serial, kLanguageGerman,
         {"Name                 LocalID         Service Baud    Data   Parity  Stop ZVZ    QVZ    BWZ    STX    DBL    Prio   RKQVZ  DevID",
          "                           ComPort"}},
        {ConnectionTable::EMail, kLanguageEnglish,
         {"Name                     Local ID                         From       To                                            Subject",
          "                                 Domain"}},
    };
    for (const auto& c : cases) {
        SetLanguageOffset(c.language);
        EXPECT_EQ(ReportHeadingLines(c.table), c.lines) << static_cast<int>(c.table);
    }
    SetLanguageOffset(kLanguageGerman);
    // The EMail value columns in characters. The Domain title on the second heading line above
    // starts at 33, the third of these.
    EXPECT_EQ(DetailColumns(ConnectionTable::EMail), (std::vector<size_t>{0, 25, 33, 58, 69, 115}));
}

}  // namespace
}  // namespace vanrix::qox
