// A refused image file, end to end: the real libVanrix.so through the test
// host, in a data directory of its own, with TZ=UTC and free high ports. The
// runtime starts (no FAULT) with an empty, valid working area in STOP,
// leaves the file alone, and a warm restart then runs the empty program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "testing/image_fixture.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> ReadFile(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes(std::filesystem::file_size(file));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

int State(HostProcess& host) {
    host.Send("state");
    return std::stoi(host.ValueOf("state: "));
}

bool StateWithin(HostProcess& host, int state, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (State(host) != state) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void ExpectRefusedThenRestart(const std::vector<uint8_t>& image) {
    TempDir dir;
    const std::filesystem::path data = dir.path() / "plc";
    std::filesystem::create_directories(data);
    const std::filesystem::path file = WriteImageFile(data, image);

    HostProcess host(RuntimeEnvironment(data.string()));
    const std::vector<std::string> log = host.ReadUntil("host: fncStartup returned ", 20000);
    EXPECT_EQ(log.back(), "host: fncStartup returned 0") << host.Output();
    EXPECT_NE(std::find(log.begin(), log.end(), ">> Initialize Working Area...   failed"), log.end())
        << host.Output();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("IMAGE@ST.S7D refused") != std::string::npos; }))
        << host.Output();

    EXPECT_TRUE(StateWithin(host, 4, 5000ms));
    // STOP stays: give the first cycle time to decide otherwise.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(State(host), 4);
    const WorkingFileView view = WorkingFileView::WorkingFile(data);
    EXPECT_EQ(view.ValidityMark(), 0x55AA55AAu);
    EXPECT_EQ(view.FlagWord() & 0x30u, 0u);
    EXPECT_EQ(ReadFile(file), image);

    host.Send("set 7");
    host.ValueOf("set: ");
    EXPECT_TRUE(StateWithin(host, 8, 5000ms)) << host.Output();
    EXPECT_EQ(view.ObHeader(1), 0u);
    EXPECT_EQ(view.DbHeader(1), 0u);
    // The state shows RUN a moment before the transition's entry is made.
    const std::vector<uint16_t> expected{0x4301, 0x1381, 0x4302};
    const auto newestThree = [&] {
        const std::vector<uint16_t> events = view.DiagEventIdsOldestFirst();
        return events.size() < 3 ? events : std::vector<uint16_t>(events.end() - 3, events.end());
    };
    EXPECT_TRUE(WaitFor([&] { return newestThree() == expected; }, 5000ms))
        << ::testing::PrintToString(newestThree());
    EXPECT_EQ(ReadFile(file), image);

    host.Send("quit");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs);
    // A sanitizer finding would end the host with another code.
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(RefusedImageEndToEnd, FixtureTruncatedToOneMebibyte) {
    std::vector<uint8_t> image = BuildImage();
    image.resize(1 << 20);
    ExpectRefusedThenRestart(image);
}

TEST(RefusedImageEndToEnd, RandomBytes) {
    std::vector<uint8_t> image(0xC60000);
    uint64_t x = 0x9E3779B97F4A7C15u;
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<uint8_t>(x);
    }
    ExpectRefusedThenRestart(image);
}

}  // namespace
}  // namespace vanrix::testing
