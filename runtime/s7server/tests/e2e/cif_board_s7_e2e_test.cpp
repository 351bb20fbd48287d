// A simulated board behind port 102: the real libVanrix.so in the test host
// exchanges its images with a cifsim board every OB1 cycle, and node-snap7
// writes and reads the bytes that travel to and from the board. As root the
// test runs in a network namespace of its own on port 102; the board's
// shared memory is no network and reaches in.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/s7server/tests/e2e/s7_peers.h"
#include "testing/block_builder.h"
#include "testing/image_fixture.h"
#include "testing/mc7_encoder.h"
#include "testing/mc7_operands.h"
#include "testing/temp_dir.h"
#include "tools/tests/cifsim_process.h"
#include "tools/tests/host_process.h"

namespace vanrix::testing {
namespace {

using namespace std::chrono_literals;
using namespace mc7;

// One step of the peers script: its RESULT lines as key -> value.
std::map<std::string, std::string> Peers(const std::string& command, const std::vector<std::string>& args) {
    std::string line = "NODE_PATH='" + (PeersDirectory() / "node_modules").string() + "' timeout 120 node '" +
                       VANRIX_S7_PEERS_SCRIPT + "' " + command + " " + std::to_string(TestPort());
    for (const std::string& a : args) line += " '" + a + "'";
    const auto [out, code] = RunCommand(line + " 2>&1");
    std::map<std::string, std::string> r = ResultLines(out);
    if (code != 0) ADD_FAILURE() << "peers " << command << " failed (" << code << "):\n" << out;
    r["_output"] = out;
    return r;
}

// The byte an S7 client reads at `area` `start`; -1 when the read failed.
int ReadByte(const std::string& area, int start) {
    const std::string hex = Peers("readArea", {area, std::to_string(start), "1"})["bytes"];
    return hex.size() == 2 ? std::stoi(hex, nullptr, 16) : -1;
}

TEST(CifBoardS7EndToEnd, ClientBytesTravelThroughTheBoard) {
    if (const std::string why = PeersMissing(); !why.empty()) GTEST_SKIP() << why;
    const uint16_t port = TestPort();
    const std::string name = UniqueName("s7");
    // A 2 KB mode-1 board that echoes output byte 0 + 1 into input byte 0
    // and turns within 10 us, so every cycle's exchange takes place.
    Cifsim board(name, {"--size", "2", "--mode", "1", "--echo", "0", "--period-us", "10"});
    ASSERT_EQ(board.Ask("in 3 90"), "ok");
    TempDir dir;
    ImageFixture fixture;
    // Outputs 0-3 are exchanged cyclically; byte 4 belongs to T PQB 4.
    fixture.parameterLines = {"SYSPARAM", "SDP:", "WD 500", "MZ 10", "TM 100", ";", "CIF<0>:", "I 0 16", "O 0 16",
                              "PII 0 16", "PIO 0 4", ";", "END"};
    fixture.ob1Code = Mc7Encoder().L(IB(0)).T(QB(0)).L(PIB(3)).T(MB(10)).L(MB(20)).T(PQB(4)).BE().Code();
    // Empty OB80, OB85 and OB122: a time error, or a board access that ran
    // out while the simulator was starved on a loaded machine, must not stop
    // the CPU; the checks below wait for the values, which the next cycle
    // brings.
    constexpr uint8_t kBlockOb = 0x38;
    const std::vector<uint8_t> empty = Mc7Encoder().BE().Code();
    for (const uint16_t ob : {80, 85, 122})
        fixture.extraBlocks.push_back({kBlockOb, ob, BlockBuilder(kBlockOb, ob).Body(empty).LocalDataSize(20).Build()});
    WriteImageFile(dir.path(), fixture);
    auto env = RuntimeEnvironment(dir.path().string());
    env["VANRIX_CIF_DRIVER"] = "sim:" + name;
    env["VANRIX_S7_PORT"] = std::to_string(port);
    HostProcess host(env);
    host.ReadUntil("host: fncStartup returned ");
    ASSERT_TRUE(WaitFor([&] { return board.Output(0) >= 5; }, 10000ms)) << host.Output();

    // MB 20 reaches the board's output byte 4 through T PQB 4.
    EXPECT_EQ(Peers("writeArea", {"MK", "20", "4d"})["wrote"], "true");
    EXPECT_TRUE(WaitFor([&] { return board.Output(4) == 0x4D; }, 5000ms)) << host.Output();
    // MB 10 holds the board's input byte 3, read by L PIB 3.
    EXPECT_EQ(ReadByte("MK", 10), 90);
    ASSERT_EQ(board.Ask("in 3 91"), "ok");
    EXPECT_TRUE(WaitFor([&] { return ReadByte("MK", 10) == 91; }, 10000ms)) << host.Output();

    // With the echo held the count stands still: QB 0, the board's output
    // byte 0 and its input byte 0 name the same count.
    ASSERT_EQ(board.Ask("echo"), "ok");
    int qb0 = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            qb0 = ReadByte("PA", 0);
            return qb0 >= 0 && board.Output(0) == qb0 && board.Ask("input 0") == "input 0 " + std::to_string(qb0);
        },
        10000ms))
        << "QB 0 " << qb0 << " " << host.Output();
    EXPECT_EQ(ReadByte("PA", 0), qb0) << "the count stands";
    // And counts on once the board echoes again.
    ASSERT_EQ(board.Ask("echo 0"), "ok");
    EXPECT_TRUE(WaitFor([&] { return ReadByte("PA", 0) != qb0; }, 10000ms)) << host.Output();

    host.Send("state");
    EXPECT_EQ(host.ValueOf("state: "), "8");
    host.Send("quit");
    EXPECT_EQ(host.Wait(), 0) << host.Output();
    EXPECT_EQ(board.Quit(), 0);
}

}  // namespace
}  // namespace vanrix::testing
