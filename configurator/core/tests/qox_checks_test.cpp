#include "configurator/core/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {

using P = LocalIdProblem;
using T = ConnectionTable;

GridRow TcpRow(std::string id) {
    return {"TCP", "Name", std::move(id), "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0", "", "0"};
}
GridRow SerialRow(std::string id) {
    return {"Name", std::move(id), "1", "ASCII", "", "", "0", "", "03"};
}
GridRow EMailRow(std::string id) {
    return {"Name", std::move(id), "example.com", "station@example.com", "engineer@example.com", "Text...",
            "Memotext...", ""};
}

StationView Station(std::vector<GridRow> tcp, std::vector<GridRow> serial = {}, std::vector<GridRow> email = {}) {
    StationView station;
    station.rows(T::Tcp) = std::move(tcp);
    station.rows(T::Serial) = std::move(serial);
    station.rows(T::EMail) = std::move(email);
    return station;
}

TEST(LocalIds, OneRowAlone) {
    const struct {
        const char* name;
        StationView station;
        std::vector<LocalIdWarning> warnings;
    } cases[] = {
        {"tcp 0", Station({TcpRow("0")}), {{T::Tcp, 1, P::Invalid}}},
        {"tcp -1", Station({TcpRow("-1")}), {{T::Tcp, 1, P::Invalid}}},
        {"tcp abc", Station({TcpRow("abc")}), {{T::Tcp, 1, P::Invalid}}},
        {"tcp empty id", Station({TcpRow("")}), {{T::Tcp, 1, P::Invalid}}},
        {"tcp 255", Station({TcpRow("255")}), {}},
        {"tcp 256", Station({TcpRow("256")}), {{T::Tcp, 1, P::Invalid}}},
        {"tcp 1", Station({TcpRow(" 1 ")}), {}},
        {"tcp 224 takes 225", Station({TcpRow("224")}), {{T::Tcp, 1, P::Reserved}}},
        {"tcp 225", Station({TcpRow("225")}), {{T::Tcp, 1, P::Reserved}}},
        {"tcp 244", Station({TcpRow("244")}), {{T::Tcp, 1, P::Reserved}}},
        {"tcp 245", Station({TcpRow("245")}), {}},
        {"email 0", Station({}, {}, {EMailRow("0")}), {{T::EMail, 1, P::Invalid}}},
        {"email -1", Station({}, {}, {EMailRow("-1")}), {{T::EMail, 1, P::Invalid}}},
        {"email abc", Station({}, {}, {EMailRow("abc")}), {{T::EMail, 1, P::Invalid}}},
        {"email 255", Station({}, {}, {EMailRow("255")}), {}},
        {"email 256", Station({}, {}, {EMailRow("256")}), {}},
        {"email 257", Station({}, {}, {EMailRow("257")}), {{T::EMail, 1, P::Invalid}}},
        {"email 224", Station({}, {}, {EMailRow("224")}), {}},
        {"email 225", Station({}, {}, {EMailRow("225")}), {{T::EMail, 1, P::Reserved}}},
        {"email 245", Station({}, {}, {EMailRow("245")}), {}},
        {"serial 244", Station({}, {SerialRow("244")}), {{T::Serial, 1, P::Reserved}}},
        // Rows with an empty deciding field are not lines at all.
        {"no protocol", Station({{"", "Name", "abc"}}), {}},
        {"no service", Station({}, {{"Name", "0", "1", ""}}), {}},
        {"no recipient", Station({}, {}, {{"Name", "0", "d", "f", ""}}), {}},
        {"tp4 not checked", [] {
             StationView s;
             s.rows(T::Tp4) = {{"TRANS", "Name", "0"}};
             return s;
         }(), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckLocalIds(c.station), c.warnings) << c.name;
}

TEST(LocalIds, Overlaps) {
    const struct {
        const char* name;
        StationView station;
        std::vector<LocalIdWarning> warnings;
    } cases[] = {
        {"tcp 5 and serial 6", Station({TcpRow("5")}, {SerialRow("6")}), {{T::Serial, 1, P::Overlap, T::Tcp, 1}}},
        {"tcp 5 and serial 7", Station({TcpRow("5")}, {SerialRow("7")}), {}},
        {"email default line against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("1")}),
         {{T::EMail, 1, P::Overlap, T::Tcp, 1}}},
        {"email 2 against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("2")}), {{T::EMail, 1, P::Overlap, T::Tcp, 1}}},
        {"email 3 against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("3")}), {}},
        {"emails 1 and 2", Station({}, {}, {EMailRow("1"), EMailRow("2")}), {}},
        {"a row between two", Station({TcpRow("1"), TcpRow("3"), TcpRow("2")}),
         {{T::Tcp, 3, P::Overlap, T::Tcp, 1}, {T::Tcp, 3, P::Overlap, T::Tcp, 2}}},
        {"same id, reserved", Station({TcpRow("230"), TcpRow("230")}),
         {{T::Tcp, 1, P::Reserved}, {T::Tcp, 2, P::Overlap, T::Tcp, 1}, {T::Tcp, 2, P::Reserved}}},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckLocalIds(c.station), c.warnings) << c.name;
}

TEST(LocalIds, WarningText) {
    const std::vector<LocalIdWarning> warnings = {
        {T::Tcp, 1, P::Invalid}, {T::EMail, 2, P::Overlap, T::Serial, 1}, {T::Serial, 3, P::Reserved}};
    EXPECT_EQ(LocalIdWarningText(warnings),
              "Local IDs, die nicht funktionieren können:\n"
              "TCP/IP 1: Local ID keine Zahl in 1-255 (E-Mail 1-256), die Station überspringt die Zeile\n"
              "EMAIL CLIENT 2: Local IDs überschneiden sich mit SERIELL 1\n"
              "SERIELL 3: Local ID im Bereich 225-244 der S7-Serververbindungen und Kopplungen");
    SetLanguageOffset(kLanguageEnglish);
    EXPECT_EQ(LocalIdWarningText({{T::Serial, 1, P::Overlap, T::Tcp, 4}}),
              "Local IDs that cannot work:\nSERIAL 1: Local IDs overlap with TCP/IP 4");
    SetLanguageOffset(kLanguageGerman);
    EXPECT_EQ(LocalIdWarningText({}), "");
}

TEST(LongLines, ListedWithLengths) {
    const std::string mail(300 - 2, 'm');
    StationFile file = StationFile::Parse("[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=" + std::string(255, 'n') +
                                          "\r\n[EMail-Connections]\r\nC1=" + mail + "\x7F\x7F\r\n");
    const std::vector<LongLine> found = FindLongLines(file);
    ASSERT_EQ(found, (std::vector<LongLine>{{"EMail-Connections", "C1", 300}}));
    EXPECT_EQ(LongLinesText(found),
              "Zeilen über 255 Bytes (die Station liest nur 255 Bytes einer Zeile):\n[EMail-Connections] C1: 300");
    EXPECT_EQ(LongLinesText({}), "");

    const WriteResult written = file.Write("Station", "Name", std::string(256, 'n'));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(LongLinesOf(file, written.long_values), (std::vector<LongLine>{{"Station", "Name", 256}}));
}

}  // namespace
}  // namespace vanrix::qox
