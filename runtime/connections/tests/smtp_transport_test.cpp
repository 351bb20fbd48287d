// The SMTP client against a server that answers each stage as a row says:
// its result, and what it sent before it gave up.
#include <gtest/gtest.h>

#include <map>

#include "runtime/connections/smtp_transport.h"
#include "runtime/connections/tests/smtp_script.h"

namespace vanrix::testing {
namespace {

// Ends in CRLF and holds no dot line, so the server stores it unchanged and the stored copy can be
// compared whole.
constexpr std::string_view kMessage = "Subject: x\r\n\r\nbody\r\n";

// The server address is in network order, as htonl gives it; the recipient list defaults to one
// address.
MailEnvelope Envelope(uint16_t port, std::vector<std::string> to = {"a@plant.example"}) {
    MailEnvelope e;
    e.server = htonl(INADDR_LOOPBACK);
    e.port = port;
    e.helo = "plc.example";
    e.from = "plc@plant.example";
    e.to = std::move(to);
    return e;
}

// Each row runs against its own server and transport, so the commands seen and the messages stored
// belong to that row alone.
TEST(SmtpTransportTest, EachStageRefusedOrBroken) {
    struct Case {
        const char* name;
        std::string greeting;
        // Command prefix -> reply; the rest as Accepting.
        std::map<std::string, std::string> replies;
        std::vector<std::string> to;
        int result;
        std::vector<std::string> sent;     // command prefixes the server saw
        std::vector<std::string> notSent;  // and those it must not have seen
        size_t messages;
    };
    // "250-" plus 1996 x's makes a 2000-byte line before its CRLF, and a final 250 line follows
    // it.
    const std::string longLine = "250-" + std::string(1996, 'x');
    // Each row sets the greeting and the replies by command prefix. For example, the second RCPT
    // row refuses only b@, so the first recipient passes, QUIT follows the 550 and DATA is never
    // sent.
    const Case cases[] = {
        {"clean", "220 sink", {}, {"a@plant.example"}, 0, {"EHLO plc.example", "MAIL FROM:<plc@plant.example>",
                                                             "RCPT TO:<a@plant.example>", "DATA"}, {"HELO"}, 1},
        {"greeting 554", "554 go away", {}, {"a@plant.example"}, 554, {}, {"EHLO", "MAIL"}, 0},
        {"EHLO 502, then HELO", "220 sink", {{"EHLO", "502 no"}}, {"a@plant.example"}, 0,
         {"EHLO", "HELO plc.example", "DATA"}, {}, 1},
        {"MAIL 550", "220 sink", {{"MAIL", "550 not you"}}, {"a@plant.example"}, 550, {"MAIL"}, {"RCPT", "DATA"}, 0},
        {"second RCPT 550", "220 sink", {{"RCPT TO:<b@", "550 no such user"}}, {"a@plant.example", "b@plant.example"},
         550, {"RCPT TO:<a@plant.example>", "RCPT TO:<b@plant.example>", "QUIT"}, {"DATA"}, 0},
        {"DATA 451", "220 sink", {{"DATA", "451 later"}}, {"a@plant.example"}, 451, {"DATA"}, {}, 0},
        {"end of data 552", "220 sink", {{"DATA-END", "552 too big"}}, {"a@plant.example"}, 552, {"DATA"}, {}, 1},
        {"close during DATA", "220 sink", {{"DATA", ScriptedSmtpServer::kHangUp}}, {"a@plant.example"},
         kSmtpBadReply, {"DATA"}, {}, 0},
        {"multi-line replies", "220-sink\r\n220-more\r\n220 ready",
         {{"EHLO", "250-sink\r\n250-8BITMIME\r\n250 SIZE 1000000"}, {"DATA-END", "250-queued\r\n250 as 1"}},
         {"a@plant.example"}, 0, {"EHLO", "DATA"}, {"HELO"}, 1},
        {"a 2000-byte reply line", "220 sink", {{"EHLO", longLine + "\r\n250 ok"}}, {"a@plant.example"}, 0,
         {"DATA"}, {}, 1},
        // libcurl takes a line without a code for part of a reply still coming.
        {"a reply without a number", "220 sink", {{"MAIL", "OK fine"}}, {"a@plant.example"}, kSmtpTimedOut,
         {"MAIL"}, {"RCPT", "DATA"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Captured by value into the reply function, which runs on the server's thread.
        const std::map<std::string, std::string> replies = c.replies;
        ScriptedSmtpServer server(c.greeting, [replies](const std::string& line) {
            // The map iterates in key order, and the first prefix that starts the line wins; all
            // other lines get Accepting's answers.
            for (const auto& [prefix, reply] : replies)
                if (line.rfind(prefix, 0) == 0) return reply;
            return Accepting(line);
        });
        std::vector<std::string> log;
        // The log callback collects each line the transport writes, so the single line of a
        // failure can be checked below.
        SmtpTransport transport(std::chrono::seconds(10), std::chrono::seconds(5),
                                [&log](const std::string& line) { log.push_back(line); });
        EXPECT_EQ(transport.Send(Envelope(server.Port(), c.to), kMessage), c.result);
        for (const std::string& s : c.sent) EXPECT_TRUE(server.Has(s)) << s;
        for (const std::string& s : c.notSent) EXPECT_FALSE(server.Has(s)) << s;
        // Messages are counted even when the end-of-data reply refuses: the 552 row expects one
        // stored message.
        EXPECT_EQ(server.Messages().size(), c.messages);
        // Content is compared only for delivered messages.
        if (c.messages == 1 && c.result == 0) {
            EXPECT_EQ(server.Messages()[0], kMessage);
        }
        // A failure names what the server said.
        if (c.result > 0) {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_NE(log[0].find(std::to_string(c.result)), std::string::npos) << log[0];
        }
    }
}

TEST(SmtpTransportTest, SilencePastTheReplyLimitTimesOut) {
    // The server never answers MAIL, so the transport can only return by giving up; the elapsed
    // time must reach 900 ms with the second duration set to 1 s.
    ScriptedSmtpServer server("220 sink", [](const std::string& line) {
        return line.rfind("MAIL", 0) == 0 ? std::string(ScriptedSmtpServer::kSilent) : Accepting(line);
    });
    SmtpTransport transport(std::chrono::seconds(10), std::chrono::seconds(1), [](const std::string&) {});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(transport.Send(Envelope(server.Port()), kMessage), kSmtpTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(SmtpTransportTest, NoServerAddressConnectsNowhere) {
    // Each of the two addresses must yield kSmtpNoServer and exactly one log line; a fresh log per
    // pass keeps the counts apart.
    for (const uint32_t address : {0u, 0xFFFF'FFFFu}) {
        std::vector<std::string> log;
        SmtpTransport transport(std::chrono::seconds(10), std::chrono::seconds(10),
                                [&log](const std::string& line) { log.push_back(line); });
        MailEnvelope e = Envelope(25);
        e.server = address;
        EXPECT_EQ(transport.Send(e, kMessage), kSmtpNoServer);
        EXPECT_EQ(log.size(), 1u);
    }
}

}  // namespace
}  // namespace vanrix::testing
