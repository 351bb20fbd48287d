// Arithmetic end to end: the real libVanrix.so through the test host runs an
// OB 1 of the divisions that would trap on the host, RND of 2.5 and -1.0 /
// 0.0 with its status word, storing each result in M. The runtime stays in
// RUN without a diagnostic entry and the stored values are the decided ones.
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

// The values OB 1 stores, each in its own double word of M, and a mark
// that the block ran to its end.
std::vector<uint8_t> Program() {
    Mc7Encoder ob1;
    ob1.L16(0x00, 7).L32(0x03, 0x12340000).DIV_I().T(MD(20));          // /I by 0, ACCU1-H not 0
    ob1.L32(0x03, 0x80000000).L32(0x03, 0xFFFFFFFF).DIV_D().T(MD(24));  // /D -2^31 by -1
    ob1.L32(0x03, 0x80000000).L32(0x03, 0xFFFFFFFF).MOD().T(MD(28));    // MOD -2^31 by -1
    ob1.L16(0x00, 7).L32(0x03, 0).DIV_D().T(MD(32));                    // /D by 0
    ob1.L16(0x00, 7).L32(0x03, 0).MOD().T(MD(36));                      // MOD by 0
    ob1.L16(0x00, 0x8000).L16(0x00, 0xFFFF).DIV_I().T(MD(40));          // /I -32768 by -1
    ob1.L_REAL(2.5f).RND().T(MD(44));
    ob1.L_REAL(-1.0f).L_REAL(0.0f).DIV_R().T(MD(48)).L_STW().T(MW(52));
    ob1.L8(1).T(MB(60)).BE();
    return ob1.Code();
}

uint32_t Md(const WorkingFileView& view, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v = v << 8 | view.BitMemoryByte(n + i);
    return v;
}

TEST(ArithmeticEndToEnd, TrappingPairsRoundingAndInfinityKeepTheCpuInRun) {
    TempDir dir;
    ImageFixture fixture;
    fixture.ob1Code = Program();
    WriteImageFile(dir.path(), fixture);
    HostProcess host(RuntimeEnvironment(dir.path().string()));
    host.ReadUntil("host: fncStartup returned ");
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    ASSERT_TRUE(WaitFor([&] { return view.BitMemoryByte(60) == 1; }, 5000ms)) << host.Output();
    // A few hundred more cycles: nothing is entered, the CPU stays in RUN.
    std::this_thread::sleep_for(300ms);
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8");
    EXPECT_EQ(view.DiagEventIdsOldestFirst(), (std::vector<uint16_t>{0x4309, 0x4301, 0x1382, 0x4302}));

    EXPECT_EQ(Md(view, 20), 0u);
    EXPECT_EQ(Md(view, 24), 0x80000000u);
    EXPECT_EQ(Md(view, 28), 0u);
    EXPECT_EQ(Md(view, 32), 0u);
    EXPECT_EQ(Md(view, 36), 0u);
    EXPECT_EQ(Md(view, 40), 0x00008000u);
    EXPECT_EQ(Md(view, 44), 2u) << "ties to even";
    EXPECT_EQ(Md(view, 48), 0xFF800000u);
    // -infinity: CC1 0, CC0 1, OV and OS.
    EXPECT_EQ(view.BitMemoryByte(53) & 0xF0, 0x70);

    host.Send("shutdown");
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
