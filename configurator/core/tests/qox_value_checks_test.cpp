// The formats of the values the station reads: each value and its
// neighbours across the edge of its range.
#include "configurator/core/value_checks.h"

#include <gtest/gtest.h>

#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {

using F = ValueFormat;

// Each row pairs a value format with one string and whether it must fit; most values sit just
// inside or just outside the edge of their range, such as port 65535 against 65536 or count
// 2147483647 against 2147483648.
TEST(ValueChecks, FormatsAndTheirEdges) {
    const struct {
        F format;
        const char* value;
        bool fits;
    } cases[] = {
        {F::Ipv4, "192.168.0.255", true},   {F::Ipv4, "192.168.0.256", false}, {F::Ipv4, "999.1.1.1", false},
        {F::Ipv4, "1.2.3", false},          {F::Ipv4, "1.2.3.4.5", false},     {F::Ipv4, "1..3.4", false},
        {F::Ipv4, " 1.2.3.4", false},       {F::Ipv4, "", false},              {F::Ipv4OrEmpty, "", true},
        {F::SubnetMask, "255.255.255.0", true}, {F::SubnetMask, "255.0.255.0", false},
        {F::SubnetMask, "0.0.0.0", true},   {F::SubnetMask, "255.255.255.255", true},
        {F::SubnetMask, "XX", false},       {F::SubnetMask, "255.255.254.0", true},
        {F::Port, "0", true},               {F::Port, "65535", true},          {F::Port, "65536", false},
        {F::Port, "70000", false},          {F::Port, "-1", false},            {F::Port, "", false},
        {F::Count, "abc", false},           {F::Count, "-5", false},           {F::Count, "0", true},
        {F::Count, "2147483647", true},     {F::Count, "2147483648", false},   {F::Count, "99999999999", false},
        {F::Positive, "0", false},          {F::Positive, "1", true},          {F::Flag, "1", true},
        {F::Flag, "2", false},              {F::Mac, "001BAC1020FF", true},    {F::Mac, "ZZ:12", false},
        {F::Mac, "00:1B:AC:10:20:FF", false}, {F::Mac, "001BAC1020F", false},  {F::Hex4, "1A2b", true},
        {F::Hex4, "1A2B3", false},          {F::Hex4, "", false},              {F::Hex8, "0000FFFF", true},
        {F::BaudRate, "57600", true},       {F::BaudRate, "57601", false},     {F::DataBits, "8", true},
        {F::DataBits, "9", false},          {F::Parity, "even", true},         {F::Parity, "mark", false},
        {F::StopBits, "1,5", true},         {F::StopBits, "1.5", false},       {F::Signs, "", true},
        {F::Signs, "02,10", true},          {F::Signs, "02,,10", false},       {F::Signs, "123", false},
        {F::Signs, "1,2,3,4,5,6,7,8,9,A", true}, {F::Signs, "1,2,3,4,5,6,7,8,9,A,B", false},
        {F::Attachment, "", true},          {F::Attachment, "DB7", true},      {F::Attachment, "DB0", false},
        {F::Attachment, "DB65536", false},  {F::Attachment, "db7", false},     {F::Tsap, "x0102", true},
        {F::Tsap, "x01G2", false},          {F::Tsap, "TCP-1", true},          {F::Tsap, "0123456789012345678901", false},
    };
    for (const auto& c : cases) {
        // The message prints the format as its enum number together with the value, so a failing
        // row can be identified even though all rows run in one test.
        EXPECT_EQ(Fits(c.format, c.value), c.fits) << static_cast<int>(c.format) << " " << c.value;
    }
    // Host names count as addresses only with DNS, and never a mistyped address.
    EXPECT_FALSE(Fits(F::HostAddress, "plc.example.com", false));
    // The third argument turns DNS on, and with it the same host name is accepted.
    EXPECT_TRUE(Fits(F::HostAddress, "plc.example.com", true));
    // Even with DNS on, four dotted numbers with one above 255 are refused, so the value is not
    // taken as a host name instead.
    EXPECT_FALSE(Fits(F::HostAddress, "999.1.1.1", true));
}

// Builds a K2 station whose bad values sit in known places, so the next tests can check both the
// order of the findings and their grid positions.
StationView K2WithLines() {
    StationView station;
    station.type = StationType::K2;
    // Some cells hold several sub-values, each followed by this single 0x7F byte; in the first TCP
    // row the tenth cell carries seven of them.
    const std::string o(1, '\x7F');
    // The first row breaks the remote port, the remote IP and three of the sub-values (abc,
    // 99999999999, -5); the second row is valid throughout; the third row starts with an empty
    // first cell, and none of its values, such as -1, appear in the expected list.
    station.rows(ConnectionTable::Tcp) = {
        {"TCP", "A", "1", "Passive", "Send/Receive", "SOCKET", "0", "70000", "999.1.1.1",
         "abc" + o + "0" + o + "0" + o + "99999999999" + o + "-5" + o + "10" + o + "200" + o, "0"},
        {"TCP", "B", "3", "Active", "S7 Verbindung", "RFC1006", "x0102", "TSAP-2", "10.0.0.1",
         "10" + o + "0" + o + "0" + o + "30" + o + "3" + o + "10" + o + "200" + o, "1A"},
        {"", "not written", "x", "", "", "", "-1", "", "", "", ""},
    };
    // The expected lists contain no entry from this row, although ZZ is not a valid MAC, so this
    // table brings no findings for a K2 station.
    station.rows(ConnectionTable::Tp4) = {{"TRANS", "ignored for K2", "0", "", "", "", "", "", "ZZ", "", ""}};
    // The COM port 0 fails the Positive check, and the second sub-value 9 of the fifth cell fails
    // the data bits list.
    station.rows(ConnectionTable::Serial) = {
        {"S", "5", "0", "ASCII", "57600" + o + "9" + o + "NONE" + o + "1" + o,
         "200" + o + "500" + o + "10000" + o + "3" + o + "6" + o + "0" + o + "5000" + o, "0", "", "03"}};
    // DB0 is refused because the number after DB must be 1-65535.
    station.rows(ConnectionTable::EMail) = {{"M", "7", "", "", "to@example.com", "", "", "DB0"}};
    // The station-wide fields are also set bad: the last octet is 256, and the mask's ones are not
    // contiguous.
    station.ip_addr = "192.168.0.256";
    station.ip_mask = "255.0.255.0";
    return station;
}

// The expected order is station fields first, then TCP, serial and e-mail rows, each row in cell
// order and each cell in sub-value order.
TEST(ValueChecks, AStationListsEachBadValueWhereItIs) {
    // The language is process-wide state, and the expected texts are German.
    SetLanguageOffset(kLanguageGerman);
    const std::vector<BadValue> bad = CheckValues(K2WithLines());
    std::vector<std::string> texts;
    for (const BadValue& value : bad) texts.push_back(BadValueText(value));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Stationsadresse: \"192.168.0.256\", erwartet eine IPv4-Adresse (vier Zahlen 0-255)",
                         "Subnet: \"255.0.255.0\", erwartet eine Subnetzmaske (vier Zahlen 0-255, die Einsen "
                         "zusammenh\u00E4ngend)",
                         "TCP/IP 1, Fremder Port: \"70000\", erwartet einen Port 0-65535",
                         "TCP/IP 1, Fremde IP-Adr: \"999.1.1.1\", erwartet eine IPv4-Adresse (vier Zahlen 0-255) "
                         "oder, mit DNS, einen Hostnamen",
                         "TCP/IP 1, Zeit: \"abc\", erwartet eine Zahl 0-2147483647",
                         "TCP/IP 1, Keepalive: \"99999999999\", erwartet eine Zahl 0-2147483647",
                         "TCP/IP 1, Wiederholungen: \"-5\", erwartet eine Zahl 0-2147483647",
                         "SERIELL 1, COM Port: \"0\", erwartet eine Zahl 1-2147483647",
                         "SERIELL 1, Datenbits: \"9\", erwartet einen Wert der Liste: 5, 6, 7, 8",
                         "EMAIL CLIENT 1, Anhang: \"DB0\", erwartet nichts oder DB und eine Nummer 1-65535",
                     }));
    // Where the window marks them: row and grid column.
    EXPECT_EQ(bad[2].table, ConnectionTable::Tcp);
    // Rows count from 1, and the column is the cell index plus one: the port 70000 is in cell 7,
    // so it is column 8.
    EXPECT_EQ(bad[2].row, 1);
    EXPECT_EQ(bad[2].column, 8u);
    // The keepalive is the fourth sub-value in cell 9, and a sub-value reports the column of its
    // cell, 10.
    EXPECT_EQ(bad[5].column, 10u);
    // The data bits sit in cell 4 of the serial row, which gives column 5.
    EXPECT_EQ(bad[8].column, 5u);
    // An empty list gives an empty refusal text.
    EXPECT_EQ(DownloadRefusalText({}), "");
}

// The names of fields and columns follow the language.
TEST(ValueChecks, BadValuesAreNamedInTheLanguage) {
    // A three-part DNS server address adds one finding, which appears third, after the mask.
    StationView station = K2WithLines();
    station.dns_server = "1.2.3";
    const struct {
        int language;
        std::vector<std::string> names;
    } cases[] = {
        {kLanguageGerman,
         {"Stationsadresse", "Subnet", "DNS-Server", "TCP/IP 1, Fremder Port", "TCP/IP 1, Fremde IP-Adr",
          "TCP/IP 1, Zeit", "TCP/IP 1, Keepalive", "TCP/IP 1, Wiederholungen", "SERIELL 1, COM Port",
          "SERIELL 1, Datenbits", "EMAIL CLIENT 1, Anhang"}},
        {kLanguageEnglish,
         {"Stationaddress", "Subnet", "DNS server", "TCP/IP 1, Remote Port", "TCP/IP 1, Remote IP-Adr",
          "TCP/IP 1, Time", "TCP/IP 1, Keepalive", "TCP/IP 1, Retrys", "SERIAL 1, COM Port", "SERIAL 1, DataBits",
          "EMAIL CLIENT 1, Attachement"}},
    };
    for (const auto& c : cases) {
        // The names are taken during CheckValues, so the language has to be set before each check.
        SetLanguageOffset(c.language);
        std::vector<std::string> names;
        for (const BadValue& bad : CheckValues(station)) names.push_back(bad.where);
        EXPECT_EQ(names, c.names);
    }
    // German is restored because the language setting outlives this test and the other tests
    // expect German texts.
    SetLanguageOffset(kLanguageGerman);
}

}  // namespace
}  // namespace vanrix::qox
