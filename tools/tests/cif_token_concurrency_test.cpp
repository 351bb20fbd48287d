// The execution token with a live board: OB35 on its cyclic loop writes a
// word with two equal bytes to a mode-1 board (T PQW 8) while OB1's output
// refresh exchanges the board's outputs 0-7. The simulator sees no torn
// word, and it counts exactly one handshake per exchange that took place.
//
// The counts are taken where they are exact: OB35 writes only once OB1 has
// run (the boards are in run state), counts a write as done by the output
// image, which follows only a write the board took, and stops writing when
// the test finishes; OB1 then stops the CPU itself before that cycle's
// refresh, so every cycle it counted had its refresh.
#include <gtest/gtest.h>

#include <algorithm>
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
    fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 5000", "MZ 10", "TM 100", ";", "TFB:", "OB<35>:", "ZYK 10",
                              ";", ";", "CIF<0>:", "I 0 16", "O 0 16", "PII 0 0", "PIO 0 8", ";", "END"};
    // OB1: MB 41 set by the test: L PID 32766 (beyond the area, no OB121)
    // stops the CPU before this cycle's refresh. Else MB 40 := 1, MW 60 += 1.
    Mc7Encoder ob1;
    const Mc7Encoder::Label run = ob1.NewLabel();
    ob1.L(MB(41)).L8(0).CMP_I(Mc7Encoder::Cmp::EQ).JC(run).L(PID(32766)).BEU();
    ob1.Bind(run).L8(1).T(MB(40)).L(MW(60)).L8(1).ADD_I().T(MW(60)).BE();
    fixture.ob1Code = ob1.Code();
    // OB35, once MB 40 is set and while MB 41 is not: MW 50 += 1 (runs);
    // MW 56 := MB 51 * 257; QW 8 := MW 56 xor 1; PQW 8 := MW 56; MW 52 += 1
    // when QW 8 = MW 56 (the board took the write).
    const std::vector<uint8_t> ob35 = Mc7Encoder()
                                          .L(MB(40)).L8(0).CMP_I(Mc7Encoder::Cmp::EQ).BEC()
                                          .L(MB(41)).L8(0).CMP_I(Mc7Encoder::Cmp::NE).BEC()
                                          .L(MW(50)).L8(1).ADD_I().T(MW(50))
                                          .L(MB(51)).L16(0x02, 257).MUL_I().T(MW(56))
                                          .L(MW(56)).XOW(1).T(QW(8))
                                          .L(MW(56)).T(PQW(8))
                                          .L(QW(8)).L(MW(56)).CMP_I(Mc7Encoder::Cmp::NE).BEC()
                                          .L(MW(52)).L8(1).ADD_I().T(MW(52))
                                          .BE()
                                          .Code();
    // An empty OB80: a time error on a loaded machine must not stop the CPU.
    const std::vector<uint8_t> empty = Mc7Encoder().BE().Code();
    // A T PQW (OB122) or an output refresh (OB85) whose handshake ran out
    // (a simulator starved past the limit on a loaded machine): MW 70 and
    // MW 72 count them, and the CPU runs on.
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
    ASSERT_TRUE(WaitFor([&] { return Mw(view, 52) >= 100 && Mw(view, 60) >= 100; }, 30000ms))
        << "MW 50 " << Mw(view, 50) << " MW 52 " << Mw(view, 52) << " MW 60 " << Mw(view, 60) << " "
        << board.Ask("counters") << " events " << ::testing::PrintToString(view.DiagEventIdsOldestFirst())
        << host.Output();
    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8") << host.Output();

    view.SetBitMemoryByte(41, 1);
    ASSERT_TRUE(WaitFor([&] { host.Send("state"); return host.ValueOf("state: ") == "4"; }, 10000ms))
        << host.Output();
    const uint64_t exchanges = uint64_t{Mw(view, 52)} + Mw(view, 60);
    // Failed exchanges share the board's one fault byte, so an OB run may
    // stand for an OB35 write and a refresh at once: only OB runs make room.
    const uint64_t faultObRuns = uint64_t{Mw(view, 70)} + Mw(view, 72);
    // The board counts the last exchange at its next turn.
    std::string counters;
    WaitFor([&] { counters = board.Ask("counters"); return Counter(counters, "handshakes") >= exchanges; }, 10000ms);
    const uint64_t handshakes = Counter(counters, "handshakes");
    EXPECT_EQ(Counter(counters, "torn"), 0u) << counters;
    EXPECT_LE(handshakes, exchanges) << counters << " fault OB runs " << faultObRuns;
    EXPECT_LE(exchanges - std::min(handshakes, exchanges), faultObRuns) << counters;

    host.Send("shutdown");
    // A liveness bound: this test also runs under ThreadSanitizer, beside
    // other tests.
    EXPECT_LT(std::stod(host.ValueOf("host: shutdown took ")), kShutdownLivenessMs) << host.Output();
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
}

}  // namespace
}  // namespace vanrix::testing
