// A stop reaches a mail in every wait of the SMTP dialogue: a server that
// never greets, one that never answers a command, and one that stops
// reading while the message is sent.
#include "runtime/connections/tests/connection_rig.h"

#include <future>

#include "runtime/connections/mail_client.h"
#include "runtime/connections/tests/smtp_script.h"
#include "testing/image_buffer.h"
#include "testing/temp_dir.h"

namespace vanrix::testing {
namespace {

constexpr auto kStopLimit = std::chrono::seconds(2);

struct Stall {
    const char* name;
    std::string greeting;
    std::string silentAfter;  // the command after which the server falls silent
};

const Stall kStalls[] = {
    {"never greets", ScriptedSmtpServer::kSilent, ""},
    {"never answers MAIL", "220 sink", "MAIL"},
    {"stops reading during the message", "220 sink", "DATA"},
};

std::unique_ptr<ScriptedSmtpServer> StalledServer(const Stall& s) {
    const std::string after = s.silentAfter;
    return std::make_unique<ScriptedSmtpServer>(s.greeting, [after](const std::string& line) {
        // A job's message fits the socket buffers: the mail waits for the
        // reply to its end instead.
        if (after == "DATA" && line == "DATA-END") return std::string(ScriptedSmtpServer::kSilent);
        if (after == "MAIL" && line.rfind(after, 0) == 0) return std::string(ScriptedSmtpServer::kSilent);
        return Accepting(line);
    });
}

TEST(MailStopTest, CancelEndsTheTransportInEveryWait) {
    // Large enough to fill both socket buffers of a loopback link.
    const std::string big(64u << 20, 'x');
    for (const Stall& s : kStalls) {
        SCOPED_TRACE(s.name);
        const std::string after = s.silentAfter;
        ScriptedSmtpServer server(s.greeting, [after](const std::string& line) {
            if (after == "DATA" && line == "DATA") return std::string(ScriptedSmtpServer::kAcceptThenStall);
            if (!after.empty() && line.rfind(after, 0) == 0) return std::string(ScriptedSmtpServer::kSilent);
            return Accepting(line);
        });
        SmtpTransport transport(std::chrono::seconds(30), std::chrono::seconds(30), [](const std::string&) {});
        MailEnvelope e;
        e.server = htonl(INADDR_LOOPBACK);
        e.port = server.Port();
        e.helo = "plc.example";
        e.from = "a@b";
        e.to = {"c@d"};
        auto sending = std::async(std::launch::async, [&] { return transport.Send(e, big); });
        ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
        if (!after.empty()) {
            ASSERT_TRUE(WaitFor([&] { return server.Has(after); }));
        }
        // The server's reading side stalls after DATA only once the message fills
        // its buffer; the reply wait and the greeting wait are reached at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        transport.Cancel();
        ASSERT_EQ(sending.wait_for(kStopLimit), std::future_status::ready);
        EXPECT_LT(Clock::now() - start, kStopLimit);
        EXPECT_EQ(sending.get(), kSmtpCancelled);
        // Once cancelled, nothing more is sent.
        EXPECT_EQ(transport.Send(e, "x"), kSmtpCancelled);
        EXPECT_EQ(server.Accepted(), 1);
    }
}

TEST(MailStopTest, StoppingAMailClientInAStalledDialogueIsPrompt) {
    for (const Stall& s : kStalls) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<ScriptedSmtpServer> server = StalledServer(s);
        TempDir dir;
        ProfileFile profile(dir.path(), [](const std::string&) {});
        ASSERT_EQ(profile.Write("[Identifikation]\nIdent=K2\n[Station]\nEMailServerAdr=127.0.0.1\n[Lokal]\n"
                                "AnzahlEMail=1\n[EMail-Connections]\nC1=L\x7F" "5\x7F" "d\x7F" "a@b\x7F" "c@d\x7F"
                                "s\x7Ft\x7F\n"),
                  0);
        ConnectionRig rig;
        ImageBuffer buffer;
        Semaphore dataLock{1, 1};
        ImageUserOptions o;
        o.dataLock = &dataLock;
        o.statusLock = &rig.statusLock;
        o.states = &rig.states;
        MailSetup setup;
        setup.registry = &rig.registry;
        setup.states = &rig.states;
        setup.statusLock = &rig.statusLock;
        setup.profile = &profile;
        setup.image = std::make_shared<ImageUser>(buffer.image(), o);
        setup.port = server->Port();
        setup.log = [](const std::string&) {};
        ASSERT_EQ(MailClient::Configure(setup), 0);
        VcEntry entry;
        rig.registry.GetEntry(5, entry);
        auto client = std::dynamic_pointer_cast<MailClient>(entry.record->GetEndpoint());
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitFor([&] { return client->Status().Read() == 0; }));
        std::unique_ptr<Message> m = client->TakeJobMessage();
        ASSERT_TRUE(m);
        JobPost post;
        post.command = 0x81;
        post.id = 5;
        post.addressBlock = {0, 2, 0, 0, 0, 0, 0x40, 0x00};  // MB 0, 16 KiB
        client->PostJob(std::move(m), post);
        ASSERT_TRUE(WaitFor([&] { return server->Accepted() == 1; }));
        if (!s.silentAfter.empty()) {
            ASSERT_TRUE(WaitFor([&] { return server->Has(s.silentAfter); }));
        }
        // A re-read stops the task as a download does.
        const auto start = Clock::now();
        EXPECT_EQ(MailClient::Configure(setup), 0);
        EXPECT_LT(Clock::now() - start, kStopLimit);
        EXPECT_TRUE(client->Status().Read() == -1);
        VcEntry after;
        rig.registry.GetEntry(5, after);
        EXPECT_NE(after.record, entry.record);
        while (std::shared_ptr<VcRecord> r = rig.registry.TakeMailVc()) {
            if (std::shared_ptr<Endpoint> e = r->TakeEndpoint()) e->Stop();
        }
    }
}

}  // namespace
}  // namespace vanrix::testing
