/*
 * Checks the station checks on grid rows built directly in a StationView. These cover the Local ID
 * warnings (invalid, reserved, overlapping), the rows a save leaves out because a deciding field
 * is empty, and lines over 255 bytes, each with the texts shown to the user. Tests that switch to
 * English switch back to German at the end, because the other expectations assume German is the
 * current language.
 */
#include "configurator/core/checks.h"

#include <gtest/gtest.h>

#include <string>

#include "configurator/core/texts.h"

namespace vanrix::qox {
namespace {

using P = LocalIdProblem;
using T = ConnectionTable;

// A complete TCP row of 11 cells. The protocol in column 1 is its deciding field and the Local ID
// is in column 3.
GridRow TcpRow(std::string id) {
    return {"TCP", "Name", std::move(id), "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0", "", "0"};
}
// A complete serial row of 9 cells, with the Local ID in column 2 and the service, its deciding
// field, in column 4.
GridRow SerialRow(std::string id) {
    return {"Name", std::move(id), "1", "ASCII", "", "", "0", "", "03"};
}
// A complete e-mail row of 8 cells, with the Local ID in column 2 and the recipient, its deciding
// field, in column 5.
GridRow EMailRow(std::string id) {
    return {"Name", std::move(id), "example.com", "station@example.com", "engineer@example.com", "Text...",
            "Memotext...", ""};
}

// TP4 is left with no rows, so tests built this way never check it.
StationView Station(std::vector<GridRow> tcp, std::vector<GridRow> serial = {}, std::vector<GridRow> email = {}) {
    StationView station;
    station.rows(T::Tcp) = std::move(tcp);
    station.rows(T::Serial) = std::move(serial);
    station.rows(T::EMail) = std::move(email);
    return station;
}

// Each case expects the warnings in order. A warning is table, row, problem, then the other table,
// row and ids. Reserved warnings use TCP row 0 as the other side and carry one id. The tested
// ranges are TCP 1-255 and e-mail 1-256, with blanks around the id accepted. TCP 224 counts as
// reserved because it also takes 225, while e-mail 224 does not, since an e-mail line takes only
// its own id.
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
        {"tcp 224 takes 225", Station({TcpRow("224")}), {{T::Tcp, 1, P::Reserved, T::Tcp, 0, 224}}},
        {"tcp 225", Station({TcpRow("225")}), {{T::Tcp, 1, P::Reserved, T::Tcp, 0, 225}}},
        {"tcp 244", Station({TcpRow("244")}), {{T::Tcp, 1, P::Reserved, T::Tcp, 0, 244}}},
        {"tcp 245", Station({TcpRow("245")}), {}},
        {"email 0", Station({}, {}, {EMailRow("0")}), {{T::EMail, 1, P::Invalid}}},
        {"email -1", Station({}, {}, {EMailRow("-1")}), {{T::EMail, 1, P::Invalid}}},
        {"email abc", Station({}, {}, {EMailRow("abc")}), {{T::EMail, 1, P::Invalid}}},
        {"email 255", Station({}, {}, {EMailRow("255")}), {}},
        {"email 256", Station({}, {}, {EMailRow("256")}), {}},
        {"email 257", Station({}, {}, {EMailRow("257")}), {{T::EMail, 1, P::Invalid}}},
        {"email 224", Station({}, {}, {EMailRow("224")}), {}},
        {"email 225", Station({}, {}, {EMailRow("225")}), {{T::EMail, 1, P::Reserved, T::Tcp, 0, 225}}},
        {"email 245", Station({}, {}, {EMailRow("245")}), {}},
        {"serial 244", Station({}, {SerialRow("244")}), {{T::Serial, 1, P::Reserved, T::Tcp, 0, 244}}},
        // Rows with an empty deciding field are not lines at all.
        {"no protocol", Station({{"", "Name", "abc"}}), {}},
        {"no service", Station({}, {{"Name", "0", "1", ""}}), {}},
        {"no recipient", Station({}, {}, {{"Name", "0", "d", "f", ""}}), {}},
        {"tp4 not checked", [] {
             // The station's TP4 row has Local ID 0, which would be invalid in TCP, yet no warning
             // is expected.
             StationView s;
             s.rows(T::Tp4) = {{"TRANS", "Name", "0"}};
             return s;
         }(), {}},
    };
    // The case name is streamed into the failure message, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(CheckLocalIds(c.station), c.warnings) << c.name;
}

// A TCP or serial line takes n and n + 1 and an e-mail line takes n only. Example: TCP 5 holds 5
// and 6, so serial 6 overlaps and serial 7 does not. Only the later row carries the overlap, once
// for each earlier row it meets. TCP 2 in row 3 meets rows 1 (ids 1-2) and 2 (ids 3-4). Within a
// row, the overlap comes before the reserved warning.
TEST(LocalIds, Overlaps) {
    const struct {
        const char* name;
        StationView station;
        std::vector<LocalIdWarning> warnings;
    } cases[] = {
        {"tcp 5 and serial 6", Station({TcpRow("5")}, {SerialRow("6")}), {{T::Serial, 1, P::Overlap, T::Tcp, 1, 6, 5}}},
        {"tcp 5 and serial 7", Station({TcpRow("5")}, {SerialRow("7")}), {}},
        {"email default line against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("1")}),
         {{T::EMail, 1, P::Overlap, T::Tcp, 1, 1, 1}}},
        {"email 2 against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("2")}),
         {{T::EMail, 1, P::Overlap, T::Tcp, 1, 2, 1}}},
        {"email 3 against tcp 1", Station({TcpRow("1")}, {}, {EMailRow("3")}), {}},
        {"emails 1 and 2", Station({}, {}, {EMailRow("1"), EMailRow("2")}), {}},
        {"a row between two", Station({TcpRow("1"), TcpRow("3"), TcpRow("2")}),
         {{T::Tcp, 3, P::Overlap, T::Tcp, 1, 2, 1}, {T::Tcp, 3, P::Overlap, T::Tcp, 2, 2, 3}}},
        {"same id, reserved", Station({TcpRow("230"), TcpRow("230")}),
         {{T::Tcp, 1, P::Reserved, T::Tcp, 0, 230},
          {T::Tcp, 2, P::Overlap, T::Tcp, 1, 230, 230},
          {T::Tcp, 2, P::Reserved, T::Tcp, 0, 230}}},
    };
    // The case name is streamed into the failure message, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(CheckLocalIds(c.station), c.warnings) << c.name;
}

// A TCP or serial line takes ids n and n + 1: the text says so, or a TCP
// line 5 "overlapping" a serial line 6 reads wrong.
TEST(LocalIds, WarningText) {
    // One warning of each kind and table, to check how each one is phrased.
    const std::vector<LocalIdWarning> warnings = {{T::Tcp, 1, P::Invalid},
                                                  {T::Serial, 1, P::Overlap, T::Tcp, 1, 6, 5},
                                                  {T::EMail, 2, P::Overlap, T::Serial, 1, 7, 6},
                                                  {T::Tcp, 3, P::Reserved, T::Tcp, 0, 224},
                                                  {T::EMail, 4, P::Reserved, T::Tcp, 0, 230}};
    EXPECT_EQ(LocalIdWarningText(warnings),
              "Local IDs, die nicht funktionieren können (eine TCP- oder serielle Zeile belegt zwei Ids: ihre Local "
              "ID n und n + 1):\n"
              "TCP/IP 1: Local ID keine Zahl in 1-255 (E-Mail 1-256), die Station überspringt die Zeile\n"
              "SERIELL 1: Local ID 6 (Ids 6 und 7) überschneidet sich mit TCP/IP 1: Local ID 5 (Ids 5 und 6)\n"
              "EMAIL CLIENT 2: Local ID 7 überschneidet sich mit SERIELL 1: Local ID 6 (Ids 6 und 7)\n"
              "TCP/IP 3: Local ID 224 (Ids 224 und 225) reicht in den Bereich 225-244 der S7-Serververbindungen und "
              "Kopplungen\n"
              "EMAIL CLIENT 4: Local ID 230 reicht in den Bereich 225-244 der S7-Serververbindungen und Kopplungen");
    SetLanguageOffset(kLanguageEnglish);
    EXPECT_EQ(LocalIdWarningText({{T::Serial, 1, P::Overlap, T::Tcp, 4, 6, 5}}),
              "Local IDs that cannot work (a TCP or serial line takes two ids: its Local ID n and n + 1):\n"
              "SERIAL 1: Local ID 6 (ids 6 and 7) overlaps TCP/IP 4: Local ID 5 (ids 5 and 6)");
    SetLanguageOffset(kLanguageGerman);
    // No warnings give an empty text, not a heading with no lines under it.
    EXPECT_EQ(LocalIdWarningText({}), "");
}

// Rows a save leaves out: something in them, nothing in the deciding field,
// in a table the station's type shows.
TEST(LeftOut, RowsWithContentAndNoDecidingField) {
    // Sets the station type because the check only looks at the tables that type shows.
    const auto with = [](StationType type, T table, std::vector<GridRow> rows) {
        StationView station;
        station.type = type;
        station.rows(table) = std::move(rows);
        return station;
    };
    const StationType k2 = StationType::K2;
    const StationType rimtoll = StationType::Rimtoll;
    // A LeftOutRow is the table, the 1-based row and the column of the empty deciding field. A row
    // holding only its deciding field, or nothing at all, is not reported. A TCP row with only the
    // option cell filled is reported.
    const struct {
        const char* name;
        StationView station;
        std::vector<LeftOutRow> rows;
    } cases[] = {
        {"tcp without protocol", with(k2, T::Tcp, {TcpRow("5"), {"", "Name"}}), {{T::Tcp, 2, 1}}},
        {"tcp empty row", with(k2, T::Tcp, {{"", "", ""}}), {}},
        {"tcp protocol only", with(k2, T::Tcp, {{"TCP"}}), {}},
        {"tcp only the options", with(k2, T::Tcp, {{"", "", "", "", "", "", "", "", "", "10\x7F"}}), {{T::Tcp, 1, 1}}},
        {"serial without service", with(k2, T::Serial, {{"Name", "0", "1", ""}}), {{T::Serial, 1, 4}}},
        {"email without recipient", with(k2, T::EMail, {EMailRow("3"), {"Name", "0", "d", "f", ""}}),
         {{T::EMail, 2, 5}}},
        {"tp4 of a K2 station is not shown", with(k2, T::Tp4, {{"", "Name"}}), {}},
        {"tp4 of a Rimtoll station", with(rimtoll, T::Tp4, {{"", "Name"}}), {{T::Tp4, 1, 1}}},
        {"serial of a Rimtoll station is not shown", with(rimtoll, T::Serial, {{"Name"}}), {}},
    };
    // The case name is streamed into the failure message, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(FindLeftOutRows(c.station), c.rows) << c.name;
}

TEST(LeftOut, TheQuestionNamesEachRowAndItsEmptyField) {
    StationView station;
    // Row 2 is complete, so only rows 1 and 3 are listed. Row 1 shows its name and Local ID, and
    // row 3 has neither to show.
    station.rows(T::Tcp) = {{"", "Leitrechner", "5"}, TcpRow("7"), {"", "", "", "Active"}};
    station.rows(T::EMail) = {{"Meldung", "", "d", "f", ""}};
    const std::vector<LeftOutRow> rows = FindLeftOutRows(station);
    // The last argument false asks about a save alone. In the English case true asks about a save
    // and download.
    EXPECT_EQ(LeftOutQuestion(station, rows, false),
              "Zeilen, die nicht in die Stationsdatei kommen, weil ein Pflichtfeld leer ist:\n"
              "TCP/IP 1 \"Leitrechner\" (Local ID 5): Protokoll ist leer\n"
              "TCP/IP 3: Protokoll ist leer\n"
              "EMAIL CLIENT 1 \"Meldung\": Empfänger ist leer\n\n"
              "Ohne diese Zeilen speichern? Nein speichert nichts; die Zeilen bleiben markiert in der Tabelle, zum "
              "Ergänzen.");
    EXPECT_EQ(LeftOutCellText(T::Serial, 4), "SERIELL 4: Service ist leer, die Zeile kommt nicht in die Stationsdatei");
    SetLanguageOffset(kLanguageEnglish);
    // rows[2] is the e-mail row, because the list runs TCP 1, TCP 3, EMail 1.
    EXPECT_EQ(LeftOutQuestion(station, {rows[2]}, true),
              "Lines that are not written to the station file because a required field is empty:\n"
              "EMAIL CLIENT 1 \"Meldung\": To is empty\n\n"
              "Save and download without these lines? No saves and downloads nothing; the lines stay marked in the "
              "table, to be completed.");
    EXPECT_EQ(LeftOutCellText(T::Tcp, 2), "TCP/IP 2: Protocol is empty, the line is not written to the station file");
    SetLanguageOffset(kLanguageGerman);
}

TEST(LongLines, ListedWithLengths) {
    // 298 bytes plus two FIELD_END bytes give a value of 300. The 255-byte Name sits at the limit
    // and is not listed.
    const std::string mail(300 - 2, 'm');
    StationFile file = StationFile::Parse("[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=" + std::string(255, 'n') +
                                          "\r\n[EMail-Connections]\r\nC1=" + mail + "\x7F\x7F\r\n");
    const std::vector<LongLine> found = FindLongLines(file);
    ASSERT_EQ(found, (std::vector<LongLine>{{"EMail-Connections", "C1", 300}}));
    EXPECT_EQ(LongLinesText(found),
              "Zeilen über 255 Bytes (die Station liest nur 255 Bytes einer Zeile):\n[EMail-Connections] C1: 300");
    EXPECT_EQ(LongLinesText({}), "");

    // Write reports the values it stored over the limit. LongLinesOf turns these into the same
    // list form, so a 256-byte Name is listed.
    const WriteResult written = file.Write("Station", "Name", std::string(256, 'n'));
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(LongLinesOf(file, written.long_values), (std::vector<LongLine>{{"Station", "Name", 256}}));
}

}  // namespace
}  // namespace vanrix::qox
