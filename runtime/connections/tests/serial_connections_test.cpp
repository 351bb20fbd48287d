// The serial reader over a station file: results, which lines register
// under which ids with which task, what is logged, and the stop.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/connections/station_connections.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Each field is followed by 0x7F, the last one too: {"a", "b"} gives "a\x7Fb\x7F".
std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (const std::string& f : fields) s += f + '\x7F';
    return s;
}

// Eighteen fields with the name first, the Local ID second and the service fourth; the other
// values are the same in every test.
std::string Serial(const std::string& id, const std::string& service, const std::string& name = "Line") {
    return Line({name, id, "1", service, "9600", "8", "NONE", "1", "200", "500", "10000", "3", "6", "0", "5000", "1",
                 "", "03"});
}

// A line that never opens.
class ShutLine final : public SerialLineOps {
public:
    // Start reports success, but the line never reports open and every send returns kLineClosed,
    // so the tasks over it stay without a link, which the tests read as state 170.
    bool Start() override { return true; }
    void Stop() override {}
    bool IsOpen() const override { return false; }
    int32_t SendBlock(std::span<const uint8_t>, int32_t) override { return kLineClosed; }
    int32_t SendRaw(std::span<const uint8_t>) override { return kLineClosed; }
    void CancelSend() override {}
    std::optional<std::vector<uint8_t>> TakeReceived() override { return std::nullopt; }
};

class SerialReaderFixture : public ::testing::Test {
protected:
    SerialReaderFixture() : profile(dir.path(), [](const std::string&) {}) {}

    // Each reader is new, but the registry, state table and locks belong to the fixture, so what
    // one reader registers stays for the next unless a test stops it or clears the entries.
    std::unique_ptr<StationConnections> Reader() {
        StationConnectionsSetup s;
        s.profile = &profile;
        s.registryLock = &registryLock;
        s.connection.registry = &registry;
        s.connection.states = &states;
        s.connection.statusLock = &statusLock;
        // Every serial record gets a ShutLine, whatever its service.
        s.makeSerialLine = [](const SerialConnectionRecord&, SerialPost) { return std::make_unique<ShutLine>(); };
        // Appends under logMutex, the lock that Logged and the tests take to read the log.
        s.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
        s.connection.log = s.log;
        return std::make_unique<StationConnections>(std::move(s));
    }
    void File(const std::string& ident, const std::string& count, const std::vector<std::string>& lines) {
        // Keys are numbered from C1, so an empty string still writes a key with no value, and a
        // count above the number of lines leaves the last keys missing.
        std::string text = "[Identifikation]\nIdent=" + ident + "\n[Lokal]\nAnzahlSer=" + count + "\n[SER-Connections]\n";
        for (size_t i = 0; i < lines.size(); ++i) text += "C" + std::to_string(i + 1) + "=" + lines[i] + "\n";
        // An ASSERT in this void helper returns only from the helper; the test goes on with
        // whatever the profile held.
        ASSERT_EQ(profile.Write(text), 0);
    }
    // The typeCode of the registry entry at id; the cases use -1 for a free id. The result of
    // GetEntry is ignored.
    int32_t TypeAt(int32_t id) const {
        VcEntry e;
        registry.GetEntry(id, e);
        return e.typeCode;
    }
    // Counts the log lines that contain part, not how often it occurs.
    size_t Logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex);
        size_t n = 0;
        for (const std::string& l : log) n += l.find(part) != std::string::npos;
        return n;
    }

    TempDir dir;
    ProfileFile profile;
    Semaphore registryLock{1, 1}, statusLock{1, 1};
    VcRegistry registry;
    ConnectionStateTable states;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(SerialReaderFixture, ResultsAndRegisteredIdsPerFile) {
    struct Case {
        const char* name;
        std::string ident;
        std::string count;
        std::vector<std::string> lines;
        int32_t result;
        std::vector<std::pair<int32_t, int32_t>> types;  // id, type code (-1 free)
    };
    // A registered line takes its Local ID and the next one, both with its service's type: 40
    // ASCII, 41 stx/etx, 42 3964 and 3964R, 43 rk512r, 44 AS511. The results seen are 1 when Ident
    // is not K2, 2 when AnzahlSer is 0, -13 when AS511 comes last and 4 when no line is usable.
    const Case cases[] = {
        {"not K2", "K1", "1", {Serial("1", "3964")}, 1, {{1, -1}}},
        {"AnzahlSer 0", "K2", "0", {Serial("1", "3964")}, 2, {{1, -1}}},
        {"id 0 skipped, id 5 registered", "K2", "2", {Serial("0", "3964"), Serial("5", "3964R")}, 0,
         {{5, 42}, {6, 42}, {7, -1}}},
        {"every kind with a task", "K2", "4",
         {Serial("1", "ASCII"), Serial("3", "stx/etx"), Serial("5", "3964"), Serial("7", "rk512r")}, 0,
         {{1, 40}, {2, 40}, {3, 41}, {4, 41}, {5, 42}, {6, 42}, {7, 43}, {8, 43}}},
        {"the same id twice: the second is skipped", "K2", "2", {Serial("3", "ASCII"), Serial("3", "3964")}, 0,
         {{3, 40}, {4, 40}}},
        {"an id on another's second id", "K2", "2", {Serial("3", "ASCII"), Serial("4", "3964")}, 0,
         {{3, 40}, {4, 40}, {5, -1}}},
        {"AS511 last: registered, no task", "K2", "2", {Serial("1", "3964"), Serial("7", "AS511")}, -13,
         {{1, 42}, {7, 44}, {8, -1}}},
        {"only unusable lines", "K2", "4",
         {Serial("256", "3964"), Serial("-1", "3964"), Serial("3", "MODBUS"), Line({"N", "3", "0", "3964"})}, 4,
         {{3, -1}, {255, -1}}},
        {"an empty line and a missing key", "K2", "3", {"", Serial("9", "ASCII")}, 0, {{9, 40}, {10, 40}}},
    };
    // The cases share one registry; the end of each pass frees every listed id so the next case
    // finds them free.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File(c.ident, c.count, c.lines);
        std::unique_ptr<StationConnections> reader = Reader();
        EXPECT_EQ(reader->ReadSerialConnections(), c.result);
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        reader->StopConnections();
        for (auto [id, type] : c.types) {
            // AS511 entries (type 44) stay registered through StopConnections; the others are free
            // again.
            if (type != 44) {
                EXPECT_EQ(TypeAt(id), -1) << "id " << id << " after the stop";
            }
            registry.SetEntry(id, VcEntry{});
        }
    }
}

// The 60-character name comes back cut to 47 and in capitals; id 4 is logged as even; 256 is out
// of range; RK512 in capitals registers as 43 on ids 9 and 10; the second line on id 1 is logged
// as taken.
TEST_F(SerialReaderFixture, LinesShutUntilOpenAndWhatIsLogged) {
    File("K2", "5",
         {Serial("1", "3964", std::string(60, 'x')), Serial("4", "ASCII"), Serial("256", "3964"),
          Serial("9", "RK512"), Serial("1", "ASCII")});
    std::unique_ptr<StationConnections> reader = Reader();
    EXPECT_EQ(reader->ReadSerialConnections(), 0);
    EXPECT_EQ(states.State(1), 170);
    EXPECT_EQ(states.State(2), 170);
    EXPECT_EQ(Logged("name cut to 47"), 1u);
    EXPECT_EQ(Logged("even Local ID 4"), 1u);
    EXPECT_EQ(Logged("Local ID 256 is outside 1 to 255"), 1u);
    EXPECT_EQ(Logged("is taken"), 1u);
    VcEntry e;
    registry.GetEntry(1, e);
    auto record = std::dynamic_pointer_cast<SerialConnectionRecord>(e.record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Name(), std::string(47, 'X'));
    ASSERT_TRUE(record->GetEndpoint());
    EXPECT_EQ(record->GetEndpoint()->TypeCode(), 42);
    // The second id of a pair carries the same kind of record, with its endpoint.
    registry.GetEntry(10, e);
    record = std::dynamic_pointer_cast<SerialConnectionRecord>(e.record);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->GetEndpoint());
    EXPECT_EQ(record->GetEndpoint()->TypeCode(), 43);
    reader->StopConnections();
    // Stopping sets the state to 250 and frees the id.
    EXPECT_EQ(states.State(1), 250);
    EXPECT_EQ(TypeAt(1), -1);
}

// A Local ID that is not a number or lies outside 1 to 255 (its pair of ids
// must lie in the registry) skips its line with one log line naming the id
// as written; the lines around it register.
TEST_F(SerialReaderFixture, BadLocalIdsSkipTheirLineWithOneLogLine) {
    struct Case {
        const char* id;
        const char* logged;  // "" none
        std::vector<std::pair<int32_t, int32_t>> types;
    };
    // " +x7" shows that no part of the text is taken as id 7; "256" that nothing is registered
    // there, while "255" registers 255 and 256.
    const Case cases[] = {
        {"0", "serial line C2 'Scale': Local ID 0 is outside 1 to 255; line skipped", {}},
        {"", "serial line C2 'Scale': Local ID '' is not a number; line skipped", {}},
        {"abc", "serial line C2 'Scale': Local ID 'abc' is not a number; line skipped", {}},
        {" +x7", "serial line C2 'Scale': Local ID ' +x7' is not a number; line skipped", {{7, -1}}},
        {"-1", "serial line C2 'Scale': Local ID -1 is outside 1 to 255; line skipped", {}},
        {"-99999999999", "serial line C2 'Scale': Local ID -99999999999 is outside 1 to 255; line skipped", {}},
        {"255", "", {{255, 42}, {256, 42}}},
        {"256", "serial line C2 'Scale': Local ID 256 is outside 1 to 255; line skipped", {{256, -1}}},
        {"99999999999", "serial line C2 'Scale': Local ID 99999999999 is outside 1 to 255; line skipped", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        {
            // The log is cleared per case, so the comparison below shows that C1 and C3 log
            // nothing and the bad id logs exactly one line.
            std::lock_guard<std::mutex> lock(logMutex);
            log.clear();
        }
        File("K2", "3", {Serial("1", "ASCII"), Serial(c.id, "3964", "Scale"), Serial("5", "ASCII")});
        std::unique_ptr<StationConnections> reader = Reader();
        EXPECT_EQ(reader->ReadSerialConnections(), 0);
        {
            std::lock_guard<std::mutex> lock(logMutex);
            EXPECT_EQ(log, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        }
        EXPECT_EQ(TypeAt(1), 40);
        EXPECT_EQ(TypeAt(5), 40);
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        // StopConnections frees ids 1 and 5, so the next case registers them anew instead of
        // finding them taken.
        reader->StopConnections();
    }
}

TEST_F(SerialReaderFixture, ASecondReadStopsTheTasksOfTheFirst) {
    File("K2", "1", {Serial("3", "3964")});
    std::unique_ptr<StationConnections> reader = Reader();
    ASSERT_EQ(reader->ReadSerialConnections(), 0);
    File("K2", "1", {Serial("3", "ASCII")});
    // The second read replaces the first's 3964 entry on id 3 with ASCII (40) instead of finding
    // id 3 taken.
    EXPECT_EQ(reader->ReadSerialConnections(), 0);
    EXPECT_EQ(TypeAt(3), 40);
    reader->StopConnections();
}

}  // namespace
}  // namespace vanrix::testing
