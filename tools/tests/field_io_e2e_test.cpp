// Field I/O end to end: the real libVanrix.so through the test host with
// the onboard module its only device. Direct peripheral accesses reach the
// module's default windows (P bytes 0-511), inputs read 0 while the input
// image keeps what an outside writer put there, and an access outside every
// window, or windows a bad "XXCPU:" record left empty, stop the CPU with the
// I/O access error.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using namespace mc7;

const std::vector<uint16_t> kStartEvents{0x4309, 0x4301, 0x1382, 0x4302};

bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void ShutDown(HostProcess& host) {
    host.Send("shutdown");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

TEST(FieldIoEndToEnd, TheOnboardModuleTakesPeripheralAccesses) {
    TempDir dir;
    ImageFixture fixture;
    // L MB 20; T PQB 5; L PIB 3; T MB 10; L 1; T MB 60.
    fixture.ob1Code = Mc7Encoder().L(MB(20)).T(PQB(5)).L(PIB(3)).T(MB(10)).L8(1).T(MB(60)).BE().Code();
    WriteImageFile(dir.path(), fixture);
    HostProcess host(RuntimeEnvironment(dir.path().string()));
    const std::vector<std::string> start = host.ReadUntil("host: fncStartup returned ");
    EXPECT_TRUE(HasLine(start, "Initialize Onboard System... ok")) << host.Output();
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 5000ms)) << host.Output();

    // An outside writer's input and bit memory: QB 5 follows MB 20, MB 10
    // reads the module's empty input while IB 3 keeps the written byte.
    view.SetInputByte(3, 0x5A);
    view.SetBitMemoryByte(10, 0xEE);
    view.SetBitMemoryByte(20, 9);
    EXPECT_TRUE(WaitFor([&] { return view.OutputByte(5) == 9 && view.BitMemoryByte(10) == 0; }, 5000ms))
        << host.Output();
    EXPECT_EQ(view.InputByte(3), 0x5A) << "the input refresh leaves the input image";
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8");
    EXPECT_EQ(view.DiagEventIdsOldestFirst(), kStartEvents);
    ShutDown(host);
}

TEST(FieldIoEndToEnd, TPqb5SetsQb5WithNoEntry) {
    TempDir dir;
    ImageFixture fixture;
    fixture.ob1Code = Mc7Encoder().L8(7).T(PQB(5)).L8(1).T(MB(60)).BE().Code();
    WriteImageFile(dir.path(), fixture);
    HostProcess host(RuntimeEnvironment(dir.path().string()));
    host.ReadUntil("host: fncStartup returned ");
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 5000ms)) << host.Output();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(view.OutputByte(5), 7);
    EXPECT_EQ(view.DiagEventIdsOldestFirst(), kStartEvents);
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8");
    ShutDown(host);
}

struct StopCase {
    const char* name;
    std::vector<std::string> parameterLines;
    std::vector<uint8_t> ob1;
    std::vector<uint16_t> events;  // after the start's
    const char* logLine;           // expected in the start-up log; null: none
};

TEST(FieldIoEndToEnd, AccessesOutsideEveryWindowStopTheCpu) {
    const std::vector<std::string> badWindows = {"SYSPARAM", "SDP:",      "WD 500", "MZ 10", "TM 100", ";",
                                                 "XXCPU:",   "I -8 600", "O 40000 16", ";", "END"};
    const StopCase cases[] = {
        {"T PQB 600", DefaultParameterLines(), Mc7Encoder().L8(7).T(PQB(600)).BE().Code(), {0x2943, 0x4563}, nullptr},
        {"windows left empty by XXCPU:", badWindows, Mc7Encoder().L8(7).T(PQB(5)).BE().Code(), {0x2943, 0x4563},
         "output window 40000 16"},
        // 7E 07 7F FD: past the area; the area length error touches no output.
        {"T PQD 32765", DefaultParameterLines(), Mc7Encoder().L8(7).T(PQD(32765)).BE().Code(), {0x2523, 0x4562},
         nullptr},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ImageFixture fixture;
        fixture.parameterLines = c.parameterLines;
        fixture.ob1Code = c.ob1;
        WriteImageFile(dir.path(), fixture);
        HostProcess host(RuntimeEnvironment(dir.path().string()));
        host.ReadUntil("host: fncStartup returned ");
        const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
        std::vector<uint16_t> expected = kStartEvents;
        expected.insert(expected.end(), c.events.begin(), c.events.end());
        const bool entered = WaitFor(
            [&] {
                const std::vector<uint16_t> ids = view.DiagEventIdsOldestFirst();
                return ids.size() >= expected.size() &&
                       std::equal(expected.begin(), expected.end(), ids.begin());
            },
            5000ms);
        EXPECT_TRUE(entered) << host.Output();
        host.Send("state");
        EXPECT_EQ(host.ValueOf("state: "), "4");
        for (uint32_t q = 0; q < 8; ++q) EXPECT_EQ(view.OutputByte(q), 0) << q;
        if (c.logLine != nullptr) {
            EXPECT_NE(host.Output().find(c.logLine), std::string::npos) << host.Output();
            EXPECT_NE(host.Output().find("input window -8 600"), std::string::npos) << host.Output();
        }
        ShutDown(host);
    }
}

}  // namespace
}  // namespace vanrix::testing
