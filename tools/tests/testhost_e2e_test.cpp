// End-to-end through the command-line test host and the built libVanrix.so,
// each test in a temporary data directory.
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "testing/temp_dir.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

constexpr uint64_t kFileSize = 14024704;
constexpr uint64_t kAreaOffset = 0x100000;

// Free high ports, so that no test depends on the privileged port 102.
std::map<std::string, std::string> HostEnvironment(const std::filesystem::path& dataDir) {
    return RuntimeEnvironment(dataDir.string());
}

uint8_t ByteAt(const std::filesystem::path& file, uint64_t offset) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    in.get(c);
    return static_cast<uint8_t>(c);
}

void PutByte(const std::filesystem::path& file, uint64_t offset, uint8_t value) {
    std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(value));
}

void MakeFile(const std::filesystem::path& file, uint64_t size) {
    std::ofstream(file, std::ios::binary).close();
    std::filesystem::resize_file(file, size);
}

// The start-up steps after the two load lines, in their order; the onboard
// line is optional, a state-change line may come between them, and the
// working area's own lines come before its step. Results are one of the
// log's result forms.
void ExpectStartupSteps(const std::vector<std::string>& steps, const std::filesystem::path& dataDir) {
    static const std::regex result(R"((ok|failed|no data|warning|ok, available \d+|(warning|failed), errno: -?\d+))");
    std::vector<std::string> texts = {
        "Startup Operating System...  ", "Get Current Directory...     ", "Set Current Directory...     ",
        "Initialize Onboard System... ", "Initialize Working Area...   ", "Driver Hilscher CIFPCI...    ",
        "Startup Application...       ", "Startup TCP/IP Interface...  ", "Initialize Threads...        ",
        "Initialize TCP/IP VCs...     ", "Initialize Serial VCs...     ", "Initialize E-Mail VCs...     ",
    };
    size_t next = 0;
    for (const std::string& line : steps) {
        // The runtime logs its state changes as they happen, once the tasks run.
        if (line.rfind("state ", 0) == 0) continue;
        if (line.rfind("Working area: ", 0) == 0) {
            EXPECT_TRUE(texts[next] == "Initialize Working Area...   " || texts[next] == "Initialize Onboard System... ")
                << "out of order: " << line;
            continue;
        }
        ASSERT_EQ(line.rfind(">> ", 0), 0u) << line;
        while (next < texts.size() && line.compare(3, texts[next].size(), texts[next]) != 0) {
            ASSERT_EQ(texts[next], "Initialize Onboard System... ") << "out of order: " << line;
            ++next;
        }
        ASSERT_LT(next, texts.size()) << "unknown step: " << line;
        const std::string value = line.substr(3 + texts[next].size());
        if (next == 1 || next == 2) {
            EXPECT_EQ(value, dataDir.string());
        } else {
            EXPECT_TRUE(std::regex_match(value, result)) << line;
        }
        ++next;
    }
    EXPECT_EQ(next, texts.size());
}

// Sends "shutdown" (or a signal) and checks the host's report: ended in time and
// no runtime thread left.
void ExpectCleanShutdown(HostProcess& host) {
    const std::string took = host.ValueOf("host: shutdown took ");
    EXPECT_LT(std::stod(took), kShutdownLivenessMs) << took;
    const std::string threads = host.ValueOf("host: threads before start ");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(threads, m, std::regex(R"((\d+), after shutdown (\d+))"))) << threads;
    EXPECT_EQ(m[1], m[2]);
}

TEST(TestHostEndToEnd, FreshStartLogShutdownAndReload) {
    TempDir dir;
    const auto data = dir.path() / "plc";
    HostProcess host(HostEnvironment(data));
    const auto lines = host.ReadUntil("host: fncStartup returned ");
    ASSERT_GE(lines.size(), 4u) << host.Output();
    EXPECT_EQ(lines.back(), "host: fncStartup returned 0");

    // The load lines come first, then the host's own version line.
    ASSERT_EQ(lines[2].rfind("host: version: ", 0), 0u) << host.Output();
    const std::string version = lines[2].substr(15);
    EXPECT_EQ(lines[0], ">> " + version);
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(>> Startup Time\.\.\.              )"
                                                      R"(\d\d:\d\d:\d\d \d\d-\d\d-\d{4})")))
        << lines[1];
    ExpectStartupSteps({lines.begin() + 3, lines.end() - 1}, data);
    // A fresh data directory: the start-up says it reset a new working file.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Working area: no IMAGE@ST.S7D to load; the CPU starts with an empty program"),
              lines.end())
        << host.Output();
    EXPECT_EQ(std::filesystem::file_size(data / "WORK@ST.S7D"), kFileSize);

    host.Send("version");
    EXPECT_EQ(host.ValueOf("version: "), version);
    host.Send("shutdown");
    ExpectCleanShutdown(host);

    host.Send("reload");  // shut-down of nothing, unload, load, start
    const auto again = host.ReadUntil("host: fncStartup returned ");
    EXPECT_EQ(again.back(), "host: fncStartup returned 0") << host.Output();
    host.Send("state");
    // Running, not FAULT; STOP or RUN depends on the OB tasks.
    EXPECT_NE(host.ValueOf("state: "), "13");
    host.Send("quit");
    ExpectCleanShutdown(host);
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(TestHostEndToEnd, SigintAndSigtermEndTheHostCleanly) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        HostProcess host(HostEnvironment(dir.path()));
        host.ReadUntil("host: fncStartup returned ");
        host.Signal(sig);
        EXPECT_EQ(host.ValueOf("host: signal "), std::to_string(sig));
        ExpectCleanShutdown(host);
        EXPECT_EQ(host.Wait(2000), 0) << host.Output();
    }
}

TEST(TestHostEndToEnd, WorkingFileContentSurvivesAStart) {
    TempDir dir;
    const auto file = dir.path() / "WORK@ST.S7D";
    MakeFile(file, kFileSize);
    PutByte(file, 0x12345, 0xA5);                     // the unused first megabyte
    PutByte(file, kAreaOffset + 0xC5FFFF, 0x5A);      // the working area's unused last byte
    {
        HostProcess host(HostEnvironment(dir.path()));
        host.ReadUntil("host: fncStartup returned ");
        // The all-zero area is reset and the CPU starts: wait until its four
        // start-up entries are in the diagnostic buffer (count at 0xC5E404).
        for (int i = 0; i < 400 && ByteAt(file, kAreaOffset + 0xC5E404) < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        host.Send("state");
        const std::string before = host.ValueOf("state: ");
        EXPECT_EQ(before, "8");
        for (const char* command : {"set 8", "set 13", "set 99"}) host.Send(command);
        host.Send("state");
        EXPECT_EQ(host.ValueOf("state: "), before);
        host.Send("quit");
        EXPECT_EQ(host.Wait(), 0) << host.Output();
    }
    EXPECT_EQ(std::filesystem::file_size(file), kFileSize);
    EXPECT_EQ(ByteAt(file, 0x12345), 0xA5);
    EXPECT_EQ(ByteAt(file, kAreaOffset + 0xC5FFFF), 0x5A);
}

TEST(TestHostEndToEnd, ShortWorkingFileIsExtendedKeepingItsContent) {
    TempDir dir;
    const auto file = dir.path() / "WORK@ST.S7D";
    MakeFile(file, 1 << 20);
    PutByte(file, 0xFFFFF, 0x77);
    HostProcess host(HostEnvironment(dir.path()));
    EXPECT_EQ(host.ValueOf("host: fncStartup returned "), "0");
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    EXPECT_EQ(std::filesystem::file_size(file), kFileSize);
    EXPECT_EQ(ByteAt(file, 0xFFFFF), 0x77);
}

TEST(TestHostEndToEnd, DataDirectoryThatIsARegularFileFaults) {
    TempDir dir;
    const auto notADirectory = dir.path() / "plc";
    std::ofstream(notADirectory) << "not a directory";
    HostProcess host(HostEnvironment(notADirectory));
    const auto lines = host.ReadUntil("host: fncStartup returned ");
    EXPECT_EQ(lines.back(), "host: fncStartup returned -10");
    std::string lastStep;
    for (const auto& l : lines)
        if (l.rfind(">> ", 0) == 0) lastStep = l;
    EXPECT_EQ(lastStep, ">> Startup Application...       failed");
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "13");
    host.Send("quit");
    ExpectCleanShutdown(host);
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(TestHostEndToEnd, SecondHostOnTheSameDirectoryFaults) {
    TempDir dir;
    HostProcess first(HostEnvironment(dir.path()));
    EXPECT_EQ(first.ValueOf("host: fncStartup returned "), "0");
    HostProcess second(HostEnvironment(dir.path()));
    EXPECT_EQ(second.ValueOf("host: fncStartup returned "), "-10");
    second.Send("state");
    EXPECT_EQ(second.ValueOf("state: "), "13");
    first.Send("state");
    EXPECT_NE(first.ValueOf("state: "), "13");
    second.Send("quit");
    EXPECT_EQ(second.Wait(), 0) << second.Output();
    first.Send("quit");
    EXPECT_EQ(first.Wait(), 0) << first.Output();
}

TEST(TestHostEndToEnd, TwentyReloadRounds) {
    TempDir dir;
    HostProcess host(HostEnvironment(dir.path()));
    EXPECT_EQ(host.ValueOf("host: fncStartup returned "), "0");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        host.Send(round % 2 ? "reload" : "shutdown");
        ExpectCleanShutdown(host);
        if (round % 2 == 0) {
            host.Send("state");
            EXPECT_EQ(host.ValueOf("state: "), "13");
            host.Send("reload");
        }
        EXPECT_EQ(host.ValueOf("host: fncStartup returned "), "0");
        host.Send("set 4");
        host.Send("state");
        EXPECT_EQ(host.ValueOf("state: "), "4");
    }
    host.Send("quit");
    ExpectCleanShutdown(host);
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
