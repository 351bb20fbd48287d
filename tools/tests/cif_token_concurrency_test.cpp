// The execution token with a live board: OB35 on its cyclic loop writes a
// word with two equal bytes to a mode-1 board (T PQW 8) while OB1's output
// refresh exchanges the board's outputs 0-7. The simulator sees no torn
// word, and it counts one handshake per exchange: one per OB35 run and one
// per OB1 cycle, less the exchanges that found no turn of the board within
// the handshake limit (a simulator starved on a loaded machine), which OB122
// and OB85 count.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "testing/block_builder.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "testing/working_file_view.h"
#include "tools/tests/cifsim_process.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using namespace mc7;

constexpr uint8_t kBlockOb = 0x38;

uint16_t Mw(const WorkingFileView& view, uint32_t n) {
    return static_cast<uint16_t>(view.BitMemoryByte(n) << 8 | view.BitMemoryByte(n + 1));
}

uint64_t Counter(const std::string& counters, const std::string& name) {
    std::istringstream in(counters);
    for (std::string key; in >> key;) {
        uint64_t value = 0;
        in >> value;
        if (key == name) return value;
    }
    return ~uint64_t{0};
}

TEST(CifTokenConcurrency, Ob35WritesAcrossOb1sExchangeWithoutTornWords) {
    const std::string name = UniqueName("token");
    Cifsim board(name, {"--size", "2", "--mode", "1", "--period-us", "100"});
    ASSERT_EQ(board.Ask("pair 8"), "ok");
    TempDir dir;
    ImageFixture fixture;
    fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 500", "MZ 10", "TM 100", ";", "TFB:", "OB<35>:", "ZYK 10", ";",
                              ";", "CIF<0>:", "I 0 16", "O 0 16", "PII 0 0", "PIO 0 8", ";", "END"};
    // OB1: MW 60 += 1. OB35: MW 50 += 1; PQW 8 := MB 51 * 257.
    fixture.ob1Code = Mc7Encoder().L(MW(60)).L8(1).ADD_I().T(MW(60)).BE().Code();
    const std::vector<uint8_t> ob35 =
        Mc7Encoder().L(MW(50)).L8(1).ADD_I().T(MW(50)).L(MB(51)).L16(0x02, 257).MUL_I().T(PQW(8)).BE().Code();
    // An empty OB80: a time error on a loaded machine must not stop the CPU.
    const std::vector<uint8_t> empty = Mc7Encoder().BE().Code();
    // A T PQW (OB122) or an output refresh (OB85) whose handshake ran out:
    // MW 70 and MW 72 count them, and the CPU runs on.
    const auto counting = [](uint8_t ob, uint16_t mw) {
        const std::vector<uint8_t> code = Mc7Encoder().L(MW(mw)).L8(1).ADD_I().T(MW(mw)).BE().Code();
        return FixtureBlock{kBlockOb, ob, BlockBuilder(kBlockOb, ob).Body(code).LocalDataSize(20).Build()};
    };
    fixture.extraBlocks = {{kBlockOb, 35, BlockBuilder(kBlockOb, 35).Body(ob35).LocalDataSize(20).Build()},
                           {kBlockOb, 80, BlockBuilder(kBlockOb, 80).Body(empty).LocalDataSize(20).Build()},
                           counting(122, 70), counting(85, 72)};
    WriteImageFile(dir.path(), fixture);
    auto env = RuntimeEnvironment(dir.path().string());
    env["VANRIX_CIF_DRIVER"] = "sim:" + name;
    HostProcess host(env);
    host.ReadUntil("host: fncStartup returned ");
    const WorkingFileView view = WorkingFileView::WorkingFile(dir.path());
    ASSERT_TRUE(WaitFor([&] { return Mw(view, 50) >= 100 && Mw(view, 60) >= 100; }, 30000ms))
        << "MW 50 " << Mw(view, 50) << " MW 60 " << Mw(view, 60) << " " << board.Ask("counters") << " events "
        << ::testing::PrintToString(view.DiagEventIdsOldestFirst()) << host.Output();
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8") << host.Output();

    host.Send("set 4");
    host.ValueOf("set: ");
    ASSERT_TRUE(WaitFor([&] { host.Send("state"); return host.ValueOf("state: ") == "4"; }, 5000ms));
    // The board's last turn comes within its period.
    std::this_thread::sleep_for(300ms);
    const std::string counters = board.Ask("counters");
    const uint64_t failed = uint64_t{Mw(view, 70)} + Mw(view, 72);
    const uint64_t exchanges = uint64_t{Mw(view, 50)} + Mw(view, 60) - failed;
    EXPECT_EQ(Counter(counters, "torn"), 0u) << counters;
    // A STOP that came between OB1's program and its output refresh leaves
    // that cycle without its exchange.
    EXPECT_LE(Counter(counters, "handshakes"), exchanges) << counters << " failed " << failed;
    EXPECT_GE(Counter(counters, "handshakes") + 1, exchanges) << counters << " failed " << failed;

    host.Send("shutdown");
    // A liveness bound: this test also runs under ThreadSanitizer, beside
    // other tests.
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
