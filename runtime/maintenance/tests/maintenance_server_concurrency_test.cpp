// The maintenance service over loopback sockets: framing, every request of
// the table with its exact reply, download and clear with the file on disk
// and the seam calls, connection status with fake connections,
// identification and robustness. The service runs its own thread, so these
// tests also run under ThreadSanitizer.
#include <dirent.h>
#include <gtest/gtest.h>

#include "runtime/base/version.h"
#include "runtime/maintenance/tests/maintenance_rig.h"
#include "runtime/system/runtime_system.h"

namespace vanrix::testing {
namespace {

namespace fs = std::filesystem;

// kOld names a station, so a service started on it reports state 02 from its first reply. kPress7
// is the download payload, whose name the identification shows afterwards.
constexpr char kOld[] = "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Old\r\n";
constexpr char kPress7[] = "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=Press 7\r\nIpAddr=192.168.0.10\r\n";

// The state byte of a 60 01 01 reply.
int StateOf(TestClient& c) {
    const std::string r = c.Transact(Request("60 01 01"));
    // Byte 3 of the reply header is the state. A missing or short reply gives -1, which no state
    // byte can equal.
    return r.size() >= 10 ? static_cast<uint8_t>(r[3]) : -1;
}

// The data of an upload.
std::string Upload(TestClient& c) { return c.Transact(Request("61 01 01")).substr(10); }

// ---------------------------------------------------------------- framing

TEST(MaintenanceFramingTest, HeaderOneByteAtATime) {
    MaintenanceRig rig;
    TestClient c(rig.StartServer());
    const std::string request = Request("60 01 01");
    // The ten header bytes arrive one per send with pauses between them, so the service must
    // assemble the header over many receives. It still answers once, with state 01, since the rig
    // has no station file.
    for (char b : request) {
        ASSERT_TRUE(c.Send(std::string(1, b)));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Hex(c.Reply()), "60 01 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, PipelinedRequestsAreAnsweredInOrder) {
    MaintenanceRig rig;
    TestClient c(rig.StartServer());
    // Four requests go out in one send. 62 06 03 carries two data bytes and gets no reply, so its
    // data must be dropped exactly for the stop (state 03) and the upload (length 0, no file)
    // replies to follow in order.
    c.Send(Request("60 01 01") + Request("62 06 03", "xy") + Request("60 01 02") + Request("61 01 01"));
    EXPECT_EQ(Hex(c.Reply()), "60 01 01 01 00 00 00 00 00 00");
    EXPECT_EQ(Hex(c.Reply()), "60 01 02 03 00 00 00 00 00 00");
    EXPECT_EQ(Hex(c.Reply()), "61 01 01 03 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, UnknownGroupClosesAndTheNextClientIsServed) {
    MaintenanceRig rig;
    const uint16_t port = rig.StartServer();
    TestClient a(port);
    // Group 0x63 is an unknown group, so the service ends the connection without sending anything.
    // The listener keeps going, and the next client is served.
    a.Send(Request("63 01 01"));
    std::string extra;
    EXPECT_TRUE(a.ClosedWithin(5000, &extra));
    EXPECT_EQ(extra, "");
    TestClient b(port);
    EXPECT_EQ(Hex(b.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, ConnectAndCloseWithoutData) {
    MaintenanceRig rig;
    const uint16_t port = rig.StartServer();
    { TestClient a(port); }
    TestClient b(port);
    EXPECT_EQ(Hex(b.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, HalfSentHeaderIsDroppedAtTheDeadline) {
    MaintenanceRig rig;
    rig.deadline = std::chrono::milliseconds(20);
    const uint16_t port = rig.StartServer();
    TestClient a(port);
    // Only five of the ten header bytes are sent. With the 20 ms deadline running from the first
    // byte, the service drops the connection without replying and moves on to b.
    a.Send(Bytes("60 01 01 00 00"));
    std::string extra;
    EXPECT_TRUE(a.ClosedWithin(5000, &extra));
    EXPECT_EQ(extra, "") << "no reply to a request that did not arrive";
    TestClient b(port);
    EXPECT_EQ(Hex(b.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, IdleBetweenRequestsBeyondTheDeadlineIsServed) {
    MaintenanceRig rig;
    rig.deadline = std::chrono::milliseconds(20);
    TestClient c(rig.StartServer());
    EXPECT_EQ(Hex(c.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
    // The 45 ms idle between two whole requests exceeds the 20 ms request deadline. The connection
    // survives because no other client waits and the silence limit stays at its 10 s default.
    std::this_thread::sleep_for(std::chrono::milliseconds(45));
    EXPECT_EQ(Hex(c.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceFramingTest, SecondClientWaitsForTheFirst) {
    MaintenanceRig rig;
    const uint16_t port = rig.StartServer();
    TestClient a(port);
    EXPECT_EQ(Hex(a.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
    TestClient b(port);
    b.Send(Request("60 07 01"));
    // b's request waits unanswered while a holds the service. Closing a lets b in, and its command
    // byte 07 does not matter in group 0x60.
    EXPECT_TRUE(b.QuietFor(30));
    a.Close();
    EXPECT_EQ(Hex(b.Reply()), "60 07 01 01 00 00 00 00 00 00");
}

// --------------------------------------------------------- silence and port

TEST(MaintenanceSilenceTest, AConnectionThatNeverSpeaksGivesWayAfterTheLimit) {
    MaintenanceRig rig(kOld);
    rig.silence = std::chrono::milliseconds(300);
    const uint16_t port = rig.StartServer();
    const auto connected = std::chrono::steady_clock::now();
    // silent connects first and never sends a byte, so waiting, queued behind it, is only answered
    // after the 300 ms silence limit has ended silent. waiting's reply carries state 02 from kOld.
    TestClient silent(port);
    TestClient waiting(port);
    waiting.Send(Request("60 01 01"));
    // Within the limit the second client waits, as ever.
    EXPECT_TRUE(waiting.QuietFor(150));
    EXPECT_EQ(Hex(waiting.Reply()), "60 01 01 02 00 00 00 00 00 00");
    EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::milliseconds(300));
    EXPECT_TRUE(silent.ClosedWithin(1000));
    // The closing leaves the station file as it was. It is logged once, naming the peer and the
    // limit in milliseconds.
    EXPECT_EQ(ReadStationFile(rig.dir.path()), kOld);
    const std::vector<std::string> lines = rig.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Maintenance service: 127.0.0.1:")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" sent nothing for 300 ms; the connection is closed")) << lines[0];
}

TEST(MaintenanceSilenceTest, AClientIdleBetweenRequestsKeepsItsConnectionUntilAnotherWaits) {
    MaintenanceRig rig(kOld);
    rig.silence = std::chrono::milliseconds(1000);
    const uint16_t port = rig.StartServer();
    TestClient first(port);
    EXPECT_EQ(StateOf(first), SERVICE_RUN);
    // The configuration program keeps its connection while the engineer
    // works: alone on the port, an idle client stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(StateOf(first), SERVICE_RUN);
    // The second pause again exceeds the 1000 ms limit, so first has been idle too long by the
    // time second connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Idle beyond the limit when another arrives: it gives way at once.
    TestClient second(port);
    EXPECT_EQ(Hex(second.Transact(Request("60 01 01"))), "60 01 01 02 00 00 00 00 00 00");
    EXPECT_TRUE(first.ClosedWithin(1000));
    // Idle within the limit when another arrives: the other waits for it.
    TestClient third(port);
    third.Send(Request("60 07 01"));
    EXPECT_EQ(StateOf(second), SERVICE_RUN);
    EXPECT_EQ(Hex(third.Reply()), "60 07 01 02 00 00 00 00 00 00");
    EXPECT_TRUE(second.ClosedWithin(1000));
}

TEST(MaintenanceFramingTest, LengthAboveTheCapIsRefusedAndCloses) {
    struct Row {
        std::string request;
        std::string reply;
    };
    // Each row announces more data than the 65525-byte cap: 0xFFF6 for a download and a status
    // end, 0xFFFFFFFF for a state read. The service answers result FC FF (-4) with state 02 and
    // closes, and the file and the seam stay untouched. Even 62 06 03, which otherwise gets no
    // reply, is answered here.
    const Row rows[] = {
        {Bytes("61 01 02 00 00 00 F6 FF 00 00") + std::string(100, 'x'), "61 01 02 02 FC FF 00 00 00 00"},
        {Bytes("60 01 01 00 00 00 FF FF FF FF"), "60 01 01 02 FC FF 00 00 00 00"},
        {Bytes("62 06 03 00 00 00 F6 FF 00 00"), "62 06 03 02 FC FF 00 00 00 00"},
    };
    for (const Row& row : rows) {
        MaintenanceRig rig(kOld);
        TestClient c(rig.StartServer());
        c.Send(row.request);
        EXPECT_EQ(Hex(c.Reply()), row.reply);
        EXPECT_TRUE(c.ClosedWithin(5000));
        EXPECT_EQ(ReadStationFile(rig.dir.path()), kOld);
        EXPECT_EQ(rig.control.Calls(), std::vector<std::string>{});
    }
}

// --------------------------------------------------------------- requests

// One connection on a fresh service whose station file is empty; each row's
// exact reply ("" for none, so the next row would see a stray one).
TEST(MaintenanceRequestsTest, EveryRowOfTheTable) {
    struct Row {
        const char* name;
        std::string request;
        std::string reply;
    };
    // Rows share one connection, so earlier rows set the state later ones see: after the stop
    // (03), the resume yields 01 because the station has no name. Undecoded functions and a poll
    // before any status start answer FA FF (-6). Data on identification, list or a poll after the
    // start answers FC FF (-4). State reads, uploads and 62 01 02 drop their data and answer
    // normally.
    const Row rows[] = {
        {"state", Request("60 01 01"), "60 01 01 01 00 00 00 00 00 00"},
        {"command ignored", Request("60 07 01"), "60 07 01 01 00 00 00 00 00 00"},
        {"state data dropped", Request("60 01 01", "abc"), "60 01 01 01 00 00 00 00 00 00"},
        {"stop", Request("60 01 02"), "60 01 02 03 00 00 00 00 00 00"},
        {"stopped is kept", Request("60 01 01"), "60 01 01 03 00 00 00 00 00 00"},
        {"upload keeps stopped", Request("61 01 01"), "61 01 01 03 00 00 00 00 00 00"},
        {"resume without name", Request("60 05 03"), "60 05 03 01 00 00 00 00 00 00"},
        {"state function 4", Request("60 01 04"), "60 01 04 01 FA FF 00 00 00 00"},
        {"state function 0 with data", Request("60 01 00", "z"), "60 01 00 01 FA FF 00 00 00 00"},
        {"file function 4 with data", Request("61 01 04", "zz"), "61 01 04 01 FA FF 00 00 00 00"},
        {"upload data dropped", Request("61 09 01", "zz"), "61 09 01 01 00 00 00 00 00 00"},
        {"poll before a status start", Request("62 01 01"), "62 01 01 01 FA FF 00 00 00 00"},
        {"poll with data before a start", Request("62 01 01", "1234"), "62 01 01 01 FA FF 00 00 00 00"},
        {"62 01 02", Request("62 01 02", "ab"), "62 01 02 01 00 00 00 00 00 00"},
        {"identification with data", Request("62 02 01", "\x01\x02\x03\x04"), "62 02 01 01 FC FF 00 00 00 00"},
        {"list", Request("62 05 01"), "62 05 01 01 00 00 00 00 00 00"},
        {"list with data", Request("62 05 01", "\x09"), "62 05 01 01 FC FF 00 00 00 00"},
        {"62 06 03 has no reply", Request("62 06 03", "xy"), ""},
        {"query 03 01", Request("62 03 01"), "62 03 01 01 FA FF 00 00 00 00"},
        {"query 06 01", Request("62 06 01", "q"), "62 06 01 01 FA FF 00 00 00 00"},
        {"query 02 02", Request("62 02 02"), "62 02 02 01 FA FF 00 00 00 00"},
        {"status start, nothing registered", Request("62 06 02"), "62 06 02 01 00 00 00 00 00 00"},
        {"poll after the start", Request("62 01 01"), "62 01 01 01 00 00 00 00 00 00"},
        {"poll with data", Request("62 01 01", "\x07"), "62 01 01 01 FC FF 00 00 00 00"},
        {"the request's state byte is ignored", Bytes("60 01 01 07 00 00 00 00 00 00"),
         "60 01 01 01 00 00 00 00 00 00"},
    };
    MaintenanceRig rig;
    TestClient c(rig.StartServer());
    // A row without a reply is only sent. A reply it should not have would be read by the next row
    // and fail it, and the QuietFor check after the loop catches a stray after the last row.
    for (const Row& row : rows) {
        c.Send(row.request);
        if (!row.reply.empty()) { EXPECT_EQ(Hex(c.Reply()), row.reply) << row.name; }
    }
    EXPECT_TRUE(c.QuietFor(10)) << "no stray reply";
}

TEST(MaintenanceRequestsTest, StateAndStatusStartCarryAcrossConnections) {
    MaintenanceRig rig(kOld);
    const uint16_t port = rig.StartServer();
    {
        TestClient a(port);
        EXPECT_EQ(Hex(a.Transact(Request("60 01 01"))), "60 01 01 02 00 00 00 00 00 00");
        EXPECT_EQ(Hex(a.Transact(Request("62 06 02"))), "62 06 02 02 00 00 00 00 00 00");
        EXPECT_EQ(Hex(a.Transact(Request("60 01 02"))), "60 01 02 03 00 00 00 00 00 00");
    }
    // b inherits the stopped state 03, and its poll is accepted because a's status start still
    // stands; the list is empty, so the length is 0. The resume then yields 02 because kOld has a
    // name.
    TestClient b(port);
    EXPECT_EQ(Hex(b.Transact(Request("62 01 01"))), "62 01 01 03 00 00 00 00 00 00");
    EXPECT_EQ(Hex(b.Transact(Request("60 01 03"))), "60 01 03 02 00 00 00 00 00 00");
}

TEST(MaintenanceRequestsTest, StoppedIsKeptUntilResumeDownloadOrClear) {
    MaintenanceRig rig(kOld);
    TestClient c(rig.StartServer());
    c.Transact(Request("60 01 02"));
    EXPECT_EQ(Hex(c.Transact(Request("61 01 02", kPress7))), "61 01 02 03 00 00 00 00 00 00")
        << "the reply carries the state of that moment";
    // The download ends the stopped state, and the name Press 7 makes the state 02.
    EXPECT_EQ(StateOf(c), SERVICE_RUN);
    c.Transact(Request("60 01 02"));
    // The clear also replies with the stopped state of that moment. Afterwards the station has no
    // name, hence state 01.
    EXPECT_EQ(Hex(c.Transact(Request("61 01 03"))), "61 01 03 03 00 00 00 00 00 00");
    EXPECT_EQ(StateOf(c), SERVICE_IDLE);
}

// ------------------------------------------------------ download and clear

struct TransferRow {
    const char* name;
    std::optional<std::string> initialFile;
    std::string request;
    // Before the request: e.g. a directory in the file's place.
    std::function<void(MaintenanceRig&)> prepare;
    // After the request was sent: e.g. half-close.
    std::function<void(TestClient&)> after;
    std::string reply;  // "" for none
    // True when the service ends the connection. A row that also expects no reply gets a 30 ms
    // request deadline in RunTransferRows.
    bool closes;
    std::optional<std::string> disk;  // nullopt: absent (or a directory)
    // What an upload returns afterwards. After a clear this is 100 zero bytes while disk is
    // nullopt.
    std::string upload;
    // The state byte that a state read returns afterwards, on the same or a fresh connection.
    int state;
    std::vector<std::string> calls;
};

void RunTransferRows(const std::vector<TransferRow>& rows) {
    for (const TransferRow& row : rows) {
        SCOPED_TRACE(row.name);
        MaintenanceRig rig(row.initialFile);
        // A row that expects a close but no reply sends a cut-off or stalled request. A 30 ms
        // deadline ends it quickly instead of after the 10 s default.
        if (row.reply.empty() && row.closes) rig.deadline = std::chrono::milliseconds(30);
        const uint16_t port = rig.StartServer();
        if (row.prepare) row.prepare(rig);
        TestClient c(port);
        c.Send(row.request);
        if (row.after) row.after(c);
        if (!row.reply.empty()) {
            EXPECT_EQ(Hex(c.Reply()), row.reply);
            // The file is as it ends up before the reply arrives.
            EXPECT_EQ(ReadStationFile(rig.dir.path()), row.disk);
        }
        if (row.closes) {
            std::string extra;
            EXPECT_TRUE(c.ClosedWithin(5000, &extra));
            EXPECT_EQ(extra, "");
            // The closed connection is replaced, so the checks below also show that the service
            // state carries over to a new client.
            c.Connect(port);
        }
        EXPECT_EQ(StateOf(c), row.state);
        EXPECT_EQ(Upload(c), row.upload);
        EXPECT_EQ(ReadStationFile(rig.dir.path()), row.disk);
        EXPECT_EQ(rig.control.Calls(), row.calls);
        // Whether the store succeeded, failed or never began, no temporary file may be left beside
        // the station file.
        EXPECT_FALSE(fs::exists(rig.dir.path() / "STATION@ST.PRJ.tmp"));
    }
}

// These are the seam calls after a stored download, in order. The serial reader is not among them.
const std::vector<std::string> kAfterDownload = {"refresh", "ReadTcpConnections", "ConfigureMail"};

// Puts a directory with an entry in the station file's place. Both storing a download and deleting
// for a clear then fail, answered FB FF (-5).
void PutDirectory(MaintenanceRig& rig) {
    fs::remove(rig.File());
    fs::create_directory(rig.File());
    std::ofstream(rig.File() / "keep") << "x";
}

TEST(MaintenanceTransferTest, Download) {
    // 65525 is the largest length accepted: the row with it stores, and the 65526 row is refused
    // and closed.
    const std::string big(65525, 'x');
    // The header announces 100 bytes, and the two rows using it send only 50.
    const std::string header100 = Bytes("61 01 02 00 00 00 64 00 00 00");
    // A successful download replies with the state of the moment, then reads the name: the normal
    // row goes from 01 to 02, while the 65525 'x' file and an empty Name leave 01. A zero length
    // or a result field of 1 is refused with FC FF, without a close or seam calls. A cut-off or
    // stalled download closes silently with the file unchanged. After a store failure the upload
    // still returns kOld.
    RunTransferRows({
        {"normal", std::nullopt, Request("61 01 02", kPress7), nullptr, nullptr, "61 01 02 01 00 00 00 00 00 00",
         false, kPress7, kPress7, SERVICE_RUN, kAfterDownload},
        {"L = 0", kOld, Request("61 01 02"), nullptr, nullptr, "61 01 02 02 FC FF 00 00 00 00", false, kOld, kOld,
         SERVICE_RUN, {}},
        {"L = 65525", kOld, Request("61 01 02", big), nullptr, nullptr, "61 01 02 02 00 00 00 00 00 00", false, big,
         big, SERVICE_IDLE, kAfterDownload},
        {"L = 65526", kOld, Bytes("61 01 02 00 00 00 F6 FF 00 00") + std::string(1000, 'x'), nullptr, nullptr,
         "61 01 02 02 FC FF 00 00 00 00", true, kOld, kOld, SERVICE_RUN, {}},
        {"result field 1", kOld, Request("61 01 02", kPress7, 1), nullptr, nullptr, "61 01 02 02 FC FF 00 00 00 00",
         false, kOld, kOld, SERVICE_RUN, {}},
        {"cut off halfway", kOld, header100 + std::string(50, 'x'), nullptr, [](TestClient& c) { c.ShutdownWrite(); },
         "", true, kOld, kOld, SERVICE_RUN, {}},
        {"stalled past the deadline", kOld, header100 + std::string(50, 'x'), nullptr, nullptr, "", true, kOld, kOld,
         SERVICE_RUN, {}},
        {"store failure", kOld, Request("61 01 02", kPress7), PutDirectory, nullptr, "61 01 02 02 FB FF 00 00 00 00",
         false, std::nullopt, kOld, SERVICE_RUN, {}},
        {"a shorter file", std::string(kOld) + "Rest=" + std::string(300, 'r') + "\r\n",
         Request("61 01 02", "[Station]\r\nName=S\r\n"), nullptr, nullptr, "61 01 02 02 00 00 00 00 00 00", false,
         "[Station]\r\nName=S\r\n", "[Station]\r\nName=S\r\n", SERVICE_RUN, kAfterDownload},
        {"an empty Name", kOld, Request("61 01 02", "[Station]\r\nName=\r\n"), nullptr, nullptr,
         "61 01 02 02 00 00 00 00 00 00", false, "[Station]\r\nName=\r\n", "[Station]\r\nName=\r\n", SERVICE_IDLE,
         kAfterDownload},
    });
}

TEST(MaintenanceTransferTest, Clear) {
    const std::string cleared(100, '\0');
    // A clear deletes the file and replies with the state it had, after which the state is 01 and
    // uploads give 100 zero bytes. StopConnections is its only seam call. Data sent with a clear
    // is dropped, and a second clear replies with 01 and calls StopConnections again. A failed
    // deletion answers FB FF, keeps the file and calls nothing.
    RunTransferRows({
        {"present file", kOld, Request("61 01 03"), nullptr, nullptr, "61 01 03 02 00 00 00 00 00 00", false,
         std::nullopt, cleared, SERVICE_IDLE, {"StopConnections"}},
        {"data dropped", kOld, Request("61 07 03", "abc"), nullptr, nullptr, "61 07 03 02 00 00 00 00 00 00", false,
         std::nullopt, cleared, SERVICE_IDLE, {"StopConnections"}},
        {"deletion failure", kOld, Request("61 01 03"), PutDirectory, nullptr, "61 01 03 02 FB FF 00 00 00 00", false,
         std::nullopt, kOld, SERVICE_RUN, {}},
        {"a second clear", kOld, Request("61 01 03") + Request("61 01 03"),
         nullptr, [](TestClient& c) { EXPECT_EQ(Hex(c.Reply()), "61 01 03 02 00 00 00 00 00 00"); },
         "61 01 03 01 00 00 00 00 00 00", false, std::nullopt, cleared, SERVICE_IDLE,
         {"StopConnections", "StopConnections"}},
    });
}

// The upload of a cleared station: its header announces the 100 zero
// bytes, and a download afterwards replaces them.
TEST(MaintenanceTransferTest, UploadAfterAClearSendsTheClearedText) {
    MaintenanceRig rig(kOld);
    TestClient c(rig.StartServer());
    c.Transact(Request("61 01 03"));
    // The length 64 00 00 00 is 100, the zero bytes of the cleared text.
    EXPECT_EQ(Hex(c.Transact(Request("61 01 01"))), "61 01 01 01 00 00 64 00 00 00 " + Hex(std::string(100, '\0')));
    c.Transact(Request("61 01 02", kPress7));
    EXPECT_EQ(Upload(c), kPress7);
}

TEST(MaintenanceTransferTest, TransfersAreLoggedWithPeerCountAndOutcome) {
    MaintenanceRig rig(kOld);
    TestClient c(rig.StartServer());
    c.Transact(Request("61 01 02", kPress7));
    c.Transact(Request("61 01 03"));
    c.Transact(Request("61 01 02"));
    const std::vector<std::string> lines = rig.LogLines();
    // One line per transfer: the stored download, the clear and the refused empty download, each
    // with the peer and a byte count.
    ASSERT_EQ(lines.size(), 3u);
    const std::string n = std::to_string(std::string(kPress7).size());
    EXPECT_TRUE(lines[0].find("download from 127.0.0.1:") != std::string::npos &&
                lines[0].find(", " + n + " bytes: stored") != std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("clear from 127.0.0.1:"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("0 bytes: station file deleted"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("0 bytes: refused, no data"), std::string::npos) << lines[2];
}

// The download reply arrives while the reader still runs, with the file
// already on disk; the next reply shows the new state.
TEST(MaintenanceTransferTest, OrderOfReplyStoreAndReaders) {
    MaintenanceRig rig;
    rig.control.holdTcpReader = true;
    TestClient c(rig.StartServer());
    EXPECT_EQ(Hex(c.Transact(Request("61 01 02", kPress7))), "61 01 02 01 00 00 00 00 00 00");
    EXPECT_EQ(ReadStationFile(rig.dir.path()), kPress7);
    c.Send(Request("60 01 01"));
    // The service thread is still inside the held ReadTcpConnections, so ConfigureMail has not run
    // yet and the request goes unanswered.
    EXPECT_TRUE(c.QuietFor(20)) << "the next request waits for the readers";
    EXPECT_EQ(rig.control.Calls(), (std::vector<std::string>{"refresh", "ReadTcpConnections"}));
    // Releasing the reader lets ConfigureMail run, and only then is the waiting state read
    // answered.
    rig.control.release.Set();
    EXPECT_EQ(Hex(c.Reply()), "60 01 01 02 00 00 00 00 00 00");
    EXPECT_EQ(rig.control.Calls(), kAfterDownload);
}

TEST(MaintenanceTransferTest, AbsentSeamSkipsTheReaders) {
    MaintenanceRig rig;
    MaintenanceServerOptions o = rig.Options();
    // Without the connection seam only the refresh runs after a download. The name is still read,
    // giving state 02.
    o.connections = nullptr;
    rig.server = std::make_unique<TcpMaintenanceServer>(o);
    TestClient c(rig.StartServer());
    EXPECT_EQ(Hex(c.Transact(Request("61 01 02", kPress7))), "61 01 02 01 00 00 00 00 00 00");
    EXPECT_EQ(StateOf(c), SERVICE_RUN);
    EXPECT_EQ(rig.control.Calls(), std::vector<std::string>{"refresh"});
}

// ------------------------------------------------------ status with fakes

uint32_t Le32(const std::string& s, size_t at) {
    // The bytes are widened through uint8_t so a byte at 0x80 or above does not sign-extend into
    // the higher bits.
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

TEST(MaintenanceStatusTest, KindsAndOneEntryPerConnection) {
    MaintenanceRig rig;
    RegisterFake(rig.registry, 1, 13);
    RegisterFake(rig.registry, 3, 20);
    RegisterFake(rig.registry, 5, 31);
    RegisterFake(rig.registry, 7, 42);
    RegisterFake(rig.registry, 9, 44);
    RegisterFake(rig.registry, 11, 50);
    RegisterFake(rig.registry, 225, 10);
    RegisterFake(rig.registry, 235, 21);
    RegisterFake(rig.registry, 13, 15, -1, false);  // a lone id
    RegisterFake(rig.registry, 14, 15, -1, false);  // its neighbour, another record
    RegisterFake(rig.registry, 256, 50, -1, false);  // an e-mail line on the last id
    TestClient c(rig.StartServer());
    // Entries come in ascending id with kinds folded (types 13, 20, 31 and 15 report as 0B, and 42
    // as 28). A twin pair lists once at its lower id, while ids 13 and 14 with separate records
    // list twice, and id 256 is included. 0x58 = 88 bytes is 11 entries of 8.
    EXPECT_EQ(Hex(c.Transact(Request("62 05 01"))),
              "62 05 01 01 00 00 58 00 00 00 "
              "0B 00 00 00 01 00 00 00 0B 00 00 00 03 00 00 00 0B 00 00 00 05 00 00 00 "
              "28 00 00 00 07 00 00 00 2C 00 00 00 09 00 00 00 32 00 00 00 0B 00 00 00 "
              "0B 00 00 00 0D 00 00 00 0B 00 00 00 0E 00 00 00 "
              "0A 00 00 00 E1 00 00 00 15 00 00 00 EB 00 00 00 32 00 00 00 00 01 00 00");
}

TEST(MaintenanceStatusTest, StartResetsAndPollsHandOutCounts) {
    MaintenanceRig rig;
    auto tcp = RegisterFake(rig.registry, 1, 13, 7);
    auto mail = RegisterFake(rig.registry, 11, 50, 2);
    auto serial = RegisterFake(rig.registry, 21, 42, -1);
    TestClient c(rig.StartServer());
    // The start reply gives every record status 0 and resets the TCP count from 7 to 0. The mail
    // count stays at 2 and the serial connection at -1.
    EXPECT_EQ(Hex(c.Transact(Request("62 06 02"))),
              "62 06 02 01 00 00 24 00 00 00 "
              "0B 00 00 00 01 00 00 00 00 00 00 00 32 00 00 00 0B 00 00 00 00 00 00 00 "
              "28 00 00 00 15 00 00 00 00 00 00 00");
    EXPECT_EQ(tcp->Status().Read(), 0) << "the start reset the count";
    EXPECT_EQ(mail->Status().Read(), 2) << "the mail count is never reset";

    // A poll hands out the TCP count and resets it. The mail count is reported without a reset (2
    // + 1 = 3), and the serial connection reports -1.
    tcp->Status().Add(5);
    mail->Status().Add(1);
    EXPECT_EQ(Hex(c.Transact(Request("62 01 01"))),
              "62 01 01 01 00 00 24 00 00 00 "
              "0B 00 00 00 01 00 00 00 05 00 00 00 32 00 00 00 0B 00 00 00 03 00 00 00 "
              "28 00 00 00 15 00 00 00 FF FF FF FF");
    // With nothing added since the last poll, the TCP count reads 0 while the mail count still
    // reads 3.
    EXPECT_EQ(Hex(c.Transact(Request("62 01 01"))),
              "62 01 01 01 00 00 24 00 00 00 "
              "0B 00 00 00 01 00 00 00 00 00 00 00 32 00 00 00 0B 00 00 00 03 00 00 00 "
              "28 00 00 00 15 00 00 00 FF FF FF FF");

    // Freeing both ids of the TCP twin deregisters it, yet its kept entry still goes out.
    rig.registry.SetEntry(1, VcEntry{});
    rig.registry.SetEntry(2, VcEntry{});
    EXPECT_EQ(Hex(c.Transact(Request("62 01 01"))).substr(30, 35), "0B 00 00 00 01 00 00 00 FE FF FF FF")
        << "a deregistered connection keeps its kept kind and reads -2";
}

TEST(MaintenanceStatusTest, StartWithDataCoversTheNamedEntriesInOrder) {
    MaintenanceRig rig;
    auto tcp = RegisterFake(rig.registry, 5, 13, 9);
    TestClient c(rig.StartServer());
    const std::string data = Bytes("32 00 00 00 FF FF FF FF 0B 00 00 00 05 00 00 00");
    // The data names two entries, the first (kind 50, id -1) unregistered. Both are answered in
    // the given order with status 0, the three bytes beyond whole entries are dropped, and the
    // named connection's count of 9 is reset.
    EXPECT_EQ(Hex(c.Transact(Request("62 06 02", data + "\x01\x02\x03"))),
              "62 06 02 01 00 00 18 00 00 00 "
              "32 00 00 00 FF FF FF FF 00 00 00 00 0B 00 00 00 05 00 00 00 00 00 00 00");
    EXPECT_EQ(tcp->Status().Read(), 0);
    // The kept list was empty, so the poll returns no records although id 5 is registered.
    EXPECT_EQ(Hex(c.Transact(Request("62 01 01"))), "62 01 01 01 00 00 00 00 00 00")
        << "a start with data leaves the kept list as it was";
}

TEST(MaintenanceStatusTest, StartTakesAtMost128Entries) {
    MaintenanceRig rig;
    TestClient c(rig.StartServer());
    std::string data;
    for (int i = 0; i < 130; ++i) data += Bytes("0B 00 00 00 01 00 00 00");
    const std::string reply = c.Transact(Request("62 06 02", data));
    // 130 entries are sent, but the length 0x0600 = 1536 is 128 records of 12.
    EXPECT_EQ(Hex(reply.substr(0, 10)), "62 06 02 01 00 00 00 06 00 00");
    EXPECT_EQ(reply.size(), 10u + 128 * 12);
    EXPECT_EQ(StateOf(c), SERVICE_IDLE) << "the rest of the data was dropped";
}

TEST(MaintenanceStatusTest, LongListsGoOutWhole) {
    MaintenanceRig rig;
    // 200 ids each with a record of its own (ids come in pairs, so 200
    // two-id connections do not fit the 255 ids).
    for (int32_t id = 1; id <= 200; ++id) RegisterFake(rig.registry, id, 13, 1, false);
    TestClient c(rig.StartServer());
    const std::string list = c.Transact(Request("62 05 01"));
    // 0x0640 = 1600 bytes is 200 entries of 8, more than one 1024-byte chunk, yet they arrive as
    // one reply. The status start gives 200 records of 12 (2400 bytes), and in both the last entry
    // carries id 200.
    EXPECT_EQ(Hex(list.substr(0, 10)), "62 05 01 01 00 00 40 06 00 00");
    ASSERT_EQ(list.size(), 10u + 1600);
    EXPECT_EQ(Le32(list, 10 + 8 * 199 + 4), 200u);
    const std::string status = c.Transact(Request("62 06 02"));
    ASSERT_EQ(status.size(), 10u + 2400);
    EXPECT_EQ(Le32(status, 10 + 12 * 199 + 4), 200u);
}

TEST(MaintenanceStatusTest, TwinIdsOf127ConnectionsGiveOneEntryEach) {
    MaintenanceRig rig;
    for (int32_t id = 1; id <= 253; id += 2) RegisterFake(rig.registry, id, 13);
    TestClient c(rig.StartServer());
    // Twins on ids 1, 3, ..., 253 use 254 ids and give 127 entries, one per record: 1016 bytes.
    EXPECT_EQ(c.Transact(Request("62 05 01")).size(), 10u + 127 * 8);
}

TEST(MaintenanceStatusTest, AfterAClearTheListIsEmpty) {
    MaintenanceRig rig(kOld);
    RegisterFake(rig.registry, 1, 13);
    RegisterFake(rig.registry, 21, 40);
    RegisterFake(rig.registry, 31, 50);
    TestClient c(rig.StartServer());
    EXPECT_EQ(c.Transact(Request("62 05 01")).size(), 10u + 3 * 8);
    // The clear runs stopConnections, whose fakes free their ids, so the list that follows is
    // empty.
    EXPECT_EQ(Hex(c.Transact(Request("61 01 03"))), "61 01 03 02 00 00 00 00 00 00");
    EXPECT_EQ(Hex(c.Transact(Request("62 05 01"))), "62 05 01 01 00 00 00 00 00 00");
}

TEST(MaintenanceStatusTest, NoCountIsLost) {
    MaintenanceRig rig;
    auto tcp = RegisterFake(rig.registry, 1, 13, 0);
    TestClient c(rig.StartServer());
    c.Transact(Request("62 06 02"));
    std::atomic<bool> done{false};
    // One thread adds 100000 counts while polls take them. Each poll hands out and resets the TCP
    // count, so the polled sum plus what remains must equal every add.
    std::thread counter([&] {
        for (int i = 0; i < 100000; ++i) tcp->Status().Add(1);
        done = true;
    });
    int64_t polled = 0;
    int polls = 0;
    // done is read before the poll, so at least one poll runs after the counter has finished.
    for (bool last = false; !last;) {
        last = done.load();
        const std::string r = c.Transact(Request("62 01 01"));
        // 22 bytes are the header and one 12-byte record, whose status word starts at offset 18.
        ASSERT_EQ(r.size(), 22u);
        const int32_t status = static_cast<int32_t>(Le32(r, 18));
        ASSERT_GE(status, 0);
        polled += status;
        ++polls;
    }
    counter.join();
    EXPECT_EQ(polled + tcp->Status().Read(), 100000) << polls << " polls";
}

// --------------------------------------------------------- identification

TEST(MaintenanceIdentificationTest, NameVersionAndAdapterFields) {
    struct Row {
        const char* name;
        std::string stationName;
        std::string field;
    };
    // A name shorter than 64 bytes gets a zero and blank padding, exactly 64 fills the field with
    // no zero, and a longer one is cut to 64. Byte 0xE4 passes through unchanged. Only the empty
    // name leaves state 01.
    const Row rows[] = {
        {"empty", "", std::string(1, '\0') + std::string(63, ' ')},
        {"63 characters", std::string(63, 'a'), std::string(63, 'a') + '\0'},
        {"64 characters", std::string(64, 'b'), std::string(64, 'b')},
        {"70 characters", std::string(70, 'c'), std::string(64, 'c')},
        {"byte 0xE4", "S\xE4ge", "S\xE4ge" + std::string(1, '\0') + std::string(59, ' ')},
    };
    // The version text is followed by a zero and blanks up to 256 bytes. sizeof counts the
    // terminator, hence the + 1.
    const std::string version = std::string(kVersionText) + '\0' + std::string(255 - sizeof kVersionText + 1, ' ');
    for (const Row& row : rows) {
        MaintenanceRig rig("[Station]\r\nName=" + row.stationName + "\r\n");
        TestClient c(rig.StartServer());
        const std::string r = c.Transact(Request("62 02 01"));
        // 344 is the 10-byte header, 64, 256 and 14 adapter bytes, and the length 0x014E is the
        // 334 bytes after the header.
        ASSERT_EQ(r.size(), 344u) << row.name;
        EXPECT_EQ(Hex(r.substr(0, 10)), row.stationName.empty() ? "62 02 01 01 00 00 4E 01 00 00"
                                                                 : "62 02 01 02 00 00 4E 01 00 00")
            << row.name;
        EXPECT_EQ(r.substr(10, 64), row.field) << row.name;
        EXPECT_EQ(r.substr(74, 256), version) << row.name;
        EXPECT_EQ(Hex(r.substr(330)), "02 FC 00 00 00 01 C0 00 02 02 FF FF FF 00") << row.name;
    }
}

TEST(MaintenanceIdentificationTest, NameFollowsDownloadAndClear) {
    MaintenanceRig rig;
    TestClient c(rig.StartServer());
    c.Transact(Request("61 01 02", kPress7));
    EXPECT_EQ(c.Transact(Request("62 02 01")).substr(10, 8), std::string("Press 7") + '\0');
    c.Transact(Request("61 01 03"));
    // After the clear the name is empty: the field starts with a zero followed by blanks.
    EXPECT_EQ(c.Transact(Request("62 02 01")).substr(10, 2), std::string(1, '\0') + ' ');
}

// ------------------------------------------------------------- robustness

int OpenDescriptors() {
    DIR* d = ::opendir("/proc/self/fd");
    int n = 0;
    // Skips the . and .. entries. The descriptor of the directory stream itself is counted in
    // every call alike.
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

TEST(MaintenanceRobustnessTest, ThousandConnectCloseCyclesLeaveNoDescriptor) {
    MaintenanceRig rig;
    const uint16_t port = rig.StartServer();
    // Counted while one client is being served, before and after.
    TestClient first(port);
    first.Transact(Request("60 01 01"));
    // The count is taken with one client connected, the same situation as after the loop with last
    // connected.
    const int before = OpenDescriptors();
    first.Close();
    for (int i = 0; i < 1000; ++i) {
        TestClient c(port);
        // Odd rounds send a four-byte partial header, so both silent and cut-off connections are
        // cycled.
        if (i % 2) c.Send(Bytes("60 01 01 00"));
        // Waiting for the service to end it keeps the one-place backlog
        // from overflowing into retransmitted connects.
        c.ShutdownWrite();
        ASSERT_TRUE(c.ClosedWithin(5000)) << i;
    }
    TestClient last(port);
    EXPECT_EQ(Hex(last.Transact(Request("60 01 01"))), "60 01 01 01 00 00 00 00 00 00");
    EXPECT_EQ(OpenDescriptors(), before);
}

// A port that another socket listens on, on every address.
class TakenPort {
public:
    // Binding port 0 on any address lets the system pick a free port, which getsockname then reads
    // back.
    TakenPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~TakenPort() { ::close(fd_); }
    uint16_t port = 0;

private:
    int fd_;
};

std::string PortInUseLine(uint16_t port) {
    // Expected exactly once for all the retries of a taken port.
    return "Maintenance service: cannot listen on port " + std::to_string(port) +
           ": address already in use; set VANRIX_MAINT_PORT to use another port; retrying";
}

TEST(MaintenanceRobustnessTest, PortInUseIsLoggedAndStopReturns) {
    MaintenanceRig rig;
    const TakenPort taken;
    const uint16_t port = taken.port;
    rig.Create();
    ASSERT_EQ(rig.server->Start(port), 0);
    // Into the pauses between the attempts: one line for all of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(rig.LogLines(), std::vector<std::string>{PortInUseLine(port)});
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.server->Stop(), 0);
    // Stop has to cut the pause between bind attempts short rather than wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
}

TEST(MaintenanceRobustnessTest, APortInUseIsTakenOnceItsHolderLetsGo) {
    MaintenanceRig rig(kOld);
    auto taken = std::make_unique<TakenPort>();
    const uint16_t port = taken->port;
    rig.Create();
    ASSERT_EQ(rig.server->Start(port), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Closing the holder frees the port. The service's next attempt binds it, and TestClient's
    // connect retries cover the gap.
    taken.reset();
    TestClient c(port);
    EXPECT_EQ(StateOf(c), SERVICE_RUN);
    EXPECT_EQ(rig.LogLines(), (std::vector<std::string>{PortInUseLine(port), "Maintenance service: listening on port " +
                                                                                 std::to_string(port)}));
}

// The whole runtime with the maintenance port taken: Start still returns 0 and creates the station
// file, the failed bind is logged while the service retries, and StopAll returns 0.
TEST(MaintenanceRobustnessTest, PortInUseStartupAndShutdownStillWork) {
    TempDir dir;
    const TakenPort taken;
    std::mutex m;
    std::vector<std::string> lines;
    RuntimeOptions o;
    o.log = [&](const std::string& l) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(l);
    };
    o.dataDir = dir.path();
    const std::string port = std::to_string(taken.port);
    // The gateway listens too: off its default port, which other tests share.
    const std::string gatewayPort = std::to_string(FreePort());
    o.environment = [port, gatewayPort](const std::string& name) -> std::optional<std::string> {
        if (name == "VANRIX_MAINT_PORT") return port;
        if (name == "VANRIX_GATEWAY_PORT") return gatewayPort;
        return std::nullopt;
    };
    o.networkStart = [] { return 1; };
    o.factories = DefaultServiceFactories();
    {
        RuntimeSystem rt(o);
        ASSERT_EQ(rt.Start(), 0);
        EXPECT_TRUE(fs::exists(dir.path() / "STATION@ST.PRJ"));
        bool logged = false;
        // The service thread logs on its own schedule, so the log is polled for up to 500 rounds
        // of 5 ms.
        for (int i = 0; i < 500 && !logged; ++i) {
            {
                std::lock_guard<std::mutex> lock(m);
                for (const std::string& l : lines) logged |= l.find("cannot listen on port " + port) != std::string::npos;
            }
            if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(logged);
        EXPECT_EQ(rt.StopAll(), 0);
    }
}

TEST(MaintenanceRobustnessTest, StopOfANeverStartedService) {
    MaintenanceRig rig;
    rig.Create();
    EXPECT_EQ(rig.server->Stop(), 0);

    MaintenanceRig offline;
    MaintenanceServerOptions o = offline.Options();
    // A network state below 0 makes Start return 0 without starting the thread, and Stop then
    // returns at once.
    o.networkState = [] { return -1; };
    offline.server = std::make_unique<TcpMaintenanceServer>(o);
    EXPECT_EQ(offline.server->Start(FreePort()), 0);
    EXPECT_EQ(offline.server->Stop(), 0);
}

TEST(MaintenanceRobustnessTest, StopWithClientsIdleAndMidHeader) {
    // Stop has to close the client both while it idles between requests and while two bytes of a
    // header have come.
    for (bool midHeader : {false, true}) {
        MaintenanceRig rig;
        TestClient c(rig.StartServer());
        c.Transact(Request("60 01 01"));
        if (midHeader) c.Send(Bytes("60 01"));
        EXPECT_EQ(rig.server->Stop(), 0);
        EXPECT_TRUE(c.ClosedWithin(5000));
    }
}

TEST(MaintenanceRobustnessTest, ThrowingSeamEndsOnlyItsConnection) {
    MaintenanceRig rig;
    // The seam throws after the download was stored and answered. Only that connection ends, the
    // exception's message is logged, and the next client is served.
    rig.control.throwAt = "ReadTcpConnections";
    const uint16_t port = rig.StartServer();
    TestClient a(port);
    EXPECT_EQ(Hex(a.Transact(Request("61 01 02", kPress7))), "61 01 02 01 00 00 00 00 00 00");
    EXPECT_TRUE(a.ClosedWithin(5000));
    TestClient b(port);
    EXPECT_EQ(StateOf(b), SERVICE_RUN) << "the name is read although the reader threw";
    bool logged = false;
    for (const std::string& l : rig.LogLines()) logged |= l.find("planned failure in ReadTcpConnections") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace vanrix::testing
