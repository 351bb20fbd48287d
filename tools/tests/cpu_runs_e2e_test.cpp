// The CPU runs, end to end: the real libVanrix.so through the test host,
// each test in a data directory of its own, with TZ=UTC and free high ports.
// The working file is read from outside by its published layout.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "testing/image_fixture.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kWorkingFileSize = 14024704;

class Runtime {
public:
    explicit Runtime(const std::filesystem::path& dir) : dir_(dir), host_(RuntimeEnvironment(dir.string())) {
        startLog_ = host_.ReadUntil("host: fncStartup returned ");
    }
    int State() {
        host_.Send("state");
        return std::stoi(host_.ValueOf("state: "));
    }
    void Set(int state) {
        host_.Send("set " + std::to_string(state));
        host_.ValueOf("set: ");
    }
    bool StateWithin(int state, std::chrono::milliseconds timeout) {
        return WaitFor([&] { return State() == state; }, timeout);
    }
    // The event ids entered since `from` (a count of entries, oldest first).
    std::vector<uint16_t> EventsSince(size_t from) const {
        const std::vector<uint16_t> all = View().DiagEventIdsOldestFirst();
        return from < all.size() ? std::vector<uint16_t>(all.begin() + static_cast<long>(from), all.end())
                                 : std::vector<uint16_t>{};
    }
    size_t EventCount() const { return View().DiagEventIdsOldestFirst().size(); }
    ::testing::AssertionResult EventsWithin(size_t from, const std::vector<uint16_t>& ids,
                                            std::chrono::milliseconds timeout) const {
        if (WaitFor([&] { return EventsSince(from) == ids; }, timeout)) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "events since " << from << ":";
        for (uint16_t id : EventsSince(from)) {
            char text[8];
            std::snprintf(text, sizeof text, "%04X", id);
            failure << " 16#" << text;
        }
        return failure;
    }
    WorkingFileView View() const { return WorkingFileView::WorkingFile(dir_); }
    // Shut-down through the host: in time, no runtime thread left.
    void Shutdown() {
        host_.Send("shutdown");
        EXPECT_LT(std::stod(host_.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host_.Output();
        const std::string threads = host_.ValueOf("host: threads before start ");
        EXPECT_EQ(threads.substr(0, threads.find(',')), threads.substr(threads.rfind(' ') + 1)) << threads;
    }
    void Reload() {
        host_.Send("reload");
        startLog_ = host_.ReadUntil("host: fncStartup returned ");
    }
    void Quit() {
        host_.Send("quit");
        EXPECT_EQ(host_.Wait(), 0) << host_.Output();
    }
    const std::vector<std::string>& StartLog() const { return startLog_; }
    std::string Output() const { return host_.Output(); }

private:
    std::filesystem::path dir_;
    HostProcess host_;
    std::vector<std::string> startLog_;
};

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

uint16_t Db1Word0(const WorkingFileView& view) {
    const std::optional<std::vector<uint8_t>> db1 = view.DbData(1);
    return db1 && db1->size() >= 2 ? static_cast<uint16_t>((*db1)[0] << 8 | (*db1)[1]) : 0;
}

TEST(CpuRunsEndToEnd, FreshStartInAnEmptyDirectory) {
    TempDir dir;
    Runtime rt(dir.path());
    EXPECT_TRUE(HasLine(rt.StartLog(), ">> Initialize Working Area...   ok")) << rt.Output();
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "WORK@ST.S7D"), kWorkingFileSize);
    EXPECT_TRUE(rt.StateWithin(8, 2000ms)) << rt.Output();
    EXPECT_TRUE(rt.EventsWithin(0, {0x4309, 0x4301, 0x1382, 0x4302}, 2000ms));
    rt.Shutdown();
    rt.Quit();
}

TEST(CpuRunsEndToEnd, HostCommands) {
    TempDir dir;
    Runtime rt(dir.path());
    ASSERT_TRUE(rt.EventsWithin(0, {0x4309, 0x4301, 0x1382, 0x4302}, 2000ms)) << rt.Output();
    ASSERT_TRUE(rt.StateWithin(8, 1000ms));
    WorkingFileView view = rt.View();

    // STOP: the outputs go off, the STOP entry follows.
    view.SetOutputByte(0, 0xFF);
    EXPECT_EQ(view.OutputByte(0), 0xFF);
    size_t from = rt.EventCount();
    rt.Set(4);
    EXPECT_TRUE(rt.StateWithin(4, 1000ms));
    EXPECT_TRUE(rt.EventsWithin(from, {0x530D}, 1000ms));
    EXPECT_EQ(view.OutputByte(0), 0);

    // Warm restart, then STOP and cold restart.
    from = rt.EventCount();
    rt.Set(7);
    EXPECT_TRUE(rt.StateWithin(8, 1000ms));
    EXPECT_TRUE(rt.EventsWithin(from, {0x4301, 0x1381, 0x4302}, 1000ms));
    from = rt.EventCount();
    rt.Set(4);
    ASSERT_TRUE(rt.EventsWithin(from, {0x530D}, 1000ms));
    from = rt.EventCount();
    rt.Set(6);
    EXPECT_TRUE(rt.StateWithin(8, 1000ms));
    EXPECT_TRUE(rt.EventsWithin(from, {0x4301, 0x1380, 0x4302}, 1000ms));

    // In STOP, RUN, HOLD and anything else are refused.
    from = rt.EventCount();
    rt.Set(4);
    ASSERT_TRUE(rt.EventsWithin(from, {0x530D}, 1000ms));
    for (int refused : {8, 10, 99}) {
        rt.Set(refused);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(rt.State(), 4) << refused;
    }
    rt.Shutdown();  // from STOP

    const size_t stored = rt.EventCount();
    rt.Reload();
    // The stored STOP: the power-on ends in STOP before a request counts.
    ASSERT_TRUE(rt.EventsWithin(stored, {0x4300, 0x530D}, 2000ms)) << rt.Output();
    EXPECT_EQ(rt.State(), 4);
    rt.Set(7);
    ASSERT_TRUE(rt.StateWithin(8, 1000ms));
    rt.Shutdown();  // from RUN
    rt.Quit();
}

// The fixture's clock bit 0 (half period 50 ms) and bit 5 (500 ms) of MB100,
// sampled for `duration`: the mean half periods in ms.
std::pair<double, double> ClockMemoryHalfPeriods(const WorkingFileView& view, std::chrono::milliseconds duration) {
    std::vector<double> toggles0, toggles5;
    const auto start = Clock::now();
    uint8_t last = view.BitMemoryByte(100);
    while (Clock::now() - start < duration) {
        const uint8_t now = view.BitMemoryByte(100);
        const double t = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if ((now ^ last) & 0x01) toggles0.push_back(t);
        if ((now ^ last) & 0x20) toggles5.push_back(t);
        last = now;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The median interval: a toggle the sampler missed while this machine
    // was busy makes one long interval, not a wrong period.
    const auto median = [](const std::vector<double>& t) {
        if (t.size() < 2) return 0.0;
        std::vector<double> intervals;
        for (size_t i = 1; i < t.size(); ++i) intervals.push_back(t[i] - t[i - 1]);
        std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
        return intervals[intervals.size() / 2];
    };
    return {median(toggles0), median(toggles5)};
}

int Bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

TEST(CpuRunsEndToEnd, ProgramAndParametersSurvive) {
    TempDir dir;
    WriteImageFile(dir.path());
    {
        Runtime rt(dir.path());
        ASSERT_TRUE(rt.StateWithin(8, 2000ms)) << rt.Output();
        EXPECT_TRUE(rt.EventsWithin(0, {0x4309, 0x4301, 0x1382, 0x4302}, 2000ms));
        const WorkingFileView view = rt.View();
        EXPECT_EQ(Db1Word0(view), 1234);

        const auto [half0, half5] = ClockMemoryHalfPeriods(view, 3000ms);
        EXPECT_NEAR(half0, 50.0, 5.0);
        EXPECT_NEAR(half5, 500.0, 20.0);

        // The clock's data area: DATE_AND_TIME at DB5 bytes 22-29, UTC here.
        const std::optional<std::vector<uint8_t>> db5 = view.DbData(5);
        ASSERT_TRUE(db5 && db5->size() >= 30);
        std::tm tm{};
        tm.tm_year = Bcd((*db5)[22]) + ((*db5)[22] < 0x90 ? 100 : 0);
        tm.tm_mon = Bcd((*db5)[23]) - 1;
        tm.tm_mday = Bcd((*db5)[24]);
        tm.tm_hour = Bcd((*db5)[25]);
        tm.tm_min = Bcd((*db5)[26]);
        tm.tm_sec = Bcd((*db5)[27]);
        EXPECT_NEAR(static_cast<double>(timegm(&tm)), static_cast<double>(std::time(nullptr)), 2.0);

        rt.Shutdown();
        rt.Quit();
    }
    // A new start keeps the image: no memory reset.
    const size_t before = WorkingFileView::WorkingFile(dir.path()).DiagEventIdsOldestFirst().size();
    Runtime rt(dir.path());
    ASSERT_TRUE(rt.StateWithin(8, 2000ms)) << rt.Output();
    EXPECT_TRUE(rt.EventsWithin(before, {0x4300, 0x4301, 0x1382, 0x4302}, 2000ms));
    EXPECT_EQ(Db1Word0(rt.View()), 1234);
    rt.Shutdown();
    rt.Quit();
}

TEST(CpuRunsEndToEnd, WatchdogStopsTheCpuAgainAfterAWarmRestart) {
    TempDir dir;
    ImageFixture fixture;
    fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 100", "MZ 200", "TM 100", ";", "END"};
    WriteImageFile(dir.path(), fixture);
    Runtime rt(dir.path());
    EXPECT_TRUE(rt.EventsWithin(0, {0x4309, 0x4301, 0x1382, 0x4302, 0x3501, 0x4568, 0x530D}, 1500ms))
        << rt.Output();
    EXPECT_TRUE(rt.StateWithin(4, 1000ms));

    // The restart arms the watchdog with WD again, not the 500 ms it left.
    const size_t from = rt.EventCount();
    rt.Set(7);
    EXPECT_TRUE(rt.EventsWithin(from, {0x4301, 0x1381, 0x4302, 0x3501, 0x4568, 0x530D}, 1500ms));
    EXPECT_TRUE(rt.StateWithin(4, 1000ms));
    rt.Shutdown();
    rt.Quit();
}

}  // namespace
}  // namespace vanrix::testing
