/*
 * Tests the online client module against a scripted local TCP server that plays a fixed sequence
 * of receive, send, close, reset, accept and unlisten steps. RecordingView turns each view
 * callback into one text line, so a test can compare the exact sequence the window would see. The
 * ClientTest fixture connects the module with short time-outs before each script. Its Finish
 * disconnects before reading what the server received, so requests are checked byte for byte. The
 * free tests cover refused connects, decoding of identification and status replies, matching
 * status records to table rows, and the local identification.
 */
#include "configurator/core/online_module.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "configurator/core/tests/scripted_server.h"
#include "configurator/core/texts.h"
#include "testing/eventually.h"

namespace vanrix::qox {
namespace {

using namespace std::chrono_literals;
using script::Reply;
using script::ScriptedServer;
using script::Step;

// Every call the module makes, in order, as text.
class RecordingView : public OnlineView {
public:
    void OnlineConnected() override { calls.push_back("connected"); }
    void OnlineError(int code) override { calls.push_back("error " + std::to_string(code)); }
    void OnlineUnreachable(int code) override { calls.push_back("unreachable " + std::to_string(code)); }
    void OnlineReconnected() override { calls.push_back("reconnected"); }
    void ShowStationState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void ShowIdent(const IdentInfo& info) override {
        ident = info;
        calls.push_back("ident");
    }
    // The upload bytes are kept as a string so a test can compare them with the file the server
    // sent, while the text line carries only size and result.
    void UploadReceived(std::span<const uint8_t> data, int result) override {
        upload.assign(data.begin(), data.end());
        calls.push_back("upload " + std::to_string(data.size()) + " " + std::to_string(result));
    }
    void DownloadDone(int result) override { calls.push_back("download " + std::to_string(result)); }
    void ClearDone(int result) override { calls.push_back("clear " + std::to_string(result)); }
    // Only the most recent record list is kept, because each call replaces status.
    void ConnStatusReceived(std::span<const ConnectionStatusRecord> records, int result) override {
        status.assign(records.begin(), records.end());
        calls.push_back("status " + std::to_string(records.size()) + " " + std::to_string(result));
    }

    // calls grows across requests until a test clears it, while ident, upload and status hold only
    // the latest payload of their kind.
    std::vector<std::string> calls;
    IdentInfo ident;
    std::string upload;
    std::vector<ConnectionStatusRecord> status;
};

using Calls = std::vector<std::string>;

// Short time-outs: a silent server costs 100 ms, not 5 s.
constexpr OnlineTimeouts kFast{.connect = 500ms, .wait = 100ms, .transaction = 300ms};

// A request frame uses the reply layout with both trailing header fields zero. Its header is 10
// bytes, which is why a step for a request without data receives exactly 10.
std::string Request(uint8_t group, uint8_t command, uint8_t function, std::string_view data = {}) {
    return Reply(group, command, function, 0, 0, data);
}

// A status record is 12 bytes: kind, id and status as little-endian 32-bit values. A negative
// status such as -1 is stored as its unsigned bit pattern.
std::string Record(int32_t kind, int32_t id, int32_t status) {
    std::string bytes(12, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    store_le32(p, static_cast<uint32_t>(kind));
    store_le32(p + 4, static_cast<uint32_t>(id));
    store_le32(p + 8, static_cast<uint32_t>(status));
    return bytes;
}

// 334 bytes: name, version, MAC, address, mask.
std::string IdentRecord(std::string name, std::string version) {
    // Resizing cuts or NUL-pads the name to 64 and the version to 256 bytes. The 14 trailing bytes
    // are the same in every record, so the expected MAC, address and mask strings repeat across
    // tests.
    name.resize(64, '\0');
    version.resize(256, '\0');
    return name + version + std::string("\x00\x1b\xa2\x0f\xe4\x01", 6) + std::string("\x0a\x00\x00\xfe", 4) +
           std::string("\xff\xff\xff\x00", 4);
}

class ClientTest : public ::testing::Test {
protected:
    // Connects to a server playing `steps`.
    void Start(std::vector<Step> steps) {
        // Assigning a new server and module destroys the previous pair, so a test may call Start
        // again after Finish to play a second script.
        server_ = std::make_unique<ScriptedServer>(std::move(steps));
        module_ = std::make_unique<TOnlineModule>(view_, server_->port(), kFast);
        ASSERT_EQ(module_->OnlineConnect("127.0.0.1"), 0);
        // Clearing drops the line produced by connecting, so every expected call list begins with
        // the first request.
        view_.calls.clear();
    }
    // The bytes the server saw, after the client has gone.
    std::string Finish() {
        // Disconnecting first lets the server see the client close before Received is read.
        // module_ outlives Finish, so tests can still query it afterwards.
        module_->OnlineDisconnect();
        std::string received = server_->Received();
        server_.reset();
        return received;
    }

    RecordingView view_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<TOnlineModule> module_;
};

TEST_F(ClientTest, EachRequestAndItsDispatch) {
    const std::string ident = IdentRecord("Pr\xFC" "fstand 7", "Vanrix 1.0");
    // The server answers each request in turn with the step pair at the same position. The
    // download's step receives 15 bytes: the 10-byte header plus "hello".
    Start({
        Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0x1234)),
        Step::Receive(10), Step::Send(Reply(0x62, 2, 1, 0, 0, ident)),
        Step::Receive(10), Step::Send(Reply(0x61, 1, 1, 0, 0, "[Identifikation]\r\nIdent=K2\r\n")),
        Step::Receive(15), Step::Send(Reply(0x61, 1, 2, 0, 0xFFFB)),
        Step::Receive(10), Step::Send(Reply(0x61, 1, 3, 0, 0)),
        Step::Receive(10), Step::Send(Reply(0x62, 6, 2, 0, 0, Record(10, 225, -1))),
        Step::Receive(10), Step::Send(Reply(0x62, 1, 1, 0, 0, Record(50, 1, 3) + Record(40, 2, 0))),
        Step::Receive(10), Step::Send(Reply(0x63, 1, 1, 0, 7)),
    });
    // The state display ignores the result field.
    EXPECT_EQ(module_->RequestState(), 0x1234);
    EXPECT_EQ(module_->RequestIdent(), 0);
    EXPECT_EQ(module_->RequestUpload(), 0);
    const std::string file = "hello";
    // The download result 0xFFFB comes back unchanged and reaches the view as 65531.
    EXPECT_EQ(module_->RequestDownload({reinterpret_cast<const uint8_t*>(file.data()), file.size()}), 0xFFFB);
    EXPECT_EQ(module_->RequestClear(), 0);
    // true asks with command 6 and function 2, false with command 1 and function 1, as the
    // expected request bytes below show.
    EXPECT_EQ(module_->RequestConnStatus(true), 0);
    EXPECT_EQ(module_->RequestConnStatus(false), 0);
    // A reply of another group is out of step with the request.
    EXPECT_EQ(module_->RequestState(), 10060);
    // The mismatched final reply reaches the view as error 10060 and drops the connection, which
    // is why Connected is false before Finish.
    EXPECT_EQ(view_.calls, (Calls{"state 2", "ident", "upload 28 0", "download 65531", "clear 0", "status 1 0",
                                  "status 2 0", "error 10060"}));
    EXPECT_EQ(view_.ident, (IdentInfo{"Prüfstand 7", "Vanrix 1.0", "001BA20FE401", "10.0.0.254", "255.255.255.0"}));
    EXPECT_EQ(view_.status, (std::vector<ConnectionStatusRecord>{{50, 1, 3}, {40, 2, 0}}));
    EXPECT_FALSE(module_->Connected());
    EXPECT_EQ(Finish(), Request(0x60, 1, 1) + Request(0x62, 2, 1) + Request(0x61, 1, 1) + Request(0x61, 1, 2, "hello") +
                            Request(0x61, 1, 3) + Request(0x62, 6, 2) + Request(0x62, 1, 1) + Request(0x60, 1, 1));
}

TEST_F(ClientTest, ReplyInPiecesIsAssembled) {
    std::string file = "[Identifikation]\r\nIdent=K2\r\n";
    file.resize(3000, 'x');
    // The 3010-byte reply arrives in three pieces of up to 1024 bytes, 5 ms apart. That is well
    // inside the 100 ms wait and the 300 ms transaction, so the pieces must be joined into one
    // upload.
    Start({Step::Receive(10), Step::Send(Reply(0x61, 1, 1, 0, 0, file), 1024, 5ms)});
    EXPECT_EQ(module_->RequestUpload(), 0);
    EXPECT_EQ(view_.calls, Calls{"upload 3000 0"});
    EXPECT_EQ(view_.upload, file);
    // A header in two pieces, and a reply of length 0 after the header alone.
    Finish();
    // The 10-byte header alone comes in pieces of 3, 3, 3 and 1 bytes. With a length of 0, the
    // client must finish at the header instead of waiting for data.
    Start({Step::Receive(10), Step::Send(Reply(0x61, 1, 3, 0, 0), 3, 5ms)});
    EXPECT_EQ(module_->RequestClear(), 0);
    EXPECT_EQ(view_.calls, Calls{"clear 0"});
    EXPECT_TRUE(module_->Connected());
}

TEST_F(ClientTest, FailedReplies) {
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"silence", {Step::Receive(10)}},
        {"close in mid-reply", {Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 1, 0, "abc", 10)), Step::Close()}},
        {"close before the header", {Step::Receive(10), Step::Send(std::string("\x60\x01", 2)), Step::Close()}},
        // Each piece within the wait, the whole beyond the transaction.
        {"trickle", {Step::Receive(10), Step::Send(Reply(0x61, 1, 1, 0, 0, std::string(40, 'x')), 1, 20ms)}},
        {"length 65526", {Step::Receive(10), Step::Send(Reply(0x61, 1, 1, 0, 0, "", 65526))}},
        {"wrong first bytes", {Step::Receive(10), Step::Send(Reply(0x60, 1, 2, 1, 0))}},
    };
    // Every case must end in the same 10060 result, whichever stage fails. In "trickle", 50 bytes
    // at one per 20 ms take about a second: each gap is within the 100 ms wait, but the whole
    // exceeds the 300 ms transaction.
    for (const auto& c : cases) {
        Start(c.steps);
        EXPECT_EQ(module_->RequestState(), 10060) << c.name;
        EXPECT_EQ(view_.calls, Calls{"error 10060"}) << c.name;
        // A failed reply drops the connection, so the next request has no socket to use.
        EXPECT_FALSE(module_->Connected()) << c.name;
        // Without a connection nothing is sent; the window shows 915 itself.
        EXPECT_EQ(module_->RequestState(), 10057) << c.name;
        // The view still holds one line, which proves the 10057 path made no view call.
        EXPECT_EQ(view_.calls.size(), 1u) << c.name;
        Finish();
    }
}

// The station ends a connection that stays idle while the engineer edits.
// The next request makes one new connection without a word; when none can be
// made, the window hears that the station cannot be reached, and why.
TEST_F(ClientTest, AConnectionTheStationClosedIsMadeAnewOnce) {
    // The state reply shows 2 and has a result of 0, so a successful RequestState returns 0 and
    // logs "state 2".
    const std::string state = Reply(0x60, 1, 1, 2, 0);
    const std::string request = Request(0x60, 1, 1);
    const Step first[] = {Step::Receive(10), Step::Send(state)};
    const struct {
        const char* name;
        std::vector<Step> then;  // after a first request and its reply
        size_t closed_after;     // steps played before the second request
        int result;
        Calls calls;
        int accepted;
        int requests;  // that the station received
    } cases[] = {
        {"aborted while idle", {Step::Reset(), Step::Accept(), Step::Receive(10), Step::Send(state)}, 3, 0,
         {"state 2", "reconnected", "state 2"}, 2, 2},
        {"closed while idle", {Step::Close(), Step::Accept(), Step::Receive(10), Step::Send(state)}, 3, 0,
         {"state 2", "reconnected", "state 2"}, 2, 2},
        // Closed as the request came: it went out again on the new one.
        {"aborted as the request came",
         {Step::Receive(10), Step::Reset(), Step::Accept(), Step::Receive(10), Step::Send(state)}, 2, 0,
         {"state 2", "reconnected", "state 2"}, 2, 3},
        {"aborted and no longer listening", {Step::Unlisten(), Step::Reset()}, 4, 10061,
         {"state 2", "unreachable 10061"}, 1, 1},
        {"the new connection is aborted too", {Step::Reset(), Step::Accept(), Step::Receive(10), Step::Reset()}, 3,
         10060, {"state 2", "reconnected", "error 10060"}, 2, 2},
    };
    for (const auto& c : cases) {
        std::vector<Step> steps(std::begin(first), std::end(first));
        // Each script is the first request-and-reply pair followed by the case's own steps.
        steps.insert(steps.end(), c.then.begin(), c.then.end());
        Start(steps);
        EXPECT_EQ(module_->RequestState(), 0) << c.name;
        // Waiting for closed_after steps makes the close happen before the second request. In
        // "aborted as the request came" it is 2, so the server receives the second request and
        // then resets. The client sends it again on the new connection, which makes three
        // requests.
        ASSERT_TRUE(server_->WaitUntilPlayed(c.closed_after)) << c.name;
        // Only one new connection is tried. If that one is aborted too, the result is error 10060.
        // If nothing listens any more, the failed connect is reported as unreachable 10061.
        EXPECT_EQ(module_->RequestState(), c.result) << c.name;
        EXPECT_EQ(view_.calls, c.calls) << c.name;
        EXPECT_EQ(module_->Connected(), c.result == 0) << c.name;
        // Accepted counts the connections the server took: 2 when a new connection got through, 1
        // when the listener was gone.
        EXPECT_EQ(server_->Accepted(), c.accepted) << c.name;
        std::string received;
        // Each request the station saw is the same 10-byte state request, so the expected bytes
        // are that frame repeated.
        for (int i = 0; i < c.requests; ++i) received += request;
        EXPECT_EQ(Finish(), received) << c.name;
    }
}

// What a window watching the idle socket asks: has the station closed it?
TEST_F(ClientTest, PeerClosedTellsAnIdleConnectionTheStationEnded) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        size_t played;
        bool closed;
    } cases[] = {
        {"open", {Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0))}, 2, false},
        {"aborted", {Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0)), Step::Reset()}, 3, true},
        {"closed", {Step::Receive(10), Step::Send(Reply(0x60, 1, 1, 2, 0)), Step::Close()}, 3, true},
    };
    for (const auto& c : cases) {
        Start(c.steps);
        // One request first, so the connection has carried traffic and is idle when the server
        // acts.
        EXPECT_EQ(module_->RequestState(), 0) << c.name;
        ASSERT_TRUE(server_->WaitUntilPlayed(c.played)) << c.name;
        if (c.closed) {
            // The close reaches the client a moment after the server made it.
            EXPECT_TRUE(vanrix::testing::Eventually([&] { return module_->PeerClosed(); })) << c.name;
        } else {
            EXPECT_FALSE(module_->PeerClosed()) << c.name;
        }
        // The socket stays open even after the peer closed it: PeerClosed only reports and leaves
        // reconnecting to the next request.
        EXPECT_GE(module_->Socket(), 0) << c.name;
        // Nothing was said to the window, and the socket stays for the next request.
        EXPECT_EQ(view_.calls, Calls{"state 2"}) << c.name;
        EXPECT_TRUE(module_->Connected()) << c.name;
        Finish();
    }
    // module_ still exists after Finish, but with no socket it reports -1 and PeerClosed is false.
    EXPECT_FALSE(module_->PeerClosed());
    EXPECT_EQ(module_->Socket(), -1);
}

TEST_F(ClientTest, DownloadSizes) {
    const std::string largest(kMaxTransferData, 'd');
    // The server takes the whole largest frame in one receive step, header included.
    Start({Step::Receive(10 + kMaxTransferData), Step::Send(Reply(0x61, 1, 2, 0, 0))});
    EXPECT_EQ(module_->RequestDownload({reinterpret_cast<const uint8_t*>(largest.data()), largest.size()}), 0);
    EXPECT_EQ(view_.calls, Calls{"download 0"});
    const std::string received = Finish();
    EXPECT_EQ(received, Request(0x61, 1, 2, largest));

    // The script is empty, so the too-large download must be refused before anything is sent. It
    // returns text::kTooLarge, calls no view method and keeps the connection.
    Start({});
    const std::string too_large(kMaxTransferData + 1, 'd');
    EXPECT_EQ(module_->RequestDownload({reinterpret_cast<const uint8_t*>(too_large.data()), too_large.size()}),
              text::kTooLarge);
    EXPECT_TRUE(view_.calls.empty());
    EXPECT_TRUE(module_->Connected());
    EXPECT_EQ(Finish(), "");
}

// RequestIdentCheck fetches the identification and compares its name with the field, returning 934
// on a mismatch and never calling the view. The record's single byte \xFC matches the field's ü. A
// field longer than 64 bytes is compared only by its first 64.
TEST_F(ClientTest, NameCheckOfTheStatusDisplay) {
    const std::string name64(64, 'N');
    const struct {
        const char* name;
        std::string record_name;
        std::string field;
        int result;
    } cases[] = {
        {"equal", "Pr\xFC" "fstand 7", "Prüfstand 7", 0},
        {"different", "Pr\xFC" "fstand 7", "Prüfstand 8", 934},
        {"64 bytes without NUL", name64, name64, 0},
        {"field cut to 64", name64, name64 + "more", 0},
        {"63 against 64", std::string(63, 'N'), name64, 934},
        {"not storable", "a", "→", 934},
    };
    for (const auto& c : cases) {
        Start({Step::Receive(10), Step::Send(Reply(0x62, 2, 1, 0, 0, IdentRecord(c.record_name, "v")))});
        EXPECT_EQ(module_->RequestIdentCheck(c.field), c.result) << c.name;
        EXPECT_TRUE(view_.calls.empty()) << c.name;
        Finish();
    }
}

TEST(OnlineConnect, RefusedBeforeOrWhileConnecting) {
    // A port nobody listens on: bound once, then released.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
    ::close(probe);

    const struct {
        const char* address;
        int code;
        const char* text;
    } cases[] = {
        {"127.0.0.1", 10061, "Connection refused"},
        {" 127.0.0.1 ", 10061, "Connection refused"},
        {"plc.local", 928, "Ip-Adresse ungültig"},
        {"", 928, "Ip-Adresse ungültig"},
        {"127.0.0.256", 928, "Ip-Adresse ungültig"},
        {"0.0.0.0", 10049, "Cannot assign request address"},
    };
    for (const auto& c : cases) {
        RecordingView view;
        // Each case uses a fresh view and module, so the call list holds only that case's error.
        TOnlineModule module(view, ntohs(address.sin_port), kFast);
        EXPECT_EQ(module.OnlineConnect(c.address), c.code) << c.address;
        EXPECT_EQ(view.calls, Calls{"error " + std::to_string(c.code)}) << c.address;
        EXPECT_EQ(ErrorText(c.code), c.text);
        EXPECT_FALSE(module.Connected());
    }
}

TEST(Decoding, Identification) {
    const struct {
        const char* name;
        std::string data;
        IdentInfo ident;
    } cases[] = {
        {"empty name", IdentRecord("", "V2"), {"", "V2", "001BA20FE401", "10.0.0.254", "255.255.255.0"}},
        {"63 bytes", IdentRecord(std::string(63, 'a'), "V2"),
         {std::string(63, 'a'), "V2", "001BA20FE401", "10.0.0.254", "255.255.255.0"}},
        // 64 bytes without NUL end at the field; the version is not run into.
        {"64 bytes", IdentRecord(std::string(64, 'a'), std::string(256, 'v')),
         {std::string(64, 'a'), std::string(256, 'v'), "001BA20FE401", "10.0.0.254", "255.255.255.0"}},
        {"code page", IdentRecord("Kl\xE4ranlage", ""), {"Kläranlage", "", "001BA20FE401", "10.0.0.254", "255.255.255.0"}},
        {"short reply", "abc", {"abc", "", "000000000000", "0.0.0.0", "0.0.0.0"}},
        {"cut in the address", IdentRecord("n", "v").substr(0, 328),
         {"n", "v", "001BA20FE401", "10.0.0.0", "0.0.0.0"}},
        {"nothing", "", {"", "", "000000000000", "0.0.0.0", "0.0.0.0"}},
    };
    for (const auto& c : cases) {
        // Missing bytes decode as zeros. "abc" gives a name with an all-zero MAC and addresses. A
        // record cut at 328 bytes keeps name, version, MAC and two address bytes, and the two
        // missing address bytes read as zero.
        EXPECT_EQ(DecodeIdent({reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()}), c.ident) << c.name;
    }
}

TEST(Decoding, StatusRecordsGoToTheirTables) {
    const std::string data = Record(10, 225, -2) + Record(11, 5, 0) + Record(13, 6, 3) + Record(20, 7, 1) +
                             Record(21, 8, -1) + Record(40, 5, 2) + Record(50, 1, -1) + Record(31, 5, 9) +
                             Record(10, 99, 4) + std::string("\x0a\x00\x00\x00\x05", 5);
    // Nine full 12-byte records are decoded; the 5 trailing bytes are too few for a tenth and are
    // dropped.
    const auto records = DecodeStatusRecords({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    ASSERT_EQ(records.size(), 9u);
    EXPECT_EQ(records[0], (ConnectionStatusRecord{10, 225, -2}));

    StatusMatcher matcher;
    // The position of an id in the list is its row number in that table. An empty id, as in row 0,
    // matches nothing.
    matcher.SetLocalIds(ConnectionTable::Tcp, {"", "225", "5", " 6", "7", "8", "5"});
    matcher.SetLocalIds(ConnectionTable::Serial, {"5"});
    matcher.SetLocalIds(ConnectionTable::EMail, {"2", "1"});
    matcher.SetLocalIds(ConnectionTable::Tp4, {"5"});
    // Kinds 10, 11, 13, 20 and 21 land in Tcp, 40 in Serial and 50 in EMail. " 6" still matches id
    // 6. The repeated "5" in Tcp row 6 gets no cell. Kind 31 and id 99 match nothing. The status
    // text is right-aligned behind five spaces.
    EXPECT_EQ(matcher.Match(records), (std::vector<StatusCell>{
                                          {ConnectionTable::Tcp, 1, "     -2"},
                                          {ConnectionTable::Tcp, 2, "     0"},
                                          {ConnectionTable::Tcp, 3, "     3"},
                                          {ConnectionTable::Tcp, 4, "     1"},
                                          {ConnectionTable::Tcp, 5, "     -1"},
                                          {ConnectionTable::Serial, 0, "     2"},
                                          {ConnectionTable::EMail, 1, "     -1"},
                                      }));
}

TEST(LocalIdentification, HasAnAddress) {
    const LocalIdent local = LocalIdentification();
    EXPECT_FALSE(local.host.empty());
    in_addr parsed{};
    // The host name must be non-empty, and ip must parse as a dotted IPv4 address.
    EXPECT_EQ(::inet_pton(AF_INET, local.ip.c_str(), &parsed), 1) << local.ip;
}

}  // namespace
}  // namespace vanrix::qox
