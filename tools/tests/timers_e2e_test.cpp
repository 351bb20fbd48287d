// S7 timers and counters end to end: the real libVanrix.so through the test
// host runs an on-delay timer started from bit memory the test writes into
// the working file, and a counter counting the 1 Hz clock memory bit. The
// runtime stays in RUN without a diagnostic entry.
#include <gtest/gtest.h>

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
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBitMemory = 0xC20000;

// A M 0.0; L W#16#0200; SD T 5; A T 5; = M 1.0; L T 5; T MW 2;
// A M 100.5; CU C 1; L C 1; T MW 10; and a mark that the block ran.
std::vector<uint8_t> Program() {
    Mc7Encoder ob1;
    ob1.A(M(0, 0)).L16(0x02, 0x0200).SD(T(5)).A(T(5)).ASSIGN(M(1, 0)).L(T(5)).T(MW(2));
    ob1.A(M(100, 5)).CU(C(1)).L(C(1)).T(MW(10));
    ob1.L8(1).T(MB(60)).BE();
    return ob1.Code();
}

uint16_t Mw(const WorkingFileView& view, uint32_t n) {
    return static_cast<uint16_t>(view.BitMemoryByte(n) << 8 | view.BitMemoryByte(n + 1));
}

TEST(TimersEndToEnd, OnDelayFromTheWorkingFileAndASecondCounter) {
    TempDir dir;
    ImageFixture fixture;  // its parameters hold "TM 100": clock memory in MB 100
    fixture.ob1Code = Program();
    WriteImageFile(dir.path(), fixture);
    HostProcess host(RuntimeEnvironment(dir.path().string()));
    host.ReadUntil("host: fncStartup returned ");
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 5000ms)) << host.Output();

    // The counter over five seconds: one count per second, give or take one
    // (two fewer when a busy machine stalls OB 1 past a clock edge).
    const uint16_t countBefore = Mw(view, 10);
    const auto countFrom = Clock::now();

    // M 0.0 starts the on-delay of 2 s: M 1.0 rises no sooner than 1.9 s
    // later (the upper bound leaves room for a busy machine) while MW 2
    // falls from 200.
    EXPECT_EQ(view.BitMemoryByte(1) & 1, 0);
    const uint8_t start = 0x01;
    view.Write(kBitMemory, std::span<const uint8_t>(&start, 1));
    const auto started = Clock::now();
    uint16_t first = 0, last = 0;
    bool falling = true;
    ASSERT_TRUE(WaitFor(
        [&] {
            const uint16_t value = Mw(view, 2);
            if (value != 0) {
                if (first == 0) first = value;
                if (last != 0 && value > last) falling = false;
                last = value;
            }
            return (view.BitMemoryByte(1) & 1) != 0;
        },
        5000ms))
        << host.Output();
    const auto delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_GE(delayMs, 1900);
    EXPECT_LE(delayMs, 3500);
    EXPECT_LE(first, 200);
    EXPECT_GE(first, 150);
    EXPECT_TRUE(falling);
    EXPECT_LE(last, 10);
    EXPECT_EQ(Mw(view, 2), 0);

    std::this_thread::sleep_until(countFrom + 5s);
    const int counted = Mw(view, 10) - countBefore;
    EXPECT_GE(counted, 3);
    EXPECT_LE(counted, 6);

    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8");
    EXPECT_EQ(view.DiagEventIdsOldestFirst(), (std::vector<uint16_t>{0x4309, 0x4301, 0x1382, 0x4302}));

    host.Send("shutdown");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
