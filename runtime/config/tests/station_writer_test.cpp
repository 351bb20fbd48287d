// Station files written by the configuration program's library, downloaded
// to the maintenance service, then read by the runtime's reader: every key
// the runtime reads comes back with the bytes that were written.
#include <gtest/gtest.h>

#include "configurator/stationfile/station_record.h"
#include "runtime/maintenance/tests/maintenance_rig.h"

namespace vanrix::testing {
namespace {

using qox::ConnectionTable;
using qox::StationRecord;

// Sets every field the runtime checks to a distinct value. The name holds bytes above 0x7F, so the
// round trip must keep raw bytes and not only ASCII.
StationRecord PressStation() {
    StationRecord r;
    r.type = qox::StationType::K2;
    r.name = "Press 7 S\xFC\x64";
    r.ip_addr = "192.168.0.10";
    r.ip_mask = "255.255.255.0";
    r.ip_rout = "192.168.0.1";
    r.email_server_adr = "192.168.0.5";
    r.dhcp = false;
    r.dns = true;
    r.domain_name = "plant.lan";
    r.dns_server = "192.168.0.2";
    // Two TCP rows give AnzahlTcp 2. Each row comes back with its cells joined and each cell
    // followed by a 0x7F byte.
    r.rows(ConnectionTable::Tcp) = {
        {"TCP", "Line [Lokal] 1", "1", "Passive", "Send/Receive", "SOCKET", "2000", "0", "0.0.0.0", "10", "0", "0",
         "30", "3", "10", "200", "0"},
        {"UDP", "Station", "3", "Active", "Send/Receive", "SOCKET", "2001", "2002", "192.168.0.20", "10", "0", "0",
         "30", "3", "10", "200", "0"},
    };
    // The empty first cell is expected back as Name. The empty 17th cell comes back as two
    // adjacent 0x7F bytes.
    r.rows(ConnectionTable::Serial) = {{"", "21", "1", "3964R", "9600", "8", "Even", "1", "200", "500", "10000", "3",
                                        "6", "0", "5000", "0", "", "03"}};
    r.rows(ConnectionTable::EMail) = {{"Mail", "31", "plant.lan", "plc@plant.lan", "ops@plant.lan",
                                       "Alarm = high", "Text...", "DB10"}};
    return r;
}

// Section names are passed with their brackets. A key the runtime lacks yields <absent>, which no
// expectation matches.
std::string RuntimeValue(const ProfileFile& profile, const std::string& section, const std::string& key) {
    char out[256];
    profile.GetValue(("[" + section + "]").c_str(), key.c_str(), "<absent>", out, sizeof out);
    return out;
}

// Every key the runtime reads, as literals where the writer's output is
// fixed by the station.
void ExpectRuntimeReadsTheStation(const ProfileFile& profile) {
    const std::pair<const char*, const char*> station[] = {
        {"Name", "Press 7 S\xFC\x64"},     {"IpAddr", "192.168.0.10"}, {"IpMask", "255.255.255.0"},
        {"IpRout", "192.168.0.1"},          {"EMailServerAdr", "192.168.0.5"},
    };
    EXPECT_EQ(RuntimeValue(profile, "Identifikation", "Ident"), "K2");
    for (const auto& [key, value] : station) EXPECT_EQ(RuntimeValue(profile, "Station", key), value) << key;
    const std::pair<const char*, const char*> dns[] = {
        {"DHCP", "0"}, {"DNS", "1"}, {"HostName", "Press 7 S\xFC\x64"}, {"DomainName", "plant.lan"},
        {"DNSServer", "192.168.0.2"},
    };
    for (const auto& [key, value] : dns) EXPECT_EQ(RuntimeValue(profile, "DNS", key), value) << key;
    EXPECT_EQ(RuntimeValue(profile, "Lokal", "AnzahlTcp"), "2");
    EXPECT_EQ(RuntimeValue(profile, "Lokal", "AnzahlSer"), "1");
    EXPECT_EQ(RuntimeValue(profile, "Lokal", "AnzahlEMail"), "1");
    // The literals are split wherever a hex digit follows \x7f, because a hex escape would
    // otherwise take those digits in as part of its value.
    EXPECT_EQ(RuntimeValue(profile, "TCP-Connections", "C1"),
              "TCP\x7fLine [Lokal] 1\x7f" "1\x7fPassive\x7fSend/Receive\x7fSOCKET\x7f" "2000\x7f" "0\x7f"
              "0.0.0.0\x7f" "10\x7f" "0\x7f" "0\x7f" "30\x7f" "3\x7f" "10\x7f" "200\x7f" "0\x7f");
    EXPECT_EQ(RuntimeValue(profile, "TCP-Connections", "C2"),
              "UDP\x7fStation\x7f" "3\x7f" "Active\x7fSend/Receive\x7fSOCKET\x7f" "2001\x7f" "2002\x7f"
              "192.168.0.20\x7f" "10\x7f" "0\x7f" "0\x7f" "30\x7f" "3\x7f" "10\x7f" "200\x7f" "0\x7f");
    EXPECT_EQ(RuntimeValue(profile, "SER-Connections", "C1"),
              "Name\x7f" "21\x7f" "1\x7f" "3964R\x7f" "9600\x7f" "8\x7f" "Even\x7f" "1\x7f" "200\x7f" "500\x7f"
              "10000\x7f" "3\x7f" "6\x7f" "0\x7f" "5000\x7f" "0\x7f\x7f" "03\x7f");
    EXPECT_EQ(RuntimeValue(profile, "EMail-Connections", "C1"),
              "Mail\x7f" "31\x7fplant.lan\x7fplc@plant.lan\x7fops@plant.lan\x7f" "Alarm = high\x7fText...\x7f"
              "DB10\x7f");
    // The station name reached through GetStationName is expected to return 1 and to hold the same
    // bytes as [Station] Name.
    char name[kStationNameSize];
    EXPECT_EQ(profile.GetStationName(name), 1);
    EXPECT_STREQ(name, "Press 7 S\xFC\x64");
}

TEST(StationWriterAgainstRuntimeTest, SavedOnceAndSavedTwiceAreReadAlike) {
    // Each pass gets a fresh project directory and rig, so one save and two saves both start from
    // the same newly created file.
    for (int saves : {1, 2}) {
        SCOPED_TRACE(std::to_string(saves) + " save(s)");
        TempDir project;
        const auto path = project.path() / "Press7.prj";
        // The file must exist before SaveStation writes the station into it.
        ASSERT_TRUE(qox::CreateStationFile(path, qox::StationType::K2));
        for (int i = 0; i < saves; ++i) ASSERT_TRUE(qox::SaveStation(path, PressStation()).ok());
        const std::optional<qox::StationFile> written = qox::StationFile::Load(path);
        ASSERT_TRUE(written);
        const std::string bytes = written->Bytes();
        if (saves == 2) {
            // The second save moved the connection sections behind [Lokal].
            EXPECT_LT(bytes.find("[Lokal]"), bytes.find("[TCP-Connections]"));
        }

        MaintenanceRig rig;
        TestClient c(rig.StartServer());
        // The download reply is 10 bytes long, which is why the upload reply below is compared
        // only from offset 10.
        ASSERT_EQ(Hex(c.Transact(Request("61 01 02", bytes))), "61 01 02 01 00 00 00 00 00 00");
        // Uploading returns a 10-byte header followed by exactly the bytes that were downloaded.
        EXPECT_EQ(c.Transact(Request("61 01 01")).substr(10), bytes);
        ExpectRuntimeReadsTheStation(*rig.profile);

        // Every line the library reads back, the runtime reads alike.
        for (const char* section : {"Identifikation", "Station", "DNS", "Lokal", "TCP-Connections", "SER-Connections",
                                    "EMail-Connections"}) {
            // This goes beyond the fixed list: any entry the library reads back from these
            // sections must read identically through the runtime's profile.
            for (const auto& entry : written->Entries(section)) {
                const std::string key(entry.key);
                EXPECT_EQ(RuntimeValue(*rig.profile, section, key), std::string(entry.value)) << section << " " << key;
            }
        }
        // After the server stops, a new ProfileFile opened on the rig's directory must read the
        // same values, so the download reached disk and not only the live profile.
        rig.StopServer();
        ExpectRuntimeReadsTheStation(ProfileFile(rig.dir.path()));
    }
}

}  // namespace
}  // namespace vanrix::testing
