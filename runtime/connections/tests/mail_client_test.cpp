// The e-mail connections over a transport that records each mail: the
// reader's results and registrations, the job loop's state bytes and
// counter, the mail each job makes, the attachment and the server address.
#include "runtime/connections/tests/connection_rig.h"

#include <condition_variable>
#include <deque>

#include "runtime/blocks/block_store.h"
#include "runtime/connections/mail_client.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/image_buffer.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

// Tests MailClient without a mail server. The fixture writes a station profile of e-mail lines;
// MailClient::Configure reads it and registers a client per valid Local ID (type code 50, -1 when
// free), each running a job loop fed from a pool of job messages. Jobs are posted as the job
// interface would post them; the client reads the PLC image or a data block and hands one mail per
// sending job to a RecordingTransport that shares its mails, scripted results and cancel count
// with the fixture. Checks cover reader results, state byte and counter, mail text, attachment,
// server address, stop and halt.
struct SentMail {
    MailEnvelope envelope;
    std::string message;
};

// Records each mail and answers with the next scripted result (0 when none).
class RecordingTransport final : public MailTransport {
public:
    // Held by the fixture and by every transport made for it, so mails from all clients land in
    // one list; the mutex is there because Send runs on a client's task while the test reads the
    // list.
    struct Shared {
        std::mutex mutex;
        std::vector<SentMail> mails;
        std::deque<int> results;
        int cancels = 0;
    };
    explicit RecordingTransport(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    int Send(const MailEnvelope& envelope, std::string_view message) override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->mails.push_back({envelope, std::string(message)});
        if (shared_->results.empty()) return 0;
        const int r = shared_->results.front();
        shared_->results.pop_front();
        return r;
    }
    void Cancel() override {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        ++shared_->cancels;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Joins the fields with 0x7F, the separator ParseMailLine splits on; e.g. {"a", "5"} gives
// "a\x7F5".
std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "\x7F" : "") + fields[i];
    return s;
}

// Field order is name, Local ID, domain (sent as HELO), sender, recipient, subject, text and
// attachment, as LineTextsAreCutAndKept checks.
std::string MailLineText(const std::string& id, const std::string& attachment = "",
                         const std::string& sender = "plc@plant.example") {
    return Line({"Line", id, "plant.example", sender, "ops@plant.example", "Alarm", "Text:", attachment});
}

class MailFixture : public ::testing::Test {
protected:
    MailFixture()
        : profile(dir.path(), [](const std::string&) {}),
          store(buffer.image(), BlockStoreOptions{.locks = {&directoryLock, &tickLock, &dataLock}}) {
        // DB 10 holds the 32 bytes A0, A1 ... BF, which the attachment test expects in Base64.
        std::vector<uint8_t> db(32);
        for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<uint8_t>(0xA0 + i);
        EXPECT_NE(store.InstallBlock(BLOCK_DB, 10, DbBuilder(10).Data(db).Build()), nullptr);
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        // The image user shares the data lock with the store and the status lock and state table
        // with the rig, so the clients read the same image the test fills.
        image = std::make_shared<ImageUser>(buffer.image(), o);
        std::span<uint8_t> m = buffer.image().Area(ImageArea::BitMemory);
        // Bit memory byte i holds the low 8 bits of i, so a job reading M from 100 for 20 bytes
        // yields 100 ... 119 and the expected body can be built from the offsets.
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i);
        setup.registry = &rig.registry;
        setup.states = &rig.states;
        setup.statusLock = &rig.statusLock;
        setup.profile = &profile;
        setup.image = image;
        // A fixed clock gives every client the same time on every run.
        setup.clock = [] { return std::time_t{1'796'000'000}; };
        // Each client gets its own transport, all recording into sent.
        setup.transport = [this] { return std::make_unique<RecordingTransport>(sent); };
        setup.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            log.push_back(line);
        };
    }
    // Stops any clients still registered so none outlives the rig, store and image it uses.
    ~MailFixture() override { StopAll(); }

    // Writes the sections the reader looks at: Ident, the server address, AnzahlEMail and the
    // lines C1, C2 ... in order; an empty count leaves AnzahlEMail with no value.
    void File(const std::string& ident, const std::string& count, const std::vector<std::string>& lines,
              const std::string& server = "127.0.0.1") {
        std::string text = "[Identifikation]\nIdent=" + ident + "\n[Station]\nEMailServerAdr=" + server +
                           "\n[Lokal]\nAnzahlEMail=" + count + "\n[EMail-Connections]\n";
        for (size_t i = 0; i < lines.size(); ++i) text += "C" + std::to_string(i + 1) + "=" + lines[i] + "\n";
        ASSERT_EQ(profile.Write(text), 0);
    }

    void StopAll() {
        // TakeMailVc removes one mail record per call, so the loop ends once none is left.
        while (std::shared_ptr<VcRecord> r = rig.registry.TakeMailVc()) {
            if (std::shared_ptr<Endpoint> e = r->TakeEndpoint()) e->Stop();
        }
    }

    // In these tests, -1 means a free id and 50 a mail client.
    int32_t TypeAt(int32_t id) const {
        VcEntry e;
        rig.registry.GetEntry(id, e);
        return e.typeCode;
    }

    std::shared_ptr<MailClient> Client(int32_t id) const {
        VcEntry e;
        rig.registry.GetEntry(id, e);
        if (!e.record) return nullptr;
        // Null when the id has no record or its endpoint is not a MailClient.
        return std::dynamic_pointer_cast<MailClient>(e.record->GetEndpoint());
    }

    // Configure, then wait until every task of `ids` is in its job loop
    // (a job that comes earlier goes home unserved).
    int32_t ConfigureAndWait(const std::vector<int32_t>& ids) {
        // Status().Read() gives the job loop's counter, 0 once the loop waits for jobs;
        // Configure's result is returned even if a wait fails.
        const int32_t r = MailClient::Configure(setup);
        for (int32_t id : ids) {
            std::shared_ptr<MailClient> c = Client(id);
            EXPECT_TRUE(c && WaitFor([&] { return c->Status().Read() == 0; })) << "id " << id;
        }
        return r;
    }

    // A job as the job interface posts it; waits until it came home.
    void Job(int32_t id, uint8_t command, uint8_t area, uint16_t db, uint16_t start, uint16_t length) {
        std::shared_ptr<MailClient> c = Client(id);
        ASSERT_TRUE(c);
        // The client's pool holds two job messages; one is taken here and travels with the post,
        // and the loop returns it to the pool when done.
        std::unique_ptr<Message> m = c->TakeJobMessage();
        ASSERT_TRUE(m);
        JobPost post;
        post.command = command;
        post.id = id;
        // Same layout ClampLength reads: area byte, DB low byte first, start and length high byte
        // first.
        post.addressBlock = {0,
                             area,
                             static_cast<uint8_t>(db),
                             static_cast<uint8_t>(db >> 8),
                             static_cast<uint8_t>(start >> 8),
                             static_cast<uint8_t>(start),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length)};
        c->PostJob(std::move(m), post);
        // Home again: both pool messages free.
        ASSERT_TRUE(WaitFor([&] {
            std::unique_ptr<Message> a = c->TakeJobMessage();
            std::unique_ptr<Message> b = c->TakeJobMessage();
            // Both can be taken only once the posted message is back; they are returned at once so
            // the next Job finds the pool full.
            const bool both = a && b;
            c->ReturnJobMessage(std::move(a));
            c->ReturnJobMessage(std::move(b));
            return both;
        }));
    }

    // Copied under the lock, since a client may still be sending.
    std::vector<SentMail> Sent() {
        std::lock_guard<std::mutex> lock(sent->mutex);
        return sent->mails;
    }

    TempDir dir;
    ProfileFile profile;
    ConnectionRig rig;
    ImageBuffer buffer;
    Semaphore directoryLock{1, 1};
    Semaphore tickLock{1, 1};
    Semaphore dataLock{1, 1};
    BlockStore store;
    std::shared_ptr<ImageUser> image;
    std::shared_ptr<RecordingTransport::Shared> sent = std::make_shared<RecordingTransport::Shared>();
    MailSetup setup;
    std::mutex logMutex;
    std::vector<std::string> log;
};

// Each row writes a fresh profile and configures; running lists the ids expected to reach their
// job loop. Results: 1 when Ident is not K2, 2 when AnzahlEMail is 0 or missing, 3 when no line
// was registered, -4 when an out-of-range id ends the reading, keeping the lines before it, and 0
// otherwise.
TEST_F(MailFixture, ReaderResultsAndRegisteredIds) {
    struct Case {
        const char* name;
        std::string ident;
        std::string count;
        std::vector<std::string> lines;
        int32_t result;
        std::vector<std::pair<int32_t, int32_t>> types;  // id, type code (-1 free)
    };
    // Id 0 and a non-numeric id are skipped, a repeated id keeps its first registration, and a
    // count beyond the lines present reads only those there.
    const Case cases[] = {
        {"not K2", "K1", "1", {MailLineText("5")}, 1, {{5, -1}}},
        {"AnzahlEMail 0", "K2", "0", {MailLineText("5")}, 2, {{5, -1}}},
        {"AnzahlEMail absent", "K2", "", {MailLineText("5")}, 2, {{5, -1}}},
        {"id 0, then id 5", "K2", "2", {MailLineText("0"), MailLineText("5")}, 0, {{5, 50}, {6, -1}}},
        {"no line registered", "K2", "3", {MailLineText("0"), "", MailLineText("x")}, 3, {}},
        {"id 300 ends the reading", "K2", "3", {MailLineText("4"), MailLineText("300"), MailLineText("6")}, -4,
         {{4, 50}, {6, -1}}},
        {"id -1 ends the reading", "K2", "2", {MailLineText("-1"), MailLineText("6")}, -4, {{6, -1}}},
        {"a taken id is skipped", "K2", "2", {MailLineText("7"), MailLineText("7")}, 0, {{7, 50}}},
        {"more lines named than there are", "K2", "99999999999", {MailLineText("8")}, 0, {{8, 50}}},
        {"ids 1 and 256, neighbours", "K2", "2", {MailLineText("1"), MailLineText("256")}, 0,
         {{1, 50}, {2, -1}, {256, 50}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File(c.ident, c.count, c.lines);
        std::vector<int32_t> running;
        for (auto [id, type] : c.types) {
            if (type == 50) running.push_back(id);
        }
        EXPECT_EQ(ConfigureAndWait(running), c.result);
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        for (auto [id, type] : c.types) {
            if (type == 50) {
                // Every registered client has its state set to kRunning.
                EXPECT_EQ(rig.states.State(id), MailClient::kRunning) << "id " << id;
            }
        }
        // Stopping frees every id, so the next row starts with an empty registry.
        StopAll();
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), -1) << "id " << id;
    }
}

// A line whose id is not a number or 0 is skipped, one whose id the
// registry has no entry for (below 0, above 256) ends the reading; either
// way with one log line naming the id as written.
TEST_F(MailFixture, BadIdsGetOneLogLine) {
    struct Case {
        const char* id;
        int32_t result;
        const char* logged;  // "" none
        std::vector<std::pair<int32_t, int32_t>> types;  // id, type code (-1 free)
    };
    // 255 and 256 are in range and register; 257, -1 and an 11-digit number end the reading with
    // kVcIdOutOfRange, leaving C3's id 7 free.
    const Case cases[] = {
        {"0", 0, "e-mail line C2 'Mail abc': Local ID 0 is outside 1 to 256; line skipped", {{1, 50}, {7, 50}}},
        {"", 0, "e-mail line C2 'Mail abc': Local ID '' is not a number; line skipped", {{1, 50}, {7, 50}}},
        {"abc", 0, "e-mail line C2 'Mail abc': Local ID 'abc' is not a number; line skipped", {{1, 50}, {7, 50}}},
        {"255", 0, "", {{1, 50}, {255, 50}, {7, 50}}},
        {"256", 0, "", {{1, 50}, {256, 50}, {7, 50}}},
        {"257", kVcIdOutOfRange, "e-mail line C2 'Mail abc': Local ID 257 is outside 1 to 256; no further lines read",
         {{1, 50}, {7, -1}}},
        {"99999999999", kVcIdOutOfRange,
         "e-mail line C2 'Mail abc': Local ID 99999999999 is outside 1 to 256; no further lines read",
         {{1, 50}, {7, -1}}},
        {"-1", kVcIdOutOfRange, "e-mail line C2 'Mail abc': Local ID -1 is outside 1 to 256; no further lines read",
         {{1, 50}, {7, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        {
            // Cleared under the lock because client tasks write the log too.
            std::lock_guard<std::mutex> lock(logMutex);
            log.clear();
        }
        // C2 is the line under test, between the valid lines C1 and C3.
        File("K2", "3",
             {MailLineText("1"), Line({"Mail abc", c.id, "d", "a@b", "c@d", "s", "t", ""}), MailLineText("7")});
        std::vector<int32_t> running;
        for (auto [id, type] : c.types) {
            if (type == 50) running.push_back(id);
        }
        EXPECT_EQ(ConfigureAndWait(running), c.result);
        {
            std::lock_guard<std::mutex> lock(logMutex);
            EXPECT_EQ(log, *c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        }
        for (auto [id, type] : c.types) EXPECT_EQ(TypeAt(id), type) << "id " << id;
        StopAll();
    }
}

TEST_F(MailFixture, ReReadingStopsTheOldTasksFirst) {
    File("K2", "1", {MailLineText("5")});
    ASSERT_EQ(MailClient::Configure(setup), 0);
    std::weak_ptr<MailClient> first = Client(5);
    // The weak pointer expires only once the next Configure has stopped and released this client.
    ASSERT_FALSE(first.expired());
    File("K2", "1", {MailLineText("9")});
    ASSERT_EQ(MailClient::Configure(setup), 0);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(TypeAt(5), -1);
    EXPECT_EQ(rig.states.State(5), MailClient::kIdle);
    EXPECT_EQ(TypeAt(9), 50);
    // The same line again takes its id anew.
    ASSERT_EQ(MailClient::Configure(setup), 0);
    EXPECT_EQ(TypeAt(9), 50);
}

TEST_F(MailFixture, LineTextsAreCutAndKept) {
    // A 60-character name is cut to its first 47 characters; the other fields are kept as given.
    const MailLine l = ParseMailLine(Line({std::string(60, 'n'), "12", "d", "s", "r", "subj", "t", "DB10"}));
    EXPECT_EQ(l.name, std::string(47, 'n'));
    EXPECT_EQ(l.id, 12);
    EXPECT_EQ(l.domain, "d");
    EXPECT_EQ(l.sender, "s");
    EXPECT_EQ(l.recipient, "r");
    EXPECT_EQ(l.subject, "subj");
    EXPECT_EQ(l.text, "t");
    EXPECT_EQ(l.attachment, "DB10");
    // Fields missing from a short line come back empty.
    const MailLine shortLine = ParseMailLine("only\x7F" "3");
    EXPECT_EQ(shortLine.id, 3);
    EXPECT_EQ(shortLine.attachment, "");
    // AttachedDb accepts only 'DB' in capitals followed by decimal digits worth at most 65535;
    // leading zeros are allowed.
    for (auto [text, db] : std::vector<std::pair<const char*, std::optional<uint16_t>>>{
             {"DB7", 7}, {"DB0010", 10}, {"DB65535", 65535}, {"DB65536", std::nullopt}, {"DB", std::nullopt},
             {"XY7", std::nullopt}, {"db7", std::nullopt}, {"DBx", std::nullopt}, {"DB12345678901234", std::nullopt}}) {
        EXPECT_EQ(AttachedDb(text), db) << text;
    }
}

TEST_F(MailFixture, SendJobsMakeOneMailEachAndCount) {
    File("K2", "1", {MailLineText("5")});
    ASSERT_EQ(ConfigureAndWait({5}), 0);
    // The low bit is set by the test; after each job it is still there, with 4 in the rest of the
    // byte after a sent mail and 200 after a failed one, as the next test shows.
    rig.states.SetState(5, MailClient::kRunning | 1);
    VcEntry entry;
    rig.registry.GetEntry(5, entry);
    EXPECT_EQ(GetConnectionStatus(entry), 0);

    Job(5, 0x81, 2 /* M */, 0, 100, 20);
    EXPECT_EQ(rig.states.State(5), 4 | 1);
    Job(5, 0x81, 2, 0, 200, 5);
    EXPECT_EQ(rig.states.State(5), 4 | 1);
    const std::vector<SentMail> mails = Sent();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].envelope.server, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(mails[0].envelope.port, 25);
    EXPECT_EQ(mails[0].envelope.helo, "plant.example");
    EXPECT_EQ(mails[0].envelope.from, "plc@plant.example");
    EXPECT_EQ(mails[0].envelope.to, std::vector<std::string>{"ops@plant.example"});
    std::vector<uint8_t> body = {'T', 'e', 'x', 't', ':'};
    for (int i = 100; i < 120; ++i) body.push_back(static_cast<uint8_t>(i));
    // The body is the line's text followed by the PLC bytes, quoted-printable, closed by a soft
    // line break.
    EXPECT_NE(mails[0].message.find("\r\n\r\n" + QuotedPrintable(body) + "=\r\n"), std::string::npos);
    body = {'T', 'e', 'x', 't', ':', 200, 201, 202, 203, 204};
    EXPECT_NE(mails[1].message.find("\r\n\r\n" + QuotedPrintable(body) + "=\r\n"), std::string::npos);
    // No attachment is named, so the mail is not multipart.
    EXPECT_EQ(mails[1].message.find("multipart"), std::string::npos);
    // Read without reset.
    EXPECT_EQ(GetConnectionStatus(entry), 2);
    EXPECT_EQ(GetConnectionStatus(entry), 2);
}

// Each row fails one job: the state 9 (8|1) becomes 200|1, keeping the low bit, and the sent-mail
// counter stays 0. Only the server refusal (550) and the transport failure reach the transport;
// receive and fetch commands, a failed image read, an empty read and an address carrying extra
// SMTP text stop before any mail is handed over.
TEST_F(MailFixture, FailedAndRefusedJobsGive200AndDoNotCount) {
    struct Case {
        const char* name;
        std::string line;
        uint8_t command;
        uint8_t area;
        uint16_t db;
        uint16_t length;
        int transportResult;
        size_t mails;  // mails handed to the transport
    };
    const Case cases[] = {
        {"refused by the server", MailLineText("5"), 0x81, 2, 0, 10, 550, 1},
        {"transport failed", MailLineText("5"), 0x81, 2, 0, 10, kSmtpTimedOut, 1},
        {"receive job", MailLineText("5"), 0x82, 2, 0, 10, 0, 0},
        {"fetch job", MailLineText("5"), 0x83, 2, 0, 10, 0, 0},
        {"the PLC read fails: DB 99 absent", MailLineText("5"), 0x81, 1, 99, 10, 0, 0},
        {"no bytes", MailLineText("5"), 0x81, 2, 0, 0, 0, 0},
        {"sender not plain", MailLineText("5", "", "plc@plant.example> SIZE=1"), 0x81, 2, 0, 10, 0, 0},
        {"recipient not plain", Line({"L", "5", "d", "plc@x", "a@b, RCPT TO:<c@d>", "s", "t", ""}), 0x81, 2, 0, 10,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(sent->mutex);
            sent->mails.clear();
            sent->results = {c.transportResult};
        }
        File("K2", "1", {c.line});
        ASSERT_EQ(ConfigureAndWait({5}), 0);
        rig.states.SetState(5, 9);
        Job(5, c.command, c.area, c.db, 0, c.length);
        EXPECT_EQ(rig.states.State(5), 200 | 1);
        EXPECT_EQ(Sent().size(), c.mails);
        VcEntry entry;
        rig.registry.GetEntry(5, entry);
        EXPECT_EQ(GetConnectionStatus(entry), 0);
        // The next job goes out.
        {
            std::lock_guard<std::mutex> lock(sent->mutex);
            sent->results.clear();
        }
        // Only rows using the plain line check that the failure leaves the loop serving: the next
        // job sends and the counter becomes 1.
        if (c.line == MailLineText("5")) {
            Job(5, 0x81, 2, 0, 0, 4);
            EXPECT_EQ(rig.states.State(5), 4 | 1);
            EXPECT_EQ(GetConnectionStatus(entry), 1);
        }
        StopAll();
    }
}

// DB10 is installed, so only the 'DB10' row attaches it as multipart/mixed with its 32 bytes in
// Base64; DB7 is absent and 'XY10' is no DB name, yet the mail itself still goes out in every row.
TEST_F(MailFixture, TheLineAttachesItsDataBlockWhenLoaded) {
    struct Case {
        const char* attachment;
        bool attached;
    };
    const Case cases[] = {{"DB10", true}, {"DB7", false}, {"XY10", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attachment);
        {
            std::lock_guard<std::mutex> lock(sent->mutex);
            sent->mails.clear();
        }
        File("K2", "1", {MailLineText("5", c.attachment)});
        ASSERT_EQ(ConfigureAndWait({5}), 0);
        Job(5, 0x81, 2, 0, 0, 4);
        const std::vector<SentMail> mails = Sent();
        ASSERT_EQ(mails.size(), 1u);
        std::vector<uint8_t> db(32);
        for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<uint8_t>(0xA0 + i);
        EXPECT_EQ(mails[0].message.find("multipart/mixed") != std::string::npos, c.attached);
        EXPECT_EQ(mails[0].message.find("filename=\"DB10\"\r\n\r\n" + Base64Lines(db)) != std::string::npos,
                  c.attached);
        StopAll();
    }
}

TEST_F(MailFixture, ServerAddressFromParametersElseTheStationFile) {
    struct Case {
        const char* name;
        uint32_t parameters;
        std::string file;
        uint32_t server;
    };
    const Case cases[] = {
        {"station file", 0, "192.168.1.20", inet_addr("192.168.1.20")},
        {"SYSPARAM first", inet_addr("10.0.0.9"), "192.168.1.20", inet_addr("10.0.0.9")},
        {"empty", 0, "", 0},
        {"not an address", 0, "mail.example", 0},
        {"all ones", 0, "255.255.255.255", 0xFFFF'FFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(sent->mutex);
            sent->mails.clear();
        }
        const uint32_t parameters = c.parameters;
        setup.parameterServer = [parameters] { return parameters; };
        File("K2", "1", {MailLineText("5")}, c.file);
        ASSERT_EQ(ConfigureAndWait({5}), 0);
        EXPECT_EQ(Client(5)->GetServerAddress(false), c.server);
        Job(5, 0x81, 2, 0, 0, 4);
        const std::vector<SentMail> mails = Sent();
        ASSERT_EQ(mails.size(), 1u);
        // The mail is handed to the transport even when the address is 0.
        EXPECT_EQ(mails[0].envelope.server, c.server);
        StopAll();
    }
}

TEST_F(MailFixture, StopCancelsTheTransportAndFreesTheId) {
    File("K2", "1", {MailLineText("5")});
    ASSERT_EQ(MailClient::Configure(setup), 0);
    std::shared_ptr<MailClient> c = Client(5);
    ASSERT_TRUE(c);
    // Stop runs without waiting for the job loop: it frees the id, sets the state idle, leaves the
    // counter at -1 and cancels the transport once.
    c->Stop();
    EXPECT_EQ(TypeAt(5), -1);
    EXPECT_EQ(rig.states.State(5), MailClient::kIdle);
    EXPECT_EQ(c->Status().Read(), -1);
    std::lock_guard<std::mutex> lock(sent->mutex);
    EXPECT_EQ(sent->cancels, 1);
}

TEST_F(MailFixture, AHaltRestartsTheJobLoopWhichServesOnFromZero) {
    File("K2", "1", {MailLineText("5")});
    ASSERT_EQ(ConfigureAndWait({5}), 0);
    std::shared_ptr<MailClient> c = Client(5);
    ASSERT_TRUE(c);
    Job(5, 0x81, 2, 0, 100, 4);
    // One sent mail brings the counter to 1.
    ASSERT_EQ(c->Status().Read(), 1);
    // The loop ends on MSG_HALT (counter -1) and starts again (0); a stop
    // would have left it at -1 with the id freed.
    c->JobBox().Send(MSG_HALT);
    EXPECT_TRUE(WaitFor([&] { return c->Status().Read() == 0; }));
    EXPECT_EQ(TypeAt(5), 50);
    // The restarted loop counts from 0 again, so this second mail brings it to 1 while the
    // transport has now seen two mails.
    Job(5, 0x81, 2, 0, 200, 4);
    EXPECT_EQ(c->Status().Read(), 1);
    // This test never set the low bit, so it is masked off before checking for 4.
    EXPECT_EQ(rig.states.State(5) & 0xFE, 4);
    EXPECT_EQ(Sent().size(), 2u);
}

}  // namespace
}  // namespace vanrix::testing
