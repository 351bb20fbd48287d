// The e-mail connections end to end: the real libVanrix.so through the test
// host, OB 1 starting SFC 244 send jobs on an e-mail line, and Debian's
// aiosmtpd as the mail server (proved first with a swaks mail). The mails
// are decoded with Python's email package; state bytes come from the job's
// status word, the mail counter from the maintenance service.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/config/profile_file.h"
#include "runtime/connections/tests/smtp_script.h"
#include "runtime/image/memory_layout.h"
#include "testing/block_builder.h"
#include "testing/free_port.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/run_command.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

constexpr uint32_t kBitMemory = 0xC20000;
constexpr const char* kPython = "/usr/bin/python3";

Fields KeyValues(const std::string& text) {
    Fields f;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        const size_t tab = l.find('\t');
        if (tab != std::string::npos) f[l.substr(0, tab)] = l.substr(tab + 1);
    }
    return f;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (uint8_t v : bytes) s += (std::snprintf(b, sizeof b, "%02x", v), b);
    return s;
}

bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Debian's aiosmtpd keeping every mail in `dir`: its command line with the
// recording handler, or (for a refusing mode) the handler script's own
// Controller.
class Sink {
public:
    Sink(uint16_t port, const fs::path& dir, const std::string& mode = "accept") : port_(port), dir_(dir) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        const std::string script = std::string(VANRIX_MAIL_E2E_DIR) + "/mail_sink.py";
        std::vector<std::string> args = {kPython};
        if (mode == "accept") {
            args.insert(args.end(), {"-m", "aiosmtpd", "-n", "-l", listen, "-c", "mail_sink.Recorder", dir.string()});
        } else {
            args.insert(args.end(), {script, std::to_string(port), dir.string(), mode});
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) vars.emplace_back(*e);
        }
        vars.push_back(std::string("PYTHONPATH=") + VANRIX_MAIL_E2E_DIR);
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (::posix_spawn(&pid_, kPython, nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        ready_ = pid_ > 0 && WaitFor([&] { return Accepts(port_); }, 20000ms);
    }
    ~Sink() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool Ready() const { return ready_; }
    int Mails() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().extension() == ".env") ++n;
        return n;
    }
    std::vector<std::string> Envelope(int n) const {
        std::ifstream f(dir_ / ("mail" + std::to_string(n) + ".env"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(f, l);) lines.push_back(l);
        return lines;
    }
    Fields Decoded(int n) const {
        const std::string file = (dir_ / ("mail" + std::to_string(n) + ".eml")).string();
        return KeyValues(RunCommand(std::string(kPython) + " '" VANRIX_MAIL_E2E_DIR "/mail_decode.py' '" + file + "'")
                             .first);
    }

private:
    uint16_t port_;
    fs::path dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

std::string Line(const std::vector<std::string>& fields) {
    std::string s;
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "\x7F" : "") + fields[i];
    return s;
}

std::string StationFile(const std::string& server) {
    return "[Identifikation]\r\nIdent=K2\r\n[Station]\r\nEMailServerAdr=" + server +
           "\r\n[Lokal]\r\nAnzahlEMail=1\r\n[EMail-Connections]\r\nC1=" +
           Line({"Alarm mail", "1", "plant.example", "plc@plant.example", "ops@plant.example", "Line 3 stopped",
                 "Values:", "DB10"}) +
           "\r\n";
}

// OB 1: when M 6.0 is set, one SFC 244 send on job 1 of MW 8 bytes from
// M 10 (ANY at L 20), result MB 5, status word MD 200; then M 6.0 is reset.
// Every other cycle the call only refreshes the status word.
std::vector<uint8_t> MailProgram() {
    using namespace mc7;
    const auto p = [](uint8_t area, uint16_t byte) { return Mc7Encoder::AreaPointer(area, byte, 0); };
    Mc7Encoder c;
    c.L16(0x00, 1000).T(MW(0)).L16(0x00, 1).T(MW(2)).L8('S').T(MB(4));
    c.L32(0x06, 0x10020000).T(LD(20)).L(MW(8)).T(LW(22)).L16(0x00, 0).T(LW(24)).L32(0x06, p(0x83, 10)).T(LD(26));
    c.L32(0x06, 0x10020004).T(LD(30)).L16(0x00, 0).T(LW(34)).L32(0x06, p(0x83, 200)).T(LD(36));
    // M 7.0 keeps what this cycle saw, so a trigger set during the cycle
    // is taken by the next one instead of being reset unseen.
    c.A(M(6, 0)).ASSIGN(M(7, 0)).A(M(7, 0));
    c.CALL_SFC(244, Mc7Encoder::ParamList()
                        .Pointer(p(0x83, 0))
                        .Pointer(p(0x83, 2))
                        .Pointer(p(0x83, 4))
                        .Pointer(p(0x87, 20))
                        .Pointer(p(0x83, 5))
                        .Pointer(p(0x87, 30)));
    c.A(M(7, 0)).R(M(6, 0));
    return c.BE().Code();
}

std::vector<uint8_t> Db10() {
    std::vector<uint8_t> db(32);
    for (size_t i = 0; i < db.size(); ++i) db[i] = static_cast<uint8_t>(0xC0 + i);
    return db;
}

class MailEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunCommand(std::string(kPython) + " -c 'import aiosmtpd' 2>&1").second != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed";
        env["VANRIX_SMTP_PORT"] = std::to_string(smtpPort);
    }
    void TearDown() override {
        if (host) {
            host->Send("quit");
            host->Wait(20000);
        }
    }

    void Start(const std::string& server = "127.0.0.1") {
        std::ofstream(dir.path() / kStationFileName, std::ios::binary) << StationFile(server);
        ImageFixture fixture;
        // A cycle starved on a loaded machine must not stop the program.
        std::replace(fixture.parameterLines.begin(), fixture.parameterLines.end(), std::string("WD 500"),
                     std::string("WD 60000"));
        fixture.ob1Code.clear();
        fixture.extraBlocks = {
            {BLOCK_OB, 1, BlockBuilder(BLOCK_OB, 1).Body(MailProgram()).LocalDataSize(40).Build()},
            {BLOCK_DB, 10, DbBuilder(10).Data(Db10()).Build()},
        };
        WriteImageFile(dir.path(), fixture);
        host = std::make_unique<HostProcess>(env);
        host->ReadUntil("host: fncStartup returned ");
        ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(0) == 0x03; }, 20000ms)) << host->Output();
        // A job is taken once the line's task is in its job loop (state 9).
        ASSERT_TRUE(WaitFor([&] { return State() == 9; }, 20000ms)) << Why();
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir.path()); }
    // The state byte as the status word of MD 200 shows it.
    int State() const {
        const std::vector<uint8_t> w = View().Read(kBitMemory + 200, 2);
        return (w[0] & 0x0F) << 4 | (w[1] & 0x0F);
    }
    // One send job of `data`; true once the line's state shows `state`.
    bool Job(const std::vector<uint8_t>& data, int state) {
        View().Write(kBitMemory + 10, data);
        const uint8_t count[2] = {static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
        View().Write(kBitMemory + 8, count);
        // OB 1 resets M 6.0 in the call that posts the job and shows 2 then,
        // so a state seen once M 6.0 is clear is this job's.
        View().SetBitMemoryByte(6, 1);
        return WaitFor([&] { return View().BitMemoryByte(6) == 0 && State() == state; }, 60000ms);
    }
    // The mail counter as the maintenance service reports it (status start,
    // then a poll); -100 when it could not be read.
    int Counter() {
        const std::string script =
            "import sys, struct; sys.path.insert(0, '" VANRIX_MAINTENANCE_CLIENT_DIR "')\n"
            "import maintenance_client as mc\n"
            "with mc.Client(" + env["VANRIX_MAINT_PORT"] + ") as c:\n"
            "    c.transact(0x62, 6, 2)\n"
            "    r = c.transact(0x62, 1, 1)\n"
            "    for i in range(0, len(r.data) - 11, 12):\n"
            "        kind, ident, status = struct.unpack_from('<iii', r.data, i)\n"
            "        if ident == 1: print('status\\t%d' % status)\n";
        Fields f = KeyValues(RunCommand(std::string(kPython) + " -c \"" + script + "\"").first);
        return f.count("status") ? std::stoi(f["status"]) : -100;
    }
    std::string Why() {
        if (!host) return "state " + std::to_string(State());
        // The log lines so far (the mail's failure among them).
        while (host->ReadLine(200)) {
        }
        return "state " + std::to_string(State()) + "\n" + host->Output();
    }

    TempDir dir;
    TempDir mails;
    uint16_t smtpPort = static_cast<uint16_t>(FreePort());
    std::map<std::string, std::string> env = RuntimeEnvironment(dir.path().string());
    std::unique_ptr<HostProcess> host;
};

TEST_F(MailEndToEnd, EachJobBecomesOneWholeMail) {
    Sink sink(smtpPort, mails.path());
    ASSERT_TRUE(sink.Ready());
    const auto [swaks, code] = RunCommand("swaks --server 127.0.0.1:" + std::to_string(smtpPort) +
                                          " --from a@plant.example --to b@plant.example --body proof 2>&1");
    ASSERT_EQ(code, 0) << swaks;
    ASSERT_TRUE(WaitFor([&] { return sink.Mails() == 1; }, 10000ms));

    Start();
    std::vector<uint8_t> data = {0x0D, 0x0A, 0x2E, 0x0D, 0x0A, 0x00, 0xFF, 'R', 'C', 'P', 'T',
                                 ' ', 'T', 'O', ':', '<', 'x', '>', 0x0A, 0x2E};
    ASSERT_TRUE(Job(data, 4)) << Why();
    ASSERT_TRUE(WaitFor([&] { return sink.Mails() == 2; }, 10000ms));
    EXPECT_EQ(sink.Envelope(2), (std::vector<std::string>{"plc@plant.example", "ops@plant.example"}));
    Fields m = sink.Decoded(2);
    EXPECT_EQ(m["from"], "plc@plant.example");
    EXPECT_EQ(m["to"], "ops@plant.example");
    EXPECT_EQ(m["subject"], Hex({'L', 'i', 'n', 'e', ' ', '3', ' ', 's', 't', 'o', 'p', 'p', 'e', 'd'}));
    std::vector<uint8_t> body = {'V', 'a', 'l', 'u', 'e', 's', ':'};
    body.insert(body.end(), data.begin(), data.end());
    EXPECT_EQ(m["part0.bytes"], Hex(body));
    EXPECT_EQ(m["part1.type"], "text/plain");
    EXPECT_EQ(m["part1.file"], "DB10");
    EXPECT_EQ(m["part1.bytes"], Hex(Db10()));
    EXPECT_EQ(m["defects"], "0");
    EXPECT_EQ(Counter(), 1);

    data = {1, 2, 3, 4, 5};
    ASSERT_TRUE(Job(data, 4)) << Why();
    ASSERT_TRUE(WaitFor([&] { return sink.Mails() == 3; }, 10000ms));
    body = {'V', 'a', 'l', 'u', 'e', 's', ':', 1, 2, 3, 4, 5};
    EXPECT_EQ(sink.Decoded(3)["part0.bytes"], Hex(body));
    // Read without reset.
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(Counter(), 2);
    EXPECT_EQ(sink.Mails(), 3);
}

TEST_F(MailEndToEnd, RefusedOrMissingServersFailTheJobAndTheNextOneGoesOut) {
    Start();
    const std::vector<uint8_t> data = {'o', 'k'};
    for (const char* mode : {"rcpt550", "data451"}) {
        SCOPED_TRACE(mode);
        Sink sink(smtpPort, mails.path(), mode);
        ASSERT_TRUE(sink.Ready());
        EXPECT_TRUE(Job(data, 200)) << Why();
        EXPECT_EQ(sink.Mails(), 0);
    }
    // No server at all.
    EXPECT_TRUE(Job(data, 200)) << Why();
    EXPECT_EQ(Counter(), 0);
    Sink sink(smtpPort, mails.path());
    ASSERT_TRUE(sink.Ready());
    EXPECT_TRUE(Job(data, 4)) << Why();
    EXPECT_TRUE(WaitFor([&] { return sink.Mails() == 1; }, 10000ms));
    EXPECT_EQ(Counter(), 1);
}

TEST_F(MailEndToEnd, AStalledServerHoldsNeitherADownloadNorTheShutDown) {
    ScriptedSmtpServer silent(ScriptedSmtpServer::kSilent, Accepting);
    env["VANRIX_SMTP_PORT"] = std::to_string(silent.Port());
    Start();
    View().Write(kBitMemory + 10, std::vector<uint8_t>{'x'});
    View().Write(kBitMemory + 8, std::vector<uint8_t>{0, 1});
    View().SetBitMemoryByte(6, 1);
    ASSERT_TRUE(WaitFor([&] { return silent.Accepted() == 1; }, 20000ms)) << Why();

    // The same file again: the e-mail lines are read anew.
    const std::string file = (dir.path() / "again.prj").string();
    std::ofstream(file, std::ios::binary) << StationFile("127.0.0.1");
    const std::string script =
        "import sys, time; sys.path.insert(0, '" VANRIX_MAINTENANCE_CLIENT_DIR "')\n"
        "import maintenance_client as mc\n"
        "data = open('" + file + "', 'rb').read()\n"
        "with mc.Client(" + env["VANRIX_MAINT_PORT"] + ", timeout=60) as c:\n"
        "    start = time.monotonic()\n"
        "    r = c.download(data)\n"
        "    print('result\\t%d' % r.result)\n"
        "    print('ms\\t%d' % ((time.monotonic() - start) * 1000))\n";
    Fields f = KeyValues(RunCommand(std::string(kPython) + " -c \"" + script + "\"").first);
    EXPECT_EQ(f["result"], "0");
    ASSERT_TRUE(f.count("ms"));
    EXPECT_LT(std::stoi(f["ms"]), 2000);

    // The new task's job stalls the same way; shut-down ends it.
    View().SetBitMemoryByte(6, 1);
    ASSERT_TRUE(WaitFor([&] { return View().BitMemoryByte(6) == 0; }, 20000ms)) << Why();
    const auto start = std::chrono::steady_clock::now();
    host->Send("quit");
    EXPECT_EQ(host->Wait(20000), 0) << host->Output();
    // Far below the 30 s a reply may take; the whole shut-down of a sanitizer
    // build on a loaded machine needs seconds of its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15000ms);
    host.reset();
}

TEST_F(MailEndToEnd, NoServerAddressFailsWithoutConnecting) {
    Start("0.0.0.0");
    EXPECT_TRUE(Job({'x'}, 200)) << Why();
    bool logged = false;
    for (int i = 0; i < 50 && !logged; ++i) {
        logged = host->Output().find("no server address") != std::string::npos;
        if (!logged) host->ReadLine(100);
    }
    EXPECT_TRUE(logged) << host->Output();
}

}  // namespace
}  // namespace vanrix::testing
