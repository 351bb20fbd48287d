// The reader of the station file's TCP lines: results, which lines
// register under which ids, Local IDs past the registry, host names, a
// second read, the logged warnings, and the e-mail lines through the same
// object (the serial lines: serial_connections_test.cpp).
#include "runtime/connections/tests/connection_rig.h"

#include <fstream>
#include <string>

#include "runtime/connections/station_connections.h"
#include "runtime/connections/tcp_line.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Each field is followed by 0x7F, the last one too; e.g. {"a", "b"} gives a, 0x7F, b, 0x7F.
std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

// A line to a loopback partner nobody listens on: its connection backs off.
std::string Tcp(const char* id, const char* service = "Send/Receive", const char* type = "SOCKET",
                const char* address = "127.0.0.1", const char* protocol = "TCP") {
    // Fields in the order the parser reads them: protocol, name, Local ID, A for active, service,
    // type, local port 0, remote port 1, partner address.
    return Line({protocol, "Line", id, "A", service, type, "0", "1", address});
}

class ReaderFixture : public ::testing::Test {
protected:
    // The profile writes into the temporary directory, and its log callback discards everything.
    ReaderFixture() : profile(dir.path(), [](const std::string&) {}) {}

    // Builds a reader on the shared profile, lock and rig; dns chooses what dnsEnabled reports for
    // this reader.
    std::unique_ptr<StationConnections> Reader(bool dns = false) {
        StationConnectionsSetup s;
        s.profile = &profile;
        s.registryLock = &registryLock;
        s.connection = rig.setup;
        s.dnsEnabled = [dns] { return dns; };
        // Records every name it is asked for and resolves only LOCALHOST, to loopback in network
        // order; names reach it upper-cased, as the host-name test shows.
        s.resolve = [this](const std::string& name) -> std::optional<uint32_t> {
            looked.push_back(name);
            if (name == "LOCALHOST") return htonl(INADDR_LOOPBACK);
            return std::nullopt;
        };
        s.log = [this](const std::string& line) { log.push_back(line); };
        return std::make_unique<StationConnections>(std::move(s));
    }

    // Writes a whole profile: Ident, the AnzahlTcp text as given (so a row can say 0 or -1), then
    // keys C1, C2 and so on, one per line, in order.
    void File(const std::string& ident, const std::string& count, const std::vector<std::string>& lines) {
        std::string text = "[Identifikation]\nIdent=" + ident + "\n[Lokal]\nAnzahlTcp=" + count + "\n[TCP-Connections]\n";
        for (size_t i = 0; i < lines.size(); ++i) text += "C" + std::to_string(i + 1) + "=" + lines[i] + "\n";
        ASSERT_EQ(profile.Write(text), 0);
    }

    // Reads the type code at an id; the tables use -1 for a free id.
    int32_t TypeAt(int32_t id) const {
        VcEntry e;
        rig.registry.GetEntry(id, e);
        return e.typeCode;
    }

    TempDir dir;
    ProfileFile profile;
    Semaphore registryLock{1, 1};
    ConnectionRig rig;
    std::vector<std::string> looked;
    std::vector<std::string> log;
};

TEST_F(ReaderFixture, ResultsAndRegisteredIdsPerFile) {
    struct Case {
        const char* name;
        std::string ident;
        std::string count;
        std::vector<std::string> lines;
        int32_t result;
        std::vector<std::pair<int32_t, int32_t>> types;  // id, type code (-1 free)
    };
    // A usable line takes its Local ID and the next one. Tcp("1") fills ids 1 and 2 with type 13,
    // so the row's second line at id 2 finds it held and id 3 stays free, yet the result is 0.
    // Local ID 255 fills 255 and 256, while 256 is refused with kVcIdOutOfRange. FETCH with IPK
    // gives kLineNoKind, but the same line with the address nowhere gives 0.
    const Case cases[] = {
        {"not K2", "K1", "1", {Tcp("1")}, 1, {{1, -1}}},
        {"AnzahlTcp 0", "K2", "0", {Tcp("1")}, 2, {{1, -1}}},
        {"AnzahlTcp -1", "K2", "-1", {Tcp("1")}, 2, {{1, -1}}},
        {"one line, the next on its second id", "K2", "2", {Tcp("1"), Tcp("2")}, 0, {{1, 13}, {2, 13}, {3, -1}}},
        {"UDP fetch/write reads as TCP", "K2", "1", {Tcp("5", "Fetch/Write S5", "SOCKET", "127.0.0.1", "UDP")}, 0,
         {{5, 14}, {6, 14}}},
        {"UDP send/receive", "K2", "1", {Tcp("5", "Send/Receive", "SOCKET", "127.0.0.1", "UDP")}, 0, {{5, 31}}},
        {"RFC 1006 kinds", "K2", "2", {Tcp("1", "Send/Receive", "RFC1006"), Tcp("3", "Fetch/Write S7", "RFC1006")}, 0,
         {{1, 15}, {3, 16}}},
        {"FETCH with IPK", "K2", "1", {Tcp("1", "Fetch", "IPK")}, kLineNoKind, {{1, -1}}},
        {"FETCH with IPK to no address", "K2", "1", {Tcp("1", "Fetch", "IPK", "nowhere")}, 0, {{1, -1}}},
        {"Local ID 255", "K2", "1", {Tcp("255")}, 0, {{255, 13}, {256, 13}}},
        {"Local ID 256", "K2", "1", {Tcp("256")}, kVcIdOutOfRange, {{256, -1}}},
        {"Local ID 300", "K2", "1", {Tcp("300")}, kVcIdOutOfRange, {}},
        {"Local IDs 0 and -1", "K2", "2", {Tcp("0"), Tcp("-1")}, 0, {{1, -1}}},
        {"port 70000", "K2", "1", {Line({"TCP", "L", "1", "A", "Send/Receive", "SOCKET", "70000", "1", "127.0.0.1"})},
         0, {{1, -1}}},
        {"host name without DNS", "K2", "1", {Tcp("1", "Send/Receive", "SOCKET", "localhost")}, 0, {{1, -1}}},
        {"octal-looking address", "K2", "1", {Tcp("1", "Send/Receive", "SOCKET", "010.0.0.1")}, 0, {{1, -1}}},
        {"0.0.0.0 registers and backs off", "K2", "1", {Tcp("1", "Send/Receive", "SOCKET", "0.0.0.0")}, 0, {{1, 13}}},
        {"PUT/GET kinds", "K2", "2", {Tcp("1", "Put/Get S7"), Tcp("3", "PUT/GET S7", "RFC1006")}, 0,
         {{1, 17}, {2, 17}, {3, 18}, {4, 18}}},
        {"S7 connections without an engine do not start", "K2", "2", {Tcp("1", "S7 Verbindung"), Tcp("3")}, 0,
         {{1, -1}, {3, 13}}},
        {"an empty line between", "K2", "3", {Tcp("1"), "", Tcp("5")}, 0, {{1, 13}, {5, 13}}},
    };
    // One rig serves every case, so each case ends by stopping the reader and checking that every
    // id is free again before the next file is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File(c.ident, c.count, c.lines);
        std::unique_ptr<StationConnections> reader = Reader();
        EXPECT_EQ(reader->ReadTcpConnections(), c.result);
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        reader->StopConnections();
        for (int32_t id = 1; id < VcRegistry::kIds; ++id) ASSERT_EQ(TypeAt(id), -1) << "id " << id << " after stop";
    }
}

// A Local ID that is not a number, or whose pair of ids would leave the
// registry, never reaches it: the line is skipped with one line naming the
// id as written (past the registry the line's result is the registry's
// refusal), the good lines before it register.
TEST_F(ReaderFixture, BadLocalIdsSkipTheirLineWithOneLogLine) {
    struct Case {
        const char* id;
        int32_t result;
        const char* logged;  // "" none
        std::vector<std::pair<int32_t, int32_t>> types;
    };
    // The bad line is the third, so every message names C3 and its label 'Bad id'. Local ID 255 is
    // accepted and fills 255 and 256 beside the good lines at 1 and 5.
    const Case cases[] = {
        {"0", 0, "TCP line C3 'Bad id': Local ID 0 is outside 1 to 255; line skipped", {{1, 13}}},
        {"", 0, "TCP line C3 'Bad id': Local ID '' is not a number; line skipped", {{1, 13}}},
        {"abc", 0, "TCP line C3 'Bad id': Local ID 'abc' is not a number; line skipped", {{1, 13}}},
        {"-", 0, "TCP line C3 'Bad id': Local ID '-' is not a number; line skipped", {{1, 13}}},
        {"-1", 0, "TCP line C3 'Bad id': Local ID -1 is outside 1 to 255; line skipped", {{1, 13}}},
        {"-99999999999", 0, "TCP line C3 'Bad id': Local ID -99999999999 is outside 1 to 255; line skipped",
         {{1, 13}}},
        {"255", 0, "", {{1, 13}, {255, 13}, {256, 13}}},
        {"256", kVcIdOutOfRange, "TCP line C3 'Bad id': Local ID 256 is outside 1 to 255; line skipped",
         {{1, 13}, {256, -1}}},
        {"257", kVcIdOutOfRange, "TCP line C3 'Bad id': Local ID 257 is outside 1 to 255; line skipped",
         {{1, 13}, {256, -1}}},
        {"2147483647", kVcIdOutOfRange,
         "TCP line C3 'Bad id': Local ID 2147483647 is outside 1 to 255; line skipped", {{1, 13}}},
        {"1099511627776", kVcIdOutOfRange,
         "TCP line C3 'Bad id': Local ID 1099511627776 is outside 1 to 255; line skipped", {{1, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The fixture's log outlives each reader, so it is emptied for every case.
        log.clear();
        File("K2", "3",
             {Tcp("1"), Tcp("5"), Line({"TCP", "Bad id", c.id, "A", "Send/Receive", "SOCKET", "0", "1", "127.0.0.1"})});
        std::unique_ptr<StationConnections> reader = Reader();
        EXPECT_EQ(reader->ReadTcpConnections(), c.result);
        EXPECT_EQ(log, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        // The good line before the bad one registers in every case.
        EXPECT_EQ(TypeAt(5), 13);
        // Count is 2 when the third line was skipped and 3 when it registered.
        EXPECT_EQ(reader->Count(), *c.logged ? 2u : 3u);
        reader->StopConnections();
    }
}

// Local ID 999 is refused with kVcIdOutOfRange. The ESC byte in the name is logged as '?' while
// the rest prints as written.
TEST_F(ReaderFixture, AControlCharacterInANameIsNotPrinted) {
    File("K2", "1", {Line({"TCP", "a\x1b[2Jb", "999", "A", "Send/Receive", "SOCKET", "0", "1", "127.0.0.1"})});
    std::unique_ptr<StationConnections> reader = Reader();
    EXPECT_EQ(reader->ReadTcpConnections(), kVcIdOutOfRange);
    EXPECT_EQ(log, std::vector<std::string>{"TCP line C1 'a?[2Jb': Local ID 999 is outside 1 to 255; line skipped"});
}

// With DNS on, only text names reach the resolver. localhost is resolved and registers at 1. 010
// counts as numeric and is neither resolved nor registered. unknown.invalid is asked for but
// resolves to nothing, so id 5 stays free.
TEST_F(ReaderFixture, HostNamesOnlyWithDnsAndOnlyForText) {
    File("K2", "3",
         {Tcp("1", "Send/Receive", "SOCKET", "localhost"), Tcp("3", "Send/Receive", "SOCKET", "010"),
          Tcp("5", "Send/Receive", "SOCKET", "unknown.invalid")});
    std::unique_ptr<StationConnections> reader = Reader(true);
    // The result is 0 although two of the three lines did not register.
    EXPECT_EQ(reader->ReadTcpConnections(), 0);
    EXPECT_EQ(TypeAt(1), 13);
    EXPECT_EQ(TypeAt(3), -1);
    EXPECT_EQ(TypeAt(5), -1);
    EXPECT_EQ(looked, (std::vector<std::string>{"LOCALHOST", "UNKNOWN.INVALID"}));
    VcEntry e;
    rig.registry.GetEntry(1, e);
    // The partner address is stored in network order, equal to htonl(INADDR_LOOPBACK).
    EXPECT_EQ(std::static_pointer_cast<ConnectionRecord>(e.record)->remoteAddress, htonl(INADDR_LOOPBACK));
}

// The second read replaces the records at ids 1 and 7 rather than adding to them: Count stays 2
// and id 7 holds a new record.
TEST_F(ReaderFixture, ASecondReadGivesTheSameIdsAndStopsTheFirstConnections) {
    File("K2", "2", {Tcp("1"), Tcp("7", "Fetch/Write S5")});
    std::unique_ptr<StationConnections> reader = Reader();
    EXPECT_EQ(reader->ReadTcpConnections(), 0);
    VcEntry first;
    rig.registry.GetEntry(7, first);
    EXPECT_EQ(reader->ReadTcpConnections(), 0);
    EXPECT_EQ(TypeAt(1), 13);
    EXPECT_EQ(TypeAt(7), 14);
    EXPECT_EQ(reader->Count(), 2u);
    VcEntry second;
    rig.registry.GetEntry(7, second);
    EXPECT_NE(first.record, second.record);
    // The first connection stopped for good: its endpoint is gone from its record.
    EXPECT_EQ(first.record->GetEndpoint(), nullptr);
    reader->StopConnections();
    // Stopping leaves the reader with no connections.
    EXPECT_EQ(reader->Count(), 0u);
}

TEST_F(ReaderFixture, WarningsAndClampsAreLogged) {
    // The first line is passive RFC 1006 with empty TSAP fields. The second has the even Local ID
    // 4 and, after three zeros behind the address, keep-alive 99999, which the parser clamps.
    File("K2", "2",
         {Line({"TCP", "Hmi", "1", "P", "Fetch/Write S5", "RFC1006", "", "", "127.0.0.1"}),
          Line({"TCP", "Odd", "4", "A", "Send/Receive", "SOCKET", "0", "1", "127.0.0.1", "0", "0", "0", "99999"})});
    std::unique_ptr<StationConnections> reader = Reader();
    EXPECT_EQ(reader->ReadTcpConnections(), 0);
    const auto has = [&](const char* part) {
        for (const std::string& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(has("without TSAPs"));
    EXPECT_TRUE(has("even Local ID"));
    EXPECT_TRUE(has("Keepalive 99999 taken as 32767"));
    reader->StopConnections();
}

// The reader is made before any file exists, and ConfigureMail reads the profile at each call: it
// gives 2 for a file without e-mail lines and 0 once one mail line for id 9 is written.
TEST_F(ReaderFixture, MailLinesRegisterAndStopWithTheConnections) {
    std::unique_ptr<StationConnections> reader = Reader();
    File("K2", "0", {});
    EXPECT_EQ(reader->ConfigureMail(), 2);
    ASSERT_EQ(profile.Write("[Identifikation]\nIdent=K2\n[Lokal]\nAnzahlEMail=1\n[EMail-Connections]\nC1=" +
                            Line({"Mail", "9", "d", "a@b", "c@d", "s", "t", ""}) + "\n"),
              0);
    EXPECT_EQ(reader->ConfigureMail(), 0);
    EXPECT_EQ(TypeAt(9), CONN_TYPE_EMAIL);
    reader->StopConnections();
    EXPECT_EQ(TypeAt(9), -1);
}

}  // namespace
}  // namespace vanrix::testing
