// E-mail: composing a 16 KB job with a 64 KB attachment; mails per second
// through the SMTP client to a sink on loopback; and the threads, RSS and
// wake-ups per second of 10 idle e-mail lines (none expected: each waits
// on its job mailbox without time-out).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connections/mail_client.h"
#include "runtime/connections/mail_message.h"
#include "runtime/connections/smtp_transport.h"
#include "runtime/connections/tests/smtp_script.h"
#include "testing/image_buffer.h"
#include "testing/process_counters.h"
#include "testing/temp_dir.h"

namespace vanrix {
namespace {

using testing::StatusValue;
using testing::Switches;

// The body bytes step by 31 modulo 256 and the attachment bytes by 1, so each 256-byte stretch
// holds every byte value. The subject holds a byte above 0x7F, so the composer meets non-ASCII
// text.
void BM_ComposeMail(benchmark::State& state) {
    MailContent mail;
    mail.from = "plc@plant.example";
    mail.to = {"ops@plant.example", "shift@plant.example"};
    mail.subject = "St\xf6rung Linie 3";
    mail.domain = "plant.example";
    mail.body.resize(16 * 1024);
    for (size_t i = 0; i < mail.body.size(); ++i) mail.body[i] = static_cast<uint8_t>(i * 31);
    mail.attachment = MailAttachment{"DB10", std::vector<uint8_t>(64 * 1024)};
    for (size_t i = 0; i < mail.attachment->bytes.size(); ++i) mail.attachment->bytes[i] = static_cast<uint8_t>(i);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string m = ComposeMessage(mail);
        bytes = m.size();
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
    // Counts only the raw input of 16 KB body plus 64 KB attachment, 80 KB per compose. The larger
    // composed size is reported separately in message_bytes, taken from the last iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(mail.body.size() + mail.attachment->bytes.size()));
}
BENCHMARK(BM_ComposeMail)->Unit(benchmark::kMicrosecond);

// Each Send is a full SMTP exchange with the scripted sink. A nonzero return counts as failed, but
// the rate counts every iteration, failed or not.
void BM_MailsPerSecondToASink(benchmark::State& state) {
    testing::ScriptedSmtpServer sink("220 sink", testing::Accepting);
    SmtpTransport transport(std::chrono::seconds(10), std::chrono::seconds(30), [](const std::string&) {});
    MailEnvelope e;
    e.server = htonl(INADDR_LOOPBACK);
    e.port = sink.Port();
    e.helo = "plant.example";
    e.from = "plc@plant.example";
    e.to = {"ops@plant.example"};
    MailContent mail;
    mail.from = e.from;
    mail.to = e.to;
    mail.subject = "Alarm";
    mail.body.assign(200, 'x');
    // The message is composed once, outside the loop, so only sending is measured.
    const std::string message = ComposeMessage(mail);
    int failed = 0;
    for (auto _ : state) failed += transport.Send(e, message) != 0;
    state.counters["mails_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_MailsPerSecondToASink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleMailLines(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    testing::TempDir dir;
    ProfileFile profile(dir.path(), [](const std::string&) {});
    // AnzahlEMail is set to the number of entries written below. Each entry's fields are separated
    // by the byte 0x7F.
    std::string text = "[Identifikation]\nIdent=K2\n[Station]\nEMailServerAdr=127.0.0.1\n[Lokal]\nAnzahlEMail=" +
                       std::to_string(count) + "\n[EMail-Connections]\n";
    for (int i = 1; i <= count; ++i)
        text += "C" + std::to_string(i) + "=L\x7F" + std::to_string(i) + "\x7F" "d\x7F" "a@b\x7F" "c@d\x7Fs\x7Ft\x7F\n";
    profile.Write(text);
    testing::ImageBuffer buffer;
    VcRegistry registry;
    ConnectionStateTable states;
    Semaphore statusLock{1, 1};
    Semaphore dataLock{1, 1};
    ImageUserOptions o;
    o.dataLock = &dataLock;
    o.statusLock = &statusLock;
    MailSetup setup;
    setup.registry = &registry;
    setup.states = &states;
    setup.statusLock = &statusLock;
    setup.profile = &profile;
    setup.image = std::make_shared<ImageUser>(buffer.image(), o);
    setup.log = [](const std::string&) {};
    double threads = 0, rssKb = 0, wakeups = 0;
    for (auto _ : state) {
        const int64_t threads0 = StatusValue("/proc/self/status", "Threads:");
        const int64_t rss0 = StatusValue("/proc/self/status", "VmRSS:");
        // Starts one line per profile entry. The 200 ms sleep lets their threads start before
        // threads and RSS are read.
        MailClient::Configure(setup);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        threads = static_cast<double>(StatusValue("/proc/self/status", "Threads:") - threads0);
        rssKb = static_cast<double>(StatusValue("/proc/self/status", "VmRSS:") - rss0);
        // The main thread's own sleep counts one switch.
        const int64_t before = Switches();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        wakeups = static_cast<double>(Switches() - before - 1);
        // Takes every mail VC out of the registry and stops its endpoint. This ends the lines'
        // threads before the registry, image and locks they point at go out of scope.
        while (std::shared_ptr<VcRecord> r = registry.TakeMailVc()) {
            if (std::shared_ptr<Endpoint> e = r->TakeEndpoint()) e->Stop();
        }
    }
    state.counters["threads"] = threads;
    state.counters["rss_kb"] = rssKb;
    state.counters["wakeups_per_s"] = wakeups;
}
BENCHMARK(BM_IdleMailLines)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace vanrix
