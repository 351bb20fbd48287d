/*
 * Checks how a station file's connection lines become editable grid rows and how they are written
 * back. GridRowFromLine joins runs of option fields into one cell, each field ended by 0x7F, and
 * pads or cuts a line to the table's cell count. LoadStationView builds a StationView from a
 * parsed StationFile, and SaveStationView writes it out again, expanding joined cells to full
 * field runs. The tests compare exact bytes for a new K2 station, check that load and save repeat
 * without change, and check that text the code page cannot hold refuses the save and leaves the
 * file as it was.
 */
#include "configurator/core/station_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "configurator/core/tests/file_bytes.h"
#include "testing/temp_dir.h"

namespace vanrix::qox {
namespace {

TEST(StationView, GridRowsGroupTheOptionFields) {
    struct Case {
        const char* name;
        ConnectionTable table;
        ConnectionRow line;
        GridRow row;
    };
    // Tcp rows have 11 cells with the options joined in cell 9. Serial rows join two runs into
    // cells 4 and 5, and EMail rows are cut to 8 cells. Short lines are padded with empty cells,
    // and the serial name's 0xFC byte comes back as ü.
    const Case cases[] = {
        {"tcp",
         ConnectionTable::Tcp,
         {"TCP", "Name", "0", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0", "10", "0", "0", "30", "3", "10",
          "200", "0"},
         {"TCP", "Name", "0", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0",
          "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F", "0"}},
        // Six option fields: one FIELD_END fewer, and no Device-ID.
        {"six options",
         ConnectionTable::Tcp,
         {"TCP", "N", "1", "Active", "Send/Receive", "SOCKET", "1", "2", "1.2.3.4", "10", "0", "0", "30", "3", "10"},
         {"TCP", "N", "1", "Active", "Send/Receive", "SOCKET", "1", "2", "1.2.3.4",
          "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F", ""}},
        {"short", ConnectionTable::Tcp, {"UDP", "x"}, {"UDP", "x", "", "", "", "", "", "", "", "", ""}},
        {"serial",
         ConnectionTable::Serial,
         {"S\xFC" "d", "3", "1", "ASCII", "57600", "8", "NONE", "1", "200", "500", "10000", "3", "6", "0", "5000", "0",
          "", "03"},
         {"Süd", "3", "1", "ASCII", "57600\x7F" "8\x7FNONE\x7F" "1\x7F",
          "200\x7F" "500\x7F" "10000\x7F" "3\x7F" "6\x7F" "0\x7F" "5000\x7F", "0", "", "03"}},
        {"email extra field", ConnectionTable::EMail, {"a", "1", "d", "f", "t", "s", "m", "DB1", "more"},
         {"a", "1", "d", "f", "t", "s", "m", "DB1"}},
        {"empty", ConnectionTable::Tp4, {}, GridRow(11)},
    };
    for (const Case& c : cases) EXPECT_EQ(GridRowFromLine(c.table, c.line), c.row) << c.name;
    // IsGroupedColumn counts one above the cell index: the Tcp group in cell 9 is column 10, and
    // the Serial groups in cells 4 and 5 are columns 5 and 6.
    EXPECT_TRUE(IsGroupedColumn(ConnectionTable::Tcp, 10));
    EXPECT_TRUE(IsGroupedColumn(ConnectionTable::Serial, 5));
    EXPECT_TRUE(IsGroupedColumn(ConnectionTable::Serial, 6));
    EXPECT_FALSE(IsGroupedColumn(ConnectionTable::Serial, 7));
    EXPECT_FALSE(IsGroupedColumn(ConnectionTable::EMail, 5));
    EXPECT_FALSE(IsGroupedColumn(ConnectionTable::Tp4, 0));
}

// Every table gets at least one row, even with a count of 0 or no count. AnzahlEMail=2 with only
// C2 present gives an empty first row, then the row from C2 with its missing fields empty.
TEST(StationView, LoadGivesAtLeastOneRowPerTable) {
    const auto view = LoadStationView(
        StationFile::Parse("[Identifikation]\r\nIdent=Rimtoll\r\n[Lokal]\r\nAnzahlTcp=0\r\nAnzahlEMail=2\r\n"
                           "[EMail-Connections]\r\nC2=x\x7F" "2\x7F\r\n"),
        "halle");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->type, StationType::Rimtoll);
    EXPECT_EQ(view->name, "halle");
    EXPECT_EQ(view->rows(ConnectionTable::Tcp), std::vector<GridRow>{GridRow(11)});
    EXPECT_EQ(view->rows(ConnectionTable::Tp4), std::vector<GridRow>{GridRow(11)});
    EXPECT_EQ(view->rows(ConnectionTable::EMail),
              (std::vector<GridRow>{GridRow(8), GridRow{"x", "2", "", "", "", "", "", ""}}));

    // A count of a million is capped at 4096 rows.
    const auto huge = LoadStationView(StationFile::Parse("[Identifikation]\nIdent=K2\n[Lokal]\nAnzahlTcp=1000000\n"), "");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->rows(ConnectionTable::Tcp).size(), 4096u);
    // A lowercase ident gives no view at all.
    EXPECT_FALSE(LoadStationView(StationFile::Parse("[Identifikation]\nIdent=k2\n"), "x"));
}

// The default TCP line typed into a new K2 station gives the library's
// hand-written file.
TEST(StationView, NewK2StationSavesTheExpectedBytes) {
    testing::TempDir dir;
    const auto path = dir.path() / "Halle3.prj";
    // CreateStationFile writes the empty K2 file. Below, only the Tcp row is filled, and every
    // other table keeps one empty row.
    ASSERT_TRUE(CreateStationFile(path, StationType::K2));
    StationView view;
    view.type = StationType::K2;
    view.name = "Halle3";
    for (auto& grid : view.grids) grid.assign(1, GridRow{});
    view.rows(ConnectionTable::Tcp)[0] = {"TCP", "Name", "0", "Passive", "Send/Receive", "SOCKET", "0", "0", "0.0.0.0",
                                          "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F" "200\x7F", "0"};
    const WriteResult result = SaveStationView(path, view);
    ASSERT_TRUE(result.ok()) << result.Message();
    // The saved bytes must equal the reference file in the test data folder.
    EXPECT_EQ(ReadBytes(path), ReadBytes(std::filesystem::path(QOX_STATIONFILE_DATA) / "new_k2_station.prj"));

    // Loading and saving again changes nothing, DNS values included.
    auto loaded = LoadStationView(*StationFile::Load(path), "Halle3");
    ASSERT_TRUE(loaded);
    // A DNS value is added so the reload has to bring it back as well.
    loaded->domain_name = "example.com";
    ASSERT_TRUE(SaveStationView(path, *loaded).ok());
    const std::string once = ReadBytes(path);
    const auto again = LoadStationView(*StationFile::Load(path), "Halle3");
    EXPECT_EQ(*again, *loaded);
    ASSERT_TRUE(SaveStationView(path, *again).ok());
    // A second save of the reloaded view writes the same bytes as the first.
    EXPECT_EQ(ReadBytes(path), once);
}

// A short option group is saved with all its fields, so the Device-ID
// after it keeps its place.
TEST(StationView, ShortGroupsKeepTheFieldsAfterThem) {
    testing::TempDir dir;
    const auto path = dir.path() / "six.prj";
    {
        // C1 has only six option fields after its nine leading fields, and no Device-ID.
        // AnzahlSer=1 with no SER section still yields one serial row.
        std::ofstream(path, std::ios::binary) << "[Identifikation]\r\nIdent=K2\r\n[Lokal]\r\nAnzahlSer=1\r\n"
                                                 "[TCP-Connections]\r\nC1=TCP\x7FN\x7F" "1\x7F\x7F\x7F\x7F\x7F\x7F\x7F"
                                                 "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F\r\n";
    }
    auto view = LoadStationView(*StationFile::Load(path), "six");
    ASSERT_TRUE(view);
    // Cell 10 is the Device-ID. It is filled here so the save has to put it after a full option
    // run.
    view->rows(ConnectionTable::Tcp)[0][10] = "2F";
    // A serial row typed without its dialogs.
    view->rows(ConnectionTable::Serial)[0] = {"Waage", "4", "1", "ASCII", "", "", "0", "", "03"};
    ASSERT_TRUE(SaveStationView(path, *view).ok());
    const auto file = *StationFile::Load(path);
    // The group is written with an empty seventh field before 2F, so the Device-ID lands where a
    // full line has it.
    EXPECT_EQ(file.Read("TCP-Connections", "C1", ""),
              "TCP\x7FN\x7F" "1\x7F\x7F\x7F\x7F\x7F\x7F\x7F" "10\x7F" "0\x7F" "0\x7F" "30\x7F" "3\x7F" "10\x7F\x7F" "2F\x7F");
    // The empty joined cells expand to 4 and then 7 empty fields, so "0" and "03" keep the places
    // they have in a full line.
    EXPECT_EQ(file.Read("SER-Connections", "C1", ""),
              "Waage\x7F" "4\x7F" "1\x7F" "ASCII\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F\x7F" "0\x7F\x7F" "03\x7F");
}

TEST(StationView, TextOutsideTheCodePageRefusesTheSave) {
    testing::TempDir dir;
    const auto path = dir.path() / "a.prj";
    ASSERT_TRUE(CreateStationFile(path, StationType::K2));
    const std::string before = ReadBytes(path);

    StationView name;
    // The arrow lies outside the code page, so the error names the Station/Name entry.
    name.name = "Halle→3";
    const WriteResult by_name = SaveStationView(path, name);
    EXPECT_EQ(by_name.error, WriteError::NotRepresentable);
    EXPECT_EQ(by_name.section, "Station");
    EXPECT_EQ(by_name.key, "Name");

    StationView cell;
    // The smiley in the second row's sixth cell is refused, while the ü before it is not. Row and
    // field count from 1 in the result.
    cell.rows(ConnectionTable::EMail) = {GridRow(8), GridRow{"a", "1", "d", "f", "t", "Grüße ☺", "", ""}};
    const WriteResult by_cell = SaveStationView(path, cell);
    EXPECT_EQ(by_cell.error, WriteError::NotRepresentable);
    EXPECT_EQ(by_cell.section, "EMail-Connections");
    EXPECT_EQ(by_cell.row, 2);
    EXPECT_EQ(by_cell.field, 6);
    // Neither refused save changed the file.
    EXPECT_EQ(ReadBytes(path), before);
}

}  // namespace
}  // namespace vanrix::qox
